// Console texts of the session's message filters.  The Chinese words are GBK bytes
// (code page 936), the form the operators' consoles display; generated with iconv,
// never typed by hand.
#ifndef CONTROL_SESSION_SESSION_GBK_TEXTS_H
#define CONTROL_SESSION_SESSION_GBK_TEXTS_H

namespace pelmo_gbk {

// 强拆 (print user)
inline constexpr const char kGbkUserForceDrop[] = "\307\277\262\360";
// 没有找到合适的过滤器\n
inline constexpr const char kGbkNoFilter[] = "\303\273\323\320\325\322\265\275\272\317\312\312\265\304\271\375\302\313\306\367\n";
// 终端强拆 mtidx = %d, mtid= %d \n
inline constexpr const char kGbkForceDrop[] = "\326\325\266\313\307\277\262\360 mtidx = %d, mtid= %d \n";
// 终端强拆 过滤1 mtidx = %d, mtid= %d \n
inline constexpr const char kGbkForceDropFilter1[] =
    "\326\325\266\313\307\277\262\360 \271\375\302\313" "1 mtidx = %d, mtid= %d \n";
// 终端强拆 过滤2 mtidx = %d, mtid= %d \n
inline constexpr const char kGbkForceDropFilter2[] =
    "\326\325\266\313\307\277\262\360 \271\375\302\313" "2 mtidx = %d, mtid= %d \n";

// "内存池初始化失败  %d\n"
inline constexpr const char kGbkMemPoolInitFailed[] = "\304\332\264\346\263\330\263\365\312\274\273\257\312\247\260\334  %d\n";

// "收到mcu发来的调度ack\n" (print user "OnDealMsg")
inline constexpr const char kGbkVcMtAck[] = "\312\325\265\275mcu\267\242\300\264\265\304\265\367\266\310ack\n";

}  // namespace pelmo_gbk

#endif
