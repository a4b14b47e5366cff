// Constructors with protocol defaults, cascade look-ups, address-book group conversions
// and the recorder file list.
#include "control/model/mcu_records.h"

#include <algorithm>
#include <string>

TConfInfo::TConfInfo() {
    // Zeroes the whole record first; only the fields set below get nonzero defaults.
    ZeroRecord(*this);
    m_tCapSupport.m_byDStreamType = 8;
    m_tCapSupport.m_byDStreamMediaType = 255;
    m_tCapSupport.m_byDStreamResolution = 3;
    m_tCapSupport.m_byMainMediaType = 255;
    m_tCapSupport.m_byMainResolution = 3;
    m_tCapSupport.m_byMainAudioType = 255;
    m_tCapSupport.m_bySecMediaType = 255;
    m_tCapSupport.m_bySecResolution = 3;
    m_tCapSupport.m_bySecAudioType = 255;
    TRecStartPara& tRec = m_tConfAttrbEx.m_tAutoRecAttrb.m_tRecParam;
    tRec.m_byPublishMode = 1;
    tRec.m_byIsRecMainVideo = 1;
    tRec.m_byIsRecMainAudio = 1;
    tRec.m_byIsRecDStream = 1;
    m_tConfAttrbEx.m_tAutoRecAttrb.m_byWeekdays = 0x7F;
    m_tConfAttrbEx.m_byConfLevel = 255;
    m_tConfAttrbEx.m_byFlags = 4;
}

TConfInfoEx::TConfInfoEx() {
    ZeroRecord(*this);
    // Both 20-entry capability arrays receive the same defaults through one loop over their start
    // pointers.
    for (TVideoStreamCap* ptCap : {m_atMainStreamCapEx, m_atDoubleStreamCapEx}) {
        for (int i = 0; i < 20; ++i) {
            ptCap[i].m_byMediaType = 255;
            ptCap[i].m_byResolution = 3;
        }
    }
    for (TAudioTypeDesc& tAudio : m_atAudioTypeDesc) {
        tAudio.m_byAudioMediaType = 255;
        tAudio.m_byAudioTrackNum = 1;
    }
}

TMtStatus::TMtStatus() {
    ZeroRecord(*this);
    m_byHasMatrix = 1;
    m_byDecoderVolume = 16;
    m_byDecoderVolume2 = 16;
    m_byCurVideo = 1;
    m_byCurAudio = 1;
    m_byMtBoardType = 255;
}

CBasicVCCStatus::CBasicVCCStatus() {
    ZeroRecord(*this);
    m_byVCMode = 1;
    // Gives the two TMt fields the null byte pattern that SetNullAll writes, in place of the zeros
    // left by ZeroRecord.
    m_tCurVCMT.SetNullAll();
    m_tMtPolling.SetNullAll();
    m_byPollState = 3;
    m_byTvWallManageMode = 1;
    m_byMask = 0x01;
}

int TConfAllMcuInfo::CompareByMcuIds(const u16& wMcuIdx, const u8* pbyIds, const u8& byDepth) const {
    constexpr int kInvalid = 4;
    // Only depths 1 and 2 are accepted. Results, traced: stored {3,0} given {3,7} gives 0; stored
    // {3,5} given {3,0} gives 2; stored {3,5} given {4,5} gives 3.
    if (pbyIds == nullptr || (byDepth != 1 && byDepth != 2)) return kInvalid;
    // The local MCU has no path in the table.
    if (wMcuIdx >= MAXNUM_SUB_MCU) return kInvalid;
    const u8* pbyStored = m_abyMcuIds[wMcuIdx];
    // A stored first-level id must be 1..192, otherwise the slot counts as empty.
    if (pbyStored[0] < 1 || pbyStored[0] > MAXNUM_CONF_MT) return kInvalid;
    const int nStoredDepth = pbyStored[1] == 0 ? 1 : 2;
    int nGivenDepth = 0;
    while (nGivenDepth < byDepth && pbyIds[nGivenDepth] != 0) ++nGivenDepth;
    if (nGivenDepth == 0) return kInvalid;
    // When the stored path is deeper, only the first id is compared.
    const int nCompared = nStoredDepth <= nGivenDepth ? nStoredDepth : 1;
    if (memcmp(pbyStored, pbyIds, static_cast<size_t>(nCompared)) != 0) return 3;
    if (nStoredDepth < nGivenDepth) return 0;
    return nStoredDepth == nGivenDepth ? 1 : 2;
}

TConfMtInfo TConfAllMtInfo::GetMtInfo(u16 wMcuIdx) const {
    if (wMcuIdx == LOCAL_MCUIDX) return m_tLocalMtInfo;
    TConfMtInfo tEmpty;
    if (wMcuIdx < MAXNUM_SUB_MCU) {
        // The slot is returned only if its own index field matches; otherwise an empty record
        // carrying the requested index is returned. Indexes of 600 or more, other than the local
        // one, give a record whose index stays invalid.
        if (m_atOtherMcMtInfo[wMcuIdx].m_wMcuIdx.Get() == wMcuIdx) return m_atOtherMcMtInfo[wMcuIdx];
        tEmpty.m_wMcuIdx.Set(wMcuIdx);
    }
    return tEmpty;
}

void TMcuAddrGroupV1::GetTMcuAddrGroup(TMcuAddrGroup& tOut) const {
    // Entries beyond the copied count stay zero from ZeroRecord.
    ZeroRecord(tOut);
    tOut.m_dwGroupIdx = m_dwGroupIdx;
    SetFixedText(tOut.m_achGroupName, std::string(FixedText(m_achGroupName)).c_str());
    // The count is capped at 192, the table size, so a larger stored count copies and records only
    // 192.
    const u32 dwNum = std::min<u32>(m_dwEntryNum.Get(), MAXNUM_CONF_MT);
    memcpy(tOut.m_adwEntryIdx, m_adwEntryIdx, sizeof(TBe32) * dwNum);
    tOut.m_dwEntryNum.Set(dwNum);
}

TMcuAddrGroupV1& TMcuAddrGroupV1::operator=(const TMcuAddrGroup& tGroup) {
    ZeroRecord(*this);
    m_dwGroupIdx = tGroup.m_dwGroupIdx;
    SetFixedText(m_achGroupName, std::string(FixedText(tGroup.m_achGroupName)).c_str());
    const u32 dwNum = std::min<u32>(tGroup.m_dwEntryNum.Get(), MAXNUM_CONF_MT);
    memcpy(m_adwEntryIdx, tGroup.m_adwEntryIdx, sizeof(TBe32) * dwNum);
    m_dwEntryNum.Set(dwNum);
    return *this;
}

namespace {

// The stored count, kept inside the table whatever a copied-in record says.
int FileCount(const tagRecFileInfo& tInfo) {
    // Clamps to 0..1000, so a negative or oversized m_nFileNum cannot index past the name table.
    return std::clamp(tInfo.m_nFileNum, 0, tagRecFileInfo::kMaxFiles);
}

}  // namespace

void tagRecFileInfo::Reset() {
    m_tRecorder.SetNull();
    memset(m_aachFileName, 0, sizeof m_aachFileName);
    memset(m_abyPublic, 0, sizeof m_abyPublic);
    m_nFileNum = 0;
}

int tagRecFileInfo::AddFileName(const char* pszName) {
    const int nCount = FileCount(*this);
    if (pszName == nullptr || nCount >= kMaxFiles) return 0;
    memset(m_aachFileName[nCount], 0, kNameWidth);
    // A name that fills the slot is kept without a terminator.
    memcpy(m_aachFileName[nCount], pszName, strnlen(pszName, kNameWidth));
    m_nFileNum = nCount + 1;
    return 1;
}

int tagRecFileInfo::DelFileName(const char* pszName) {
    if (pszName == nullptr) return 0;
    const size_t nLen = strnlen(pszName, 64);
    // A name of 64 or more characters is rejected.
    if (nLen < 1 || nLen > 63) return 0;
    const int nCount = FileCount(*this);
    for (int i = 0; i < nCount; ++i) {
        // Matches the first stored name whose first nLen bytes equal the given name, so deleting
        // "a" also matches a stored "abc".
        if (strncmp(m_aachFileName[i], pszName, nLen) != 0) continue;
        const int nTail = nCount - i - 1;
        // Shifts later names and their public flags down one slot: with 3 files, deleting index 0
        // moves entries 1 and 2 to 0 and 1 and clears slot 2.
        memmove(m_aachFileName[i], m_aachFileName[i + 1], static_cast<size_t>(nTail) * kNameWidth);
        memmove(&m_abyPublic[i], &m_abyPublic[i + 1], static_cast<size_t>(nTail));
        memset(m_aachFileName[nCount - 1], 0, kNameWidth);
        m_abyPublic[nCount - 1] = 0;
        m_nFileNum = nCount - 1;
        return 1;
    }
    return 0;
}

int tagRecFileInfo::Public(int nPos, int nOn) {
    if (nPos < 0 || nPos >= FileCount(*this)) return 0;
    m_abyPublic[nPos] = nOn ? 1 : 0;
    return 1;
}

int tagRecFileInfo::IsPublic(int nPos) const {
    if (nPos < 0 || nPos >= FileCount(*this)) return 0;
    // Only bit 0 of the stored flag is reported.
    return m_abyPublic[nPos] & 1;
}
