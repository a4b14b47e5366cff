// Translators of conference and terminal notifications whose events carry a record:
// tables and descriptions, applications, recording progress, bit rates, roll calls,
// call failures, on-line changes, status, muting, polling, TV-wall polling, composition,
// mixing and HD TV-wall volume.  Every staged read is bounded by the staged length.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "control/adapter/adp_notify_util.h"
#include "control/adapter/pelmodllapi.h"
#include "control/model/call_addr.h"
#include "control/model/model_print.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

using namespace adpnotify;

namespace {

// Every body offset below is counted from here; for example, the byte right after a TMt at the
// start of the body is read at kBody + kTMtLen.
constexpr u32 kBody = kConfIdLen;  // the message body follows the conference id
// OnTwPollParamNotify checks this length once before it reads any fixed field. Its highest fixed
// read, body byte 2343, lies inside this length.
constexpr u32 kTwPollBodyLen = 2345;

// Expands to an if statement with an initializer, so w_ stays local to that statement. A null
// dwParam makes the calling handler return the check's nonzero code at once.
#define ADP_CHECK_PARAM(c, dwParam) \
    if (u16 w_ = (c).NullPtr(reinterpret_cast<const void*>(dwParam), "ptMcsParam")) return w_

// Copies two bytes as they are stored, with no byte-order conversion, so network-order fields stay
// in network order. memcpy avoids an unaligned read. The caller must make sure off + 2 lies within
// the staged length.
u16 NetU16(const Staged& s, u32 off) {
    u16 w = 0;
    memcpy(&w, s.pby + off, 2);
    return w;
}
// Like NetU16 but four bytes, again unconverted. For example, the poll count is stored in network
// order and only converted with ntohl when it is printed.
u32 NetU32(const Staged& s, u32 off) {
    u32 dw = 0;
    memcpy(&dw, s.pby + off, 4);
    return dw;
}

// A poll member's alias: its E164 number, else its IPv4 address as dotted text.
void PollAlias(char (&ach)[128], const CMt& cMt) {
    // Zeroing first leaves an empty alias when neither branch matches. It also keeps the result
    // terminated, since every copy below stops at 127 bytes.
    memset(ach, 0, sizeof ach);
    const TMtAlias tE164 = cMt.GetMtAlias(mtAliasTypeE164);
    if (tE164.m_AliasType == mtAliasTypeE164 && tE164.m_achAlias[0] != '\0') {
        // Copies up to the first NUL, at most the smaller of the alias field and 127 bytes; the
        // zeroed tail then terminates the text.
        memcpy(ach, tE164.m_achAlias, strnlen(tE164.m_achAlias, std::min(sizeof tE164.m_achAlias, sizeof ach - 1)));
        return;
    }
    // Reached only when the E164 alias is absent or empty. An address of 0 leaves the alias empty.
    const TMtAlias tIp = cMt.GetMtAlias(mtAliasTypeTransportAddress);
    if (tIp.m_AliasType == mtAliasTypeTransportAddress && tIp.m_dwIpAddr.Get() != 0) {
        // The returned text is copied at once, cut at 127 bytes.
        const char* pch = CCallAddr::GetIpStr(tIp.m_dwIpAddr.Get());
        memcpy(ach, pch, strnlen(pch, sizeof ach - 1));
    }
}

}  // namespace

// Chooses the template table or the conference table from the event id, and for event 1217 from
// the first body byte. It then fetches the chosen table for the session index and hands it to the
// callback.
u32 CMcsAdp::OnCpsStatusNotify(unsigned long dwParam, u32 dwEventId, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnCpsStatusNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    // A null staged buffer is refused with the check's code before any byte is read.
    if (u16 w = c.NullPtr(s.pby, "pcConfId")) return w;
    c.Log("[%s] dwEventId = %d", static_cast<int>(dwEventId));
    // Event 1208 always takes the template path and 1217 decides by its take-mode byte. Any other
    // event uses the conference table.
    bool bTemplate = dwEventId == 1208;
    if (dwEventId == 1217) {
        // A body too short to hold the byte reads as mode 0, which selects the conference table.
        const u8 byTakeMode = s.Has(kBody, 1) ? s.Byte(kBody) : 0;
        c.Log("[%s] byTakeMode = %d", static_cast<int>(byTakeMode));
        bTemplate = byTakeMode == 2;
    }
    if (bTemplate) {
        // The table is built on the heap and zeroed, so any field the look-up leaves unset reaches
        // the callback as zero.
        auto t = std::make_unique<DCTConfTemTable>();
        memset(t.get(), 0, sizeof *t);
        u32 dwRet = GetConfTemTablebyMCS(*t, static_cast<int>(dwIndex));
        // The callback runs only when the look-up returns 0; otherwise the look-up's code is what
        // gets masked and returned.
        if (dwRet == 0) dwRet = CallBack(c.Func(), 89, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex);
        // Only the low 16 bits count as the result; for example, 0x00010000 is reported as 0.
        if ((dwRet & 0xFFFF) != 0) c.Log("[%s] wRet:%u", dwRet & 0xFFFF);
        return dwRet & 0xFFFF;
    }
    auto t = std::make_unique<DCTConfTable>();
    memset(t.get(), 0, sizeof *t);
    // Unlike the template path, a failing look-up here returns its full code, unmasked, and skips
    // the callback.
    if (u32 dwRet = GetConfTablebyMCS(*t, static_cast<int>(dwIndex))) {
        c.Log("[%s]wRet: %u", dwRet);
        return dwRet;
    }
    return ReportRet(c, CallBack(c.Func(), 2, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
}

// Turns the staged conference id into its E164 number, then reads that conference's info by number
// into a zeroed record for callback 7. The event id is not used.
u32 CMcsAdp::OnConfInfoNotify(unsigned long dwParam, u32 dwEventId, u32 dwIndex) {
    (void)dwEventId;
    CAdpCheck c("CMcsAdp::OnConfInfoNotify");
    ADP_CHECK_PARAM(c, dwParam);
    char achE164[17];
    // Only the number is kept from the copy of the conference.
    ConfE164(achE164, *CopyConf(Read(dwParam), dwIndex));
    c.Log("[%s]pchConfE164ID: %s", achE164);
    auto t = std::make_unique<DCTConfInfoInConfTable>();
    memset(t.get(), 0, sizeof *t);
    // The look-up's result is not tested, so the callback always gets the record, zeroed where
    // nothing was filled.
    GetConfInfo(achE164, *t, static_cast<int>(dwIndex));
    return ReportRet(c, CallBack(c.Func(), 7, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
}

// Looks up the template named by the id at the head of the body, then fetches its info by the
// template's E164 number for callback 90.
u32 CMcsAdp::OnConfTemInfoNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnConfTemInfoNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    auto tem = std::make_unique<CTemSchConf>();
    // A body shorter than a conference id, or an id with no template, ends the handler with 0 and
    // no callback.
    if (!s.Has(0, kConfIdLen) ||
        CMcsConfHandle::GetConfTempByConfId(static_cast<int>(dwIndex), s.ConfId(), *tem) == 0) {
        c.Log("[%s] Can't find ConfTem");
        return 0;
    }
    // The number is copied up to 16 bytes into a zeroed 17-byte buffer, so it stays terminated
    // even when the template's field is full.
    char achE164[17] = {};
    memcpy(achE164, tem->m_tConfInfo.m_achConfE164, strnlen(tem->m_tConfInfo.m_achConfE164, 16));
    c.Log("[%s]pchConfE164ID: %s", achE164);
    auto t = std::make_unique<DCTConfInfoInConfTable>();
    memset(t.get(), 0, sizeof *t);
    GetConfTemInfo(achE164, *t, static_cast<int>(dwIndex));
    return ReportRet(c, CallBack(c.Func(), 90, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
}

// Sends one terminal's application. The incoming event number is passed on unchanged as the
// callback's event.
u32 CMcsAdp::OnMtApplyNotify(unsigned long dwParam, u32 dwEvent, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnMtApplyNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    auto conf = CopyConf(s, dwIndex);
    DCTMtApplyInfo t{};
    // The terminal is emptied first, so a body without a TMt still yields an empty terminal rather
    // than zeroed fields.
    EmptyMtInfo(t.tMt);
    if (s.Has(kBody, kTMtLen)) FillMtInfo(t.tMt, *conf, s.Mt(kBody));
    ConfE164(t.achConfE164, *conf);
    return ReportRet(c, CallBack(c.Func(), dwEvent, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Needs 20 body bytes: a TMt at the start of the body, and the 4-byte current progress at body
// offset 12, which is copied as stored.
u32 CMcsAdp::OnRecProgNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnRecProgNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    if (!s.Has(kBody, 20)) {
        c.Log("[%s] body of %u bytes too short\n", s.dwLen);
        return DC_ERR_NULL_PTR;
    }
    auto conf = CopyConf(s, dwIndex);
    DCTRecProgInfo t{};
    memcpy(&t.dwCurProg, s.pby + kBody + 12, 4);
    ConfE164(t.achConfE164, *conf);
    // The byte at index 16 is forced to NUL, so the number is terminated whatever ConfE164 wrote.
    t.achConfE164[16] = '\0';
    const TMt tMt = s.Mt(kBody);
    // The record names a terminal only when the TMt is a terminal or has a nonzero id, and its MCU
    // index is valid. Otherwise bMtRec stays 0 and tMt stays zero-filled.
    if ((tMt.GetMainType() == TYPE_MT || tMt.GetMtId() != 0) && tMt.GetMcuIdx() != INVALID_MCUIDX) {
        t.bMtRec = 1;
        FillMtInfo(t.tMt, *conf, tMt);
    }
    return ReportRet(c, CallBack(c.Func(), 140, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Each body entry is 14 bytes. Its TMt is read at the entry's start, and four 2-byte rates follow
// at entry offsets 6, 8, 10 and 12, kept in network order.
u32 CMcsAdp::OnMtBitrateNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnMtBitrateNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    auto conf = CopyConf(s, dwIndex);
    // Counts whole entries only: 100 body bytes give 7 entries, with 2 bytes left over. A body no
    // longer than the conference id gives 0.
    const u32 dwStaged = s.dwLen > kBody ? (s.dwLen - kBody) / 14 : 0;
    const u32 dwNum = std::min<u32>(dwStaged, DC_MAX_NOTIFY_MT);
    // The record holds 192 terminals: the rest are left out, and said so.
    if (dwStaged > dwNum) c.Log("[%s] %u terminals staged, the first %u delivered\n", dwStaged, dwNum);
    // Every slot is allocated, zeroed and given an invalid MCU index, so slots past dwNum read as
    // empty terminals.
    std::vector<DCTMtBitrate> atEntry(DC_MAX_NOTIFY_MT);
    for (DCTMtBitrate& e : atEntry) {
        memset(&e, 0, sizeof e);
        e.tMt.m_wMcuIdx = INVALID_MCUIDX;
    }
    for (u32 i = 0; i < dwNum; ++i) {
        const u32 off = kBody + 14 * i;
        FillMtInfo(atEntry[i].tMt, *conf, s.Mt(off));
        atEntry[i].wSendBitRate = NetU16(s, off + 6);
        atEntry[i].wRecvBitRate = NetU16(s, off + 8);
        atEntry[i].wH239SendBitRate = NetU16(s, off + 10);
        atEntry[i].wH239RecvBitRate = NetU16(s, off + 12);
    }
    DCTMtBitrateInfo t{};
    ConfE164(t.achConfE164, *conf);
    t.dwMtNum = dwNum;
    // The record points into atEntry, which is freed when this function returns, so the pointer is
    // valid only during the callback.
    t.ptMtBitrate = atEntry.data();
    return ReportRet(c, CallBack(c.Func(), 141, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Reports a started roll call with its mode: the first body byte, or 0 when the body is empty.
u32 CMcsAdp::OnStartRollCallNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("OnStartRollCallNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    DCTRollCallInfo t{};
    ConfE164(t.achConfE164, *CopyConf(s, dwIndex));
    t.byRollCallMode = s.Has(kBody, 1) ? s.Byte(kBody) : 0;
    c.Log("[%s]pchConfE164ID: %s, RollCallMode:%d \n", t.achConfE164, static_cast<int>(t.byRollCallMode));
    return ReportRet(c, CallBack(c.Func(), 95, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Reports a roll-call change: the caller's TMt is at the start of the body and the callee's
// directly after it.
u32 CMcsAdp::OnChangeRollCallNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("OnChangeRollCallNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    auto conf = CopyConf(s, dwIndex);
    DCTRollCallInfo t{};
    ConfE164(t.achConfE164, *conf);
    c.Log("[%s]pchConfE164ID: %s \n", t.achConfE164);
    EmptyMtInfo(t.tCaller);
    EmptyMtInfo(t.tCallee);
    // Both terminals are filled only when the body holds both; with one TMt or none, both stay
    // empty.
    if (s.Has(kBody, 2 * kTMtLen)) {
        FillMtInfo(t.tCaller, *conf, s.Mt(kBody));
        FillMtInfo(t.tCallee, *conf, s.Mt(kBody + kTMtLen));
        for (const DCTMtInfo* p : {&t.tCaller, &t.tCallee}) {
            c.Log("[%s]CallerInfo---MtAlias:%s, SubType: %d, McuIdx: %u\n", p->m_achMtAlias,
                  static_cast<int>(p->m_byMtSubType), static_cast<unsigned>(p->m_wMcuIdx));
        }
    }
    return ReportRet(c, CallBack(c.Func(), 98, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Reports a failed call: the terminal, then the reason byte that follows its TMt.
u32 CMcsAdp::OnCallMtFailedNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnCallMtFailedNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    auto conf = CopyConf(s, dwIndex);
    DCTCallMtFailInfo t{};
    EmptyMtInfo(t.tMt);
    if (s.Has(kBody, kTMtLen)) FillMtInfo(t.tMt, *conf, s.Mt(kBody));
    // This check also implies the TMt is present. With a shorter body the reason stays 0.
    if (s.Has(kBody + kTMtLen, 1)) t.byReason = s.Byte(kBody + kTMtLen);
    c.Log("[%s] MtAlias:%s, SubType: %d, McuIdx: %u\n", t.tMt.m_achMtAlias, static_cast<int>(t.tMt.m_byMtSubType),
          static_cast<unsigned>(t.tMt.m_wMcuIdx));
    return ReportRet(c, CallBack(c.Func(), 118, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Returns a call-mode acknowledgment's terminal as a bare DCTMtInfo, or an empty one if the body
// has no TMt.
u32 CMcsAdp::OnSetMtCallModeAck(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnSetMtCallModeAck");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    auto conf = CopyConf(s, dwIndex);
    DCTMtInfo t;
    EmptyMtInfo(t);
    if (s.Has(kBody, kTMtLen)) FillMtInfo(t, *conf, s.Mt(kBody));
    c.Log("[%s] MtAlias:%s, SubType: %d, McuIdx: %u\n", t.m_achMtAlias, static_cast<int>(t.m_byMtSubType),
          static_cast<unsigned>(t.m_wMcuIdx));
    return ReportRet(c, CallBack(c.Func(), 112, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Needs a TMt, the online byte and one extension byte after it. The new online state is written
// both to the session's live conference table and to the local copy, then reported.
u32 CMcsAdp::OnMtOnlineNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnMtOnlineNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    if (!s.Has(kBody, kTMtLen + 2)) {
        c.Log("[%s] body of %u bytes too short\n", s.dwLen);
        return DC_ERR_NULL_PTR;
    }
    auto conf = CopyConf(s, dwIndex);
    const TMt tMt = s.Mt(kBody);
    // cMt is a copy, so the change reaches a table only through the SetMt calls below.
    CMt cMt = conf->GetMt(tMt.GetMtKey());
    cMt.SetOnline(s.Byte(kBody + kTMtLen));
    CMcuSession* pcSession = DcSession(static_cast<int>(dwIndex));
    // A terminal the conference does not hold is never stored: there is nothing to change.
    if (pcSession != nullptr && conf->m_tConfInfo.m_achConfE164[0] != '\0' && !cMt.m_tMt.IsNull()) {
        // The live table is changed only between LockData and UnlockData. The loop has no return,
        // so the unlock is always reached.
        pcSession->LockData();
        CConfTable* pcTable = pcSession->GetConfTable();
        for (int i = 0; i < CConfTable::kMaxConf; ++i) {
            if (pcTable->m_abyInUse[i] == 0) continue;
            CConf& live = pcTable->m_acConf[i];
            // Updates only the first in-use conference whose 17-byte number field matches the copy
            // byte for byte.
            if (memcmp(live.m_tConfInfo.m_achConfE164, conf->m_tConfInfo.m_achConfE164, 17) == 0) {
                live.SetMt(cMt);
                break;
            }
        }
        pcSession->UnlockData();
    }
    // The local copy gets the same change, whether or not the live table was updated.
    conf->SetMt(cMt);
    DCTMtOnlineInfo t{};
    EmptyMtInfo(t.tMt);
    FillMtInfo(t.tMt, *conf, tMt, true);
    ConfE164(t.achConfE164, *conf);
    // Both bytes are read raw. The length check above covers kBody + kTMtLen + 1.
    t.byOnline = s.Byte(kBody + kTMtLen);
    t.byOnlineExt = s.Byte(kBody + kTMtLen + 1);
    return ReportRet(c, CallBack(c.Func(), 137, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

namespace {

// Whether the status look-up by number would find the conference the notification names by
// id: the first conference in use with that number is that one.  Read under the data lock,
// nothing copied.
bool FoundByNumber(const CConf& cConf, const char* pchE164, u32 dwIndex) {
    CMcuSession* pcSession = DcSession(static_cast<int>(dwIndex));
    // No session, or an empty number, gives false, so MtStatusArray never sets the status source.
    if (pcSession == nullptr || cConf.m_tConfInfo.m_achConfE164[0] == '\0') return false;
    // The lock is held until the function returns, including the return from inside the loop.
    CDataLock guard(*pcSession);
    const CConfTable& cTable = *pcSession->GetConfTable();
    for (int i = 0; i < CConfTable::kMaxConf; ++i) {
        if (cTable.m_abyInUse[i] == 0) continue;
        const CConf& cLive = cTable.m_acConf[i];
        // Only the first in-use conference with this number decides. If a different conference
        // with the same number comes earlier in the table, the result is false.
        if (FixedText(cLive.m_tConfInfo.m_achConfE164) == pchE164) {
            return cLive.m_tConfInfo.m_cConfId == cConf.m_tConfInfo.m_cConfId;
        }
    }
    return false;
}

}  // namespace

// The status of the terminals whose TMt starts each staged entry: the notification's one
// copy of the conference serves every entry (the look-up by number reads its own only
// when it would find another conference).
static u32 MtStatusArray(CMcsAdp& a, const CAdpCheck& c, const Staged& s, u32 dwNum, u32 dwStride,
                         u32 dwIndex) {
    auto conf = CopyConf(s, dwIndex);
    char achE164[17];
    ConfE164(achE164, *conf);
    c.Log("[%s]\nthe confe164 = %s\n", achE164);
    CMcsAdp::TMtStatusSource tSource;
    if (FoundByNumber(*conf, achE164, dwIndex)) tSource.Use(*conf, achE164);
    // One status per staged entry. A dwNum of 0 gives an empty vector and a callback with length
    // 0.
    std::vector<DCTMtStatus> atStatus(dwNum);
    for (u32 i = 0; i < dwNum; ++i) {
        memset(&atStatus[i], 0, sizeof atStatus[i]);
        // Entry i's TMt starts at kBody + dwStride * i. A stride of 0, with a count of 1, reads
        // just the first TMt.
        const TMt tMt = s.Mt(kBody + dwStride * i);
        DCTMtInfo tInfo;
        EmptyMtInfo(tInfo);
        // One terminal whose alias fails ends the whole batch with an error, and no callback is
        // made for the entries already filled.
        if (!FillMtInfo(tInfo, *conf, tMt, true)) {
            c.Log("[%s]\nMt:%d 's Alias is Invalid!\n", static_cast<int>(tMt.GetMtKey()));
            return DC_ERR_INVALID_ALIAS;
        }
        a.MtStatusIn(tSource, achE164, &tInfo, atStatus[i], static_cast<int>(dwIndex));
    }
    // The length is the number of entries times the record size; for example, 3 entries give 3 *
    // sizeof(DCTMtStatus).
    return a.ReportRet(c, a.CallBack(c.Func(), 8, reinterpret_cast<unsigned long>(atStatus.data()),
                                     static_cast<u32>(dwNum * sizeof(DCTMtStatus)), dwIndex));
}

u32 CMcsAdp::OnMtStatusNotify(unsigned long dwParam, u32 dwReserved, u32 dwIndex) {
    (void)dwReserved;
    CAdpCheck c("CMcsAdp::OnMtStatusNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    // Entries are 65 bytes each. A body of 130 bytes past the id gives 2 terminals, and a partial
    // trailing entry is ignored.
    const u32 dwNum = s.dwLen > kBody ? (s.dwLen - kBody) / 65 : 0;
    return MtStatusArray(*this, c, s, dwNum, 65, dwIndex);
}

u32 CMcsAdp::OnMtCallModeNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnMtCallModeNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    // A call-mode notification carries one TMt; a body without it reports nothing.
    if (!s.Has(kBody, kTMtLen)) return DC_ERR_NULL_PTR;
    return MtStatusArray(*this, c, s, 1, 0, dwIndex);
}

u32 CMcsAdp::OnSeeMtAck(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnSeeMtAck");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    // Offset 28 is absolute in the staged buffer, not counted from kBody.
    if (!s.Has(28, 1)) return DC_ERR_NULL_PTR;
    c.Log("[%s]See mt success!");
    // The byte's value itself, not a pointer, is passed as the callback's data, with length 1.
    return ReportRet(c, CallBack(c.Func(), 49, s.Byte(28), 1, dwIndex));
}

namespace {

// Prints the record to the SDK log, one field group per line.
void PrintMute(const DCTMtAudMuteNotify& t) {
    Sdk_Printf("stuct: DCTMtAudMuteNotify\n");
    Sdk_Printf("struct: DCTMtInfo\n");
    Sdk_Printf("MtAlias: %s\n", t.tMtInfo.m_achMtAlias);
    Sdk_Printf("MtSubType: %d, McuIdx: %u\n", t.tMtInfo.m_byMtSubType, static_cast<unsigned>(t.tMtInfo.m_wMcuIdx));
    Sdk_Printf("Confe164: %s, byEnable: %u, byMuteType = %d \n", t.Confe164, t.byEnable, t.byMuteType);
}

}  // namespace

// Body entries are 8 bytes: a TMt, then the enable byte at offset 6 and the mute type at offset 7.
// Only whole entries count, so 20 body bytes give 2.
u32 CMcsAdp::OnMtAudMuteAck(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnMtAudMuteAck");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    const u32 dwNum = s.dwLen > kBody ? (s.dwLen - kBody) / 8 : 0;
    c.Log("[%s]nNum :%d\n", static_cast<int>(dwNum));
    auto conf = CopyConf(s, dwIndex);
    std::vector<DCTMtAudMuteNotify> at(dwNum);
    for (u32 i = 0; i < dwNum; ++i) {
        DCTMtAudMuteNotify& t = at[i];
        memset(&t, 0, sizeof t);
        const u32 off = kBody + 8 * i;
        const TMt tMt = s.Mt(off);
        // Each record carries the conference number itself, so the number is copied into every
        // entry.
        ConfE164(t.Confe164, *conf);
        // A terminal whose alias fails returns an error at once, and entries filled so far are
        // dropped without a callback.
        if (!FillMtInfo(t.tMtInfo, *conf, tMt)) {
            c.Log("[%s]\nMt:%d 's Alias is Invalid!\n", static_cast<int>(tMt.GetMtKey()));
            return DC_ERR_INVALID_ALIAS;
        }
        t.byEnable = s.Byte(off + 6);
        t.byMuteType = s.Byte(off + 7);
        PrintMute(t);
    }
    // The length covers all entries; with no entries the callback gets length 0.
    return ReportRet(c, CallBack(c.Func(), 56, reinterpret_cast<unsigned long>(at.data()),
                                 static_cast<u32>(dwNum * sizeof(DCTMtAudMuteNotify)), dwIndex));
}

// Reports only the first 8-byte entry and refuses bodies shorter than one entry.
u32 CMcsAdp::OnMtAudMuteNack(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnMtAudMuteNack");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    if (!s.Has(kBody, 8)) return DC_ERR_NULL_PTR;
    auto conf = CopyConf(s, dwIndex);
    DCTMtAudMuteNotify t{};
    ConfE164(t.Confe164, *conf);
    EmptyMtInfo(t.tMtInfo);
    FillMtInfo(t.tMtInfo, *conf, s.Mt(kBody));
    t.byEnable = s.Byte(kBody + 6);
    t.byMuteType = s.Byte(kBody + 7);
    PrintMute(t);
    return ReportRet(c, CallBack(c.Func(), 57, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

namespace {

// Reads a poll member at off: a TMt, then the keep time at off + 6, left in network order. The
// prints convert it with ntohs.
void FillPollParam(DCTMtPollParam& p, CConf& conf, const Staged& s, u32 off) {
    EmptyMtInfo(p.m_tMtInfo);
    FillMtInfo(p.m_tMtInfo, conf, s.Mt(off));
    p.m_wKeepTime = NetU16(s, off + 6);
}

}  // namespace

// Body layout: media mode at 0, poll state at 1, the 4-byte poll count at 2, then the current
// member (a TMt plus keep time) at 6. The 18-byte check covers the keep time at body offset 12.
u32 CMcsAdp::OnPollStatusNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnPollStatusNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    if (u16 w = c.NullPtr(s.pby, "pcConfId")) return w;
    if (!s.Has(kBody, 18)) {
        c.Log("[%s] body of %u bytes too short\n", s.dwLen);
        return DC_ERR_NULL_PTR;
    }
    c.Log("[%s] Get PollStatus from pelmo:");
    const TMt tCur = s.Mt(kBody + 6);
    StaticLog("\nPollInfo:\n");
    StaticLog("m_byMediaMode: %d\n", s.Byte(kBody));
    StaticLog("m_byPollState: %d\n", s.Byte(kBody + 1));
    StaticLog("m_dwPollNum: %d\n", static_cast<int>(ntohl(NetU32(s, kBody + 2))));
    StaticLog("CurPollMt: %d,%d\n", tCur.GetMcuIdx(), tCur.GetMtId());
    int nLookUp = 0;
    auto conf = CopyConf(s, dwIndex, &nLookUp);
    // The code treats an nLookUp of 0 after CopyConf as a failed look-up, and returns before
    // anything is sent.
    if (nLookUp == 0) {
        c.Log("[%s] GetConfInfo Failed! wRet: %u", static_cast<unsigned>(nLookUp));
        return DC_ERR_SESSION_UNUSABLE;
    }
    DCTPollInfo t{};
    ConfE164(t.m_achConfE164, *conf);
    // A conference with no number ends the handler with 0 and no callback.
    if (t.m_achConfE164[0] == '\0') {
        c.Log("[%s] the confE164 is NULL");
        return 0;
    }
    c.Log("[%s] the confe164 = %s", t.m_achConfE164);
    t.m_byMediaMode = s.Byte(kBody);
    t.m_byPollState = s.Byte(kBody + 1);
    // Stored in network order, as staged; only the prints convert it.
    t.m_dwPollNum = NetU32(s, kBody + 2);
    FillPollParam(t.CurPollMt, *conf, s, kBody + 6);
    c.Log("[%s] Send PollStatus to UI:");
    Sdk_Printf("\nDCTPollInfo:\n");
    Sdk_Printf("m_achConfE164: %s\n", t.m_achConfE164);
    Sdk_Printf("m_byMediaMode: %d\n", t.m_byMediaMode);
    Sdk_Printf("m_byPollState: %d\n", t.m_byPollState);
    Sdk_Printf("m_dwPollNum: %d\n", static_cast<int>(ntohl(t.m_dwPollNum)));
    Sdk_Printf("CurPollMt: %s\n", t.CurPollMt.m_tMtInfo.m_achMtAlias);
    Sdk_Printf("CurPollMt-KeepTime: %d\n", ntohs(t.CurPollMt.m_wKeepTime));
    return ReportRet(c, CallBack(c.Func(), 85, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Members start at absolute offset 34 and take 12 bytes each, so a 70-byte body gives 3 members. A
// body of 34 bytes or fewer returns 0 with no callback.
u32 CMcsAdp::OnPollParamNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnPollParamNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    if (u16 w = c.NullPtr(s.pby, "pcConfId")) return w;
    if (s.dwLen <= 34) {
        c.Log("[%s] ParamNum = 0, Failed!");
        return 0;
    }
    const u32 dwStaged = (s.dwLen - 34) / 12;
    const u32 dwNum = std::min<u32>(dwStaged, DC_MAX_NOTIFY_MT);
    if (dwStaged > dwNum) c.Log("[%s] %u members staged, the first %u delivered\n", dwStaged, dwNum);
    auto conf = CopyConf(s, dwIndex);
    // The record is zeroed and every member slot is emptied, so slots past the count read as empty
    // terminals.
    auto t = std::make_unique<PollMemberNfy>();
    memset(t.get(), 0, sizeof *t);
    ConfE164(t->m_achConfE164, *conf);
    if (t->m_achConfE164[0] == '\0') {
        c.Log("[%s] the confE164 is NULL");
        return 0;
    }
    for (DCTMtPollParam& p : t->m_atMember) EmptyMtInfo(p.m_tMtInfo);
    for (u32 i = 0; i < dwNum; ++i) FillPollParam(t->m_atMember[i], *conf, s, 34 + 12 * i);
    // Counts only the members filled, after the cap.
    t->m_nMemberNum = dwNum;
    c.Log("[%s] Send PollParam To UI:");
    Sdk_Printf("\nPollMemberNfy:\n");
    Sdk_Printf("m_achConfE164 = %s\n", t->m_achConfE164);
    Sdk_Printf("m_nMemberNum = %d\n", static_cast<int>(dwNum));
    for (u32 i = 0; i < dwNum; ++i) {
        Sdk_Printf("PollMem[%d]:%s, keepTime = %d\n", static_cast<int>(i), t->m_atMember[i].m_tMtInfo.m_achMtAlias,
                   ntohs(t->m_atMember[i].m_wKeepTime));
    }
    return ReportRet(c, CallBack(c.Func(), 86, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
}

// Accepts only events 1275 and 1277, which become callback events 102 and 104. Any other event
// returns 0 with no callback.
u32 CMcsAdp::OnTwPollParamNotify(unsigned long dwParam, u32 dwEventId, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnTwPollParamNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    if (dwEventId != 1275 && dwEventId != 1277) {
        c.Log("[%s] Invalid Msg:%d\n", static_cast<int>(dwEventId));
        return 0;
    }
    // One length check covers every fixed field read below.
    if (!s.Has(kBody, kTwPollBodyLen)) {
        c.Log("[%s] Invalid Msg:%d Body\n", static_cast<int>(dwEventId));
        return DC_ERR_NULL_PTR;
    }
    const u32 dwEvent = dwEventId == 1275 ? 102 : 104;
    auto t = std::make_unique<DCTTwPollParamInfo>();
    memset(t.get(), 0, sizeof *t);
    for (DCTMtPollParam& p : t->atMember) EmptyMtInfo(p.m_tMtInfo);
    EmptyMtInfo(t->tCurMember.m_tMtInfo);
    auto conf = CopyConf(s, dwIndex);
    ConfE164(t->achConfE164, *conf);
    if (t->achConfE164[0] == '\0') {
        c.Log("[%s] the confE164 is NULL");
        return 0;
    }
    c.Log("[%s] the confe164 = %s", t->achConfE164);
    // Offsets from b: member count at 0, current index at 1, members from 3 at 12 bytes each, poll
    // type 2313, state 2314, times 2315, wall id 2334, channel id 2337, start-as-pause 2343.
    const u8* b = s.pby + kBody;
    t->tPollInfo.byTwId = b[2334];
    t->tPollInfo.byTwChnnlId = b[2337];
    t->byPollState = b[2314];
    // A state of 0 leaves the times, members and current member empty. The wall and channel ids
    // are still sent.
    if (t->byPollState != 0) {
        u32 dwTimes = 0;
        memcpy(&dwTimes, b + 2315, 4);
        // Unlike the other poll records, the times are converted to host order before they are
        // stored.
        t->tPollInfo.dwPollTimes = ntohl(dwTimes);
        t->tPollInfo.byPollType = b[2313];
        t->tPollInfo.byIsStartAsPause = b[2343];
        const u32 dwStaged = b[0];
        const u32 dwNum = std::min<u32>(dwStaged, DC_MAX_NOTIFY_MT);
        if (dwStaged > dwNum) c.Log("[%s] %u members staged, the first %u delivered\n", dwStaged, dwNum);
        // The current member is found by index. For example, b[1] = 2 reads its TMt at body offset
        // 3 + 24 = 27.
        const u32 dwCur = b[1];
        // A current member beyond the members the body holds is left empty.
        if (dwCur < DC_MAX_NOTIFY_MT) {
            const u32 off = kBody + 3 + 12 * dwCur;
            const TMt tMt = s.Mt(off);
            // The alias comes from the conference's own copy of the terminal, looked up by the
            // staged TMt.
            const CMt& cMt = conf->GetMt(tMt);
            PollAlias(t->tCurMember.m_tMtInfo.m_achMtAlias, cMt);
            t->tCurMember.m_tMtInfo.m_byMtSubType = tMt.GetSubType();
            t->tCurMember.m_tMtInfo.m_wMcuIdx = tMt.GetMcuIdx();
            t->tCurMember.m_wKeepTime = NetU16(s, off + 6);
            // "current polling terminal's ID ..., number ..." in GBK.
            if (auto print = HUX_BOUND(HuxPrintf)) {
                print(1, 0, "~~~~~~~\265\261\307\260\302\326\321\257\326\325\266\313\265\304ID:%d ,\272\305\302\353:%s,  %s\n",
                      tMt.GetMtId(), t->tCurMember.m_tMtInfo.m_achMtAlias, t->tCurMember.m_tMtInfo.m_achMtAlias);
            }
        }
        for (u32 i = 0; i < dwNum; ++i) {
            const u32 off = kBody + 3 + 12 * i;
            // Members keep their staged order, up to the capped count.
            PollAlias(t->atMember[i].m_tMtInfo.m_achMtAlias, conf->GetMt(s.Mt(off)));
            t->atMember[i].m_wKeepTime = NetU16(s, off + 6);
        }
        t->dwMemberNum = dwNum;
    }
    return ReportRet(c, CallBack(c.Func(), dwEvent, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
}

// Resolves the conference number from the staged id, then fills the composition status by that
// number. An empty number returns 0 with no callback.
u32 CMcsAdp::OnVmpParamNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnVmpParamNotify");
    ADP_CHECK_PARAM(c, dwParam);
    auto t = std::make_unique<DCTConfVmpStatus>();
    memset(t.get(), 0, sizeof *t);
    ConfE164(t->m_achConfE164, *CopyConf(Read(dwParam), dwIndex));
    if (t->m_achConfE164[0] == '\0') {
        c.Log("[%s] the confE164 is NULL");
        return 0;
    }
    c.Log("[%s] the confe164 = %s", t->m_achConfE164);
    // The number is copied out so the argument is not a field of the record GetConfVmpStatus is
    // filling.
    char achE164[17];
    memcpy(achE164, t->m_achConfE164, sizeof achE164);
    GetConfVmpStatus(achE164, *t, static_cast<int>(dwIndex));
    return ReportRet(c, CallBack(c.Func(), 60, reinterpret_cast<unsigned long>(t.get()), sizeof *t, dwIndex));
}

u32 CMcsAdp::OnMixParamNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnMixParamNotify");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    DCTConfMixStatus t{};
    ConfE164(t.m_achConfE164, *CopyConf(s, dwIndex));
    if (t.m_achConfE164[0] == '\0') {
        c.Log("[%s] the confE164 is NULL");
        return 0;
    }
    c.Log("[%s] the confe164 = %s", t.m_achConfE164);
    // The first body byte is the mixing state. When it is 0 or missing, the look-up is skipped and
    // only the number and mode 0 are sent.
    const u8 byState = s.Has(kBody, 1) ? s.Byte(kBody) : 0;
    if (byState != 0) {
        char achE164[17];
        memcpy(achE164, t.m_achConfE164, sizeof achE164);
        GetConfMixStatus(achE164, t, static_cast<int>(dwIndex));
    }
    // The mode is set after the look-up, so the staged state replaces whatever GetConfMixStatus
    // wrote there.
    t.m_byMixMode = byState;
    return ReportRet(c, CallBack(c.Func(), 72, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Needs 9 body bytes: a TMt whose id is taken as the wall's id, then channel, volume and mute at
// body offsets 6, 7 and 8.
u32 CMcsAdp::OnSetHduVolumeAck(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnSetHduVolumeAck");
    ADP_CHECK_PARAM(c, dwParam);
    const Staged s = Read(dwParam);
    if (!s.Has(kBody, 9)) {
        c.Log("[%s]ptHduVolumeInfo: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    DCTHduChnlVolumeInfo t{};
    t.HduId = s.Mt(kBody).GetMtId();
    t.ChnnelId = s.Byte(kBody + 6);
    t.Volume = s.Byte(kBody + 7);
    t.IsMute = s.Byte(kBody + 8);
    Sdk_Printf("---------DCTHduChnlVolumeInfo---------\n");
    Sdk_Printf("HduId:%d, ChnnelId:%d, Volume:%d, IsMute: %d\n", t.HduId, t.ChnnelId, t.Volume,
               static_cast<int>(t.IsMute));
    return ReportRet(c, CallBack(c.Func(), 120, reinterpret_cast<unsigned long>(&t), sizeof t, dwIndex));
}

// Gathers four status records by conference number and sends them as events 2 to 5, in that order.
// The first nonzero low-16-bit result stops the rest and is returned.
u32 CMcsAdp::OnConfStatusNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnConfStatusNotify");
    ADP_CHECK_PARAM(c, dwParam);
    char achE164[17];
    ConfE164(achE164, *CopyConf(Read(dwParam), dwIndex));
    const int nIndex = static_cast<int>(dwIndex);
    DCTConfGeneralStatus tGeneral{};
    auto tVmp = std::make_unique<DCTConfVmpStatus>();
    memset(tVmp.get(), 0, sizeof *tVmp);
    DCTConfMixStatus tMix{};
    DCTConfRecProgStatus tProg{};
    // The look-ups' results are not tested; each record is sent as it was filled.
    GetConfGeneralStatus(achE164, tGeneral, nIndex);
    GetConfVmpStatus(achE164, *tVmp, nIndex);
    GetConfMixStatus(achE164, tMix, nIndex);
    GetConfRecProgStatus(achE164, tProg, nIndex);
    const struct {
        u32 dwEvent;
        const void* p;
        u32 dwLen;
    } kEvents[] = {{2, &tGeneral, sizeof tGeneral}, {3, tVmp.get(), sizeof *tVmp}, {4, &tMix, sizeof tMix},
                   {5, &tProg, sizeof tProg}};
    for (const auto& e : kEvents) {
        const u32 dwRet = CallBack(c.Func(), e.dwEvent, reinterpret_cast<unsigned long>(e.p), e.dwLen, dwIndex);
        if ((dwRet & 0xFFFF) != 0) {
            c.Log("[%s]wRet: %u", dwRet & 0xFFFF);
            return dwRet & 0xFFFF;
        }
    }
    return c.Over();
}
