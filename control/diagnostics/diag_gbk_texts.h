// Console texts of the diagnostics.  The Chinese words are GBK bytes (code page 936),
// the form the operators' consoles display; generated with iconv, never typed by hand.
#ifndef CONTROL_DIAGNOSTICS_DIAG_GBK_TEXTS_H
#define CONTROL_DIAGNOSTICS_DIAG_GBK_TEXTS_H

namespace pelmo_gbk {

// 未设置当前消息，当前消息为空！
inline constexpr const char kGbkNoCurrentEvent[] =
    "\316\264\311\350\326\303\265\261\307\260\317\373\317\242\243\254\265\261\307\260\317\373\317\242\316\252\277\325\243\241";

}  // namespace pelmo_gbk

#endif
