// Creating conferences: the application's DCTConfInfo becomes the protocol's conference
// record and terminal list (a running conference or a template), or a conference starts
// from a template the session holds.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "control/adapter/pelmodllapi.h"
#include "control/adapter/pelmodlladp.h"
#include "control/model/call_addr.h"
#include "control/session/mcu_session.h"

namespace {

// CreateConfReq accepts a total rate from 64 to 8128; the video rate is rounded up to a multiple
// of 64 (8128 is 127 × 64).
constexpr u16 kBitRateMin = 64;
constexpr u16 kBitRateMax = 8128;
constexpr u16 kBitRateStep = 64;
// Every media key placed in the record has exactly this length, padded with zeros.
constexpr size_t kKeySize = 16;
constexpr u8 kCallModeTimer = 2;  // the record's call mode and each terminal's

// The application's rate words arrive in network order; this turns them into host order for checks
// and arithmetic.
u16 Host16(u16 wNet) { return ntohs(wNet); }
// Adds 128 to the application's frame rate with u8 wrap-around, so 30 becomes 158.
u8 FrameRate(u8 by) { return static_cast<u8>(by + 128); }

// Prints the request as received; rates pass through Host16, and the three capability maxima also
// drop their top bit (0x7FFF).
void Dump(const DCTConfInfo& t, int nMtNum) {
    const DCTCapSupport& c = t.CapSupport;
    const DCTConfAttrb& a = t.ConfAttrb;
    const DCTConfAttrbEx& e = t.ConfAttrbEx;
    Sdk_Printf("struct: DCTConfInfo\n");
    Sdk_Printf("ConfName: %s\n", DcText(t.ConfName, sizeof t.ConfName).c_str());
    Sdk_Printf("ConfE164: %s\n", DcText(t.ConfE164, sizeof t.ConfE164).c_str());
    Sdk_Printf("BitRate: %u\n", Host16(t.BitRate));
    Sdk_Printf("SecBitRate: %u\n", Host16(t.SecBitRate));
    Sdk_Printf("Duration: %u\n", t.Duration);
    Sdk_Printf("DStreamScale: %u\n", t.DStreamScale);
    Sdk_Printf("CapSupport--- ");
    Sdk_Printf("struct: DCTCapSupport\n");
    Sdk_Printf("DStreamType: %u, DStreamCapMaxBitRate: %u, DStreamCapMediaType: %u\n", c.DStreamType,
               Host16(c.DStreamCapMaxBitRate) & 0x7FFF, c.DStreamCapMediaType);
    Sdk_Printf("DStreamResolution: %u, DStreamCapFrameRate: %u, DStreamIsH329Type: %u\n", c.DStreamResolution,
               c.DStreamCapFrameRate, c.DStreamIsH329Type);
    Sdk_Printf("MainVideoMaxBitRate: %u, MainVideoMediaType: %u, MainVideoResolution: %u\n",
               Host16(c.MainVideoMaxBitRate) & 0x7FFF, c.MainVideoMediaType, c.MainVideoResolution);
    Sdk_Printf("MainVideoFrameRate: %u, MainAudioMediaType: %u\n", c.MainVideoFrameRate, c.MainAudioMediaType);
    Sdk_Printf("SecondVideoMaxBitRate: %u, SecondVideoMediaType: %u, SecondVideoResolution: %u\n",
               Host16(c.SecondVideoMaxBitRate) & 0x7FFF, c.SecondVideoMediaType, c.SecondVideoResolution);
    Sdk_Printf("SecondVideoFrameRate; %u, SecondAudioMediaType: %u\n", c.SecondVideoFrameRate, c.SecondAudioMediaType);
    Sdk_Printf("ConfAttrb--- ");
    Sdk_Printf("struct: DCTConfAttrb\n");
    Sdk_Printf("EncryptMode: %u, OpenMode: %u, PrsMode: %u, DiscussConf: %u\n", a.EncryptMode, a.OpenMode, a.PrsMode,
               a.DiscussConf);
    Sdk_Printf("AllInitDumb: %u, DualMode: %u, VideoMode: %u\n", a.AllInitDumb, a.DualMode, a.VideoMode);
    Sdk_Printf("bCascadeMode: %d\n", a.bCascadeMode);
    Sdk_Printf("m_bySpeakerSrc: %d\n", a.m_bySpeakerSrc);
    Sdk_Printf("ConfAttrbEx--- ");
    Sdk_Printf("struct: DCTConfAttrbEx:\n");
    Sdk_Printf("AutoRec: %u, PublishMode: %u, IsRecDStream: %u, IsAutoVac: %u\n", e.AutoRec, e.PublishMode,
               e.IsRecDStream, e.IsAutoVac);
    Sdk_Printf("dwSndSpyBandWidth: %u, IsSupportMultiSpy: %d, IsSupportUploadSrc: %d\n", e.dwSndSpyBandWidth,
               e.IsSupportMultiSpy, e.IsSupportUploadSrc);
    Sdk_Printf("TalkHoldTime: %u\n", t.TalkHoldTime);
    Sdk_Printf("MtInfo---\n");
    // Prints only the first nMtNum terminals, the count CreateConfReq has already checked against
    // the array.
    for (int i = 0; i < nMtNum; ++i) {
        Sdk_Printf("struct: DCTCallMtInfo\n");
        Sdk_Printf("MtInfo: %s, CallBitrate: %u\n", DcText(t.MtInfo[i].MtInfo, sizeof t.MtInfo[i].MtInfo).c_str(),
                   t.MtInfo[i].CallBitrate);
    }
    Sdk_Printf("MtNum: %u\n", t.MtNum);
    Sdk_Printf("Force: %u\n", t.Force);
}

// Chairman or speaker from an address text: E164 or IPv4; anything else stays empty.
void SetRoleAlias(TMtAlias& tAlias, const char* pchText, size_t nWidth) {
    // The alias is zeroed first, so an unrecognised text leaves an empty alias and an E164 text
    // keeps a terminator in the field's last byte.
    ZeroRecord(tAlias);
    const std::string str = DcText(pchText, nWidth);
    switch (CCallAddr::GetCallStrType(str.c_str())) {
        case 2:
            tAlias.m_AliasType = mtAliasTypeE164;
            // The E164 text is cut to one byte less than the field.
            memcpy(tAlias.m_achAlias, str.data(), std::min(str.size(), sizeof tAlias.m_achAlias - 1));
            break;
        case 1: {
            tAlias.m_AliasType = mtAliasTypeTransportAddress;
            // inet_addr gives the address in network order; its four bytes are copied as they are
            // into the alias.
            const in_addr_t dwAddr = inet_addr(str.c_str());
            memcpy(tAlias.m_dwIpAddr.m_abyByte, &dwAddr, sizeof dwAddr);
            break;
        }
        default: break;
    }
}

// Sets the record's double-stream media type, H239 flag, resolution and frame rate from the
// application's stream kind.
void SetDoubleStream(TCapSupport& t, const DCTCapSupport& c) {
    t.m_byDStreamType = c.DStreamType;
    u8 byMedia = 255, byH329 = 0;
    // Kinds 1 and 8 take resolution 3 and frame rate 0; every other kind keeps the caller's
    // resolution and a frame rate shifted by FrameRate.
    bool bFixed = false;  // kinds whose resolution and rate the kind itself gives
    switch (c.DStreamType) {
        case 0: byMedia = 101; byH329 = 0; break;
        case 1: byMedia = 255; byH329 = 1; bFixed = true; break;
        case 2: byMedia = 101; byH329 = 1; break;
        case 3: byMedia = 34; byH329 = 1; break;
        case 4:
        case 6: byMedia = 106; byH329 = 1; break;
        case 5:
        case 7: byMedia = 106; byH329 = 0; break;
        case 8: byMedia = 255; byH329 = 0; bFixed = true; break;
        // An unlisted kind has media type 255 and takes its H239 flag from the caller's field.
        default: byMedia = 255; byH329 = c.DStreamIsH329Type != 0 ? 1 : 0; break;
    }
    t.m_byDStreamMediaType = byMedia;
    t.m_byIsH239 = byH329;
    t.m_byDStreamResolution = bFixed ? 3 : c.DStreamResolution;
    t.m_byDStreamFrameRate = bFixed ? 0 : FrameRate(c.DStreamCapFrameRate);
}

}  // namespace

// Builds a conference record and terminal list from the application's description, packs them and
// sends one create request on the chosen session; a nonzero result is an error code.
u32 CMcsAdp::CreateConfReq(const DCTConfInfo& tConfInfo, u8 byTakeMode, int nIndex) {
    CAdpCheck c("CMcsAdp::CreateConfReq");
    if (u16 w = c.Session(nIndex)) return w;
    // Only take modes 1 and 2 are accepted; anything else is refused before any field is read.
    if (byTakeMode != 1 && byTakeMode != 2) {
        c.Log("[%s] Invalid ConfTakeMode:%d, error!", byTakeMode);
        return DC_ERR_TAKE_MODE;
    }
    // More terminals than the record holds would be read past its end.
    if (tConfInfo.MtNum > DC_MAX_CONF_MT) {
        c.Log("[%s] Mt number is not appropriate");
        return DC_ERR_MT_NUM;
    }
    // After the check above this count lies between 0 and DC_MAX_CONF_MT, so every MtInfo index
    // used below is inside the array.
    const int nMtNum = tConfInfo.MtNum;
    Dump(tConfInfo, nMtNum);

    // One byte less than the field is read, so an unterminated number still fits the record's E164
    // field.
    std::string strE164 = DcText(tConfInfo.ConfE164, sizeof tConfInfo.ConfE164 - 1);
    if (!strE164.empty()) {
        c.Log("[%s] user input confE164Num:%s", strE164.c_str());
    } else {
        // With no number given, the session supplies the next free serial; a negative serial means
        // none was found.
        const s16 nSerial = static_cast<s16>(CMcsConfHandle::GetAvaliableE164(nIndex));
        c.Log("[%s]nE164SerialNo: %u, byTakeMode:%d", static_cast<u32>(static_cast<u16>(nSerial)), byTakeMode);
        // The number becomes the session's prefix, a star and the serial, e.g. prefix "0512" and
        // serial 7 give "0512*7"; with a negative serial only the prefix and the star remain.
        strE164 = std::string(CMcsConfHandle::GetCurrentUsrE164Prex(nIndex)) + "*" +
                  (nSerial >= 0 ? std::to_string(nSerial) : std::string());
        c.Log("[%s]strE164: %s", strE164.c_str());
    }

    CTemSchConf cWork;
    // The VMP module is zeroed because PackageMtList packs it with the record though this request
    // sets none of it.
    ZeroRecord(cWork.m_tVmpModule);
    TConfInfo& t = cWork.m_tConfInfo;
    const DCTCapSupport& cap = tConfInfo.CapSupport;
    const DCTConfAttrb& attr = tConfInfo.ConfAttrb;
    const DCTConfAttrbEx& ex = tConfInfo.ConfAttrbEx;

    // The duration's two bytes are copied as they are, so its byte order passes through unchanged.
    memcpy(t.m_wDuration.m_abyByte, &tConfInfo.Duration, 2);
    t.m_wDcsBitRate.Set(0);
    t.m_byTalkHoldTime = tConfInfo.TalkHoldTime;
    TCapSupport& ts = t.m_tCapSupport;
    ts.m_byMMcu = 1;
    ts.m_byH224 = 1;
    ts.m_byT120 = 1;
    ts.m_byEncrypt = 0;
    // Fills the four double-stream fields; the rate fields around it are zeroed because the
    // conference rate below carries the rate.
    SetDoubleStream(ts, cap);
    ts.m_wDStreamBitRate.Set(0);
    ts.m_wMainBitRate.Set(0);
    ts.m_byMainMediaType = cap.MainVideoMediaType;
    ts.m_byMainResolution = cap.MainVideoResolution;
    ts.m_byMainFrameRate = FrameRate(cap.MainVideoFrameRate);
    ts.m_byMainAudioType = cap.MainAudioMediaType;
    ts.m_wSecBitRate.Set(0);
    // The second video stream is declared empty: media 255, resolution 3, and only its frame rate
    // taken from the caller, without the 128 shift the main rate gets.
    ts.m_bySecMediaType = 255;
    ts.m_bySecResolution = 3;
    ts.m_bySecFrameRate = cap.SecondVideoFrameRate;
    ts.m_bySecAudioType = 255;
    memset(t.m_achConfPwd, 0, sizeof t.m_achConfPwd);
    // The name is read one byte short of its field so that SetFixedText always finds its end
    // inside the source.
    SetFixedText(t.m_achConfName, DcText(tConfInfo.ConfName, sizeof tConfInfo.ConfName - 1).c_str());
    SetFixedText(t.m_achConfE164, strE164.c_str());
    SetRoleAlias(t.m_tChairAlias, tConfInfo.ChairAlias, sizeof tConfInfo.ChairAlias);
    SetRoleAlias(t.m_tSpeakerAlias, tConfInfo.SpeakerAlias, sizeof tConfInfo.SpeakerAlias);

    TConfAttrb& ta = t.m_tConfAttrb;
    ta.m_byOpenMode = attr.OpenMode;
    // Encryption follows the media key's mode, not the attribute record's EncryptMode, which only
    // Dump prints.
    ta.m_byEncryptMode = tConfInfo.MediaKey.EncryptMode;
    ta.m_byMulticastMode = 0;
    ta.m_byDataMode = 0;
    ta.m_byReleaseMode = 0;
    ta.m_byVideoMode = attr.VideoMode;
    ta.m_byCascadeMode = attr.bCascadeMode != 0 ? 1 : 0;
    ta.m_byPrsMode = attr.PrsMode;
    ta.m_byHasTvWallModule = 0;
    ta.m_byHasVmpModule = 0;
    ta.m_byDiscussConf = attr.DiscussConf;
    ta.m_byUseAdapter = 0;
    ta.m_bySpeakerSrc = attr.m_bySpeakerSrc;
    // The speaker source mode is always 3, whatever the caller sent.
    ta.m_bySpeakerSrcMode = 3;
    ta.m_byMulcastLowStream = 0;
    ta.m_byAllInitDumb = attr.AllInitDumb;
    ta.m_byDualMode = attr.DualMode;
    ta.m_byUniformMode = 0;
    ta.m_wMulticastPort.Set(0);
    ta.m_dwMulticastIp.Set(0);
    ta.m_dwSatDCastIp.Set(0);
    ta.m_wSatDCastPort.Set(0);
    ta.m_bySatDCastMode = 0;

    // Media key: a key longer than its field is cut to the field.
    ZeroRecord(t.m_tMediaKey);
    // Stays 0 when encryption is off or the key's first byte is zero; in both cases the zeroed key
    // record is sent.
    ta.m_byHasMediaKey = 0;
    if (tConfInfo.MediaKey.EncryptMode != 0) {
        u8 abyKey[kKeySize] = {};
        // KeyLen arrives in network order and is capped at 16: a length of 20 copies 16 bytes, a
        // length of 5 copies 5 and leaves 11 zeros.
        const u32 dwLen = std::min<u32>(ntohl(tConfInfo.MediaKey.KeyLen), kKeySize);
        memcpy(abyKey, tConfInfo.MediaKey.EncKey, dwLen);
        if (abyKey[0] != 0) {
            t.m_tMediaKey.m_dwKeyLen.Set(kKeySize);
            memcpy(t.m_tMediaKey.m_abyEncKey, abyKey, kKeySize);
            ta.m_byHasMediaKey = 1;
        }
    }

    // The audio rate of the main audio type is what gets subtracted from the conference rates to
    // give video rates.
    const u16 wAudio = CMcsConfHandle::GetAudioBitrate(cap.MainAudioMediaType, 0);
    const u16 wRate = Host16(tConfInfo.BitRate);
    const u16 wSecRate = Host16(tConfInfo.SecBitRate);
    // A second rate below the audio rate would wrap to a huge video rate.
    if (wRate < kBitRateMin || wRate > kBitRateMax || wAudio > wRate || (wSecRate != 0 && wSecRate < wAudio)) {
        c.Log("[%s]Conference bitrate is not in reasonable scope!");
        return DC_ERR_BITRATE;
    }
    // The total is rounded up to a multiple of 64 and the audio rate removed: 1000 with audio 64
    // gives 1024 − 64 = 960.
    const u16 wVideo = static_cast<u16>((wRate + kBitRateStep - 1) / kBitRateStep * kBitRateStep - wAudio);
    t.m_wBitRate.Set(wVideo);
    // A second rate of 0 means none; otherwise its video part is the rate minus audio, which the
    // check above keeps from going negative.
    t.m_wSecBitRate.Set(wSecRate != 0 ? static_cast<u16>(wSecRate - wAudio) : 0);

    u8* m = t.m_tStatus.m_abyConfMode;
    // Bit 7 of byte 0 keeps the value it had; the low seven bits take the take mode, 1 or 2.
    m[0] = static_cast<u8>((m[0] & 0x80) | (byTakeMode & 0x7F));
    m[1] = 0;
    m[2] = kCallModeTimer;
    // Byte 5 keeps only its top bit, and the other listed bytes are cleared.
    m[5] = static_cast<u8>(m[5] & 0x80);
    m[6] = m[8] = m[10] = m[11] = 0;
    const u8 abyTen[4] = {0, 0, 0, 10};
    memcpy(m + 16, abyTen, 4);
    memset(m + 20, 0, 4);

    TConfAttrbEx& tx = t.m_tConfAttrbEx;
    TConfAutoRecAttrb& tr = tx.m_tAutoRecAttrb;
    tx.m_bySatDCastChnl = 0;
    // Only the value 1 turns on automatic recording; any other value leaves it off.
    tr.m_byAutoRec = ex.AutoRec == 1 ? 1 : 0;
    tr.m_byRecEqpId = 0;
    ZeroRecord(tr.m_tTimeStart);
    ZeroRecord(tr.m_tTimeEnd);
    ZeroRecord(tr.m_tRecParam);
    tr.m_tRecParam.m_byPublishMode = ex.PublishMode;
    tr.m_tRecParam.m_byIsRecDStream = ex.IsRecDStream != 0 ? 1 : 0;
    // All seven low bits are set, one per weekday, so no day is excluded.
    tr.m_byWeekdays = 0x7F;
    tx.m_byVmpAutoAdapte = 0;
    memset(tx.m_achGKUsrName, 0, sizeof tx.m_achGKUsrName);
    memset(tx.m_achGKPwd, 0, sizeof tx.m_achGKPwd);
    tx.m_byOverrunPolicy = 0;
    tx.m_byConfLevel = 255;
    tx.m_byRealSatConf = 0;
    // The bandwidth's four bytes are copied as they are, so its byte order passes through
    // unchanged.
    memcpy(tx.m_dwSndSpyBandWidth.m_abyByte, &ex.dwSndSpyBandWidth, 4);
    tx.m_byIsSupportMultiSpy = ex.IsSupportMultiSpy == 1 ? 1 : 0;
    // Bit 4 is always set, 0x10 is added for automatic voice activation and 2 when
    // IsSupportUploadSrc is exactly 1: both on gives 0x16.
    tx.m_byFlags = static_cast<u8>(4 | (ex.IsAutoVac != 0 ? 0x10 : 0) | (ex.IsSupportUploadSrc == 1 ? 2 : 0));
    TCapSupportEx& te = t.m_tCapSupportEx;
    te.m_byVideoFECType = te.m_byAudioFECType = te.m_byDVideoFECType = 0;
    te.m_wSecDSBitRate.Set(0);
    te.m_bySecDSMediaType = 255;
    te.m_bySecDSResolution = 3;
    te.m_bySecDSFrameRate = 0;

    // The list is emptied before filling, so it holds exactly nMtNum entries, each a timer-mode
    // call.
    cWork.m_cMtList.RemoveAll();
    for (int i = 0; i < nMtNum; ++i) {
        const DCTCallMtInfo& tCall = tConfInfo.MtInfo[i];
        const std::string strText = DcText(tCall.MtInfo, sizeof tCall.MtInfo - 1);
        TAddMtInfo tAdd;
        tAdd.m_tAlias = CMcsMtHandle::SetMtInfo(strText.c_str(), CCallAddr::GetCallStrType(strText.c_str()));
        tAdd.m_byCallMode = kCallModeTimer;
        // A terminal with rate 0 is dialled at the conference's video rate, e.g. 960 from the
        // example above.
        tAdd.m_wDialBitRate.Set(tCall.CallBitrate != 0 ? tCall.CallBitrate : wVideo);
        cWork.m_cMtList.Add(&tAdd, 1);
    }

    u8* pbyBody = nullptr;
    int nLen = 0;
    // PackageMtList writes a new[] buffer into pbyBody and its length into nLen; a nonzero result
    // is returned as the error.
    if (u16 w = CMcsConfHandle::PackageMtList(t, cWork.m_cMtList, cWork.m_tMultiTvWallModule, cWork.m_tVmpModule,
                                              pbyBody, nLen)) {
        return w;
    }
    const u16 w = c.GetSession().CreateConfReq(t, pbyBody, nLen);
    // The body is freed right after the session call, whether that call succeeded or failed.
    delete[] pbyBody;
    if (w != 0) {
        c.Log("[%s] CreateConfReq Call failed");
        return w;
    }
    return c.Over();
}

// Starts a conference from a template the session holds: the template is found by E164 number and
// its conference id is sent in a hold request.
u32 CMcsAdp::CreateConfByTem(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::CreateConfByTem");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s", DcText(pchConfE164ID, 17).c_str());
    if (u16 w = c.Session(nIndex)) return w;
    auto pcTem = std::make_unique<CTemSchConf>();
    // The lookup result goes through c.LookUp, which maps a failed search to the error returned
    // here.
    if (u16 w = c.LookUp(CMcsConfHandle::GetConfTem(pchConfE164ID, *pcTem, nIndex, c.Func()), "[%s] wRet: %d")) {
        return w;
    }
    CConfId cId = pcTem->m_tConfInfo.m_cConfId;
    // No extra parameters go with the request, so the template runs as stored.
    if (u16 w = c.GetSession().HoldConfByTemplateReq(cId, nullptr, nullptr)) {
        c.Log("[%s] wRet: %d", w);
        return w;
    }
    // Success returns 0 directly rather than through c.Over.
    return 0;
}
