// The whole login road on the test MCU: every request of the road answered, with the
// conferences of the options listed and each given its six initial-data replies.  Used
// by every test that needs a session logged in by the real login handlers.
//
//   testsupport::InstallLoginRoad(mcu, {.confs = {mcufix::ConfId(1), mcufix::ConfId(2)}});
//   ... ConnectMcuReq ..., wait for 1153
#ifndef TESTS_SUPPORT_MCU_LOGIN_ROAD_H
#define TESTS_SUPPORT_MCU_LOGIN_ROAD_H

#include <stdint.h>

#include <vector>

#include "tests/support/test_mcu.h"

namespace testsupport {

// Requests of the road, in the order a session with conferences sends them.
constexpr uint16_t kRoadCurrTimeReq = 22006;
constexpr uint16_t kRoadMcuStatusReq = 22011;
constexpr uint16_t kRoadVmpSchemeReq = 22754;
constexpr uint16_t kRoadHduSchemeReq = 22720;
constexpr uint16_t kRoadAddrGroupReq = 22845;
constexpr uint16_t kRoadUserListReq = 22692;
constexpr uint16_t kRoadUserGroupReq = 22893;
constexpr uint16_t kRoadListAllConfReq = 22021;
// Per conference, bits 0..5 of its initial data.
constexpr uint16_t kRoadInitReqs[6] = {22046, 22396, 22406, 22357, 22716, 22261};
constexpr uint16_t kRoadInitAcks[6] = {22047, 22397, 22407, 22358, 22717, 22262};
constexpr uint16_t kRoadInitNacks[6] = {22048, 22398, 22408, 22359, 22718, 22263};

constexpr size_t kMcuStatusSize = 1591;
constexpr size_t kVmpSchemesSize = 335;
constexpr size_t kHduSchemesSize = 21264;

struct LoginRoadOptions {
    std::vector<McuConfId> confs;                      // listed by the conference list
    std::vector<uint8_t> mcu_status = std::vector<uint8_t>(kMcuStatusSize, 0);
    std::vector<std::vector<uint8_t>> group_lists;     // fixed-form group-list packets before the ack
};

// Body of a conference the list sends: a TConfInfo of an ongoing conference.
std::vector<uint8_t> RoadConfInfo(const McuConfId& id);
// The local MCU's all-terminal-status head (no records): bit 1 of the initial data.
std::vector<uint8_t> RoadLocalMtStatusHead();

void InstallLoginRoad(TestMcu& mcu, const LoginRoadOptions& options = {});

}  // namespace testsupport

#endif
