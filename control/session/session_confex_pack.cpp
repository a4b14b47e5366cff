// The extended conference information block that travels behind a 1123-byte
// TConfInfo: u16 length L (network order), then elements {u8 tag, u16 length N, N
// bytes}.  One writer (templates) and one reader for templates and conferences.  Static,
// no session state, no lock: the callers hold the data lock where they touch a table.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "control/diagnostics/msg_print.h"
#include "control/model/model_print.h"
#include "control/session/mcu_session.h"

namespace {

// Element tags of the block. ApplyElement ignores any other tag, and because every element carries
// its own length the walk steps over it and goes on with the next one.
enum : u8 {
    kTagMainCap = 1,
    kTagDoubleCap = 2,
    kTagAudio = 3,
    kTagDuration = 4,
    kTagNextStart = 5,
    kTagHduHead = 6,
    kTagHduMembers = 7,
    kTagVmpMembers = 8,
};
// Slot counts of the lists this file reads and writes. kNoMedia marks an empty slot:
// LeadingWithMedia and SortDoubleStreamCaps stop at the first one, and EmptyCap and the audio
// reset fill slots with it.
constexpr int kCapNum = 20;
constexpr int kAudioNum = 4;
constexpr int kVmpChnNum = 25;
constexpr int kHduChnNum = 56;
constexpr u8 kNoMedia = 255;

// TConfInfoEx keeps the duration and the next start time in its last 21 bytes.
constexpr size_t kDurationOff = 0;
// The next start time sits directly behind the duration. The static_assert requires the two
// structs to fill m_abyReserved exactly, so a size change in either one stops the build.
constexpr size_t kNextStartOff = sizeof(TDurationDate);
static_assert(sizeof(TConfInfoEx::m_abyReserved) == sizeof(TDurationDate) + sizeof(TZavTime));

// tagMcsVmpModule: the terminal table and the member-type table, 25 bytes each.
u8* VmpTerminals(tagMcsVmpModule& t) { return t.m_abyMember; }
// The member-type table starts right after the 25 terminal bytes. Every index into either table
// must stay below kVmpChnNum; the reader skips any channel at or above it.
u8* VmpMemberTypes(tagMcsVmpModule& t) { return t.m_abyMember + kVmpChnNum; }

// Filler for an unused video slot. Its media type is kNoMedia, so the list counters stop there,
// and its bit rate and frame rate are zero.
TVideoStreamCap EmptyCap() {
    TVideoStreamCap t;
    t.m_wBitRate.Set(0);
    t.m_byMediaType = kNoMedia;
    t.m_byResolution = 3;
    t.m_byFrameRate = 0;
    return t;
}

// Pixels of a resolution code; 0 (and a log line) for a code it does not know.
u32 PixelsOfRes(u8 byRes) {
    // Linear lookup over the table. A code that is absent, such as 7, yields 0, so
    // SortDoubleStreamCaps places that entry behind every known resolution.
    static const struct {
        u8 code;
        u32 pixels;
    } kTable[] = {{1, 12288},   {2, 25344},   {3, 101376},  {4, 202752},  {5, 405504},   {6, 1207296},
                  {8, 84480},   {9, 168960},  {10, 337920}, {11, 307200}, {12, 480000},  {13, 786432},
                  {21, 10752},  {22, 7680},   {31, 589824}, {32, 921600}, {33, 1310720}, {34, 1920000},
                  {35, 2088960}, {41, 1175040}, {42, 921600}, {43, 522240}, {44, 235520}, {45, 130560},
                  {46, 104448}, {51, 522240}, {52, 414720}, {53, 235520}, {54, 103680}, {55, 61440},
                  {56, 348160}, {57, 87040}};
    for (const auto& row : kTable) {
        if (row.code == byRes) return row.pixels;
    }
    StaticLog("[TVideoStreamCap::GetWHByRes] unexpected res.%d, ignore it\n", byRes);
    return 0;
}

// A frame rate above 128 has 128 taken off, so 158 compares as 30. IsHp reads the high bit of the
// first bit-rate byte.
u8 FrameRateOf(const TVideoStreamCap& t) { return t.m_byFrameRate > 128 ? t.m_byFrameRate - 128 : t.m_byFrameRate; }
bool IsHp(const TVideoStreamCap& t) { return (t.m_wBitRate.m_abyByte[0] & 0x80) != 0; }

// Orders the leading entries (up to the first without media) best first: more pixels,
// then a higher frame rate, then high profile; an entry equal in all three to its
// neighbour is dropped, the list closing up behind it.
void SortDoubleStreamCaps(TVideoStreamCap* ptCap, int nNum) {
    // k counts the leading entries with media. Entries from the first empty slot onward are
    // neither compared nor moved.
    int k = 0;
    while (k < nNum && ptCap[k].m_byMediaType != kNoMedia) ++k;
    // Bubble sort from the back: each pass carries the best entry of [i, k) down to index i.
    for (int i = 0; i < k; ++i) {
        for (int j = k - 1; j > i; --j) {
            TVideoStreamCap& a = ptCap[j - 1];
            TVideoStreamCap& b = ptCap[j];
            const u32 dwPixA = PixelsOfRes(a.m_byResolution), dwPixB = PixelsOfRes(b.m_byResolution);
            // Only fewer pixels cause a swap. Two different codes with equal pixel counts, such as
            // 32 and 42 (921600 each), leave this step unswapped and then skip the finer checks at
            // the next line, so they are neither reordered nor merged.
            if (dwPixA < dwPixB) {
                std::swap(a, b);
                continue;
            }
            if (a.m_byResolution != b.m_byResolution) continue;
            // Same resolution code: the higher frame rate goes first.
            const u8 byFpsA = FrameRateOf(a), byFpsB = FrameRateOf(b);
            if (byFpsA != byFpsB) {
                if (byFpsA < byFpsB) std::swap(a, b);
                continue;
            }
            // Same frame rate as well: the high-profile entry goes first.
            if (IsHp(a) != IsHp(b)) {
                if (IsHp(b)) std::swap(a, b);
                continue;
            }
            // A duplicate: the later one goes.
            std::copy(ptCap + j + 1, ptCap + k, ptCap + j);
            // The slot freed at the end becomes empty and k shrinks, so later passes stop short of
            // it. For example, [A, B, B] with k = 3: at j = 2 the second B is removed and k
            // becomes 2.
            ptCap[k - 1] = EmptyCap();
            --k;
        }
    }
}

// Lower ranks sort first. A rank belongs to a pair of media type and track count, so type 102 with
// two tracks ranks 0, while the same type with one track ranks 2. Any unlisted pair ranks 255.
u8 AudioRank(const TAudioTypeDesc& t) {
    static const struct {
        u8 type, tracks, rank;
    } kTable[] = {{102, 2, 0}, {103, 2, 1}, {102, 1, 2}, {103, 1, 3}, {99, 1, 4}, {96, 1, 5},
                  {98, 1, 6},  {18, 1, 7},  {15, 1, 8},  {9, 1, 9},   {8, 1, 10}, {0, 1, 11}};
    for (const auto& row : kTable) {
        if (row.type == t.m_byAudioMediaType && row.tracks == t.m_byAudioTrackNum) return row.rank;
    }
    return 255;
}

// Stable by rank; an unknown pair is logged and kept, last.
void SortAudioDescs(TAudioTypeDesc* ptDesc, int nNum) {
    // abyRank has room for kAudioNum entries, so nNum must not exceed kAudioNum. ApplyElement
    // checks this before calling.
    u8 abyRank[kAudioNum];
    for (int i = 0; i < nNum; ++i) {
        abyRank[i] = AudioRank(ptDesc[i]);
        if (abyRank[i] == 255) {
            StaticLog("[SortedAudioCap]Not Surport Audio Cap(%d,%d)\n", i, ptDesc[i].m_byAudioMediaType);
        }
    }
    // Entries swap only on a strictly lower rank, so equal ranks keep their input order, including
    // several 255s.
    for (int i = 0; i < nNum; ++i) {
        for (int j = nNum - 1; j > i; --j) {
            if (abyRank[j] < abyRank[j - 1]) {
                std::swap(abyRank[j], abyRank[j - 1]);
                std::swap(ptDesc[j], ptDesc[j - 1]);
            }
        }
    }
}

// What a reader fills: a template has an HDU composition table, a conference has none
// and may print what it reads.
struct TConfExTarget {
    // These pointers lead into the template or conference the caller passed. They are used for a
    // single ReadBlock call and own nothing.
    TConfInfoEx* ptEx;
    tagMcsVmpModule* ptVmp;
    THduVmpTotalEx* ptHdu;  // null: tags 6 and 7 are skipped
    // When set, each element's bytes are printed as it is applied.
    bool bPrint;
};

void PrintValue(bool bOn, const char* pszDesc, const u8* pbyValue, u32 dwLen) {
    if (bOn) CPrint::Print(pszDesc, pbyValue, static_cast<int>(dwLen));
}

// The format's single %d takes the count. snprintf cuts the description at 63 characters.
void PrintCounted(bool bOn, const char* pszFormat, u32 dwCount, const u8* pbyValue, u32 dwLen) {
    if (!bOn) return;
    char achDesc[64];
    snprintf(achDesc, sizeof achDesc, pszFormat, static_cast<int>(dwCount));
    CPrint::Print(achDesc, pbyValue, static_cast<int>(dwLen));
}

// ReadBlock has already checked that dwLen bytes lie inside the block. Each case decides how many
// of them to take, and an unfit length leaves the target unchanged.
void ApplyElement(const TConfExTarget& t, u8 byTag, const u8* pbyValue, u32 dwLen) {
    TConfInfoEx& tEx = *t.ptEx;
    switch (byTag) {
        case kTagMainCap:
            // At most the list's 100 bytes.
            memcpy(tEx.m_atMainStreamCapEx, pbyValue, std::min<u32>(dwLen, sizeof tEx.m_atMainStreamCapEx));
            // The main list is copied raw and unsorted, and slots beyond the copied bytes keep
            // their earlier contents. The printed count assumes 5-byte entries.
            PrintCounted(t.bPrint, "TVideoStreamCap[%d](MainStreamCapEx)", dwLen / 5, pbyValue, dwLen);
            break;
        case kTagDoubleCap: {
            // The count is rounded down, so trailing bytes too few for a whole entry are ignored.
            const u32 dwNum = dwLen / sizeof(TVideoStreamCap);
            PrintCounted(t.bPrint, "TVideoStreamCap[%d](DoubleStreamCapEx)", dwNum, pbyValue, dwLen);
            // An empty or oversized list is printed and logged but leaves the target list as it
            // was.
            if (dwNum == 0 || dwNum > kCapNum) {
                StaticLog("[SetMainStreamCapEx] invalid param!\n");
                break;
            }
            // The entries are sorted in a local copy. The whole target list is reset to EmptyCap
            // first, so a shorter list leaves no stale entries behind it.
            TVideoStreamCap atCap[kCapNum];
            memcpy(atCap, pbyValue, dwNum * sizeof(TVideoStreamCap));
            SortDoubleStreamCaps(atCap, static_cast<int>(dwNum));
            for (TVideoStreamCap& tCap : tEx.m_atDoubleStreamCapEx) tCap = EmptyCap();
            // Duplicates dropped by the sort sit as EmptyCap at the tail of atCap, so copying all
            // dwNum entries still leaves the list ending in empty slots.
            memcpy(tEx.m_atDoubleStreamCapEx, atCap, dwNum * sizeof(TVideoStreamCap));
            break;
        }
        case kTagAudio: {
            const u32 dwNum = dwLen / sizeof(TAudioTypeDesc);
            PrintCounted(t.bPrint, "TAudioTypeDesc[%d]", dwNum, pbyValue, dwLen);
            // Up to four descriptors are accepted; zero or more than four leaves the audio list
            // untouched.
            if (dwNum == 0 || dwNum > kAudioNum) {
                StaticLog("[SetAudioTypeDesc] invalid param!\n");
                break;
            }
            TAudioTypeDesc atDesc[kAudioNum];
            memcpy(atDesc, pbyValue, dwNum * sizeof(TAudioTypeDesc));
            SortAudioDescs(atDesc, static_cast<int>(dwNum));
            // An empty audio slot is media kNoMedia with one track.
            for (TAudioTypeDesc& tDesc : tEx.m_atAudioTypeDesc) tDesc = {kNoMedia, 1};
            memcpy(tEx.m_atAudioTypeDesc, atDesc, dwNum * sizeof(TAudioTypeDesc));
            break;
        }
        case kTagDuration:
            // A short element is ignored. A longer one contributes only sizeof(TDurationDate)
            // bytes, while the print shows all dwLen bytes.
            if (dwLen < sizeof(TDurationDate)) break;
            memcpy(tEx.m_abyReserved + kDurationOff, pbyValue, sizeof(TDurationDate));
            PrintValue(t.bPrint, "TDurationDate", pbyValue, dwLen);
            break;
        case kTagNextStart:
            if (dwLen < sizeof(TZavTime)) break;
            memcpy(tEx.m_abyReserved + kNextStartOff, pbyValue, sizeof(TZavTime));
            PrintValue(t.bPrint, "TZavTime(SetNextStartTime)", pbyValue, dwLen);
            break;
        case kTagHduHead: {
            // Tag 6 takes the first channel whose head's first byte is zero and copies 3 bytes
            // into it. When no channel is free, the head is dropped.
            if (t.ptHdu == nullptr || dwLen < 3) break;
            for (THduVmpChnl& tChnl : t.ptHdu->m_atChnl) {
                if (tChnl.m_wHead.m_abyByte[0] == 0) {
                    memcpy(&tChnl, pbyValue, 3);
                    break;
                }
            }
            break;
        }
        case kTagHduMembers: {
            if (t.ptHdu == nullptr) break;
            // Tag 7 lands on the highest channel in use. While the used channels form a run from
            // the front, that is the channel the preceding tag 6 just filled, which is why the
            // writer emits each head directly before its members.
            for (int i = kHduChnNum - 1; i >= 0; --i) {
                THduVmpChnl& tChnl = t.ptHdu->m_atChnl[i];
                if (tChnl.m_wHead.m_abyByte[0] == 0) continue;
                memset(tChnl.m_atMember, 0, sizeof tChnl.m_atMember);
                // Old members are cleared, then at most four 3-byte members are copied: 9 bytes
                // give three members, and 15 bytes still give four.
                memcpy(tChnl.m_atMember, pbyValue, std::min<u32>(dwLen / 3, 4) * 3);
                break;
            }
            break;
        }
        case kTagVmpMembers:
            // The value is a series of triplets {channel, terminal, member type}. Leftover bytes
            // short of a triplet are ignored. Both readers pass a VMP module, so ptVmp is not
            // checked.
            for (u32 i = 0; i + 3 <= dwLen; i += 3) {
                const u8 byChn = pbyValue[i];
                if (byChn >= kVmpChnNum) continue;
                VmpTerminals(*t.ptVmp)[byChn] = pbyValue[i + 1];
                VmpMemberTypes(*t.ptVmp)[byChn] = pbyValue[i + 2];
            }
            PrintCounted(t.bPrint, "TVmpChnnlMember[%d]", dwLen / 3, pbyValue, dwLen);
            break;
        default:
            break;
    }
}

// Walks the block within its own length and within the dwAvail bytes the caller has;
// an element that would end beyond either ends the walk.
u16 ReadBlock(const TConfExTarget& t, const u8* pbyBlock, u32 dwAvail) {
    // Returns L + 2, the size the block claims, even when dwAvail was smaller or the walk stopped
    // early, so the caller can step past it. L of 0 or of at least 0x8000 applies nothing.
    // Example: 00 06 08 00 03 15 07 01 sets channel 21's terminal to 7 and its member type to 1,
    // and returns 8.
    if (pbyBlock == nullptr || dwAvail < 2) return 0;
    const u16 wLen = static_cast<u16>((pbyBlock[0] << 8) | pbyBlock[1]);
    const u16 wResult = static_cast<u16>(wLen + 2);
    if (wLen == 0 || wLen >= 0x8000) return wResult;
    // The walk ends at whichever comes first: the block's own end or the bytes the caller has.
    const u32 dwEnd = std::min<u32>(2u + wLen, dwAvail);
    u32 dwPos = 2;
    while (dwPos + 3 <= dwEnd) {
        const u8 byTag = pbyBlock[dwPos];
        const u32 dwValueLen = (u32{pbyBlock[dwPos + 1]} << 8) | pbyBlock[dwPos + 2];
        // Elements already applied stay applied when a later one overruns dwEnd.
        if (dwPos + 3 + dwValueLen > dwEnd) break;
        ApplyElement(t, byTag, pbyBlock + dwPos + 3, dwValueLen);
        dwPos += 3 + dwValueLen;
    }
    return wResult;
}

// Element writer over the output buffer.
struct TBlockWriter {
    u8* pbyOut;
    // Starts at 2, leaving room for the length that PackConfInfoEx writes last.
    u32 dwPos;

    // Writes the tag and a big-endian 16-bit length, then the value. A zero length writes the
    // 3-byte header alone.
    void Element(u8 byTag, const void* pvValue, u32 dwLen) {
        pbyOut[dwPos] = byTag;
        pbyOut[dwPos + 1] = static_cast<u8>(dwLen >> 8);
        pbyOut[dwPos + 2] = static_cast<u8>(dwLen);
        if (dwLen != 0) memcpy(pbyOut + dwPos + 3, pvValue, dwLen);
        dwPos += 3 + dwLen;
    }
};

template <typename T>
int LeadingWithMedia(const T* ptList, int nMax, u8 (*media)(const T&)) {
    // Counts entries up to the first one with kNoMedia, at most nMax. A list whose first slot is
    // empty therefore packs nothing.
    int n = 0;
    while (n < nMax && media(ptList[n]) != kNoMedia) ++n;
    return n;
}

}  // namespace

// Returns the bytes written (L + 2), or 0 for a null argument. With nothing set, the block is just
// 00 00 and the return value is 2; ReadBlock treats L = 0 as an empty block.
u32 CMcuSession::PackConfInfoEx(const unsigned char* pbyBuf, CTemSchConf* pcTmpl) {
    if (pbyBuf == nullptr || pcTmpl == nullptr) return 0;
    // Exported with a constant buffer; it is the caller's output all the same.
    TBlockWriter w{const_cast<u8*>(pbyBuf), 2};
    const TConfInfoEx& tEx = pcTmpl->m_tConfInfoEx;

    auto capMedia = [](const TVideoStreamCap& t) { return t.m_byMediaType; };
    if (int n = LeadingWithMedia<TVideoStreamCap>(tEx.m_atMainStreamCapEx, kCapNum, capMedia)) {
        w.Element(kTagMainCap, tEx.m_atMainStreamCapEx, n * sizeof(TVideoStreamCap));
    }
    if (int n = LeadingWithMedia<TVideoStreamCap>(tEx.m_atDoubleStreamCapEx, kCapNum, capMedia)) {
        w.Element(kTagDoubleCap, tEx.m_atDoubleStreamCapEx, n * sizeof(TVideoStreamCap));
    }
    auto audioMedia = [](const TAudioTypeDesc& t) { return t.m_byAudioMediaType; };
    if (int n = LeadingWithMedia<TAudioTypeDesc>(tEx.m_atAudioTypeDesc, kAudioNum, audioMedia)) {
        w.Element(kTagAudio, tEx.m_atAudioTypeDesc, n * sizeof(TAudioTypeDesc));
    }
    // The duration is copied out of the reserved bytes into a struct of its own. A start year of
    // zero means no duration is set, so no tag 4 is written.
    TDurationDate tDuration;
    memcpy(&tDuration, tEx.m_abyReserved + kDurationOff, sizeof tDuration);
    if (tDuration.m_tStart.m_wYear.Get() != 0) w.Element(kTagDuration, &tDuration, sizeof tDuration);

    // Only the channels beyond the 20-member parameters travel here.
    TVmpChnnlMember atMember[5];
    // Channels 20 to 24 give at most five members, which is the size of atMember. A terminal byte
    // of zero marks an unused channel.
    u32 dwMembers = 0;
    for (u8 byChn = 20; byChn < kVmpChnNum; ++byChn) {
        const u8 byMt = VmpTerminals(pcTmpl->m_tVmpModule)[byChn];
        if (byMt != 0) atMember[dwMembers++] = {byChn, byMt, VmpMemberTypes(pcTmpl->m_tVmpModule)[byChn]};
    }
    if (dwMembers != 0) w.Element(kTagVmpMembers, atMember, dwMembers * sizeof(TVmpChnnlMember));

    // nInUse counts the used channels anywhere in the table, but the loop below packs channels 0
    // to nInUse - 1, so the used channels are taken to be the first nInUse.
    int nInUse = 0;
    for (const THduVmpChnl& tChnl : pcTmpl->m_tHduVmpTotalEx.m_atChnl) {
        if (tChnl.m_wHead.m_abyByte[0] != 0) ++nInUse;
    }
    for (int i = 0; i < nInUse; ++i) {
        const THduVmpChnl& tChnl = pcTmpl->m_tHduVmpTotalEx.m_atChnl[i];
        // Each head is followed by its members element, even one of length 0, so the reader's tag
        // 7 always follows its own tag 6. Members whose m_byInUse is zero are left out.
        w.Element(kTagHduHead, &tChnl, 3);
        u8 abyMembers[12];
        u32 dwLen = 0;
        for (const auto& tMember : tChnl.m_atMember) {
            if (tMember.m_byInUse == 0) continue;
            memcpy(abyMembers + dwLen, &tMember, 3);
            dwLen += 3;
        }
        w.Element(kTagHduMembers, abyMembers, dwLen);
    }

    // The length excludes its own two bytes.
    const u32 dwBody = w.dwPos - 2;
    w.pbyOut[0] = static_cast<u8>(dwBody >> 8);
    w.pbyOut[1] = static_cast<u8>(dwBody);
    return w.dwPos;
}

// The template reader fills all three tables and never prints.
u16 CMcuSession::UnPackConfInfoEx(CTemSchConf* pcTmpl, const unsigned char* pbyBlock, u32 dwAvail) {
    if (pcTmpl == nullptr) return 0;
    return ReadBlock({&pcTmpl->m_tConfInfoEx, &pcTmpl->m_tVmpModule, &pcTmpl->m_tHduVmpTotalEx, false}, pbyBlock,
                     dwAvail);
}

u16 CMcuSession::UnPackConfInfoEx(CConf* pcConf, const unsigned char* pbyBlock, u32 dwAvail) {
    if (pcConf == nullptr) return 0;
    // A conference has no HDU composition table, so tags 6 and 7 are skipped. Printing follows
    // s_bPrtConfMsgBody at the time of the call.
    return ReadBlock({&pcConf->m_tConfInfoEx, &pcConf->m_tVmpModule, nullptr, s_bPrtConfMsgBody.load() != 0},
                     pbyBlock, dwAvail);
}

// The exported forms trust the caller for the block's own L + 2 bytes.
u16 CMcuSession::UnPackConfInfoEx(CTemSchConf* pcTmpl, const unsigned char* pbyBlock) {
    if (pbyBlock == nullptr) return 0;
    // The bound comes from the block's own length bytes: a block starting 00 10 lets the walk use
    // 18 bytes.
    return UnPackConfInfoEx(pcTmpl, pbyBlock, 2u + ((u32{pbyBlock[0]} << 8) | pbyBlock[1]));
}

u16 CMcuSession::UnPackConfInfoEx(CConf* pcConf, const unsigned char* pbyBlock) {
    if (pbyBlock == nullptr) return 0;
    return UnPackConfInfoEx(pcConf, pbyBlock, 2u + ((u32{pbyBlock[0]} << 8) | pbyBlock[1]));
}
