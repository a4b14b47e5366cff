// Sleeps the calling thread.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_SLEEP_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_SLEEP_H_

namespace webrtc {

// Sleeps at least msecs milliseconds (resumes after signals); nothing for msecs <= 0.
void SleepMs(int msecs);

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_SLEEP_H_
