// Console texts of the data model's common code.  The Chinese words are GBK bytes
// (code page 936), the form the operators' consoles display; generated with iconv,
// never typed by hand.
#ifndef CONTROL_MODEL_GBK_TEXTS_H
#define CONTROL_MODEL_GBK_TEXTS_H

namespace pelmo_gbk {

// 用户 %s 开关已经打开!\n
inline constexpr const char kGbkUserOpened[] = "\323\303\273\247 %s \277\252\271\330\322\321\276\255\264\362\277\252!\n";
// 没有此用户 ,可通过showalluser查看所有用户\n
inline constexpr const char kGbkNoSuchUser[] = "\303\273\323\320\264\313\323\303\273\247 ,\277\311\315\250\271\375showalluser\262\351\277\264\313\371\323\320\323\303\273\247\n";
// 用户 %s 开关已经关闭!\n
inline constexpr const char kGbkUserClosed[] = "\323\303\273\247 %s \277\252\271\330\322\321\276\255\271\330\261\325!\n";
// [NmsPrint]  所有开关已经打开!\n
inline constexpr const char kGbkAllOpened[] = "[NmsPrint]  \313\371\323\320\277\252\271\330\322\321\276\255\264\362\277\252!\n";
// [NmsPrint]  所有开关已经关闭!\n
inline constexpr const char kGbkAllClosed[] = "[NmsPrint]  \313\371\323\320\277\252\271\330\322\321\276\255\271\330\261\325!\n";
// [NmsPrint] 当前用户数量: %d \n
inline constexpr const char kGbkUserCount[] = "[NmsPrint] \265\261\307\260\323\303\273\247\312\375\301\277: %d \n";
// ===============================公用打印接口===============================\n
inline constexpr const char kGbkHelp1[] = "===============================\271\253\323\303\264\362\323\241\275\323\277\332===============================\n";
// * 函数: showalluser()      查看所有注册用户\n
inline constexpr const char kGbkHelp2[] = "* \272\257\312\375: showalluser()      \262\351\277\264\313\371\323\320\327\242\262\341\323\303\273\247\n";
// * 函数: opennmslog( s8* )\t 打开开关\n
inline constexpr const char kGbkHelp3[] = "* \272\257\312\375: opennmslog( s8* )\t \264\362\277\252\277\252\271\330\n";
// * 函数: reguser(s8*,s8*)   注册用户\n
inline constexpr const char kGbkHelp4[] = "* \272\257\312\375: reguser(s8*,s8*)   \327\242\262\341\323\303\273\247\n";
// * 函数: closenmslog( s8* )\t 通过ID关闭开关\n
inline constexpr const char kGbkHelp5[] = "* \272\257\312\375: closenmslog( s8* )\t \315\250\271\375ID\271\330\261\325\277\252\271\330\n";
// CMemoryPool::GetData  失败\n
inline constexpr const char kGbkPoolGetDataFailed[] = "CMemoryPool::GetData  \312\247\260\334\n";
// 内存管理%d  \n freeblock = %d    maxpeek = %d\n
inline constexpr const char kGbkPoolManager[] = "\304\332\264\346\271\334\300\355%d  \n freeblock = %d    maxpeek = %d\n";
// \nPool Info \n 内存申请失败次数 %d  内存获取失败次数 %d\n
inline constexpr const char kGbkPoolInfo[] = "\nPool Info \n \304\332\264\346\311\352\307\353\312\247\260\334\264\316\312\375 %d  \304\332\264\346\273\361\310\241\312\247\260\334\264\316\312\375 %d\n";
inline constexpr const char kGbkHelp6[] = "===========================================================================";
// 层
inline constexpr const char kGbkLayer[] = "\262\343";
// 槽
inline constexpr const char kGbkSlot[] = "\262\333";
// 通道
inline constexpr const char kGbkChannel[] = "\315\250\265\300";
// EQPID:%d，state:%d into UpdateVmpParam\n
inline constexpr const char kGbkVmpParamEnter[] = "EQPID:%d\243\254state:%d into UpdateVmpParam\n";

}  // namespace pelmo_gbk

#endif
