/*
 * Binds each request of the login road on a test MCU to fixed replies: the conference list sends
 * one conference-info reply per configured id and then a closing event, and each of the six
 * per-conference initial-data requests gets one ack built from a table indexed by bit.
 */
#include "tests/support/mcu_login_road.h"

#include "tests/support/mcu_update_fixtures.h"

namespace testsupport {

std::vector<uint8_t> RoadConfInfo(const McuConfId& id) { return mcufix::ConfInfo(id, 1); }

std::vector<uint8_t> RoadLocalMtStatusHead() { return mcufix::Tmt(mcufix::kLocalMcu, 1, 0, 0); }

void InstallLoginRoad(TestMcu& mcu, const LoginRoadOptions& o) {
    mcu.SetFixture(kRoadCurrTimeReq, {{.event = 22007, .body = {0x07, 0xEA, 12, 14, 17, 50, 0}}});
    mcu.SetFixture(kRoadMcuStatusReq, {{.event = 22012, .body = o.mcu_status}});
    mcu.SetFixture(kRoadVmpSchemeReq, {{.event = 22755, .body = std::vector<uint8_t>(kVmpSchemesSize, 0)}});
    mcu.SetFixture(kRoadHduSchemeReq, {{.event = 22721, .body = std::vector<uint8_t>(kHduSchemesSize, 0)}});
    std::vector<McuReply> groups;
    for (size_t i = 0; i < o.group_lists.size(); ++i) {
        // Each group-list packet carries the total packet count and its own index, so two lists
        // send 2/0 and 2/1; the closing 22846 reply is appended even when there are none.
        groups.push_back({.event = 22848,
                          .body = o.group_lists[i],
                          .serial = McuReply::Serial::kNone,
                          .packets = static_cast<uint8_t>(o.group_lists.size()),
                          .index = static_cast<uint8_t>(i)});
    }
    groups.push_back({.event = 22846});
    mcu.SetFixture(kRoadAddrGroupReq, groups);
    mcu.SetFixture(kRoadUserListReq, {{.event = 22693}});
    mcu.SetFixture(kRoadUserGroupReq, {{.event = 22894}});
    std::vector<McuReply> list;
    for (const McuConfId& id : o.confs) {
        list.push_back({.event = 22024, .conf_id = id, .body = RoadConfInfo(id), .serial = McuReply::Serial::kNone});
    }
    // The closing 22022 always follows, so an empty confs still yields a list that ends.
    list.push_back({.event = 22022});
    mcu.SetFixture(kRoadListAllConfReq, list);
    // Indexed by init bit in kRoadInitReqs order; bits 3 and 4 reply with empty bodies.
    const std::vector<uint8_t> bodies[6] = {
        mcufix::LockInfo(0, ""), RoadLocalMtStatusHead(), std::vector<uint8_t>(6, 0), {}, {}, {0}};
    for (int bit = 0; bit < 6; ++bit) {
        // One fixture per bit is shared by all listed conferences; the ack names no conference and
        // sets echo_conf_id instead.
        mcu.SetFixture(kRoadInitReqs[bit], {{.event = kRoadInitAcks[bit], .body = bodies[bit], .echo_conf_id = true}});
    }
}

}  // namespace testsupport
