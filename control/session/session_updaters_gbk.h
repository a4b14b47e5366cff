// Console texts of the session's updaters.  The Chinese words are GBK bytes (code page
// 936), the form the operators' consoles display; generated with iconv, never typed by
// hand.
#ifndef CONTROL_SESSION_SESSION_UPDATERS_GBK_H
#define CONTROL_SESSION_SESSION_UPDATERS_GBK_H

namespace pelmo_gbk {

// 抛弃，ConfIdx错误
inline constexpr const char kGbkDropConfIdx[] = "\305\327\306\372\243\254ConfIdx\264\355\316\363";
// 抛弃，未找到终端
inline constexpr const char kGbkDropNoMt[] = "\305\327\306\372\243\254\316\264\325\322\265\275\326\325\266\313";
// " 会议所有终端列表发送完毕 \n"
inline constexpr const char kGbkAllMtInfoDone[] =
    " \273\341\322\351\313\371\323\320\326\325\266\313\301\320\261\355\267\242\313\315\315\352\261\317 \n";

// "[CMcuSession::UpdateVcsGrpInfo]组信息解析错误\n"
inline constexpr const char kGbkGroupParseError[] =
    "[CMcuSession::UpdateVcsGrpInfo]\327\351\320\305\317\242\275\342\316\366\264\355\316\363\n";

}  // namespace pelmo_gbk

#endif
