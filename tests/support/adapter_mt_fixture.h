// The terminal side's additions to the adapter scene (tests/support/adapter_conf_fixture.h),
// laid over it after BuildScene:
//
//   conference A: terminal 5 ("65") board type 255, volumes 160/80, record byte 0x08,
//     video source terminal 6, selected video terminal 7; terminal 6 ("66") board type
//     1, the same volumes, record byte 0x18, video source composition 1 (online,
//     "vmp-a"); terminal 7 ("67") board type 0, record byte 0x10, video source
//     composition 3 (offline, "vmp-c"); bit rate 768; joined: the 70 terminals 12..81;
//     the lower MCU (index 5) has "7001" joined.
//   HD TV walls: 20 ("hdu20", online, channel states 2 and 6, channel 1 showing terminal
//     41 of conference A), 120 ("hdu120", online, states 6 and 0), 121 ("hdu121",
//     offline).
//   recorders in the peripheral table: "rec1" (online, busy), "rec2" (online, channel 1
//     ready), "rec3" (online, channel count byte 200, none ready).
//   recorder registry: "rec1" (recorder 1, online), "recoff" (recorder 4, offline),
//     "vrs1" (a recording server, online).
#ifndef TESTS_SUPPORT_ADAPTER_MT_FIXTURE_H
#define TESTS_SUPPORT_ADAPTER_MT_FIXTURE_H

#include "tests/support/adapter_conf_fixture.h"

namespace testsupport::adpmt {

using namespace testsupport::adpconf;

constexpr u8 kVmpOnline = 1;
constexpr u8 kVmpOffline = 3;

inline TMt Eqp(u8 sub, u8 id) { return Mt(LOCAL_MCUIDX, id, TYPE_MCUPERI, sub); }

// An HD TV wall with the two channel states; byte 23 + 11c of the record.
inline TPeriEqpStatus Hdu(u8 id, const char* alias, u8 online, u8 state0, u8 state1) {
    TPeriEqpStatus p = Peri(10, id, alias, online);
    p.m_abyStatus[23 - 7] = state0;
    p.m_abyStatus[34 - 7] = state1;
    return p;
}

// A recorder with a channel count byte and the channel that is ready (-1: none).
inline TPeriEqpStatus Rec(u8 id, const char* alias, u8 count, int ready) {
    TPeriEqpStatus p = Peri(3, id, alias, 1);
    p.m_abyStatus[0] = count;
    for (int c = 0; c < std::min<int>(count, 32); ++c) p.m_abyStatus[20 - 7 + 81 * c] = 3;
    if (ready >= 0) p.m_abyStatus[20 - 7 + 81 * ready] = 11;
    return p;
}

inline void BuildTerminals(CConf& c) {
    c.m_tConfInfo.m_wBitRate.Set(768);
    CMt& m5 = c.GetMt(LOCAL_MCUIDX, 5);
    m5.m_tStatus.m_byMtBoardType = 255;
    m5.m_tStatus.m_byDecoderVolume = 160;
    m5.m_tStatus.m_byDecoderVolume2 = 80;
    m5.m_tStatus.m_byRecState = 0x08;
    m5.m_tStatus.m_tVideoMt = Mt(LOCAL_MCUIDX, 6, TYPE_MT, 0, 1);
    m5.m_tStatus.m_tSelVideoMt = Mt(LOCAL_MCUIDX, 7, TYPE_MT, 0, 1);
    CMt& m6 = c.GetMt(LOCAL_MCUIDX, 6);
    m6.m_tStatus.m_byMtBoardType = 1;
    m6.m_tStatus.m_byDecoderVolume = 160;
    m6.m_tStatus.m_byDecoderVolume2 = 80;
    m6.m_tStatus.m_byRecState = 0x18;
    m6.m_tStatus.m_tVideoMt = Eqp(2, kVmpOnline);
    m6.m_tStatus.m_tSelVideoMt = Mt(LOCAL_MCUIDX, 7, TYPE_MT, 0, 1);
    CMt& m7 = c.GetMt(LOCAL_MCUIDX, 7);
    m7.m_tStatus.m_byMtBoardType = 0;
    m7.m_tStatus.m_byRecState = 0x10;
    m7.m_tStatus.m_tVideoMt = Eqp(2, kVmpOffline);
    TConfMtInfo& local = c.m_tConfAllMtInfo.m_tLocalMtInfo;
    local.m_byConfIdx = 1;
    memset(local.m_abyJoinedMt, 0, sizeof local.m_abyJoinedMt);
    for (int id = 12; id <= 81; ++id) SetBit(local.m_abyJoinedMt, static_cast<u8>(id));
    TConfMtInfo& lower = c.m_tConfAllMtInfo.m_atOtherMcMtInfo[kLowerMcu];
    lower.m_wMcuIdx.Set(kLowerMcu);
    lower.m_byConfIdx = 1;
    SetBit(lower.m_abyMt, 1);
    SetBit(lower.m_abyJoinedMt, 1);
}

inline void AddRecorder(CRecorderMgr& mgr, EmRecDvcType type, const char* alias, int online, u8 id) {
    IRecDvc* d = mgr.AddRecDvc(type);
    UDvcTag tag;
    if (type == emRecPlayDvc) {
        tag.m_tMt = Eqp(3, id);
    } else {
        tag.m_tAlias = Alias(mtAliasTypeH323ID, alias);
    }
    d->SetDvcTag(tag);
    d->SetAlias(alias);
    d->SetOnline(online);
}

inline void BuildTerminalScene(CMcuSession& s) {
    EditConf(s, kIdA, BuildTerminals);
    s.LockData();
    CPeriTable& peri = *s.GetPeriTable();
    TPeriEqpStatus hdu20 = Hdu(20, "hdu20", 1, 2, 6);
    const TMt shown = Mt(LOCAL_MCUIDX, 41, TYPE_MT, 0, 1);
    memcpy(&hdu20.m_abyStatus[9 + 7 - 7], &shown, sizeof shown);
    peri.SetAt(hdu20);
    peri.SetEqpIP(Eqp(10, 20), htonl(0x0A000014));
    peri.SetAt(Hdu(120, "hdu120", 1, 6, 0));
    peri.SetAt(Hdu(121, "hdu121", 0, 6, 6));
    peri.SetAt(Peri(2, kVmpOnline, "vmp-a", 1));
    peri.SetAt(Peri(2, kVmpOffline, "vmp-c", 0));
    peri.SetAt(Rec(1, "rec1", 2, -1));
    peri.SetAt(Rec(2, "rec2", 2, 1));
    peri.SetAt(Rec(5, "rec3", 200, -1));
    CRecorderMgr& mgr = *s.GetRecorderMgr();
    mgr.Clear();
    AddRecorder(mgr, emRecPlayDvc, "rec1", 1, 1);
    AddRecorder(mgr, emRecPlayDvc, "recoff", 0, 4);
    AddRecorder(mgr, emVrs, "vrs1", 1, 0);
    s.UnlockData();
}

}  // namespace testsupport::adpmt

#endif
