// Print-user trace texts of the conference and terminal requests.  The Chinese words are
// GBK bytes (code page 936), generated with iconv, never typed by hand.
#ifndef CONTROL_SESSION_SESSION_CONF_REQ_TEXTS_H
#define CONTROL_SESSION_SESSION_CONF_REQ_TEXTS_H

namespace confreq {

// \n开始时间：%d-%d-%d %d:%d:%d\n
inline constexpr const char kGbkStartTimeLine[] =
    "\n\277\252\312\274\312\261\274\344\243\272%d-%d-%d %d:%d:%d\n";
// \n开始日期：%d-%d-%d %d:%d:%d\n 结束日期：%d-%d-%d %d:%d:%d\n
inline constexpr const char kGbkDurationDateLine[] =
    "\n\277\252\312\274\310\325\306\332\243\272%d-%d-%d %d:%d:%d\n \275\341\312\370\310\325\306\332\243\272%d-%d-%d %d:%d:%d\n";
// 视频适配：格式：%d, 分辨率：%d HP=%d,  帧率：%d\n
inline constexpr const char kGbkRecVideoLine[] =
    "\312\323\306\265\312\312\305\344\243\272\270\361\312\275\243\272%d, \267\326\261\346\302\312\243\272%d HP=%d,  \326\241\302\312\243\272%d\n";
// 音频适配：格式：%d, 通道数：%d\n
inline constexpr const char kGbkRecAudioLine[] =
    "\322\364\306\265\312\312\305\344\243\272\270\361\312\275\243\272%d, \315\250\265\300\312\375\243\272%d\n";
// 双流适配：格式：%d, 分辨率：%d, 帧率：%d\n
inline constexpr const char kGbkRecDStreamLine[] =
    "\313\253\301\367\312\312\305\344\243\272\270\361\312\275\243\272%d, \267\326\261\346\302\312\243\272%d, \326\241\302\312\243\272%d\n";

}  // namespace confreq

#endif
