// A started control library with one session logged in to the test MCU and the session's
// data model filled with a known scene, for the adapter's conference and terminal tests:
//
//   conference A "1122330003": 192 local terminals (1 IPv4 10.1.0.1 online, 2 E164
//     "6002" online = chairman, 3 H.323 "alpha" offline with name "alpha-name", 4 E164
//     "6004" offline, the rest E164 "6<id>" online; 192 is the lower MCU at index 5 with
//     terminals 1 (E164 "7001", online) and 2 (offline)); speaker 1; mixing (mode 2) with
//     terminals 10..21 of which 11 has no alias; compositions on equipment 1 (style 14)
//     and 2 (style 27); terminal 30 sends a dual stream; joined: odd terminal ids.
//   conference B "12345678": terminals 1 (E164 "8001", online, the upper MCU) and 2
//     (E164 "8002", online); no chairman, speaker or mixing; cascade view supported.
//   templates "11223300" (chairman E164 "6002", speaker 10.1.0.1, terminals E164 "6005",
//     IPv4 10.1.0.9, H.323 "beta") and "11223301" (chairman H.323 "gamma"); booking
//     "99999999".
//   peripherals: recorder "rec1" online, TV wall "tw1" offline; HDU styles: slot 0 style 3
//     (2 x 2, channels 0 and 3 with equipment), slot 1 style 0 (invalid).
//
// The scene is written into the session's live tables under its data lock (the MCU's
// notifications that would carry it are the handlers' tests' business); requests go to
// the test MCU over real TCP and are checked there.
#ifndef TESTS_SUPPORT_ADAPTER_CONF_FIXTURE_H
#define TESTS_SUPPORT_ADAPTER_CONF_FIXTURE_H

#include <arpa/inet.h>
#include <string.h>

#include <chrono>
#include <thread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/adapter/pelmodllapi.h"
#include "control/adapter/pelmodlladp.h"
#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "tests/support/test_mcu.h"

namespace testsupport::adpconf {

constexpr const char* kConfA = "1122330003";
constexpr const char* kConfB = "12345678";
constexpr const char* kTemA = "11223300";
constexpr const char* kTemB = "11223301";
constexpr u8 kUserGroup = 7;  // the login user's group, stamped into created conferences
constexpr u16 kLowerMcu = 5;

inline CConfId Id(u8 seed) {
    CConfId c;
    for (int i = 0; i < 16; ++i) c.m_abyConfId[i] = static_cast<u8>(seed + i);
    return c;
}
inline McuConfId McuId(const CConfId& c) {
    McuConfId m{};
    memcpy(m.data(), c.m_abyConfId, 16);
    return m;
}
const CConfId kIdA = Id(0x10);
const CConfId kIdB = Id(0x40);
const CConfId kIdTemA = Id(0x70);
const CConfId kIdTemB = Id(0x90);

inline TMt Mt(u16 mcu, u8 id, u8 main = TYPE_MT, u8 sub = 0, u8 conf_idx = 0) {
    TMt t;
    t.SetMainType(main);
    t.SetSubType(sub);
    t.SetMcuIdx(mcu);
    t.SetMtId(id);
    t.SetConfIdx(conf_idx);
    return t;
}

inline DCTMtInfo MtInfo(const std::string& alias, u8 sub = TYPE_MT, u16 mcu = LOCAL_MCUIDX) {
    DCTMtInfo t{};
    memcpy(t.m_achMtAlias, alias.data(), std::min(alias.size(), sizeof t.m_achMtAlias));
    t.m_byMtSubType = sub;
    t.m_wMcuIdx = mcu;
    return t;
}

// How a terminal is named.
struct MtSpec {
    u8 id;
    std::string e164;   // E164 alias, or
    uint32_t ip = 0;    // IPv4 alias (host order), or
    std::string h323;   // H.323 alias
    std::string name;   // the extended record's name
    bool online = true;
    u8 sub = 0;
};

// Terminals under the local MCU (mcu 19200) or under a lower MCU already in the tree.
inline void AddMts(CConf& c, u16 mcu, const std::vector<MtSpec>& specs, u8 conf_idx) {
    std::vector<TMtExtU> exts;
    for (const MtSpec& s : specs) {
        TMtExtU e;
        ZeroRecord(e);
        e.m_tMt = Mt(mcu, s.id, TYPE_MT, s.sub, conf_idx);
        exts.push_back(e);
    }
    if (mcu == LOCAL_MCUIDX) {
        c.UpdateMtList(c.m_pcMtTree, exts.data(), static_cast<int>(exts.size()));
    } else {
        c.UpdateMtList(Mt(mcu, 0), exts.data(), static_cast<int>(exts.size()));
    }
    for (const MtSpec& s : specs) {
        CMt& m = c.GetMt(mcu, s.id);
        m.m_byAliasMask = 0;
        if (!s.e164.empty()) {
            m.m_byAliasMask |= CMt::ALIAS_E164;
            memcpy(m.m_achE164, s.e164.data(), std::min(s.e164.size(), sizeof m.m_achE164));
        }
        if (s.ip != 0) {
            m.m_byAliasMask |= CMt::ALIAS_IP;
            const uint32_t net = htonl(s.ip);
            memcpy(&m.m_dwIpAddr, &net, 4);
            const uint16_t port = htons(1720);
            memcpy(&m.m_wPort, &port, 2);
        }
        if (!s.h323.empty()) {
            m.m_byAliasMask |= CMt::ALIAS_H323ID;
            SetFixedText(m.m_achName, s.h323.c_str());
        }
        SetFixedText(m.m_tExt.m_achAlias, s.name.c_str());
        m.SetOnline(s.online ? 1 : 0);
    }
}

inline void SetBit(u8 (&map)[24], u8 id) { map[(id - 1) / 8] |= static_cast<u8>(1 << ((id - 1) % 8)); }

inline void SetE164(TConfInfo& t, const CConfId& id, const char* e164, const char* name, u8 take_mode = 1) {
    t.m_cConfId = id;
    SetFixedText(t.m_achConfE164, e164);
    SetFixedText(t.m_achConfName, name);
    t.m_tStatus.m_abyConfMode[0] = take_mode;
}

inline TVMPParam_25Mem VmpParam(u8 style, const std::vector<std::pair<u8, u8>>& members) {
    TVMPParam_25Mem p;
    ZeroRecord(p);
    p.m_byVMPAuto = 1;
    p.m_byVMPBrdst = 0;
    p.m_byVMPStyle = style;
    p.m_byVmpSchemeId = 2;
    p.m_byVMPMode = 1;
    p.m_byRimEnabled = 1;
    for (TVMPMember& m : p.m_atVMPMember) m.m_tMt.SetNullAll();
    for (const auto& [chn, id] : members) {
        p.m_atVMPMember[chn].m_tMt = Mt(LOCAL_MCUIDX, id);
        p.m_atVMPMember[chn].m_byMemberType = static_cast<u8>(chn + 1);
    }
    return p;
}

inline void BuildConfA(CConf& c) {
    SetE164(c.m_tConfInfo, kIdA, kConfA, "conference-a");
    TConfInfo& t = c.m_tConfInfo;
    t.m_wBitRate.Set(1984);
    t.m_wDuration.Set(120);
    t.m_tStartTime.m_wYear.Set(2026);
    t.m_tStartTime.m_byMonth = 12;
    t.m_tStartTime.m_byDay = 14;
    t.m_tCapSupport.m_byDStreamType = 1;
    t.m_tCapSupport.m_byMainFrameRate = 158;
    t.m_tCapSupport.m_bySecFrameRate = 128;
    t.m_tCapSupport.m_wMainBitRate.Set(0x8000 | 1920);
    t.m_tStatus.m_abyConfMode[1] = 2;  // locked
    t.m_tStatus.m_abyConfMode[5] = 0x83;
    t.m_tStatus.m_abyConfMode[14] = 1;
    t.m_tStatus.m_tMixParam.m_byMixMode = 2;
    t.m_tStatus.m_tMixParam.m_abyParam[0] = 12;
    std::vector<MtSpec> mts = {
        {1, "", 0x0A010001, "", "", true},   {2, "6002", 0, "", "", true},
        {3, "", 0, "alpha", "alpha-name", false}, {4, "6004", 0, "", "", false},
    };
    for (int id = 5; id <= 192; ++id) {
        if (id == 11) {
            mts.push_back({static_cast<u8>(id), "", 0, "", "", true});
        } else {
            char achE164[8];
            snprintf(achE164, sizeof achE164, "6%d", id);
            mts.push_back({static_cast<u8>(id), achE164, 0, "", "", true,
                           static_cast<u8>(id == 192 ? MT_SUBTYPE_SMCU : 0)});
        }
    }
    AddMts(c, LOCAL_MCUIDX, mts, 1);
    TConfAllMcuInfo paths;
    ZeroRecord(paths);
    paths.m_abyMcuIds[kLowerMcu][0] = 192;
    paths.m_wSum.Set(1);
    CDataProxy::TransData(&c, paths);
    AddMts(c, kLowerMcu, {{1, "7001", 0, "", "", true}, {2, "7002", 0, "", "", false}}, 1);
    ZeroRecord(c.m_tConfAllMtInfo.m_tLocalMtInfo);
    c.m_tConfAllMtInfo.m_tLocalMtInfo.m_wMcuIdx.Set(LOCAL_MCUIDX);
    for (int id = 1; id <= 192; ++id) {
        SetBit(c.m_tConfAllMtInfo.m_tLocalMtInfo.m_abyMt, static_cast<u8>(id));
        if (id % 2 == 1) SetBit(c.m_tConfAllMtInfo.m_tLocalMtInfo.m_abyJoinedMt, static_cast<u8>(id));
    }
    t.m_tStatus.m_tChairman = Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1);
    t.m_tStatus.m_tSpeaker = Mt(LOCAL_MCUIDX, 1, TYPE_MT, 0, 1);
    for (int id = 10; id <= 21; ++id) c.GetMt(LOCAL_MCUIDX, static_cast<u8>(id)).m_tStatus.m_byInMixing = 1;
    c.GetMt(LOCAL_MCUIDX, 30).m_tStatus.m_bySendVideo2 = 1;
    std::vector<std::pair<u8, u8>> members14, members27;
    for (u8 k = 0; k < 20; ++k) members14.push_back({k, static_cast<u8>(40 + k)});
    for (u8 k = 0; k < 25; ++k) members27.push_back({k, static_cast<u8>(70 + k)});
    members14.erase(members14.begin() + 3);  // channel 3 stays empty
    tagVmpParamInfo v1, v2;
    v1.m_tVmpParam = VmpParam(14, members14);
    v1.SetVmpAlias("vmp-one");
    v2.m_tVmpParam = VmpParam(27, members27);
    v2.SetVmpAlias("vmp-two");
    c.GetVmpList()[1] = v1;
    c.GetVmpList()[2] = v2;
    c.SetLockMcsIp(0x0A090807);
    c.m_tRecProg.m_dwCurProg.Set(4242);
}

inline void BuildConfB(CConf& c) {
    SetE164(c.m_tConfInfo, kIdB, kConfB, "conference-b");
    c.m_tConfInfo.m_tConfAttrbEx.m_byFlags = 4 | 2;
    AddMts(c, LOCAL_MCUIDX,
           {{1, "8001", 0, "", "", true, MT_SUBTYPE_MMCU}, {2, "8002", 0, "", "", true}}, 2);
    c.m_tConfAllMtInfo.m_tMMCU = Mt(LOCAL_MCUIDX, 1, TYPE_MT, MT_SUBTYPE_MMCU, 2);
    c.m_tConfInfo.m_tStatus.m_tChairman.SetNullAll();
    c.m_tConfInfo.m_tStatus.m_tSpeaker.SetNullAll();
}

inline TMtAlias Alias(u8 type, const std::string& text, uint32_t ip = 0) {
    TMtAlias a;
    ZeroRecord(a);
    a.m_AliasType = type;
    SetFixedText(a.m_achAlias, text.c_str());
    a.m_dwIpAddr.Set(ip);
    return a;
}

inline void BuildTemplates(CConfTemSchTable& t) {
    CTemSchConf& a = t.m_atTemSchConf[0];
    a.SetNull();
    a.m_dwInUse = 1;
    SetE164(a.m_tConfInfo, kIdTemA, kTemA, "template-a", 2);
    a.m_tConfInfo.m_tChairAlias = Alias(mtAliasTypeE164, "6002");
    a.m_tConfInfo.m_tSpeakerAlias = Alias(mtAliasTypeTransportAddress, "", 0x0A010001);
    for (const TMtAlias& al : {Alias(mtAliasTypeE164, "6005"), Alias(mtAliasTypeTransportAddress, "", 0x0A010009),
                               Alias(mtAliasTypeH323ID, "beta")}) {
        TAddMtInfo m;
        ZeroRecord(m);
        m.m_tAlias = al;
        a.m_cMtList.Add(&m, 1);
    }
    CTemSchConf& b = t.m_atTemSchConf[1];
    b.SetNull();
    b.m_dwInUse = 1;
    SetE164(b.m_tConfInfo, kIdTemB, kTemB, "template-b-with-a-long-name", 2);
    b.m_tConfInfo.m_tChairAlias = Alias(mtAliasTypeH323ID, "gamma");
    CTemSchConf& booking = t.m_atTemSchConf[CConfTemSchTable::kHalf];
    booking.SetNull();
    booking.m_dwInUse = 1;
    SetE164(booking.m_tConfInfo, Id(0xB0), "99999999", "booking", 0);
}

inline TPeriEqpStatus Peri(u8 sub, u8 id, const char* alias, u8 online) {
    TPeriEqpStatus p;
    ZeroRecord(p);
    p.m_tEqp = Mt(0, id, TYPE_MCUPERI, sub);
    p.m_byOnline = online;
    memcpy(p.m_achAlias, alias, strnlen(alias, sizeof p.m_achAlias));
    return p;
}

inline void BuildStyles(CMcuSession& s) {
    THduStyleCfgInfo a;
    a.m_byStyleIdx = 3;
    a.m_byWidth = 2;
    a.m_byHeight = 2;
    a.m_byVolumn = 9;
    SetFixedText(a.m_achSchemeAlias, "scheme-three");
    for (u8 j : {0, 3}) {
        a.m_atChnl[j].m_byChnlIdx = j;
        a.m_atChnl[j].m_byEqpId = static_cast<u8>(j + 1);
        a.m_atChnl[j].m_byChnlVolumn = 5;
        char achAlias[8];
        snprintf(achAlias, sizeof achAlias, "hdu%d", j);
        SetFixedText(a.m_atChnl[j].m_achEqpAlias, achAlias);
    }
    a.m_atChnl[1].m_byChnlIdx = 1;  // no equipment: cleared
    s.SetHduStyle(0, a);
    THduStyleCfgInfo b;
    b.m_byStyleIdx = 0;
    b.m_byWidth = 1;
    b.m_byHeight = 1;
    s.SetHduStyle(1, b);
}

// Conference A again under n - 2 further ids and numbers ("2" and k in 7 digits), so the table
// holds n conferences of 192 terminals and more (benchmarks).
inline void AddCopiesOfA(CMcuSession& s, int n) {
    auto a = std::make_unique<CConf>();
    BuildConfA(*a);
    s.LockData();
    for (int k = 2; k < n; ++k) {
        a->m_tConfInfo.m_cConfId = Id(static_cast<u8>(0x20 + 3 * k));
        a->m_tConfInfo.m_cConfId.m_abyConfId[15] = 0xCC;
        char achE164[17];
        snprintf(achE164, sizeof achE164, "2%07d", k);
        SetFixedText(a->m_tConfInfo.m_achConfE164, achE164);
        s.GetConfTable()->SetAt(*a);
    }
    s.UnlockData();
}

// The whole scene into a logged-in session.
inline void BuildScene(CMcuSession& s) {
    auto a = std::make_unique<CConf>();
    auto b = std::make_unique<CConf>();
    BuildConfA(*a);
    BuildConfB(*b);
    s.LockData();
    s.GetConfTable()->ClearContent();
    s.GetConfTable()->SetAt(*a);
    s.GetConfTable()->SetAt(*b);
    BuildTemplates(s.m_cConfTemSchTable);
    s.GetPeriTable()->ClearContent();
    s.GetPeriTable()->SetAt(Peri(3, 1, "rec1", 1));
    s.GetPeriTable()->SetAt(Peri(5, 9, "tw1", 0));
    s.UnlockData();
    BuildStyles(s);
}

// Edits one conference of the live table under the data lock.
inline void EditConf(CMcuSession& s, const CConfId& id, const std::function<void(CConf&)>& edit) {
    s.LockData();
    CConf* c = (*s.GetConfTable())[id];
    edit(*c);
    s.UnlockData();
}

// The login's end as the login handlers play it: logged in, index staged, 1153.
inline void LoginAck(CMcuSession* s, CMsgHandler*, const CMessage* m) {
    auto msg = std::make_unique<CServMsg>();
    if (!msg->SetServMsg(m->content, m->length)) return;
    s->m_dwMcuSrcId = msg->GetInstance();
    s->SetTimerState(0);
    s->SetState(PELMO_STATE_NORMAL);
    s->m_byLoginUsrGrpId = kUserGroup;
    const u32 index = static_cast<u32>(s->GetInsId() - 1);
    memcpy(g_abyBufToUi, &index, sizeof index);
    tagMcsParam p;
    p.m_pbyMsgBody = g_abyBufToUi;
    p.m_dwBodyLen = sizeof index;
    p.m_bOwnRequest = 1;
    s->NotifUI(MCS_DISP_CONNECT_ACK, p);
}

// The application's handler: counts what it is given.
class CountingHandler : public CMcsCBHandler {
public:
    u32 CBHandle(u32 dwEvent, unsigned long, u32, u32) override {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(dwEvent);
        return 0;
    }
    bool Has(u32 event) {
        std::lock_guard<std::mutex> guard(lock_);
        for (u32 e : events_) {
            if (e == event) return true;
        }
        return false;
    }

private:
    std::mutex lock_;
    std::vector<u32> events_;
};

// Starts the library, logs one session in to a fresh test MCU and builds the scene.
// Bind LoginAck to 22003 (BindConnectHandler) before the first start in the process.
class Library {
public:
    bool Start(const std::string& log_dir) {
        TPelmodllInitParam p{};
        strncpy(p.m_achLogPath, log_dir.c_str(), sizeof p.m_achLogPath - 1);
        p.m_byLogNum = 2;
        p.m_dwLogSize = 64u << 20;
        if (PelmodllInit(&p, 41000) != 0) return false;
        if (!mcu_.StartOnFreeAddress()) return false;
        if (ConnectMcsServerReq(mcu_.address().c_str(), "admin", "admin", &handler_, index_) != 0) return false;
        // Bounded: the test MCU answers the login at once.
        for (int i = 0; i < 1000 && !handler_.Has(MCS_APP_CONNECT_ACK); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!handler_.Has(MCS_APP_CONNECT_ACK)) return false;
        BuildScene(Session());
        return true;
    }
    void Stop() {
        DisconnectMcsServerReq(index_);
        PelmodllQuit();
        mcu_.Stop();
    }
    CMcuSession& Session() { return g_ptCtrlData->m_acMcuSession[index_]; }
    int index() const { return index_; }
    TestMcu& mcu() { return mcu_; }

private:
    TestMcu mcu_;
    CountingHandler handler_;
    int index_ = -1;
};

}  // namespace testsupport::adpconf

#endif
