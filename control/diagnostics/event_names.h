// Printable names of message and event ids, session wait states and MCU types, used in
// every log and console line that names one.  Constant tables: any thread may call.
#ifndef CONTROL_DIAGNOSTICS_EVENT_NAMES_H
#define CONTROL_DIAGNOSTICS_EVENT_NAMES_H

#include "cipher/pelmo_export.h"
#include "control/model/model_types.h"

// The session's wait state while a request waits for its reply; the session defines
// the values (0 is "not waiting").
enum enumTimerWaitState : int;

// Never null: "Unkonwn event" for an unnamed MCU message id, "Unknown event" for any
// other id without a name.
PELMO_EXPORT const char* GetEventContent(u16 wEvent);
// MCU message ids 22002..22999; every other id "Unkonwn event".
PELMO_EXPORT const char* GetMcuEventContent(u16 wEvent);
// The library's own events (timers, integration-test queries); otherwise "Unknown event".
PELMO_EXPORT const char* GetPelmoEventContent(u16 wEvent);
// Session notification ids 1153..1561; otherwise "Unknown event".
PELMO_EXPORT const char* GetUiEventContent(u16 wEvent);
// The text of wait states 1..160 (some are empty); null for any other value.
PELMO_EXPORT const char* GetTimerHuxHint(enumTimerWaitState emState);
// "MCU-1".."MCU-9", "MCU-101"; "Unknown" for every other type.
PELMO_EXPORT const char* GetMcuTypeName(u8 byType);

// What every print site passes for "%s": the wait state's text, "(null)" where
// GetTimerHuxHint has none.
const char* TimerHintText(int nState);

namespace pelmo_names {
// Table sizes, for the tests.
size_t McuEventNameCount();
size_t PelmoEventNameCount();
size_t UiEventNameCount();
size_t TimerWaitNameCount();
}  // namespace pelmo_names

#endif
