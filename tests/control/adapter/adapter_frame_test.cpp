// The adapter frame: every export before the start, start and stop with their counts,
// connecting and disconnecting sessions against the scripted test MCU over real TCP, the
// frame's two notifications and the check sequence every later request runs.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "control/adapter/pelmodllapi.h"
#include "control/adapter/pelmodlladp.h"
#include "control/session/mcu_session.h"
#include "control/session/pfm_limit.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "hux/include/hux_app.h"
#include "tests/support/test_mcu.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::McuLogin;
using testsupport::McuPost;
using testsupport::TestMcu;

constexpr u16 kLoginReq = 22002;
constexpr const char* kPassword = "Pw-Secret-42";

// One event as the application saw it, copied during the call.
struct Event {
    u32 event;
    unsigned long data;
    u32 length;
    u32 index;
    std::string bytes;
    bool monitor_cleared = true;  // the session's monitor slots were empty during the call
};

class RecordingHandler : public CMcsCBHandler {
public:
    u32 result = 0;
    u32 CBHandle(u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex) override {
        Event e{dwEvent, dwData, dwLen, dwIndex, {}, true};
        // Some events carry a value (an MCU error code, a message id) as data, not an address.
        if (dwData >= 0x10000 && dwLen != 0 && dwLen < 4096) e.bytes.assign(reinterpret_cast<const char*>(dwData), dwLen);
        // Scans the 16 monitor receiver and callback slots of the event's session while the call
        // is still running, so a test can show that they were emptied before the application heard
        // of the loss. Indexes of 64 or more are not scanned and keep monitor_cleared true.
        if (CMcsAdp* adp = CMcsAdp::m_cMcsAdp; adp != nullptr && dwIndex < 64) {
            for (int c = 0; c < 16; ++c) {
                if (adp->m_apcMonitorRcv[dwIndex][c] != nullptr || adp->m_atMonitorCb[dwIndex][c].m_pfCallBack) {
                    e.monitor_cleared = false;
                }
            }
        }
        // Only the append and the wake-up run under the lock; the copying and the scan above run
        // unlocked on the calling thread.
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(e);
        cv_.notify_all();
        // Tests set result to see how the adapter treats the handler's return value.
        return result;
    }
    // Returns a copy so that callers can compare it while new events keep arriving.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    // Waits for the count-th event of this number and copies it.
    bool WaitForCount(u32 event, size_t count, Event* out, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate counts matching events from the start on each wake-up, so events recorded
        // before the wait began also count; it gives false when the limit passes first.
        return cv_.wait_for(guard, limit, [&] {
            size_t seen = 0;
            for (const Event& e : events_) {
                // For example, count 2 skips the first event with this number and copies the
                // second.
                if (e.event == event && ++seen == count) {
                    if (out != nullptr) *out = e;
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// The login road's end, as the login handlers play it: logged in, index staged, 1153.
void TestLoginAck(CMcuSession* s, CMsgHandler*, const CMessage* m) {
    // Parses the MCU's reply. A body that does not parse leaves the session untouched and sends no
    // notification.
    auto msg = std::make_unique<CServMsg>();
    if (!msg->SetServMsg(m->content, m->length)) return;
    // Keeps the MCU-side instance from the reply as the session's source id.
    s->m_dwMcuSrcId = msg->GetInstance();
    s->SetTimerState(0);
    // The timer is cleared before the state moves to normal, so no login timeout is left running
    // for a session that is now logged in.
    s->SetState(PELMO_STATE_NORMAL);
    // Instance ids start at 1 and slot indexes start at 0: instance 1 stages index 0.
    const u32 index = static_cast<u32>(s->GetInsId() - 1);
    // The index is staged in the shared UI buffer as four raw bytes. This is the body the frame's
    // connect notification reads its index from.
    memcpy(g_abyBufToUi, &index, sizeof index);
    tagMcsParam p;
    p.m_pbyMsgBody = g_abyBufToUi;
    p.m_dwBodyLen = sizeof index;
    // Marks the acknowledgement as the answer to this application's own request.
    p.m_bOwnRequest = 1;
    s->NotifUI(MCS_DISP_CONNECT_ACK, p);
}

// Runs during static initialization, before any test, so every login reply with event 22003
// reaches TestLoginAck.
const bool g_bound = [] {
    BindConnectHandler(22003, TestLoginAck);
    return true;
}();

// Builds a start parameter with a log directory, a file count and a file size. The defaults of 3
// files of 1 MiB are the values the start test expects back.
TPelmodllInitParam Param(const std::string& dir, u8 num = 3, u32 size = 1 << 20) {
    TPelmodllInitParam p{};
    // The record is zero-initialized and the copy stops one byte short of the end, so the path
    // stays terminated even when the directory string is longer than the field.
    strncpy(p.m_achLogPath, dir.c_str(), sizeof p.m_achLogPath - 1);
    p.m_byLogNum = num;
    p.m_dwLogSize = size;
    return p;
}

// The login record the MCU received from one connection's first login post.
bool LoginOf(const TestMcu& mcu, McuLogin* out) {
    // Waits for a login post to application 75. WaitForPost gives back only whether one arrived,
    // so the posts are scanned again below to find the first such post and decode it.
    bool found = mcu.WaitForPost(
        [](const McuPost& p) { return p.HeaderEvent() == kLoginReq && HUX_GETAPP(p.dst_id) == 75; });
    if (!found) return false;
    for (const McuPost& p : mcu.Posts()) {
        if (p.HeaderEvent() == kLoginReq && HUX_GETAPP(p.dst_id) == 75) {
            // The body must be exactly one login record, so an extra or a missing field shows up
            // here before the record is decoded.
            EXPECT_EQ(p.BodyLength(), testsupport::kMcuLoginRecordSize);
            return testsupport::DecodeMcuLogin(p, out);
        }
    }
    return false;
}

// Claims a slot as another connect request would have.
void Claim(int index) {
    // Create receives a copy of the index, so the caller's argument cannot be changed by the call.
    int i = index;
    // ASSERT in a void helper ends only this helper; the calling test goes on, with the failure
    // already recorded.
    ASSERT_EQ(g_ptCtrlData->m_acMcuSession[index].Create(1, i, 75), 0);
}

// Free and done reporting its loss (the slot reads free while the loss is reported).
bool SlotFree(int index) {
    const CMcuSession& s = g_ptCtrlData->m_acMcuSession[index];
    // Both checks are needed. The instance id reads zero while the loss is still being reported,
    // and only once the closing flag drops can a new connect reuse the slot without a race.
    return s.GetInsId() == 0 && !s.m_bClosing.load();
}

u16 Connect(const TestMcu& mcu, CMcsCBHandler* handler, int& index, const char* password = kPassword) {
    // Connects with the user admin to the scripted MCU's address. The chosen slot, or -1 on a
    // refusal, is written back through index.
    return ConnectMcsServerReq(mcu.address().c_str(), "admin", password, handler, index);
}

// ---- every export while the library is stopped ----

struct ExportRow {
    const char* name;
    u16 code;
    // Calls the export with harmless arguments and returns its code, so that every row can run the
    // same way in one loop.
    std::function<u16()> call;
};

TEST(AdapterExports, BeforeStartEachReturnsItsCodeAndTouchesNothing) {
    // Static and 128 KiB, so that any record type below fits inside it. Eight-byte alignment lets
    // it be reinterpreted as those records.
    alignas(8) static u8 record[1 << 17];
    // Every byte is set to 0xAB so that any write by a stopped export shows up in the scan after
    // the calls.
    memset(record, 0xAB, sizeof record);
    // The null pointer passed in only carries a type. The lambda gives back a reference of that
    // type to the poisoned buffer, so no record has to be built for each signature.
    auto as = [](auto* tag) -> decltype(*tag) { return *reinterpret_cast<decltype(tag)>(record); };
    DCTMtInfo* mt = reinterpret_cast<DCTMtInfo*>(record);
    DCTMtPollParam* poll = reinterpret_cast<DCTMtPollParam*>(record);
    // Each output argument starts at 77, and the checks below require it to still read 77 after
    // the loop.
    int out_int = 77;
    u8 out_u8 = 77;
    u16 out_u16 = 77;
    u32 out_u32 = 77;
    // Index 5, the lock user "keep" and the null callback fields are also checked after the calls
    // to show that nothing was written through them.
    int index = 5;
    char lock_user[8] = "keep";
    DCTStartHduParam hdu{};
    DCTHduChnlVolumeInfo volume{};
    RecordingHandler handler;
    // A plain capture-free lambda. It converts to the C callback type that ConnectMcsSvrReq takes.
    auto cb = [](u32, unsigned long, u32, u32) -> u32 { return 0; };
    const char* e164 = "1234";
    // Each row pairs an export with the code it must return while the library is stopped. Some
    // rows share a code, for example StartConfPollCmd and ChangeConfPollParamCmd (207) and the two
    // StartMonitor forms (268).
    std::vector<ExportRow> rows = {
        {"ConnectMcsServerReq", 108, [&] { return ConnectMcsServerReq("1.2.3.4", "u", "p", &handler, index); }},
        {"ConnectMcsSvrReq", 108, [&] { return ConnectMcsSvrReq("1.2.3.4", "u", "p", cb, index); }},
        {"DisconnectMcsServerReq", 109, [&] { return DisconnectMcsServerReq(0); }},
        {"CreateConfReqbyMCS", 110, [&] { return CreateConfReqbyMCS(as((DCTConfInfo*)nullptr), 1, 0); }},
        {"ReleaseConfReqbyMCS", 112, [&] { return ReleaseConfReqbyMCS(e164, 1, 0); }},
        {"GetConfInfobyMCS", 151, [&] { return GetConfInfobyMCS(e164, as((DCTConfInfoInConfTable*)nullptr), 0); }},
        {"GetConfMode", 154, [&] { return GetConfMode(e164, as((DCTConfMode*)nullptr), 0); }},
        {"GetConfTemTablebyMCS", 215, [&] { return GetConfTemTablebyMCS(as((DCTConfTemTable*)nullptr), 0); }},
        {"GetConfTemInfobyMCS", 217,
         [&] { return GetConfTemInfobyMCS(e164, as((DCTConfInfoInConfTable*)nullptr), 0); }},
        {"CreateTemConfbyMCS", 303, [&] { return CreateTemConfbyMCS(e164, 0); }},
        {"GetRecStatusListbyMCS", 221,
         [&] { return GetRecStatusListbyMCS(reinterpret_cast<DCTRecStatusList*>(record), 0); }},
        {"GetConfVmpStatusListbyMCS", 159,
         [&] { return GetConfVmpStatusListbyMCS(e164, reinterpret_cast<DCTVmpStatusList*>(record), 0); }},
        {"GetConfVmpStatusbyMCS", 159, [&] { return GetConfVmpStatusbyMCS(e164, as((DCTConfVmpStatus*)nullptr), 0); }},
        {"GetConfMixStatusbyMCS", 160, [&] { return GetConfMixStatusbyMCS(e164, as((DCTConfMixStatus*)nullptr), 0); }},
        {"GetConfRecProgStatusbyMCS", 161,
         [&] { return GetConfRecProgStatusbyMCS(e164, as((DCTConfRecProgStatus*)nullptr), 0); }},
        {"StartConfPollCmd", 207, [&] { return StartConfPollCmd(e164, 1, 2, poll, 1, 0, 0); }},
        {"PauseConfPollCmd", 326, [&] { return PauseConfPollCmd(e164, 0); }},
        {"ResumeConfPollCmd", 327, [&] { return ResumeConfPollCmd(e164, 0); }},
        {"StopConfPollCmd", 208, [&] { return StopConfPollCmd(e164, 0); }},
        {"GetConfPollParamReq", 209, [&] { return GetConfPollParamReq(e164, 0); }},
        {"ChangeConfPollParamCmd", 207, [&] { return ChangeConfPollParamCmd(e164, 1, 2, poll, 1, 0, 0); }},
        {"SpecPollMtReq", 334, [&] { return SpecPollMtReq(e164, mt, 0); }},
        {"StartRollCallReq", 254, [&] { return StartRollCallReq(e164, 1, 0); }},
        {"ChangeRollCallReq", 255, [&] { return ChangeRollCallReq(e164, mt, mt, 0); }},
        {"StopRollCallReq", 256, [&] { return StopRollCallReq(e164, 0); }},
        {"GetConfTablebyMCS", 150, [&] { return GetConfTablebyMCS(as((DCTConfTable*)nullptr), 0); }},
        {"GetJoinedMtbyMCS", 266, [&] { return GetJoinedMtbyMCS(e164, as((DCTJoinedMtTable*)nullptr), 0, mt); }},
        {"GetConfCurBrdstbyMCS", 267, [&] { return GetConfCurBrdstbyMCS(e164, *mt, 0); }},
        {"ForceSeeCurBrdstCmd", 331, [&] { return ForceSeeCurBrdstCmd(e164, 1, 0); }},
        {"StartVacReqbyMCS", 332, [&] { return StartVacReqbyMCS(e164, 0); }},
        {"StopVacReqbyMCS", 333, [&] { return StopVacReqbyMCS(e164, 0); }},
        {"GetMtStatus", 152, [&] { return GetMtStatus(e164, mt, as((DCTMtStatus*)nullptr), 0); }},
        {"GetMtTypebyMCS", 322, [&] { return GetMtTypebyMCS(e164, mt, out_u8, 0); }},
        {"SetMtVedioSrcbyMCS", 323, [&] { return SetMtVedioSrcbyMCS(e164, mt, 1, 0); }},
        {"AddMtReqbyMCS", 113, [&] { return AddMtReqbyMCS(e164, mt, 768, 1, 0, mt); }},
        {"DelMtReqbyMCS", 114, [&] { return DelMtReqbyMCS(e164, mt, 0); }},
        {"CallMtReqbyMCS", 115, [&] { return CallMtReqbyMCS(e164, mt, 0); }},
        {"DropMtReqbyMCS", 116, [&] { return DropMtReqbyMCS(e164, mt, 0); }},
        {"SetMtCallModeReqbyMCS", 300, [&] { return SetMtCallModeReqbyMCS(e164, mt, 1, 0); }},
        {"SetSpeaker", 200, [&] { return SetSpeaker(e164, mt, 0); }},
        {"CancelSpeaker", 201, [&] { return CancelSpeaker(e164, 0); }},
        {"SetChairMan", 202, [&] { return SetChairMan(e164, mt, 0); }},
        {"CancelChairMan", 203, [&] { return CancelChairMan(e164, 0); }},
        {"SendMsgCmdbyMCS", 132, [&] { return SendMsgCmdbyMCS(e164, mt, 1, "hi", 1, 1, 1, 0); }},
        {"StopMsgCmdbyMCS", 133, [&] { return StopMsgCmdbyMCS(e164, mt, 1, 0); }},
        {"MtQuietReqbyMCS", 136, [&] { return MtQuietReqbyMCS(e164, mt, 1, 0); }},
        {"ALLMtQuietReqbyMCS", 137, [&] { return ALLMtQuietReqbyMCS(e164, 1, 0); }},
        {"MtDumbReqbyMCS", 138, [&] { return MtDumbReqbyMCS(e164, mt, 1, 0); }},
        {"ALLMtDumbReqbyMCS", 139, [&] { return ALLMtDumbReqbyMCS(e164, 1, 0); }},
        {"SetMtVolumeCmdbyMCS", 140, [&] { return SetMtVolumeCmdbyMCS(e164, mt, 1, 20, 0); }},
        {"CameraCtrlStartCmdbyMCS", 141, [&] { return CameraCtrlStartCmdbyMCS(e164, mt, 1, 0); }},
        {"CameraCtrlStopCmdbyMCS", 142, [&] { return CameraCtrlStopCmdbyMCS(e164, mt, 1, 0); }},
        {"CameraMoveToPosCmdbyMCS", 143, [&] { return CameraMoveToPosCmdbyMCS(e164, mt, 1, 0); }},
        {"CameraSaveToPosCmdbyMCS", 144, [&] { return CameraSaveToPosCmdbyMCS(e164, mt, 1, 0); }},
        {"GetMtBitrate", 339, [&] { return GetMtBitrate(e164, mt, 0); }},
        {"StartVmpReqbyMCS", 117, [&] { return StartVmpReqbyMCS(e164, as((DCTVMPParam*)nullptr), 0); }},
        {"StopVmpReqbyMCS", 118, [&] { return StopVmpReqbyMCS(e164, 0); }},
        {"ChgVmpParamReqbyMCS", 119, [&] { return ChgVmpParamReqbyMCS(e164, as((DCTVMPParam*)nullptr), 0); }},
        {"SendDualStreambyMCS", 120, [&] { return SendDualStreambyMCS(e164, mt, 1, 0); }},
        {"StartEntireMixReqbyMCS", 121, [&] { return StartEntireMixReqbyMCS(e164, 1, 0); }},
        {"StartPartMixReqbyMCS", 122, [&] { return StartPartMixReqbyMCS(e164, mt, 1, 1, 0); }},
        {"StopMixReqbyMCS", 123, [&] { return StopMixReqbyMCS(e164, 0); }},
        {"AddMixMemberCmdbyMCS", 124, [&] { return AddMixMemberCmdbyMCS(e164, mt, 0); }},
        {"RemoveMixMemberCmdbyMCS", 125, [&] { return RemoveMixMemberCmdbyMCS(e164, mt, 0); }},
        {"StartRecReqbyMCS", 126, [&] { return StartRecReqbyMCS(e164, mt, "rec", "file", 0, 0, 0, 0); }},
        {"PauseRecReqbyMCS", 127, [&] { return PauseRecReqbyMCS(e164, mt, 0, 0, 0); }},
        {"ResumeRecReqbyMCS", 128, [&] { return ResumeRecReqbyMCS(e164, mt, 0, 0, 0); }},
        {"StopRecReqbyMCS", 129, [&] { return StopRecReqbyMCS(e164, mt, 0, 0, 0); }},
        {"StartStreamExchangebyMCS", 130, [&] { return StartStreamExchangebyMCS(e164, mt, 0, mt, 0, 1, 0); }},
        {"StopStreamExchangebyMCS", 131, [&] { return StopStreamExchangebyMCS(e164, mt, 0, 0, 1, 0); }},
        {"BroadcastVmpReqbyMCS", 182, [&] { return BroadcastVmpReqbyMCS(e164, 1, 1, 0); }},
        {"MtSelVmpReq", 155, [&] { return MtSelVmpReq(e164, mt, 1, 0); }},
        {"StartSeeMixer", 156, [&] { return StartSeeMixer(e164, mt, 1, 0); }},
        {"GetPeriEqpReqbyMCS", 149, [&] { return GetPeriEqpReqbyMCS("rec", emEqpTypeRecorder, out_int, 0); }},
        {"GetOnlineRecName", 157,
         [&] { return GetOnlineRecName(e164, reinterpret_cast<DCTRecName*>(record), out_int, 0); }},
        {"GetUsefullRec", 163,
         [&] { return GetUsefullRec(reinterpret_cast<DCTRecName*>(record), 1, as((DCTRecName*)nullptr), 0); }},
        {"GetHDTVWallStyleCfgInfo", 338,
         [&] { return GetHDTVWallStyleCfgInfo(reinterpret_cast<DCTHduStyleCfgInfoList*>(record), 0); }},
        {"StartHDTVWallSwitch", 204, [&] { return StartHDTVWallSwitch(e164, hdu, 0); }},
        {"StopHDTVWallSwitch", 205, [&] { return StopHDTVWallSwitch(e164, 1, 0, 0); }},
        {"GetHDTVWALLListbyMCS", 206,
         [&] { return GetHDTVWALLListbyMCS(reinterpret_cast<DCTHduStatusList*>(record), out_int, 0); }},
        {"StartTwPollCmd", 259, [&] { return StartTwPollCmd(e164, as((DCTTwPollInfo*)nullptr), poll, 1, 0); }},
        {"PauseTwPollCmd", 328, [&] { return PauseTwPollCmd(e164, 1, 0, 0); }},
        {"ResumeTwPollCmd", 329, [&] { return ResumeTwPollCmd(e164, 1, 0, 0); }},
        {"StopTwPollCmd", 260, [&] { return StopTwPollCmd(e164, 1, 0, 0); }},
        {"GetTwPollParamCmd", 263, [&] { return GetTwPollParamCmd(e164, 1, 0, 0); }},
        {"SetHduVolumeInfoReq", 330, [&] { return SetHduVolumeInfoReq(e164, volume, 0); }},
        {"GetConfLockInfo", 302, [&] { return GetConfLockInfo(e164, out_int, lock_user, nullptr, 0); }},
        {"StartMonitor", 268, [&] { return StartMonitor(e164, mt, 0, 1, 0); }},
        {"StartMonitorReq", 268, [&] { return StartMonitorReq(e164, mt, 0, 1, nullptr, 0, 0); }},
        {"StartMonitorVmpReq", 310, [&] { return StartMonitorVmpReq(e164, 0, nullptr, 0, 0); }},
        {"KeyFrameReq", 308, [&] { return KeyFrameReq(e164, mt, 0, 0); }},
        {"ReqVmpKeyFrameCmd", 311, [&] { return ReqVmpKeyFrameCmd(e164, 0); }},
        {"StopMonitor", 269, [&] { return StopMonitor(e164, 0, 1, 0); }},
        {"GetMcuMonitorPort", 270, [&] { return GetMcuMonitorPort(out_u16, 0); }},
        {"GetMcuCodePage", 304, [&] { return GetMcuCodePage(out_u32, 0); }},
        {"SetOutViewReq", 313, [&] { return SetOutViewReq(e164, mt, 0); }},
        {"CancelOutViewReq", 314, [&] { return CancelOutViewReq(e164, 0); }},
    };
    // The count guards against a row being dropped or added by mistake. The name list for the
    // symbol check below also comes from these rows.
    ASSERT_EQ(rows.size(), 97u);
    // Captures console output, so the check below can prove that no stopped export printed
    // anything.
    testsupport::ConsoleCapture console;
    for (const ExportRow& row : rows) {
        SCOPED_TRACE(row.name);
        // SCOPED_TRACE above names the export in any failure message, so one bad row does not hide
        // the others.
        EXPECT_EQ(row.call(), row.code);
    }
    // Even with nothing started, a stop reports success and the count stays at zero.
    EXPECT_EQ(PelmodllQuit(), 0);  // a stop without a start
    // Nothing was written, claimed, started or stored.
    for (size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(record[i], 0xAB) << i;
    EXPECT_EQ(out_int, 77);
    EXPECT_EQ(out_u8, 77);
    EXPECT_EQ(out_u16, 77);
    EXPECT_EQ(out_u32, 77u);
    EXPECT_EQ(index, 5);
    EXPECT_STREQ(lock_user, "keep");
    // The stopped connect exports store no callback, no notification entry, no control data and no
    // adapter object.
    EXPECT_EQ(g_cbhandler.GetCallBack(), nullptr);
    EXPECT_EQ(g_pMsgToPelmodll.load(), nullptr);
    EXPECT_EQ(g_ptCtrlData, nullptr);
    EXPECT_EQ(CMcsAdp::m_cMcsAdp, nullptr);
    EXPECT_EQ(console.text(), "");

    // The deliverable exports each of them, with the five outside the views, by its C name.
    const char* dir = getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(dir, nullptr);
    // Loads the built library by its path under PROJECT_BINARY_DIR. RTLD_LOCAL keeps its symbols
    // out of the global scope, so this test's own copies of the functions cannot satisfy the
    // lookups.
    void* lib = dlopen((std::string(dir) + "/lib/libpelmo.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // These five exports are outside the view interfaces and have no row above, so they are listed
    // here by hand; the loop then adds all 97 row names.
    std::vector<std::string> names = {"PelmodllInit", "PelmodllQuit", "PELMODLLVersion", "Sdk_Printf", "DCLogSwitch"};
    for (const ExportRow& row : rows) names.push_back(row.name);
    for (const std::string& name : names) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    dlclose(lib);
}

// A host is compiled against the declared forms: plain pointers to the VMP statuses and
// positions, and the HD adapter's own record type in the board request.  Each address is
// taken with its declared type (a differing form does not compile), and the deliverable
// exports each under the link name of that form.
TEST(AdapterExports, SessionMembersKeepTheirDeclaredForms) {
    using SelVmpCap = bool (*)(u8*, TPeriEqpStatus*, u8, u8, u8&, u8&);
    using MaxCapVmp = bool (*)(const TConfInfo&, u8, TPeriEqpStatus*, u16, u8&, u8&, u8);
    using StyleSupport = bool (*)(const TConfInfo&, u8, TPeriEqpStatus*, u16, u8, u8&);
    using Styles = void (*)(const TConfInfo&, u8, TPeriEqpStatus*, u16, u8*, u8&);
    using BrdCfgReq = u16 (CMcuSession::*)(const CBrdCfg*, int, const TEqpRecCfgInfo*, int, const TEqpVrsRecCfgInfo*,
                                           int, const TEqpBasHDCfgInfo*, int, const TVelkBDscMod*,
                                           const TEqpMpuBasCfgInfo*, unsigned int);
    // If the HD adapter's record type were only an alias of the recorder record, the board
    // request's signature would lose its distinct parameter. This fails at compile time in that
    // case.
    static_assert(!std::is_same_v<TEqpBasHDCfgInfo, TEqpRecCfgInfo>);
    // Each assignment only compiles if the member's declared parameter list matches the alias
    // exactly. The variables exist only for that check.
    [[maybe_unused]] const SelVmpCap sel = &CMcuPfmLmt::GetSelVmpCap;
    [[maybe_unused]] const MaxCapVmp max = &CMcuPfmLmt::GetMaxCapVMP;
    [[maybe_unused]] const StyleSupport support = &CMcuPfmLmt::IsVmpStyleSupport;
    [[maybe_unused]] const Styles styles = &CMcuPfmLmt::GetSupportedVmpStyles;
    [[maybe_unused]] const Styles velqe = &CMcuPfmLmt::GetSupportedVmpStylesForVELQE;
    [[maybe_unused]] const BrdCfgReq brd = &CMcuSession::ModifyMcuBrdCfgReq;
    struct Row {
        const char* link_name;
        const char* declared;
    } rows[] = {
        {"_ZN10CMcuPfmLmt12GetSelVmpCapEPhP14TPeriEqpStatushhRhS3_",
         "CMcuPfmLmt::GetSelVmpCap(unsigned char*, TPeriEqpStatus*, unsigned char, unsigned char, unsigned char&, "
         "unsigned char&)"},
        {"_ZN10CMcuPfmLmt12GetMaxCapVMPERK9TConfInfohP14TPeriEqpStatustRhS5_h",
         "CMcuPfmLmt::GetMaxCapVMP(TConfInfo const&, unsigned char, TPeriEqpStatus*, unsigned short, unsigned char&, "
         "unsigned char&, unsigned char)"},
        {"_ZN10CMcuPfmLmt17IsVmpStyleSupportERK9TConfInfohP14TPeriEqpStatusthRh",
         "CMcuPfmLmt::IsVmpStyleSupport(TConfInfo const&, unsigned char, TPeriEqpStatus*, unsigned short, unsigned "
         "char, unsigned char&)"},
        {"_ZN10CMcuPfmLmt21GetSupportedVmpStylesERK9TConfInfohP14TPeriEqpStatustPhRh",
         "CMcuPfmLmt::GetSupportedVmpStyles(TConfInfo const&, unsigned char, TPeriEqpStatus*, unsigned short, unsigned "
         "char*, unsigned char&)"},
        {"_ZN10CMcuPfmLmt29GetSupportedVmpStylesForVELQEERK9TConfInfohP14TPeriEqpStatustPhRh",
         "CMcuPfmLmt::GetSupportedVmpStylesForVELQE(TConfInfo const&, unsigned char, TPeriEqpStatus*, unsigned short, "
         "unsigned char*, unsigned char&)"},
        {"_ZN11CMcuSession18ModifyMcuBrdCfgReqEPK7CBrdCfgiPK14TEqpRecCfgInfoiPK17TEqpVrsRecCfgInfoiPK16TEqpBasHDCfgInfoi"
         "PK12TVelkBDscModPK17TEqpMpuBasCfgInfoj",
         "CMcuSession::ModifyMcuBrdCfgReq(CBrdCfg const*, int, TEqpRecCfgInfo const*, int, TEqpVrsRecCfgInfo const*, "
         "int, TEqpBasHDCfgInfo const*, int, TVelkBDscMod const*, TEqpMpuBasCfgInfo const*, unsigned int)"},
    };
    const char* dir = getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(dir, nullptr);
    void* lib = dlopen((std::string(dir) + "/lib/libpelmo.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.declared);
        int status = -1;
        // Demangling proves that each hand-written link name spells the declared signature. The
        // dlsym below then proves that the library exports that exact name.
        char* text = abi::__cxa_demangle(r.link_name, nullptr, nullptr, &status);
        // A nonzero status means the name is not valid mangled text, and text would then be null
        // for the comparison below.
        ASSERT_EQ(status, 0);
        EXPECT_STREQ(text, r.declared);
        // __cxa_demangle allocates its result with malloc when no buffer is given, so the text is
        // released with free.
        free(text);
        EXPECT_NE(dlsym(lib, r.link_name), nullptr);
    }
    dlclose(lib);
}

// ---- start and stop ----

TEST(AdapterStart, CountsViewsAndTheVersionCommand) {
    testsupport::TempDir dir;
    // Both print flags are set to 1 before the start so that the checks further down can show the
    // start resets them to 0.
    CMcuSession::s_bPrtConfMsg.store(1);
    CMcuSession::s_bPrtIntTestMsg.store(1);
    // A monitor callback slot filled before the start; the start must clear it.
    g_aCbInfo[5] = TCbInfo{1, &g_aCbInfo};
    TPelmodllInitParam p = Param(dir.path());
    ASSERT_EQ(PelmodllInit(&p, 20000), 0);
    EXPECT_EQ(s_dwInitCount, 1u);
    // A second start below leaves this count at 3 while s_dwInitCount rises to 2.
    EXPECT_EQ(CMcsAdp::m_dwCount, 3u);
    EXPECT_EQ(g_aCbInfo[5].m_pfCallBack, nullptr);  // the monitor slots start empty
    // Filled after the start so that the final stop can be shown to clear it as well.
    g_aCbInfo[200] = TCbInfo{1, &g_aCbInfo};
    CMcsAdp* adp = CMcsAdp::m_cMcsAdp;
    ASSERT_NE(adp, nullptr);
    // Each view is a base part of the one object.
    EXPECT_EQ(CMcsManager::m_ConnectModule.load(), static_cast<CMcsConnect*>(adp));
    EXPECT_EQ(CMcsManager::m_ConfModule.load(), static_cast<CMcsConfOperation*>(adp));
    EXPECT_EQ(CMcsManager::m_MtModule.load(), static_cast<CMcsMtOperation*>(adp));
    EXPECT_EQ(CMcsManager::m_PeriModule.load(), static_cast<CMcsPeriOperation*>(adp));
    // The base port given to the start is the value the connect requests later use for local
    // ports.
    EXPECT_EQ(g_wStartIdelPort.load(), 20000);
    EXPECT_EQ(CMcuSession::s_bPrtConfMsg.load(), 0);
    EXPECT_EQ(CMcuSession::s_bPrtIntTestMsg.load(), 0);
    {
        // The platform's log level is 0: only the most urgent lines print.
        testsupport::ConsoleCapture console;
        // Level 1 is filtered out and level 0 passes, which shows that the platform's level was
        // set to 0.
        HuxLog(1, "hidden\n");
        HuxLog(0, "shown\n");
        EXPECT_EQ(console.text(), "shown\n");
    }
    EXPECT_STREQ(g_cLogFileInfo.GetFilePath(), dir.path().c_str());
    EXPECT_STREQ(g_cLogFileInfo.GetFileName(), "pelmosdk.txt");
    EXPECT_EQ(g_cLogFileInfo.m_byFileNum, 3);
    EXPECT_EQ(g_cLogFileInfo.m_dwFileSize, 1u << 20);
    // The start writes its parameters into the log file in this exact form, with the size as
    // 1048576 bytes.
    EXPECT_NE(testsupport::ReadFile(dir.file("pelmosdk.txt"))
                  .find("[CMcsAdp::PelmodllInit] logpath: " + dir.path() + ", lognum: 3, logsize:1048576 "),
              std::string::npos);

    {
        testsupport::ConsoleCapture console;
        // The start registers a platform command. Its output must begin with the version text;
        // rfind at position 0 checks the prefix.
        ASSERT_EQ(HuxRunCommand("PELMODLLVersion"), 0);
        EXPECT_EQ(console.text().rfind("pelmodll version: 4.7.3.1.170622, compile time:", 0), 0u) << console.text();
    }

    // A second start only counts: the base port stays.
    TPelmodllInitParam other = Param(dir.path());
    // The second start passes port 30000, yet the port stays at 20000 and the adapter object is
    // reused.
    EXPECT_EQ(PelmodllInit(&other, 30000), 0);
    EXPECT_EQ(s_dwInitCount, 2u);
    EXPECT_EQ(CMcsAdp::m_dwCount, 3u);
    EXPECT_EQ(g_wStartIdelPort.load(), 20000);
    EXPECT_EQ(CMcsAdp::m_cMcsAdp, adp);

    // The first stop only lowers the count from 2 to 1; the views stay set, as the ConfModule
    // check shows.
    EXPECT_EQ(PelmodllQuit(), 0);
    EXPECT_EQ(s_dwInitCount, 1u);
    EXPECT_NE(CMcsManager::m_ConfModule.load(), nullptr);
    EXPECT_EQ(PelmodllQuit(), 0);
    EXPECT_EQ(s_dwInitCount, 0u);
    // Only the stop that takes the count to zero tears down the adapter, the views, the control
    // data and the callback slot filled after the start.
    EXPECT_EQ(CMcsAdp::m_cMcsAdp, nullptr);
    EXPECT_EQ(CMcsManager::m_ConnectModule.load(), nullptr);
    EXPECT_EQ(CMcsManager::m_PeriModule.load(), nullptr);
    EXPECT_EQ(g_ptCtrlData, nullptr);
    EXPECT_EQ(g_aCbInfo[200].m_pfCallBack, nullptr);
    // After the full stop, an export again gives its stopped code, the same 201 as the
    // stopped-export table.
    EXPECT_EQ(CancelSpeaker("1", 0), 201);
    // A stop without a start releases nothing it does not hold.
    EXPECT_EQ(PelmodllQuit(), 0);
    EXPECT_EQ(PelmodllQuit(), 0);
    EXPECT_EQ(s_dwInitCount, 0u);
}

TEST(AdapterStart, NullParameterStartsNothing) {
    // Captures file descriptor 1 itself, because this refusal line goes to standard output rather
    // than to the log file.
    testsupport::FdCapture out(1);
    // With no parameter the start stops at once with 101: no count, no control data, no views.
    EXPECT_EQ(PelmodllInit(nullptr, 20000), 101);
    EXPECT_NE(out.Finish().find("[PELMODLL][CMcsAdp::PelmodllInit]ptParam: NULL PTR!\n"), std::string::npos);
    EXPECT_EQ(s_dwInitCount, 0u);
    EXPECT_EQ(g_ptCtrlData, nullptr);
    EXPECT_EQ(CMcsManager::m_ConnectModule.load(), nullptr);
}

// Holds the sessions' application id so that the session layer cannot start.
struct Blocker : CInstance {
    // Handles no messages. The object only exists to hold the application id.
    void InstanceEntry(CMessage* const) override {}
};

TEST(AdapterStart, FailedSessionStartLeavesTheCountAndALaterStartRetries) {
    testsupport::TempDir dir;
    // The test starts the platform itself so that the blocker can register before the library's
    // start tries to.
    ASSERT_TRUE(HuxInit(0, 0, nullptr, 512, 1024));
    auto blocker = std::make_unique<zTemplate<Blocker, 1>>();
    // The blocker takes PELMO_APP_ID, so the session layer cannot create its own application with
    // that id.
    ASSERT_EQ(blocker->CreateApp("Blocker", PELMO_APP_ID, 80), 0);
    TPelmodllInitParam p = Param(dir.path());
    // The failed start must not count itself; otherwise a later stop would be needed before a
    // retry could work.
    EXPECT_EQ(PelmodllInit(&p, 20000), PELMO_ERR_APP_NOT_CREATED);
    EXPECT_EQ(s_dwInitCount, 0u);
    EXPECT_EQ(CMcsManager::m_ConnectModule.load(), nullptr);
    // With no views set, an export still gives its stopped code.
    EXPECT_EQ(DisconnectMcsServerReq(0), 109);
    // Destroying the blocker releases the id, so the retry below can create the session
    // application.
    blocker.reset();
    EXPECT_EQ(PelmodllInit(&p, 20000), 0);
    EXPECT_EQ(s_dwInitCount, 1u);
    EXPECT_NE(CMcsManager::m_ConnectModule.load(), nullptr);
    EXPECT_EQ(PelmodllQuit(), 0);
    // Ends the platform the test started itself, after the library's stop.
    HuxQuit();
}

// ---- connect and disconnect ----

class AdapterSession : public ::testing::Test {
protected:
    // Starts the library with the given base port and keeps the adapter pointer for direct member
    // checks. A failed start ends the test through ASSERT.
    void Start(u16 base) {
        TPelmodllInitParam p = Param(dir_.path());
        ASSERT_EQ(PelmodllInit(&p, base), 0);
        adp_ = CMcsAdp::m_cMcsAdp;
    }
    void TearDown() override {
        // Runs even when the test failed partway through, so the next test always begins stopped.
        // Its return value is ignored because a test may never have started the library.
        PelmodllQuit();
        // Resets the log clock to its default, so no test leaves a clock behind for the next one.
        DCLogSetClock(nullptr);
    }
    // Reads the whole log file each time, so tests can search text written at any point before the
    // call.
    std::string Log() const { return testsupport::ReadFile(dir_.file("pelmosdk.txt")); }

    testsupport::TempDir dir_;
    CMcsAdp* adp_ = nullptr;
    RecordingHandler handler_;
};

TEST_F(AdapterSession, RefusedConnectRequests) {
    Start(20000);
    struct Row {
        const char* what;
        const char* ip;
        const char* user;
        const char* pwd;
        u16 code;
        const char* line;
    } rows[] = {
        {"no address", nullptr, "admin", "pw", 101, "[CMcsAdp::ConnectMcsServerReq]pchServerIP: NULL PTR!\n"},
        {"no user", "1.2.3.4", nullptr, "pw", 101, "[CMcsAdp::ConnectMcsServerReq]pchUserName: NULL PTR!\n"},
        {"no password", "1.2.3.4", "admin", nullptr, 101, "[CMcsAdp::ConnectMcsServerReq]pchPwd: NULL PTR!\n"},
        {"three parts", "1.2.3", "admin", "pw", 102,
         "[CMcsAdp::ConnectMcsServerReq]IP address is not available(pchServerIP)!\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Clearing the entry before each row lets the check below show that every request
        // registers it again, even one that is refused.
        SetPelmodllCallBack(nullptr);
        int index = 9;
        EXPECT_EQ(ConnectMcsServerReq(r.ip, r.user, r.pwd, &handler_, index), r.code);
        // A refused request leaves the caller's index at 9 instead of writing -1.
        EXPECT_EQ(index, 9);
        // The notification entry is registered before any check.
        EXPECT_EQ(g_pMsgToPelmodll.load(), &CMcsAdp::McsNotify);
        EXPECT_NE(Log().find(r.line), std::string::npos);
    }
    // No row stored a handler, because each was refused by the checks before the store.
    EXPECT_EQ(adp_->m_pcCBHandler.load(), nullptr);
    // No row claimed any of the 64 slots.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(g_ptCtrlData->m_acMcuSession[i].GetInsId(), 0);
}

TEST_F(AdapterSession, ConnectLogsInWithTheRecordAndFillsTheSlot) {
    Start(20000);
    TestMcu mcu;
    ASSERT_TRUE(mcu.StartOnFreeAddress());
    // The MCU receives the login but never answers, so the session stays in its waiting state
    // while the test checks what was stored.
    mcu.SetNoReply(true);
    testsupport::ConsoleCapture console;
    testsupport::FdCapture out(1);
    int index = 9;
    ASSERT_EQ(Connect(mcu, &handler_, index), 0);
    // Slot 0 is the first free slot, so the first connect gets index 0.
    EXPECT_EQ(index, 0);
    McuLogin login;
    ASSERT_TRUE(LoginOf(mcu, &login));
    EXPECT_EQ(login.first.user, "admin");
    EXPECT_EQ(login.second.user, "admin");  // the user name goes twice
    EXPECT_EQ(login.first.password, kPassword);
    // With base 20000 and slot 0, the local port in the login record is the base itself.
    EXPECT_EQ(login.first.local_port, 20000);
    EXPECT_EQ(std::string(g_ptCtrlData->m_aaszMcuIp[0]), mcu.address());
    EXPECT_EQ(std::string(g_ptCtrlData->m_aaszUserName[0]), "admin");
    EXPECT_EQ(std::string(g_ptCtrlData->m_aaszMcuName[0]), "");
    EXPECT_EQ(adp_->m_strMcuIp, mcu.address());
    EXPECT_EQ(adp_->m_pcCBHandler.load(), &handler_);

    // The same address again: refused before any slot is claimed.
    int again = 9;
    // A second request to an address that is already connected is refused with 158.
    EXPECT_EQ(Connect(mcu, &handler_, again), 158);
    // This refusal, unlike the null-pointer ones, writes -1 into the index.
    EXPECT_EQ(again, -1);
    // Slot 1 stays free, which shows the address check runs before a slot is claimed.
    EXPECT_EQ(g_ptCtrlData->m_acMcuSession[1].GetInsId(), 0);

    // No output shows the password; the log shows the stars.
    const std::string stdout_text = out.Finish();
    // Standard output and the log file must both show the user name and a masked password, never
    // the real one.
    const std::string log = Log();
    for (const std::string* text : {&stdout_text, &log}) {
        EXPECT_EQ(text->find(kPassword), std::string::npos);
        EXPECT_NE(text->find("pchUserName: admin, \npchPwd: ******"), std::string::npos);
    }
    EXPECT_EQ(console.text().find(kPassword), std::string::npos);
    EXPECT_NE(log.find("[CMcsAdp::ConnectMcsServerReq]\ng_ptCtrlData->m_aaszMcuIp ip = " + mcu.address()),
              std::string::npos);
    EXPECT_NE(log.find("[CMcsAdp::ConnectMcsServerReq]\nthe Mcu has already connected"), std::string::npos);
    EXPECT_NE(log.find("[CMcsAdp::ConnectMcsServerReq] is over\n"), std::string::npos);
}

TEST_F(AdapterSession, LocalPortFromTheBaseAndTheSlot) {
    struct Row {
        const char* what;
        u16 base;
        // The slots claimed first set the index the request gets, since it takes the first free
        // slot.
        int claimed;  // slots claimed before
        u16 code;
        int index;
        // The expected ports follow base + 160 × slot kept to 16 bits. For example, 1000 + 3×160 =
        // 1480; 65500 + 160 = 65660, which becomes 124 after subtracting 65536; 65376 + 160 =
        // 65536 becomes 0, and a port of 0 is refused with 165, as is base 0 in slot 0.
        u16 port;  // in the login record
    } rows[] = {
        {"base 1000, slot 3", 1000, 3, 0, 3, 1480},
        {"16-bit sum wraps", 65500, 1, 0, 1, 124},
        {"wraps to 0", 65376, 1, 165, 1, 0},
        {"base 0", 0, 0, 165, 0, 0},
    };
    Start(20000);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every slot free again, then the row's base port and claimed slots.
        for (int i = 0; i < 64; ++i) {
            // Frees the slots left over from the previous row, so each row starts from the same
            // empty table.
            if (g_ptCtrlData->m_acMcuSession[i].GetInsId() != 0) g_ptCtrlData->m_acMcuSession[i].Free(1);
        }
        // Changes the base port between rows through the conference view, without stopping and
        // starting the library again.
        ASSERT_EQ(CMcsManager::m_ConfModule.load()->SetStartMointorPort(r.base), 0);
        for (int i = 0; i < r.claimed; ++i) Claim(i);
        TestMcu mcu;
        ASSERT_TRUE(mcu.StartOnFreeAddress());
        mcu.SetNoReply(true);
        int index = 9;
        EXPECT_EQ(Connect(mcu, &handler_, index), r.code);
        EXPECT_EQ(index, r.index);
        // Only an accepted request sends a login, so only then are the record's port and the
        // stored slot port compared.
        if (r.code == 0) {
            McuLogin login;
            ASSERT_TRUE(LoginOf(mcu, &login));
            EXPECT_EQ(login.first.local_port, r.port);
            EXPECT_EQ(g_ptCtrlData->m_awLocalPort[r.index], r.port);
        } else {
            // On the refusal the slot the request would have taken is released again before the
            // call returns.
            EXPECT_EQ(g_ptCtrlData->m_acMcuSession[r.index].GetInsId(), 0);
            EXPECT_NE(Log().find("[CMcsAdp::ConnectMcsServerReq]no idle port!"), std::string::npos);
        }
    }
}

TEST_F(AdapterSession, AllSlotsClaimed) {
    Start(20000);
    // With all 64 slots taken, the request is refused with 164 and writes -1 into the index.
    for (int i = 0; i < 64; ++i) Claim(i);
    int index = 9;
    EXPECT_EQ(ConnectMcsServerReq("127.0.0.1", "admin", "pw", &handler_, index), 164);
    EXPECT_EQ(index, -1);
    EXPECT_NE(Log().find("[CMcsAdp::ConnectMcsServerReq]MCS is no idle McuSession!"), std::string::npos);
}

TEST_F(AdapterSession, DisconnectChecksAndAWaitingLogin) {
    Start(20000);
    // -1, 64 and 1000 all lie outside the 64 slots and give the same 162.
    for (int bad : {-1, 64, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DisconnectMcsServerReq(bad), 162);
    }
    // Slot 5 is in range but free, which gives a different code, 111.
    EXPECT_EQ(DisconnectMcsServerReq(5), 111);
    const std::string log = Log();
    EXPECT_NE(log.find("[CMcsAdp::DisconnectMcsServerReq] the nIndex InValid\n"), std::string::npos);
    EXPECT_NE(log.find("[CMcsAdp::DisconnectMcsServerReq] the McuSession isn't usefully"), std::string::npos);

    TestMcu mcu;
    ASSERT_TRUE(mcu.StartOnFreeAddress());
    mcu.SetNoReply(true);
    int index = -1;
    ASSERT_EQ(Connect(mcu, &handler_, index), 0);
    // The login waits for its reply: nothing is disconnected.
    EXPECT_EQ(DisconnectMcsServerReq(index), PELMO_ERR_WAITING);
    EXPECT_NE(g_ptCtrlData->m_acMcuSession[index].GetInsId(), 0);
    // Confirms that the request really opened a TCP connection to the scripted MCU.
    EXPECT_TRUE(mcu.WaitForConnections(1));
}

TEST_F(AdapterSession, LoginDisconnectAndNodeLossReachTheHandler) {
    Start(20000);
    TestMcu mcu;
    ASSERT_TRUE(mcu.StartOnFreeAddress());
    // With this user known to the scripted MCU, the login is answered and the acknowledgement
    // reaches the handler.
    mcu.SetUsers({{"admin", kPassword}});
    int index = -1;
    ASSERT_EQ(Connect(mcu, &handler_, index), 0);
    Event e{};
    ASSERT_TRUE(handler_.WaitForCount(MCS_APP_CONNECT_ACK, 1, &e));
    EXPECT_EQ(e.index, static_cast<u32>(index));
    // The connect acknowledgement carries no body: its data and length are both zero.
    EXPECT_EQ(e.data, 0u);
    EXPECT_EQ(e.length, 0u);
    // The user's disconnect closes the node; the slot is then free for a new request.
    EXPECT_EQ(DisconnectMcsServerReq(index), 0);
    EXPECT_NE(Log().find("[CMcsAdp::DisconnectMcsServerReq] is over\n"), std::string::npos);
    // The disconnect returns before the loss is reported, so the test waits for the notification
    // instead of checking it at once.
    ASSERT_TRUE(handler_.WaitForCount(MCS_APP_DISCONNECT_NOTIF, 1, &e));
    // Waits until the slot is free and its closing is finished, so the second connect below cannot
    // meet a half-closed slot.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return SlotFree(index); }));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return mcu.OpenConnections() == 0; }));

    // Logged in again; the MCU drops the node: monitor receivers go before event 1.
    int second = -1;
    ASSERT_EQ(Connect(mcu, &handler_, second), 0);
    ASSERT_TRUE(handler_.WaitForCount(MCS_APP_CONNECT_ACK, 2, &e));
    {
        // The callback tables are filled under g_lock because the sessions' thread reads them
        // while it handles the loss.
        std::lock_guard<std::mutex> guard(g_lock);
        adp_->m_atMonitorCb[second][3] = TCbInfo{42, reinterpret_cast<void*>(&TestLoginAck)};
        g_aCbInfo[7] = TCbInfo{9, reinterpret_cast<void*>(&TestLoginAck)};
    }
    // The receiver is left in the adapter's table. The check below expects the table entry to be
    // cleared when the node drops, and its slot 7 links it to the callback entry g_aCbInfo[7].
    auto* rcv = new CVorlaneRcv();
    rcv->m_nSlot = 7;
    adp_->m_apcMonitorRcv[second][2] = rcv;
    // The MCU closes the node itself, so the loss comes from the network side and not from a
    // disconnect request.
    mcu.Drop();
    ASSERT_TRUE(handler_.WaitForCount(MCS_APP_DISCONNECT_NOTIF, 2, &e));
    EXPECT_EQ(e.index, static_cast<u32>(second));
    EXPECT_EQ(e.length, 0u);  // the slot's name text is empty
    // Set by the handler during the call, so it shows that the monitor tables were empty before
    // the application was told.
    EXPECT_TRUE(e.monitor_cleared);
    EXPECT_EQ(adp_->m_apcMonitorRcv[second][2], nullptr);
    // Clearing the receiver also cleared the shared callback entry its slot pointed to.
    EXPECT_EQ(g_aCbInfo[7].m_pfCallBack, nullptr);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return SlotFree(second); }));
}

// ---- the frame's notifications ----

TEST_F(AdapterSession, NotificationsOfTheFrame) {
    Start(20000);
    // Stores the handler directly, so notifications can be driven without any connection.
    adp_->m_pcCBHandler.store(&handler_);
    u8 body[128] = {};
    // Stages a body of a four-byte index followed by name bytes, with the rest of the 128-byte
    // buffer zeroed.
    auto stage = [&](u32 index, const std::string& name) {
        memset(body, 0, sizeof body);
        memcpy(body, &index, 4);
        memcpy(body + 4, name.data(), name.size());
    };
    tagMcsParam param;
    param.m_pbyMsgBody = body;
    struct Row {
        const char* what;
        u32 id;
        std::function<void()> setup;
        bool null_param;
        std::vector<Event> expect;
    };
    // 100 bytes, longer than the 63 that the lost row below expects to be kept.
    const std::string long_name(100, 'n');
    // Worked rows: "lost" gives length 5 for "mcu-a"; a 100-byte name is cut to 63; a body of 6
    // bytes leaves 6 - 4 = 2 name bytes, "ab"; index 64 is out of range. With no body length,
    // connected takes its index, 3, from McsNotify's first argument.
    std::vector<Row> rows = {
        {"below the range", 1152, [&] { stage(7, ""), param.m_dwBodyLen = 4; }, false, {}},
        {"above the range", 1490, [&] { stage(7, ""), param.m_dwBodyLen = 4; }, false, {}},
        {"an id without event", 1262, [&] { stage(7, ""), param.m_dwBodyLen = 4; }, false, {}},
        {"connected", 1153, [&] { stage(7, ""), param.m_dwBodyLen = 4; }, false, {{9, 0, 0, 7, ""}}},
        {"connected, no index staged", 1153, [&] { param.m_dwBodyLen = 0; }, false, {{9, 0, 0, 3, ""}}},
        {"lost", 1156, [&] { stage(5, "mcu-a"), param.m_dwBodyLen = 68; }, false, {{1, 1, 5, 5, "mcu-a"}}},
        {"lost, long name cut", 1156, [&] { stage(5, long_name), param.m_dwBodyLen = 104; }, false,
         {{1, 1, 63, 5, long_name.substr(0, 63)}}},
        {"lost, name ends with the body", 1156, [&] { stage(6, "abcdef"), param.m_dwBodyLen = 6; }, false,
         {{1, 1, 2, 6, "ab"}}},
        {"lost, index out of range", 1156, [&] { stage(64, "x"), param.m_dwBodyLen = 68; }, false, {}},
        {"lost, body too short", 1156, [&] { param.m_dwBodyLen = 3; }, false, {}},
        {"lost, no body", 1156, [&] { param.m_pbyMsgBody = nullptr; }, false, {}},
        {"lost, no parameter", 1156, [] {}, true, {}},
        {"connected, no parameter", 1153, [] {}, true, {}},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row may clear the body pointer, so it is put back before the row's own setup runs.
        param.m_pbyMsgBody = body;
        r.setup();
        // Only the events a row adds are compared, so earlier rows do not affect later ones.
        size_t before = handler_.Events().size();
        // McsNotify returns 0 for every row, even when it drops the notification, so the result is
        // checked by the events the handler received.
        EXPECT_EQ(CMcsAdp::McsNotify(3, r.id, r.null_param ? 0 : reinterpret_cast<unsigned long>(&param), 0), 0u);
        std::vector<Event> got = handler_.Events();
        ASSERT_EQ(got.size() - before, r.expect.size());
        for (size_t i = 0; i < r.expect.size(); ++i) {
            const Event& g = got[before + i];
            EXPECT_EQ(g.event, r.expect[i].event);
            EXPECT_EQ(g.length, r.expect[i].length);
            EXPECT_EQ(g.index, r.expect[i].index);
            EXPECT_EQ(g.bytes, r.expect[i].bytes);
            // Data is compared only where the row expects zero, since for the loss it is the
            // address of the copied name.
            if (r.expect[i].data == 0) {
                EXPECT_EQ(g.data, 0u);
            }
        }
    }
    const std::string log = Log();
    for (const char* line : {"[CMcsAdp::OnConnectRes]nIndex: 7", "[CMcsAdp::OnConnectRes] is over\n",
                             "[CMcsAdp::OnMcuHuxDisconnect]ptMcuParam: NULL PTR!\n",
                             "[CMcsAdp::OnMcuHuxDisconnect]ptMcuParam->m_pbyMsgBody: NULL PTR!\n",
                             "[CMcsAdp::OnConnectRes]ptMcsParam: NULL PTR!\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_F(AdapterSession, RefusedOrMissingHandlerGives195) {
    Start(20000);
    // Index 2 is staged as the body, and the same parameter is reused for every row.
    u32 index = 2;
    tagMcsParam param;
    param.m_pbyMsgBody = reinterpret_cast<u8*>(&index);
    param.m_dwBodyLen = 4;
    const unsigned long addr = reinterpret_cast<unsigned long>(&param);
    struct Row {
        u32 result;
        u32 code;
    } rows[] = {{0, 0}, {1, 195}, {0x10000, 0}, {0xFFFF0000u, 0}, {0xFFFFFFFFu, 195}};
    adp_->m_pcCBHandler.store(&handler_);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.result);
        handler_.result = r.result;
        // OnConnectRes is called directly, with the parameter's address and slot 2.
        EXPECT_EQ(adp_->OnConnectRes(addr, MCS_DISP_CONNECT_ACK, 2), r.code);
    }
    EXPECT_NE(Log().find("[CMcsAdp::OnConnectRes]wRet: 1"), std::string::npos);

    // A null handler is stored; its events are dropped with a line.
    TestMcu mcu;
    ASSERT_TRUE(mcu.StartOnFreeAddress());
    mcu.SetNoReply(true);
    int slot = -1;
    // A null handler is accepted at connect time and replaces the recording handler stored above.
    ASSERT_EQ(Connect(mcu, nullptr, slot), 0);
    EXPECT_EQ(adp_->m_pcCBHandler.load(), nullptr);
    // With no handler, the event is dropped and the same 195 is returned as for a refusing
    // handler.
    EXPECT_EQ(adp_->OnConnectRes(addr, MCS_DISP_CONNECT_ACK, 2), 195u);
    EXPECT_NE(Log().find("[CMcsAdp::OnConnectRes]no application handler, event 9 of session 2 dropped"),
              std::string::npos);
}

TEST_F(AdapterSession, StopWhileNotificationsArrive) {
    Start(20000);
    // Turns the log off with DCLogSwitch so that the loop's notifications do not fill the log
    // file.
    ASSERT_EQ(DCLogSwitch(0, 0, 0, nullptr), 0);
    adp_->m_pcCBHandler.store(&handler_);
    u32 index = 1;
    tagMcsParam param;
    param.m_pbyMsgBody = reinterpret_cast<u8*>(&index);
    param.m_dwBodyLen = 4;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    // The sessions' thread goes on reporting while the application stops the library.
    std::thread reporter([&] {
        // The 60-second deadline stops the thread even if the main thread fails before it sets
        // stop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
            CMcsAdp::McsNotify(1, MCS_DISP_CONNECT_ACK, reinterpret_cast<unsigned long>(&param), 0);
            calls.fetch_add(1);
        }
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return calls.load() >= 100; }));
    // The stop runs while McsNotify is being called from the other thread.
    EXPECT_EQ(PelmodllQuit(), 0);
    // Calls counted from here on happen after the stop returned.
    const int after_stop = calls.load();
    // A hundred more calls after the stop show that the entry point keeps returning, without
    // blocking, after the adapter is gone.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return calls.load() >= after_stop + 100; }));
    stop.store(true);
    reporter.join();
    // Every event went to the handler while the adapter lived; none after.
    const size_t delivered = handler_.Events().size();
    EXPECT_GE(delivered, 100u);
    // At most one call may still be in progress as the stop takes effect, so after_stop + 1 events
    // is the upper bound.
    EXPECT_LE(delivered, static_cast<size_t>(after_stop) + 1);
}

// Written only from the calling thread in PlainCallbackStandsBehindTheImplHandler, where McsNotify
// is called directly.
std::vector<std::pair<u32, u32>> g_c_events;
// Matches the C callback type and records only the event number and the index.
u32 RecordC(u32 event, unsigned long, u32, u32 index) {
    g_c_events.emplace_back(event, index);
    return 0;
}

TEST_F(AdapterSession, PlainCallbackStandsBehindTheImplHandler) {
    Start(20000);
    u32 index = 4;
    tagMcsParam param;
    param.m_pbyMsgBody = reinterpret_cast<u8*>(&index);
    param.m_dwBodyLen = 4;
    const unsigned long addr = reinterpret_cast<unsigned long>(&param);

    // A null C callback connects; the connect event is then refused inside the adapter.
    TestMcu first;
    ASSERT_TRUE(first.StartOnFreeAddress());
    first.SetNoReply(true);
    int slot = -1;
    // The plain-callback form stores the shared g_cbhandler as the handler, even when the callback
    // given is null.
    ASSERT_EQ(ConnectMcsSvrReq(first.address().c_str(), "admin", "pw", nullptr, slot), 0);
    EXPECT_EQ(adp_->m_pcCBHandler.load(), &g_cbhandler);
    // With no callback set, g_cbhandler returns 0xFFFFFFFF; that becomes 195 in the next line, as
    // in the handler-result rows.
    EXPECT_EQ(g_cbhandler.CBHandle(9, 0, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(adp_->OnConnectRes(addr, MCS_DISP_CONNECT_ACK, 4), 195u);

    // A callback stored by a refused request stays for the next events.
    int refused = -1;
    // Refused with 158 because the address is already connected, but the callback passed in has
    // already been stored.
    EXPECT_EQ(ConnectMcsSvrReq(first.address().c_str(), "admin", "pw", &RecordC, refused), 158);
    EXPECT_EQ(g_cbhandler.GetCallBack(), &RecordC);
    // The connect notification with index 4 arrives as event 9 at RecordC through g_cbhandler.
    EXPECT_EQ(CMcsAdp::McsNotify(4, MCS_DISP_CONNECT_ACK, addr, 0), 0u);
    ASSERT_EQ(g_c_events.size(), 1u);
    EXPECT_EQ(g_c_events[0], std::make_pair(u32{9}, u32{4}));
}

// ---- the check sequence ----

TEST_F(AdapterSession, CheckSequenceStepsAndLines) {
    Start(20000);
    // Slot 2 is claimed so that the session step has one slot that passes; slot 1 stays free.
    Claim(2);
    struct Row {
        const char* what;
        std::function<u16(CAdpCheck&)> step;
        u16 code;
        const char* line;  // the line it writes, or null for none
    } rows[] = {
        {"null terminal", [](CAdpCheck& c) { return c.NullPtr(nullptr, "pchMtInfo"); }, 101,
         "[CMcsAdp::Probe]pchMtInfo: NULL PTR!\n"},
        {"pointer given", [](CAdpCheck& c) { return c.NullPtr("x", "pchConfE164ID"); }, 0, nullptr},
        {"index -1", [](CAdpCheck& c) { return c.Session(-1); }, 162, "[CMcsAdp::Probe] the nIndex InValid\n"},
        {"index 64 with value", [](CAdpCheck& c) { return c.Session(64, CAdpCheck::kIndexWithValue); }, 162,
         "[CMcsAdp::Probe] the nIndex InValid(64)\n"},
        {"index 1000 bang", [](CAdpCheck& c) { return c.Session(1000, CAdpCheck::kIndexBang); }, 162,
         "[CMcsAdp::Probe] the nIndex InValid!\n"},
        {"free slot", [](CAdpCheck& c) { return c.Session(1); }, 111, "[CMcsAdp::Probe] the McuSession isn't usefully"},
        {"free slot bang",
         [](CAdpCheck& c) { return c.Session(1, CAdpCheck::kIndexPlain, CAdpCheck::kSessionBang); }, 111,
         "[CMcsAdp::Probe] the McuSession isn't usefully!"},
        {"claimed slot", [](CAdpCheck& c) { return c.Session(2); }, 0, nullptr},
        {"look-up miss", [](CAdpCheck& c) { return c.LookUp(106); }, 106, "[CMcsAdp::Probe] wRet: 106"},
        {"look-up miss, own text", [](CAdpCheck& c) { return c.LookUp(106, "[%s]GetConf() return %d"); }, 106,
         "[CMcsAdp::Probe]GetConf() return 106"},
        {"builder refused", [](CAdpCheck& c) { return c.Done(12010); }, 12010, "[CMcsAdp::Probe] wRet: 12010"},
        {"builder posted", [](CAdpCheck& c) { return c.Done(0); }, 0, "[CMcsAdp::Probe] is over\n\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Only the text a row adds to the log is compared, so lines from earlier rows cannot
        // satisfy a later row.
        const size_t before = Log().size();
        // A fresh check object for each row, so no step's result or state carries over to the
        // next.
        CAdpCheck c("CMcsAdp::Probe");
        EXPECT_EQ(r.step(c), r.code);
        // Rows expecting no line require the added text to be empty, so a passing step writes
        // nothing.
        const std::string added = Log().substr(before);
        if (r.line == nullptr) {
            EXPECT_EQ(added, "");
        } else {
            EXPECT_NE(added.find(r.line), std::string::npos) << added;
        }
    }
    // A session step that passes makes the checked slot available through GetSession.
    CAdpCheck c("CMcsAdp::Probe");
    ASSERT_EQ(c.Session(2), 0);
    // GetSession returns a reference to slot 2 in the control data, the same object, not a copy.
    EXPECT_EQ(&c.GetSession(), &g_ptCtrlData->m_acMcuSession[2]);
}

}  // namespace
