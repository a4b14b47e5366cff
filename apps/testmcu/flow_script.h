// The test MCU's script for the host-style flow: what the scripted MCU answers and what
// the flow expects of it.  Shared by the MCU program and the flow, so both sides agree on
// ids, numbers, terminals and the monitor channel.
#ifndef APPS_TESTMCU_FLOW_SCRIPT_H
#define APPS_TESTMCU_FLOW_SCRIPT_H

#include <stdint.h>

namespace mcuflow {

// The conference the login's list holds, and the one the flow creates.
constexpr uint8_t kListedSeed = 0x21;
constexpr const char* kListedE164 = "7000001";
constexpr const char* kListedName = "listed";
constexpr uint8_t kCreatedSeed = 0x51;
constexpr const char* kCreatedE164 = "7000002";
constexpr const char* kCreatedName = "flow";
// Terminals of the created conference (local MCU), by id and extended alias; the first
// comes online and is the monitored one.
constexpr uint8_t kMtIds[2] = {1, 2};
constexpr const char* kMtAliases[2] = {"6001", "6002"};
// The monitor: channel (header byte 8 of the MCU's replies), mode 2 (audio), G.711 A-law.
constexpr uint8_t kMonitorChannel = 1;
constexpr uint8_t kMonitorMode = 2;
constexpr uint8_t kMonitorPayload = 8;

// MCU message ids the script answers or sends.
constexpr uint16_t kEntryListReq = 22841;
constexpr uint16_t kCreateConfReq = 22026, kCreateConfAck = 22027;
constexpr uint16_t kConfInfoNotif = 22024, kMtListNotif = 22195, kMtOnlineChangeNotif = 22369,
                   kMtStatusNotif = 22415;
constexpr uint16_t kStartMonitorReq = 22162, kStartMonitorAck = 22163, kStartPlayNotif = 22165;
constexpr uint16_t kStopMonitorReq = 22172, kStopMonitorAck = 22173;

// TConfInfo: name at 92 (65 bytes), E164 number at 157 (17 bytes).
constexpr size_t kConfNameAt = 92, kConfE164At = 157;

}  // namespace mcuflow

#endif
