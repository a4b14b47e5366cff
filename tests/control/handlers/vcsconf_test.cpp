// Dispatching-console status of a logged-in dispatching console: the alias request on
// entering a mode range, the status taken as one whole record.
#include <gtest/gtest.h>

#include "control/handlers/vcsconf.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;

constexpr uint16_t kVcsConfStatus = 40133, kAllMtAliasReq = 22406;
constexpr size_t kStatusLen = 3222;

Bytes Status(uint8_t mode, size_t len = kStatusLen, uint8_t fill = 0x11) {
    Bytes b(len, fill);
    if (len > 0) b[0] = mode;
    return b;
}

class VcsConfRows : public HandlerRowTest {
protected:
    CMcuSession& LogInDispatching(const McuConfId& id) {
        mcu_.Stop();
        TestMcu::Options o;
        o.app_id = 83;
        EXPECT_TRUE(mcu_.StartOnFreeAddress(o));
        LoginRoadOptions road;
        road.confs.push_back(id);
        return LogIn(road, 0, 83);
    }
    static uint8_t StoredMode(CMcuSession& s, const McuConfId& id) {
        CConf c;
        s.GetConf(ToConfId(id), c);
        return reinterpret_cast<const uint8_t*>(&c.GetBasicVCCStatus())[0];
    }
};

TEST_F(VcsConfRows, EnteringAModeRangeAsksForTheAliasesOnce) {
    const McuConfId id = mf::ConfId(20, true);
    CMcuSession& s = LogInDispatching(id);
    ASSERT_FALSE([&] {
        CConf c;
        s.GetConf(ToConfId(id), c);
        return c.m_tConfInfo.m_cConfId.IsNull();
    }());
    const size_t road_asks = mcu_.CountPosts(kAllMtAliasReq);
    struct Step {
        uint8_t mode;
        size_t asks_after;
    };
    // The road leaves mode 1.  1 -> 0 leaves; 0 -> 1 enters 1..3; 1 -> 2 and 2 -> 3 stay; 3 -> 5 enters 4..8; 5 -> 8 stays; 8 -> 2 enters 1..3.
    const Step steps[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {5, 2}, {8, 2}, {2, 3}, {5, 4}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mode);
        const Bytes body = Status(step.mode);
        RunRow(s, {.name = "status", .event = kVcsConfStatus, .conf_id = id, .body = body,
                   .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF, .staged = mf::Staged(id, body),
                                .length = 16u + kStatusLen}}});
        EXPECT_TRUE(WaitUntil([&] { return mcu_.CountPosts(kAllMtAliasReq) == road_asks + step.asks_after; }))
            << mcu_.CountPosts(kAllMtAliasReq);
        EXPECT_EQ(StoredMode(s, id), step.mode);
    }
}

// A short status is taken zero-padded and a long one cut: nothing of the previous
// message is stored or reported.
TEST_F(VcsConfRows, AShortStatusIsZeroPaddedAndALongOneCut) {
    const McuConfId id = mf::ConfId(30, true);
    CMcuSession& s = LogInDispatching(id);
    RunRow(s, {.name = "full", .event = kVcsConfStatus, .conf_id = id, .body = Status(4, kStatusLen, 0x77),
               .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF}}});
    Bytes padded = Status(4, 10, 0x22);
    padded.resize(kStatusLen, 0);
    RunRows(s, {
        {.name = "short", .event = kVcsConfStatus, .conf_id = id, .body = Status(4, 10, 0x22),
         .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF, .staged = mf::Staged(id, padded),
                      .length = 16u + kStatusLen}},
         .check = [&](CMcuSession& ss) {
             CConf c;
             ss.GetConf(ToConfId(id), c);
             const uint8_t* stored = reinterpret_cast<const uint8_t*>(&c.GetBasicVCCStatus());
             EXPECT_EQ(Bytes(stored, stored + kStatusLen), padded);
         }},
        {.name = "long", .event = kVcsConfStatus, .conf_id = id, .body = Status(4, kStatusLen + 50, 0x33),
         .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF, .staged = mf::Staged(id, Status(4, kStatusLen, 0x33)),
                      .length = 16u + kStatusLen}}},
        {.name = "unknown conference: reported, nothing stored", .event = kVcsConfStatus,
         .conf_id = mf::ConfId(31, true), .body = Status(1),
         .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF}}},
    });
}

}  // namespace
