// MCU configuration changes (equipment record, HDU schemes, boards, general
// configuration) and MCU maintenance (configuration transfer, DCS files, telnet login,
// network capture, log flush, conference locks after a backup login, PrintInfo).
#include <arpa/inet.h>

#include <tuple>
#include <vector>

#include "control/diagnostics/event_names.h"
#include "control/model/call_addr.h"
#include "control/model/model_print.h"
#include "control/session/session_account_req.h"

using namespace pelmo_acct;

namespace {

constexpr u32 kMaxCount = 255;  // counts travel as one byte

// Fills the fields every request here shares. Callers that have already run CheckRequest under
// their own request lock clear m_bCheck afterwards.
TReq McuReq(u16 wEvent, u16 wTimeOut, int nWait, const char* pszEvent, const std::atomic<u8>* pbySwitch) {
    TReq r;
    r.m_wEvent = wEvent;
    r.m_wTimeOut = wTimeOut;
    r.m_nWaitState = nWait;
    r.m_pszEvent = pszEvent;
    r.m_pbySwitch = pbySwitch;
    return r;
}

// The MCU's type (sub type of its own TMt) and main type, as the login gave them.
std::pair<u8, u8> McuTypes(CMcuSession& s) {
    // Both bytes are read under the data lock, so they come from the same login state.
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    return {s.m_cMcuCfg.m_tMcu.GetSubType(), s.m_cMcuCfg.m_tMcu.GetMainType()};
}

// One gathered section of the board body: which flag bits add a copy of which record.
struct TBrdSlot {
    // The flag bit tested in m_qwEqpMask, with -1 standing for any of bits 18 to 21, then the byte
    // offset and size of the record copied out of a CBrdCfg.
    int m_nBit;
    size_t m_nOffset;
    size_t m_nSize;
};
// BRD_SLOT copies a whole member. BRD_SLOT_AT copies element i of an array member, whose offset is
// the member's offset plus i element sizes.
#define BRD_SLOT(bit, member) \
    TBrdSlot { bit, offsetof(CBrdCfg, member), sizeof(CBrdCfg::member) }
#define BRD_SLOT_AT(bit, member, i) \
    TBrdSlot { bit, offsetof(CBrdCfg, member) + (i) * sizeof(CBrdCfg::member[0]), sizeof(CBrdCfg::member[0]) }

// Each flag bit reads the slot the board configuration handler stores it in.
const std::vector<TBrdSlot> kMixers = {BRD_SLOT_AT(0, m_atMixer, 0), BRD_SLOT_AT(22, m_atMixer, 1),
                                       BRD_SLOT_AT(23, m_atMixer, 2), BRD_SLOT_AT(24, m_atMixer, 3)};
const std::vector<TBrdSlot> kTvWalls = {BRD_SLOT(1, m_tTvWall)};
const std::vector<TBrdSlot> kBas = {BRD_SLOT(2, m_tBas)};
const std::vector<TBrdSlot> kVmps = {BRD_SLOT(3, m_tVmp)};
const std::vector<TBrdSlot> kPrs = {BRD_SLOT(4, m_tPrs)};
const std::vector<TBrdSlot> kMTvWalls = {BRD_SLOT(5, m_tMTvwall)};
// Several bits may name the same record. A board with bits 13 and 28 set contributes m_tDvmp twice
// to the SVMP section.
const std::vector<TBrdSlot> kSvmps = {BRD_SLOT(13, m_tDvmp), BRD_SLOT(28, m_tDvmp), BRD_SLOT(30, m_tDvmp),
                                      BRD_SLOT_AT(31, m_atDvmp20, 0), BRD_SLOT_AT(34, m_atDvmp20, 1)};
const std::vector<TBrdSlot> kMpuBas = {BRD_SLOT(15, m_tMpuBas),        BRD_SLOT(27, m_tMpuBas),
                                       BRD_SLOT(29, m_tMpuBas),        BRD_SLOT(32, m_tMpuBas),
                                       BRD_SLOT_AT(33, m_atMpuBas39, 0), BRD_SLOT_AT(35, m_atMpuBas39, 1),
                                       BRD_SLOT(36, m_tMpuBasBrd40)};
const std::vector<TBrdSlot> kConfigA = {BRD_SLOT(17, m_tList12)};
const std::vector<TBrdSlot> kConfigB = {BRD_SLOT(16, m_tList13)};
// Any of the bits 18..21 adds the HDU record once; 25 and 26 once more each.
const std::vector<TBrdSlot> kHdus = {BRD_SLOT(-1, m_tHdu), BRD_SLOT(25, m_tHdu), BRD_SLOT(26, m_tHdu)};

bool HasBit(const CBrdCfg& b, int nBit) {
    // Bit -1 tests the mask 0xF << 18, which covers bits 18, 19, 20 and 21. A board with bits 18
    // and 20 therefore counts once.
    if (nBit < 0) return (b.m_qwEqpMask & (0xFULL << 18)) != 0;
    return (b.m_qwEqpMask >> nBit) & 1;
}

// Counts one record for each board and each slot whose bit is set. The same count feeds both the
// length computation and the section's count byte, so both must use the same slot list.
u32 CountGathered(const CBrdCfg* ptBrds, int nBrd, const std::vector<TBrdSlot>& vecSlots) {
    u32 dwNum = 0;
    for (int i = 0; i < nBrd; ++i) {
        for (const TBrdSlot& t : vecSlots) dwNum += HasBit(ptBrds[i], t.m_nBit) ? 1 : 0;
    }
    return dwNum;
}

// A section is one count byte followed by the records, board by board and in slot order within a
// board. The count is cast to one byte; ModifyMcuBrdCfgReq refuses counts over 255 beforehand.
u8* WriteGathered(u8* p, const CBrdCfg* ptBrds, int nBrd, const std::vector<TBrdSlot>& vecSlots) {
    *p++ = static_cast<u8>(CountGathered(ptBrds, nBrd, vecSlots));
    for (int i = 0; i < nBrd; ++i) {
        const u8* pbyBrd = reinterpret_cast<const u8*>(&ptBrds[i]);
        for (const TBrdSlot& t : vecSlots) {
            if (!HasBit(ptBrds[i], t.m_nBit)) continue;
            memcpy(p, pbyBrd + t.m_nOffset, t.m_nSize);
            p += t.m_nSize;
        }
    }
    return p;
}

// Writes a count byte and then nNum records as one block. Callers clamp negative counts to zero
// first, so a count of zero writes only the byte.
u8* WriteCounted(u8* p, const void* pvRecords, int nNum, size_t nSize) {
    *p++ = static_cast<u8>(nNum);
    if (nNum > 0) memcpy(p, pvRecords, nNum * nSize);
    return p + nNum * nSize;
}

// The pending capture command (the u32 of the capture state), which the capture status
// handler reads and clears under the data lock.
void SetNetCapCmd(CMcuSession& s, u32 dwCmd) {
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    s.m_dwNetCapParam = dwCmd;
}

}  // namespace

// ------------------------------------------------------ configuration changes ----

u16 CMcuSession::ModifyMcuEqpCfgReq(const TMcuEqpCfg& tCfg) {
    // The equipment record goes out whole as the body.
    return RunRecord(*this, McuReq(22729, 6, 26, "MCS_MCU_CHANGEMCUEQPCFG_REQ", &s_bPrtMcuMsg), &tCfg, sizeof tCfg);
}

u16 CMcuSession::ChangeHDUSchemeInfoReq(const THduStyleCfgInfo* ptSchemes, int nNum) {
    // A negative count is treated as none, and such a request posts with an empty body.
    if (nNum < 1) nNum = 0;
    // Past 21 schemes the body would pass the posting limit.
    bool bRefuse = nNum > 21 || (nNum > 0 && ptSchemes == nullptr);
    // A refused request gets length zero, and at length zero the body writer below copies nothing.
    u32 dwLen = bRefuse ? 0 : static_cast<u32>(nNum) * sizeof(THduStyleCfgInfo);
    TReq r = McuReq(22938, 6, 28, "MCS_MCU_CHANGEHDUSCHEMEINFO_REQ", &s_bPrtMcuMsg);
    r.m_strAfter = Format("[CMcuSession::MCS_MCU_CHANGEHDUSCHEMEINFO_REQ]:nLen = %d\n", static_cast<int>(dwLen));
    return Run(
        *this, r, dwLen, [&](u8* p) {
            if (dwLen > 0) memcpy(p, ptSchemes, dwLen);
        },
        bRefuse);
}

u16 CMcuSession::ModifyMcuBrdCfgReq(const CBrdCfg* ptBrds, int nBrd, const TEqpRecCfgInfo* ptRecs, int nRec,
                                    const TEqpVrsRecCfgInfo* ptVrs, int nVrs, const TEqpBasHDCfgInfo* ptHdBas,
                                    int nHdBas, const TVelkBDscMod* ptDsc, const TEqpMpuBasCfgInfo* ptUnused,
                                    u32 dwTimeOut) {
    (void)ptUnused;
    // The request lock is held from the check to the post, which is why the TReq below skips its
    // own check.
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckRequest(); wRc != PELMO_OK) return wRc;
    auto [byType, byMainType] = McuTypes(*this);
    // MCU types 5 to 9 may send no boards at all; for every other type, an empty board list is a
    // parameter error.
    const bool bBrdLess = byType >= 5 && byType <= 9;
    if (!bBrdLess && (ptBrds == nullptr || nBrd == 0)) {
        Printf("ModifyMcuBrdCfgReq param error!\n");
        return PELMO_ERR_BAD_ARG;
    }
    if (nBrd < 0 || ptBrds == nullptr) nBrd = 0;
    if (nRec < 0) nRec = 0;
    if (nHdBas < 0) nHdBas = 0;
    if (nVrs < 0) nVrs = 0;
    // The DSC block goes only to MCU types 2 and 4, and only when the caller supplies one. The VRS
    // list goes only to type 7 or main type 1.
    const bool bDsc = ptDsc != nullptr && (byType == 2 || byType == 4);
    const bool bVrs = byType == 7 || byMainType == 1;

    // These are the per-record sizes for each gathered section, used only for the length. Each
    // must equal the size of the slots WriteGathered copies for that section, or the written body
    // would differ from dwLen.
    const std::vector<std::tuple<const std::vector<TBrdSlot>*, size_t>> vecGathered = {
        {&kMixers, 30}, {&kTvWalls, 29}, {&kBas, 29},     {&kVmps, 30},     {&kPrs, 37},    {&kMTvWalls, 29},
        {&kSvmps, 29},  {&kMpuBas, 30},  {&kConfigA, 29}, {&kConfigB, 29}, {&kHdus, 38}};
    // Every count is one byte: a request it cannot describe is refused, not cut.
    bool bRefuse = static_cast<u32>(nBrd) > kMaxCount || static_cast<u32>(nRec) > kMaxCount ||
                   static_cast<u32>(nHdBas) > kMaxCount || (bVrs && static_cast<u32>(nVrs) > kMaxCount) ||
                   (nRec > 0 && ptRecs == nullptr) || (nHdBas > 0 && ptHdBas == nullptr) ||
                   (bVrs && nVrs > 0 && ptVrs == nullptr);
    // The fixed part is the board count plus 21 bytes per board, then the recorder and HD BAS
    // lists with one count byte each. One board with bits 0 and 22 and no lists gives 1+21+1+1 =
    // 24. Its mixers add 1+2*30 = 61, and the other ten sections add one count byte each, so the
    // total is 95 before DSC and VRS.
    u64 qwLen = 1 + 21ULL * nBrd + 1 + 33ULL * nRec + 1 + 33ULL * nHdBas;
    for (const auto& [pvecSlots, nSize] : vecGathered) {
        u32 dwNum = CountGathered(ptBrds, nBrd, *pvecSlots);
        bRefuse = bRefuse || dwNum > kMaxCount;
        qwLen += 1 + u64{dwNum} * nSize;
    }
    if (bDsc) qwLen += sizeof(TVelkBDscMod);
    if (bVrs) qwLen += 1 + 153ULL * nVrs;
    // A board set too large for one message is refused rather than cut.
    if (qwLen > SERV_MSG_BODY_MAX) bRefuse = true;
    const u32 dwLen = bRefuse ? 0 : static_cast<u32>(qwLen);

    TReq r = McuReq(22738, static_cast<u16>(dwTimeOut), 27, "MCS_MCU_CHANGEBRDCFG_REQ", &s_bPrtMcuMsg);
    r.m_bCheck = false;  // made above, under the same lock
    r.m_strAfter = Format("[CMcuSession::ModifyMcuBrdCfgReq]:nLen = %d\n", static_cast<int>(dwLen));
    return Run(
        *this, r, dwLen,
        [&](u8* p) {
            *p++ = static_cast<u8>(nBrd);
            // The board count comes first, then each board's TBrdCfgInfo in caller order.
            for (int i = 0; i < nBrd; ++i, p += sizeof(TBrdCfgInfo)) memcpy(p, &ptBrds[i].m_tBrdInfo, sizeof(TBrdCfgInfo));
            // This loop only logs the settings of boards with the PRS bit; it writes nothing to
            // the body.
            for (int i = 0; i < nBrd; ++i) {
                if (!HasBit(ptBrds[i], 4)) continue;
                const TPrsCfgInfo& t = ptBrds[i].m_tPrs;
                std::string strName(FixedText(t.m_tHead.m_achAlias));
                Printf("PrsName = %s\n", strName.c_str());
                StaticLog("\nPrs:%s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d\nPrsPort:%d, FstTime:%d, SndTime:%d, "
                          "ThdTime:%d, LoseTime:%d\n",
                          strName.c_str(), t.m_tHead.m_byEqpId, t.m_tHead.m_bySwitchBrd, t.m_tHead.m_byRunBrd,
                          t.m_tHead.m_wMcuPort.Get(), t.m_tHead.m_wEqpPort.Get(), t.m_wFstTime.Get(),
                          t.m_wSndTime.Get(), t.m_wThdTime.Get(), t.m_wLoseTime.Get());
            }
            // The body order differs from the length loop: mixers, recorder list, TV walls, BAS,
            // VMPs, PRS, MTV walls, HD BAS list, SVMPs, MPU BAS, the two config sections, HDUs,
            // DSC, VRS.
            p = WriteGathered(p, ptBrds, nBrd, kMixers);
            p = WriteCounted(p, ptRecs, nRec, sizeof(TEqpRecCfgInfo));
            for (const auto* pvec : {&kTvWalls, &kBas, &kVmps, &kPrs, &kMTvWalls}) p = WriteGathered(p, ptBrds, nBrd, *pvec);
            p = WriteCounted(p, ptHdBas, nHdBas, sizeof(TEqpBasHDCfgInfo));
            for (const auto* pvec : {&kSvmps, &kMpuBas, &kConfigA, &kConfigB, &kHdus}) {
                p = WriteGathered(p, ptBrds, nBrd, *pvec);
            }
            if (bDsc) {
                memcpy(p, ptDsc, sizeof(TVelkBDscMod));
                p += sizeof(TVelkBDscMod);
            }
            // The VRS list comes last, after the optional DSC block, with its own count byte.
            if (bVrs) WriteCounted(p, ptVrs, nVrs, sizeof(TEqpVrsRecCfgInfo));
        },
        bRefuse);
}

u16 CMcuSession::ModifyMcuGeneralCfgReq(TMcuGeneralCfg& tCfg, TMcuGeneralCfgImp& tImp, int nFlag, u8 byByte,
                                        TMultiEthManuNetAccess tPort1, TMultiEthManuNetAccess tPort2,
                                        TMcuNetCfg tUnused, u32 dwTimeOut) {
    (void)tUnused;
    constexpr u32 kCfgSize = sizeof(TMcuGeneralCfg);                        // 4768
    constexpr u32 kNetPort0 = offsetof(TMcuGeneralCfg, m_tNetAccess);       // 4151
    constexpr u32 kNetPort0Size = sizeof(TMultiManuNetAccess);              // 617
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckRequest(); wRc != PELMO_OK) return wRc;
    const u8 byType = McuTypes(*this).first;
    // Both records are copied below as raw bytes at fixed offsets.
    const u8* pbyCfg = reinterpret_cast<const u8*>(&tCfg);
    const u8* pbyImp = reinterpret_cast<const u8*>(&tImp);

    TReq r = McuReq(22747, static_cast<u16>(dwTimeOut), 29, nullptr, &s_bPrtMcuMsg);
    r.m_bCheck = false;
    // The diagnostic text is built only while the MCU print switch is on. It reads addresses at
    // fixed byte offsets of the two records.
    if (s_bPrtMcuMsg.load()) {
        std::string& str = r.m_strLine;
        str = Format("\nGK IP = %s ", DottedNet(pbyCfg + 770).c_str());
        str += Format(", InnerGk IP  = %s\n", DottedNet(pbyCfg + 4131).c_str());
        str += pbyImp[68] == 1 ? Format("DMZ IP = %s\n", DottedNet(pbyImp + 72).c_str())
                               : std::string("DMZ NetPort = 0, DMZ IP = 0.0.0.0\n");
        str += "Netport0:\n";
        for (const TManuNetAccess& t : tCfg.m_tNetAccess.m_atAccess) {
            str += Format("IP  = %s\n", DottedNet(t.m_dwIpAddr.m_abyByte).c_str());
        }
        int nPort = 1;
        for (const TMultiEthManuNetAccess* pt : {&tPort1, &tPort2}) {
            str += Format("Netport%d has %d ip!\n", nPort++, pt->m_byNum);
            for (const TManuNetAccess& t : pt->m_atAccess) {
                str += Format("IP  = %s\n", DottedNet(t.m_dwIpAddr.m_abyByte).c_str());
            }
        }
        str += "\n Router ip Infomation:\n";
        for (int k = 0; k < 3; ++k) {
            // Three 200-byte router blocks start at byte 3531. Byte 198 of each block holds its
            // address count, and the four-byte addresses run from the block's start.
            const u8* pbyBlock = pbyCfg + 3531 + 200 * k;
            str += Format("\n Netport %d has %d ip", k, pbyBlock[198]);
            static const u8 kZero[4] = {};
            for (int i = 0; i < pbyBlock[198]; ++i) {
                str += Format("\nRouter IP = %s ", DottedNet(i <= 15 ? pbyBlock + 4 * i : kZero).c_str());
            }
        }
        str += "\n";
        if (byType == 5) {
            str += Format("sizeof(TMcuGeneralCfg):%d, sizeof(TMultiManuNetAccess):%d, nffset(TMultiManuNetAccess) = %d)\n",
                          static_cast<int>(kCfgSize), static_cast<int>(kNetPort0Size), static_cast<int>(kNetPort0 + 1));
        }
        str += "PostMsgToMcu MCS_MCU_CHANGEMCUGENERALCFG_REQ!\n";
    }
    // The body length depends on the MCU type: 6257 bytes for type 7, 4837 for type 5, and 4845
    // otherwise.
    const u32 dwLen = byType == 7 ? 6257 : byType == 5 ? 4837 : 4845;
    return Run(*this, r, dwLen, [&](u8* p) {
        // Bytes the layouts leave unwritten stay zero.
        if (byType == 1 || byType == 5) {
            // Types 1 and 5 insert one byte before net port 0. Config bytes 0 to 4150 stay in
            // place, byte 4151 stays zero, and the 617-byte block lands at 4152 to 4768, since
            // 4151 + 617 = 4768 ends the config. nFlag is not sent for these types.
            memcpy(p, pbyCfg, kNetPort0);
            memcpy(p + kNetPort0 + 1, pbyCfg + kNetPort0, kNetPort0Size);
            // The imported part follows at byte 4769. Type 5 fills the rest, 4837 - 4769 = 68
            // bytes. Type 1 copies 65 bytes and leaves the last 11 of its 4845 zero.
            memcpy(p + kCfgSize + 1, pbyImp, byType == 5 ? dwLen - (kCfgSize + 1) : 65);
            return;
        }
        // Other types keep the config layout unchanged, with the flag as 0 or 1 at byte 4768 and
        // the imported part from 4769.
        memcpy(p, pbyCfg, kCfgSize);
        p[kCfgSize] = nFlag != 0 ? 1 : 0;
        memcpy(p + kCfgSize + 1, pbyImp, sizeof(TMcuGeneralCfgImp));
        // Type 7 adds byByte at 4845 and the two extra net ports at 4846 and 5551 within its
        // 6257-byte body.
        if (byType == 7) {
            p[4845] = byByte;
            memcpy(p + 4846, &tPort1, sizeof tPort1);
            memcpy(p + 5551, &tPort2, sizeof tPort2);
        }
    });
}

// ------------------------------------------------------------- maintenance ----

u16 CMcuSession::GetLockInfoReq() {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckRequest(); wRc != PELMO_OK) return wRc;
    // Any other application id returns success without posting anything.
    if (m_dwMcuAppId != 75) return PELMO_OK;  // a console's question only
    TReq r = McuReq(22046, 6, 157, "MCS_MCU_GETLOCKINFO_REQ", &s_bPrtConfMsg);
    r.m_bCheck = false;
    return RunRecord(*this, r, nullptr, 0);
}

u16 CMcuSession::DownloadMcuCfg() {
    return RunRecord(*this, McuReq(22776, 6, 110, "MCU_MCS_DOWNLOADCFG_REQ", &s_bPrtMcuMsg), nullptr, 0);
}

u16 CMcuSession::UploadMcuCfg(char* pchData, u32 dwLen) {
    // A length prefix and the data: past 28620 bytes of data the MCU could not take it.
    bool bRefuse = dwLen > SERV_MSG_BODY_MAX - 4 || (dwLen > 0 && pchData == nullptr);
    // For example, 100 bytes of data post a 104-byte body, with Put32 writing the length before
    // the data. 28620 bytes is the largest amount accepted.
    return Run(
        *this, McuReq(22779, 6, 111, "MCU_MCS_UPLOADCFG_REQ", &s_bPrtMcuMsg), bRefuse ? 0 : dwLen + 4,
        [&](u8* p) {
            Put32(p, dwLen);
            if (dwLen > 0) memcpy(p + 4, pchData, dwLen);
        },
        bRefuse);
}

u16 CMcuSession::DcsStatusReq(const TMt& tDcs) {
    return RunRecord(*this, McuReq(22671, 6, 16, "MCS_MCU_GETPERIDCSSTATUS_REQ", &s_bPrtMcuMsg), &tDcs, sizeof tDcs);
}

u16 CMcuSession::UploadFileReq(u8 byType, std::vector<std::string>& vecNames) {
    // Type, count, (length, name)...: one-byte count and lengths, so nothing beyond them.
    bool bRefuse = vecNames.size() > kMaxCount;
    // The body takes two bytes for type and count, then a length byte plus the name for each
    // entry. Names of 5 and 3 characters give 2 + 6 + 4 = 12 bytes, and any name over 255
    // characters is refused.
    u64 qwLen = 2;
    for (const std::string& str : vecNames) {
        bRefuse = bRefuse || str.size() > kMaxCount;
        qwLen += 1 + str.size();
    }
    if (qwLen > SERV_MSG_BODY_MAX) bRefuse = true;
    return Run(
        *this, McuReq(22493, 6, 117, "MCS_MCU_STARTUPDATEDSCVERSION_REQ", &s_bPrtConfMsg),
        bRefuse ? 0 : static_cast<u32>(qwLen),
        [&](u8* p) {
            *p++ = byType;
            *p++ = static_cast<u8>(vecNames.size());
            for (const std::string& str : vecNames) {
                *p++ = static_cast<u8>(str.size());
                memcpy(p, str.data(), str.size());
                p += str.size();
            }
        },
        bRefuse);
}

u16 CMcuSession::UploadFilePackageReq(u8 byType, TDscUpdateReqHead& tHead, char* pchData) {
    // The data length comes from the head itself, so the head and pchData must agree. The body is
    // a type byte, the head, then the data.
    const u32 dwData = tHead.m_dwDataLen.Get();
    constexpr u32 kHead = 1 + sizeof(TDscUpdateReqHead);
    bool bRefuse = dwData > SERV_MSG_BODY_MAX - kHead || (dwData > 0 && pchData == nullptr);
    // File packages are posted with a 60-second time-out instead of the usual 6.
    return Run(
        *this, McuReq(22496, 60, 118, "MCS_MCU_DSCUPDATEFILE_REQ", &s_bPrtConfMsg), bRefuse ? 0 : dwData + kHead,
        [&](u8* p) {
            p[0] = byType;
            memcpy(p + 1, &tHead, sizeof tHead);
            if (dwData > 0) memcpy(p + kHead, pchData, dwData);
        },
        bRefuse);
}

u16 CMcuSession::UpdateTelnetLoginInfoReq(TLoginInfo& tInfo) {
    return RunRecord(*this, McuReq(22787, 6, 119, "MCS_MCU_UPDATETELNETLOGININFO_REQ", &s_bPrtConfMsg), &tInfo,
                     sizeof tInfo);
}

u16 CMcuSession::ModifyNetCardCfgReq(const TMcuNetCfg& tCfg) {
    // Uses the same event 22729 and wait 26 as ModifyMcuEqpCfgReq, with the network record as the
    // body; only the log line tells the two apart.
    TReq r = McuReq(22729, 6, 26, nullptr, &s_bPrtMcuMsg);
    r.m_strLine = "PostMsgToMcu MCS_MCU_CHANGEMCUEQPCFG_REQ! Only for VelkE\n";
    return RunRecord(*this, r, &tCfg, sizeof tCfg);
}

u16 CMcuSession::GetNetCapStatusReq() {
    // Posted with time-out and wait both zero, like FlushLogFileCmd.
    return RunRecord(*this, McuReq(22990, 0, 0, "MCS_MCU_GETNETCAPSTATUS_REQ", &s_bPrtMcuMsg), nullptr, 0);
}

u16 CMcuSession::StartCapReq() {
    // The request lock spans both the post and the capture state update, so the stored command
    // always matches the last start or stop that posted successfully. A failed post leaves the
    // state unchanged.
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    u16 wRc = RunRecord(*this, McuReq(22987, 6, 159, "MCS_MCU_STARTNETCAP_CMD", &s_bPrtMcuMsg), nullptr, 0);
    if (wRc == PELMO_OK) SetNetCapCmd(*this, 1);
    return wRc;
}

u16 CMcuSession::StopCapReq() {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    u16 wRc = RunRecord(*this, McuReq(22989, 6, 160, "MCS_MCU_STOPNETCAP_CMD", &s_bPrtMcuMsg), nullptr, 0);
    if (wRc == PELMO_OK) SetNetCapCmd(*this, 0);
    return wRc;
}

u16 CMcuSession::FlushLogFileCmd(const CConfId& cUnused) {
    (void)cUnused;
    TReq r = McuReq(22984, 0, 0, "MCS_MCU_FLUSHLOG_CMD", &s_bPrtMcuMsg);
    // Posted without a CheckRequest of its own.
    r.m_bCheck = false;
    return RunRecord(*this, r, nullptr, 0);
}

void CMcuSession::RefreshLockConfStatus() {
    // Ids and lock modes are taken under the data lock; the posts follow after it.
    std::vector<CConfId> vecLocked;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        CConfId acId[CConfTable::kMaxConf];
        // GetAllConfId takes the capacity in nNum and returns the number of ids filled; the loop
        // still stops at kMaxConf. Lock mode 2 selects the locked conferences.
        int nNum = CConfTable::kMaxConf;
        m_cConfTable.GetAllConfId(acId, nNum);
        for (int i = 0; i < nNum && i < CConfTable::kMaxConf; ++i) {
            if (!m_cConfTable.IsExist(acId[i])) continue;
            if (m_cConfTable[acId[i]]->m_tConfInfo.m_tStatus.GetLockMode() == 2) vecLocked.push_back(acId[i]);
        }
    }
    // Posting happens after the data lock is released. Each post repeats lock mode 2 as a one-byte
    // body for its conference.
    for (const CConfId& cId : vecLocked) {
        Printf("[CMcuSession::RefreshLockConfStatus]PostMsgToMcu MCS_MCU_CHANGECONFLOCKMODE_REQ!\nConfID = ");
        StaticLog("%s\n", ConfIdHex(cId).c_str());
        // The constructor marks event, time-out, body length and conference id as present, with a
        // time-out of zero.
        CMsgHeadInfo tHead(22041, 0, 1, &cId);
        u8 byMode = 2;
        if (!PostMsgToMcu(tHead, &byMode)) Printf("Post Msg(MCS_MCU_CHANGECONFLOCKMODE_REQ) to MCU failed!\n");
    }
}

void CMcuSession::PrintInfo() {
    u32 dwState = GetTimerState();
    Printf("Session Instantce Id: %d\tSession State: %s\tMessage Wait State: %s\n\tSession Address: 0x%x\n",
           m_wInsId.load(), m_wState.load() == PELMO_STATE_IDLE ? "Idle" : "Normal",
           TimerHintText(static_cast<int>(dwState)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    std::string strIp(CCallAddr::GetIpStr(m_dwMcuIp));
    std::string strBakIp(CCallAddr::GetIpStr(m_dwBakMcuIp));
    Printf("Master Mcu Node ID: %d\tMsg SSN Id: %d\tIP: %s\nSlave Mcu Node ID: %d\tMsg SSN Id: %d\tIP: %s\n",
           m_dwMcuNode.load(), m_dwMcuSrcId, strIp.c_str(), m_dwBakMcuNode.load(), m_dwBakMcuSrcId,
           strBakIp.c_str());
    // Zero is printed when the backup thread is not running or its object is not joinable.
    unsigned uThread = 0;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);  // the thread object changes under it
        if (m_bBakThreadRunning.load() && m_hBakMcuThread.joinable()) {
            uThread = static_cast<unsigned>(m_hBakMcuThread.native_handle());
        }
    }
    Printf("Connect Slave MCU Thread: 0x%x\tMCS Mainframe HWnd: ", uThread);
}
