// MCU configuration: assignments, list setters, board status and the dump.  The general
// configuration's password is never unscrambled or printed.
#include "control/model/mcu_cfg.h"

#include <stdio.h>

#include <algorithm>
#include <string>

#include "control/model/model_print.h"

namespace {

// CMcuCfg MCU 配置信息打印\nIsInited: %s\n
constexpr const char kGbkCfgTitle[] = "CMcuCfg MCU \305\344\326\303\320\305\317\242\264\362\323\241\nIsInited: %s\n";
// 单板(不含录像机)数量: %d\n
constexpr const char kGbkBoardCount[] = "\265\245\260\345(\262\273\272\254\302\274\317\361\273\372)\312\375\301\277: %d\n";
// 录像机数量: %d\n
constexpr const char kGbkRecCount[] = "\302\274\317\361\273\372\312\375\301\277: %d\n";
// 高清BAS数量: %d\n
constexpr const char kGbkHdBasCount[] = "\270\337\307\345BAS\312\375\301\277: %d\n";

// Fields of the general configuration read at their offsets, within the record.
class CGeneralCfgReader {
public:
    // Keeps only a pointer to the record, so a reader must not outlive the configuration it wraps;
    // PrintGeneralCfg builds one on the stack for a single dump. Every offset passed to the
    // readers is a byte offset from the start of TMcuGeneralCfg.
    explicit CGeneralCfgReader(const TMcuGeneralCfg& tCfg) : m_pbyCfg(reinterpret_cast<const u8*>(&tCfg)) {}
    u8 Byte(size_t n) const { return m_pbyCfg[n]; }
    // Most fields are stored high byte first: bytes 0x12 0x34 read as 0x1234 on any host.
    u16 Be16(size_t n) const { return static_cast<u16>((m_pbyCfg[n] << 8) | m_pbyCfg[n + 1]); }
    u32 Be32(size_t n) const {
        return (u32{m_pbyCfg[n]} << 24) | (u32{m_pbyCfg[n + 1]} << 16) | (u32{m_pbyCfg[n + 2]} << 8) | m_pbyCfg[n + 3];
    }
    // As it lies in memory.
    u32 Raw32(size_t n) const {
        // memcpy avoids an unaligned load and keeps host byte order, so on a little-endian host
        // the same four bytes give a different value than Be32.
        u32 dw;
        memcpy(&dw, m_pbyCfg + n, sizeof dw);
        return dw;
    }
    u16 Raw16(size_t n) const {
        u16 w;
        memcpy(&w, m_pbyCfg + n, sizeof w);
        return w;
    }
    std::string Text(size_t n, size_t nWidth) const {
        // Stops at the first NUL or at nWidth bytes, whichever comes first, so a field that fills
        // its width without a terminator still yields a bounded string.
        const char* pch = reinterpret_cast<const char*>(m_pbyCfg + n);
        return std::string(pch, strnlen(pch, nWidth));
    }

private:
    const u8* m_pbyCfg;
};

// Only exactly 1 counts as set; a stored 2 prints as 0.
int Flag(u8 by) { return by == 1 ? 1 : 0; }

// The Max values cap count bytes read from the record, so a large count cannot walk the loops past
// their tables. The layout chains: 5 styles of 67 bytes from offset 1 end at 336, where the local
// names start; 16 traps of 74 bytes from 796 end at 1980, just before the QoS bytes at 1981; the
// username at 3457 equals kDsc plus the 1463 bytes of TVelkBDscMod.
constexpr size_t kVmpStyles = 1, kVmpStyleSize = 67, kMaxVmpStyles = 5;
constexpr size_t kTrapCount = 795, kTraps = 796, kTrapSize = 74, kMaxTraps = 16;
constexpr size_t kDsc = 1994, kNetParamSize = 45, kMaxNetParams = 16;
constexpr size_t kUsername = 3457;
constexpr size_t kEth = 3531, kEthSize = 200;

// Each 45-byte entry holds the address at 0, mask at 4, gateway at 8, a 32-byte alias at 12 and
// the type at 44. Entries with a zero address or type 0 are skipped; type 2 prints LAN and any
// other nonzero type WAN.
void LogNetParams(const CGeneralCfgReader& r, size_t nCountAt, size_t nFirstAt) {
    const size_t nNum = std::min<size_t>(r.Byte(nCountAt), kMaxNetParams);
    for (size_t i = 0; i < nNum; ++i) {
        const size_t n = nFirstAt + i * kNetParamSize;
        const u8 byNetType = r.Byte(n + 44);
        if (r.Be32(n) == 0 || byNetType == 0) continue;
        StaticLog("NetType:%s, Ip: 0x%x\tIpMask: 0x%x\tGateway: 0x%x\tServerAlias: %s\n", byNetType == 2 ? "LAN" : "WAN",
                  r.Be32(n), r.Be32(n + 4), r.Be32(n + 8), r.Text(n + 12, 32).c_str());
    }
}

}  // namespace

// The order matters: the extended record is zeroed first, and only then is its TMt set to the null
// form, which zeroing alone would not produce.
CMcuCfg::CMcuCfg() : m_bGetCfgAck(0) {
    ZeroRecord(*static_cast<tagMcuExt*>(this));
    m_tMcu.SetNullAll();
    ZeroRecord(m_tCfg);
}

// m_tMcu and the reserved bytes are left as they are.
CMcuCfg& CMcuCfg::operator=(const tagMcuExt& tExt) {
    m_tAlias = tExt.m_tAlias;
    m_tStatus = tExt.m_tStatus;
    m_byCpuPercentage = tExt.m_byCpuPercentage;
    return *this;
}

CMcuCfg& CMcuCfg::operator=(const CMcuCfg& cOther) {
    // The self-assignment check returns early; the copy constructor relies on this operator after
    // the default constructor has run.
    if (this == &cOther) return *this;
    m_bGetCfgAck = cOther.m_bGetCfgAck;
    m_tCfg = cOther.m_tCfg;
    m_cHduStyleCfg = cOther.m_cHduStyleCfg;
    m_cBrdCfg = cOther.m_cBrdCfg;
    m_cRecCfg = cOther.m_cRecCfg;
    m_cHDBasCfg = cOther.m_cHDBasCfg;
    m_cCriBrdExInfo = cOther.m_cCriBrdExInfo;
    return *this;
}

BOOL32 CMcuCfg::UpdateBrdStatus(const TBoardStatusNotify* ptNotify) {
    if (ptNotify == nullptr) return 0;
    // Linear search; only the first board matching layer, slot and type is updated. Returns 0 for
    // a null notice or when no board matches.
    for (int i = 0; i < m_cBrdCfg.GetCount(); ++i) {
        TBrdCfgInfo& b = m_cBrdCfg[i].m_tBrdInfo;
        if (b.m_byLayer == ptNotify->m_byLayer && b.m_bySlotId == ptNotify->m_bySlot && b.m_byBrdType == ptNotify->m_byBrdType) {
            b.m_byBrdState = ptNotify->m_byState;
            b.m_byOsType = ptNotify->m_byOsType;
            return 1;
        }
    }
    return 0;
}

void CMcuCfg::PrintGeneralCfg() const {
    const CGeneralCfgReader r(m_tCfg.m_tGeneralCfg);
    StaticLog("mcu generalcfg info:\n");
    // The style count is byte 0, capped at 5.
    const size_t nStyles = std::min<size_t>(r.Byte(0), kMaxVmpStyles);
    for (size_t i = 0; i < nStyles; ++i) {
        // Style i starts at 1 + 67 * i, so style 2 starts at byte 135.
        const size_t n = kVmpStyles + i * kVmpStyleSize;
        StaticLog("VmpStyleInfo(SchemeId:%d)\n BackColor:0x%x, AudienceColor:0x%x, SpeakerColor:0x%x, ChairColor:0x%x, "
                  "IsRimEnabled:%d\n",
                  r.Byte(n), r.Be32(n + 4), r.Be32(n + 8), r.Be32(n + 12), r.Be32(n + 16), Flag(r.Byte(n + 1)));
        StaticLog("VmpStyleInfo: \n FontType:%d, FontSize:%d, TextColor:0x%x, BkColor:0x%x, Diaphaneity:0x%x\n",
                  r.Byte(n + 20), r.Byte(n + 21), r.Be32(n + 23), r.Be32(n + 27), r.Be32(n + 31));
    }

    StaticLog("\nLocalInfo:\nMcuAlias:%s, E164:%s \nHardVer:%s \nSoftVer:%s", r.Text(336, 128).c_str(),
              r.Text(464, 16).c_str(), r.Text(480, 128).c_str(), r.Text(608, 128).c_str());
    StaticLog("\nIsSaveBW:%d DiscTime:%d, PartList:%d, Aud:%d, Vid:%d", r.Byte(746), r.Be16(736), r.Be16(740),
              r.Be16(742), r.Be16(744));
    StaticLog("\nNPlusMode:%d, backupMode:%d, mcuIp:0x%x, rtd:%d, Num:%d", Flag(r.Byte(757)), Flag(r.Byte(758)),
              r.Be32(748), r.Be16(752), r.Be16(754));
    StaticLog("\nIsHoldDefaultConf:%d IsShowMMcuMtList:%d MaxMcsOnGoingConfNum:%d AdminLevel:%d LocalConfNameShowType:%d "
              "m_byIsMMcuSpeaker:%d\n",
              r.Byte(760), r.Byte(761), r.Byte(762), r.Byte(763), static_cast<s8>(r.Byte(764)), r.Byte(765));
    StaticLog("\nNetCfg:\nGKIp:0x%x, RRQMtadpIp:0x%x, MultiIp:0x%x, MultiPort:%d\nRcvPort:%d, 225Port:%d, MaxMtNum:%d, "
              "IsMpcTrans:%d, IsMpcStack:%d, MTU size:%d, MTU mode:%d \n",
              r.Be32(770), r.Be32(774), r.Be32(778), r.Be16(782), r.Be16(784), r.Be16(786), r.Be16(788), r.Byte(793),
              r.Byte(794), r.Be16(790), r.Byte(792));

    // The raw count is logged, but at most 16 entries are listed: a stored 20 prints "20" and then
    // entries 0 to 15.
    StaticLog("traplist count: %d\n", r.Byte(kTrapCount));
    const size_t nTraps = std::min<size_t>(r.Byte(kTrapCount), kMaxTraps);
    for (size_t i = 0; i < nTraps; ++i) {
        const size_t n = kTraps + i * kTrapSize;
        StaticLog("%d. IpAddr:0x%x, ReadCom:%s, WriteCom:%s, RWPort:%u, SendPort:%u\n", static_cast<int>(i), r.Be32(n),
                  r.Text(n + 8, 33).c_str(), r.Text(n + 41, 33).c_str(), r.Be16(n + 4), r.Be16(n + 6));
    }

    StaticLog("QosCfg:  QosType:%d, Aud:%d, Vid:%d, Data:%d, Signal:%d, IpServciType:%d\n", r.Byte(1981), r.Byte(1982),
              r.Byte(1983), r.Byte(1984), r.Byte(1985), r.Byte(1986));
    StaticLog("\nNetSynCfg:\nSynMode:%d, SynDTSlot:%d, SynE1Index:%d\n", r.Byte(1987), r.Byte(1988), r.Byte(1989));
    StaticLog("\nDcsEqpIp:0x%x\n", r.Be32(1990));
    // These fields are read in memory order (Raw32/Raw16), unlike the big-endian reads used
    // elsewhere in this dump.
    StaticLog("TVelkBDscMod: DscInnerIp: 0x%x, McuInnerIp: 0x%x:%d, InnerMask: 0x%x. Module: Mp.%d, MtAdp.%d, GK.%d, "
              "Proxy.%d, Dcs.%d\n",
              r.Raw32(kDsc + 4), r.Raw32(kDsc), r.Raw16(kDsc + 12), r.Raw32(kDsc + 8), r.Byte(kDsc + 1458),
              r.Byte(kDsc + 1459), r.Byte(kDsc + 1460), r.Byte(kDsc + 1461), r.Byte(kDsc + 1462));
    StaticLog("Net Type: ");
    // Values above 4 add no text and no line end after "Net Type: ".
    switch (r.Byte(kDsc + 14)) {
        case 0: StaticLog("INVALID\n"); break;
        case 1: StaticLog("LAN\n"); break;
        case 2: StaticLog("WAN\n"); break;
        case 3: fputs("MIXING_ALLPROXY\n", stdout); break;
        case 4: fputs("MIXING_NOTALLPROXY\n", stdout); break;
        default: break;
    }
    StaticLog("LanMtProxyIpPos: %d\n", r.Byte(kDsc + 15));
    StaticLog("TVelkBDscMod: DSC NetParam--\n");
    // The DSC list's count sits at kDsc + 16; the MCU list's count at kDsc + 737 is 16 + 1 + 16 *
    // 45, directly after the first table, and the second table ends at kDsc + 1458, where the
    // module bytes start.
    LogNetParams(r, kDsc + 16, kDsc + 17);
    StaticLog("TVelkBDscMod: MCU NetParam--\n");
    LogNetParams(r, kDsc + 737, kDsc + 738);

    StaticLog("Username = %s\n", r.Text(kUsername, 33).c_str());
    // The password stays scrambled in the record and is never shown.
    StaticLog("Password = ******\n");

    // Each of the 3 records is 200 bytes: 16 addresses at 0, masks at 64, gateways at 128. Slots
    // with a zero address are skipped; record 1, slot 2 reads its address at 3531 + 200 + 8 =
    // 3739.
    for (u32 e = 0; e < 3; ++e) {
        const size_t n = kEth + e * kEthSize;
        StaticLog("Eth.%u:\n---------\n", e);
        for (u32 i = 0; i < 16; ++i) {
            if (r.Be32(n + 4 * i) == 0) continue;
            StaticLog("[IP%u]-IpAddr:0x%x, SubnetMask:0x%x, GWIpAddr:0x%x\n", i, r.Be32(n + 4 * i), r.Be32(n + 64 + 4 * i),
                      r.Be32(n + 128 + 4 * i));
        }
    }
    // 4131 is kEth + 3 * 200, the first byte after the three Ethernet records.
    StaticLog("GkIpAddr:0x%x, ProxyIpAddr:0x%x, Proxy Port:%d, GkUsed:%d, ProxyUsed: %d\n", r.Be32(4131), r.Be32(4135),
              r.Be16(4139), Flag(r.Byte(4141)), Flag(r.Byte(4142)));
    const TMcuEqpCfg& q = m_tCfg.m_tEqpCfg;
    // The equipment configuration is a typed record, so its fields are converted to host order
    // through Get.
    StaticLog("McuIpAddr:0x%x, McuSubnetMask:0x%x, GWIpAddr:0x%x, Layer:%d, SlotId:%d, Interface: %d\n",
              q.m_dwMcuIpAddr.Get(), q.m_dwMcuSubnetMask.Get(), q.m_dwGWIpAddr.Get(), q.m_byLayer, q.m_bySlotId,
              q.m_byInterface);
}

void CMcuCfg::PrintInfo() const {
    // Dump order: title with the inited flag, the extended record, the general configuration, then
    // boards, recorders and HD adapters. The recording-server, HDU-scheme and CRI lists are not
    // printed.
    ModelConsolePrintf(kGbkCfgTitle, m_bGetCfgAck != 0 ? "TRUE" : "FALSE");
    tagMcuExt::Print();
    PrintGeneralCfg();
    ModelConsolePrintf(kGbkBoardCount, m_cBrdCfg.GetCount());
    for (int i = 0; i < m_cBrdCfg.GetCount(); ++i) m_cBrdCfg[i].Print();
    ModelConsolePrintf(kGbkRecCount, m_cRecCfg.GetCount());
    for (int i = 0; i < m_cRecCfg.GetCount(); ++i) {
        const TEqpRecCfgInfo& c = m_cRecCfg[i];
        // The alias goes through FixedText into a std::string so a full-width alias still prints
        // as a terminated string.
        StaticLog("\nRec:%s\nEqpId:%d, SwitchBrd:%d, McuPort:%d, RecPort:%d, RecIp:0x%x\n",
                  std::string(FixedText(c.m_achAlias)).c_str(), c.m_byEqpId, c.m_bySwitchBrd, c.m_wMcuPort.Get(),
                  c.m_wRecPort.Get(), c.m_dwIpAddr.Get());
    }
    ModelConsolePrintf(kGbkHdBasCount, m_cHDBasCfg.GetCount());
    for (int i = 0; i < m_cHDBasCfg.GetCount(); ++i) {
        const TEqpBasHDCfgInfo& c = m_cHDBasCfg[i];
        // HD adapters share the recorder's layout and its "Rec:" label, with the type byte added.
        StaticLog("\nRec:%s\nEqpId:%d, SwitchBrd:%d, McuPort:%d, RecPort:%d, RecIp:0x%x, Type.%d\n",
                  std::string(FixedText(c.m_achAlias)).c_str(), c.m_byEqpId, c.m_bySwitchBrd, c.m_wMcuPort.Get(),
                  c.m_wRecPort.Get(), c.m_dwIpAddr.Get(), c.m_byType);
    }
}
