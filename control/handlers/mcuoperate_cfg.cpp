// MCU configuration handlers: equipment and general configuration, the get-configuration
// chain and the change replies, and the login family's two configuration twins.
//
// Every record is read only within the received body: a form shorter than its record, a
// port index that names no port, or a general configuration shorter than its fixed part
// is refused with 1490 and changes nothing.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "control/diagnostics/event_names.h"
#include "control/handlers/connectmcumsg.h"
#include "control/handlers/handler_frame.h"
#include "control/handlers/mcuoperate.h"
#include "control/model/model_print.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

using namespace handler_frame;

namespace {

// Class name shown in every trace and refusal print of this file's configuration handlers.
constexpr const char* kClass = "CMcuOperateMsgDeal";
// Shared family descriptor that AckShape and NotifShape take for every reply row below; its print
// switch is the MCU message switch.
const TFamily kFamily{kClass, CMcuSession::s_bPrtMcuMsg, kNoPoint};

constexpr u16 MCS_MCU_GETHDUSCHEMEINFO_REQ = 22720;
constexpr u16 MCS_MCU_GETMCUGENERALCFG_REQ = 22750;
// Equipment form: one TMcuEqpCfg record, used when ApplyEqpCfg picks neither the type 7 form nor
// the network form.
constexpr int kEqpCfgLen = sizeof(TMcuEqpCfg);      // 16
constexpr int kNetCfgLen = sizeof(TMcuNetCfg);      // 49
constexpr int kNetCfgExLen = sizeof(TMcuNetCfgEx);  // 74
constexpr u32 kNetAccessNum = 16;
// The first Ethernet record starts one byte past the Imp record's length, so a type 7 body is laid
// out as general part, Imp part, one byte, Ethernet record A, Ethernet record B.
constexpr u32 kEthAOffset = kGeneralCfgImpLen + 1;                          // 4845
constexpr u32 kEthBOffset = kEthAOffset + sizeof(TMultiEthManuNetAccess);  // 5550
// The asserts pin the type 7 layout. Record A runs from 4845 to 5550, so each Ethernet record is
// 705 bytes, and 5550 + 705 = 6255 is exactly the type 7 body length. Record B therefore ends on
// the body's last byte.
static_assert(kEthBOffset == 5550 && kGeneralCfgType7Len == 6255 && kGeneralCfgOldImpLen == 4836);

std::string Dotted(u32 dwHostIp) {
    in_addr a{};
    a.s_addr = htonl(dwHostIp);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Copies a whole T out of the body at dwOffset with no bounds check of its own; every caller must
// have checked that dwOffset + sizeof(T) lies within the body.
template <typename T>
T RecordAt(const CServMsg& m, u32 dwOffset) {
    T t;
    memcpy(static_cast<void*>(&t), m.GetMsgBody() + dwOffset, sizeof t);
    return t;
}

// Refuses a body whose length is right but whose contents name what does not exist.
void RefuseBody(CMcuSession* s, const CServMsg& m, const char* pszWhy) {
    // A refusal is reported to the UI with the same length-error event as a wrong length, and the
    // caller returns false so nothing in the configuration changes.
    PrintAlways("[%s] %s refused: %s\n", kClass, GetEventContent(m.GetEventId()), pszWhy);
    tagMcsParam tParam;
    s->NotifUI(MCS_DISP_SERVMSGLENERROR, tParam);
}

// Entry 0 of a port's address list takes an address, mask and gateway; the list counts
// it when it was empty and the address is set.
void SetFirstEntry(TMultiManuNetCfg& tPort, const TMcuEqpCfg& tEqp) {
    // Entry 0 is always overwritten, even by a zero address. Only the count depends on the old
    // state: a list that already held entries keeps its count, and a zero address into an empty
    // list leaves the count at 0.
    TManuNetAccess& e = tPort.m_atNetAccess[0];
    e.m_dwIpAddr = tEqp.m_dwMcuIpAddr;
    e.m_dwIpMask = tEqp.m_dwMcuSubnetMask;
    e.m_dwGateway = tEqp.m_dwGWIpAddr;
    if (tPort.m_byNetAccessNum == 0 && tEqp.GetMcuIp() != 0) tPort.m_byNetAccessNum = 1;
}

// ---------------------------------------------------------------- equipment ----

bool EqpCfgType7(CMcuSession* s, const CServMsg& m) {
    // The type 7 form is a TMcuNetCfgEx record. The length is checked before the lock is taken, so
    // a refused body never touches the configuration.
    if (!CheckFixed(s, m, kNetCfgExLen)) return false;
    const TMcuNetCfgEx t = RecordAt<TMcuNetCfgEx>(m, 0);
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        TMcuCfgBlock& c = s->GetMcuCfg()->m_tCfg;
        // Any mode type other than 1 is stored as 0.
        c.m_dwModeType = t.GetModeType() == 1 ? 1 : 0;
        c.m_byNetType = static_cast<u8>(t.GetNetType());
        TMultiManuNetCfg tPort;
        // Port 0 is rebuilt from zero rather than patched, so any extra addresses it held before
        // are dropped. It gets at most the one address carried here, and only when that address is
        // set.
        ZeroRecord(tPort);
        if (t.GetMcuIp() != 0) {
            tPort.m_atNetAccess[0].m_dwIpAddr = t.m_dwMcuIpAddr;
            tPort.m_atNetAccess[0].m_dwIpMask = t.m_dwMcuSubnetMask;
            tPort.m_atNetAccess[0].m_dwGateway = t.m_dwGWIpAddr;
            tPort.m_byNetAccessNum = 1;
        }
        c.m_atPortNetCfg[0] = tPort;
        c.m_dwNetCfgExParam = t.GetExParam();
        c.m_bySipNetPort = t.m_bySipNetPort;
        c.m_dwSipIp = t.m_dwSipIp;
        const u32 dwSip = t.GetSipIp();
        // Reads the GK state stored by the general configuration's type 7 derivation. The SIP
        // choice below therefore depends on a general configuration having been applied first.
        const bool bInnerGk = c.m_bGkUsed != 0 && c.m_byGkMode == 0 && dwSip == c.m_dwInnerGkIp;
        // A SIP address equal to the MCU address, or to the inner GK in use, takes the MCU's mask
        // and gateway. Any other nonzero SIP address keeps its own mask and gateway, and so does a
        // zero one.
        if (dwSip != 0 && (dwSip == t.GetMcuIp() || bInnerGk)) {
            c.m_dwSipMask = t.m_dwMcuSubnetMask;
            c.m_dwSipGateway = t.m_dwGWIpAddr;
        } else {
            c.m_dwSipMask = t.m_dwSipMask;
            c.m_dwSipGateway = t.m_dwSipGateway;
        }
    }
    // The prints read the local copy t, so they run after the lock is released.
    PrintIf(CMcuSession::s_bPrtMcuMsg, "\n Mcu ip = %s", Dotted(t.GetMcuIp()).c_str());
    PrintIf(CMcuSession::s_bPrtMcuMsg, "\n Mcu GW = %s", Dotted(t.GetGateway()).c_str());
    PrintIf(CMcuSession::s_bPrtMcuMsg, "\nCfgInfo:\nNetType = %d\n, ModeType = %d\n, Sip NetPort = %d\n, Sip IP = %s\n",
            static_cast<int>(t.GetNetType()), static_cast<int>(t.GetModeType()), t.m_bySipNetPort,
            Dotted(t.GetSipIp()).c_str());
    return true;
}

bool EqpCfgNet(CMcuSession* s, const CServMsg& m) {
    if (!CheckFixed(s, m, kNetCfgLen)) return false;
    const TMcuNetCfg t = RecordAt<TMcuNetCfg>(m, 0);
    // Refused before the lock is taken, because m_byUsedPort indexes m_atEqpCfg at the end of this
    // handler.
    if (!t.IsUsedPortValid()) {
        RefuseBody(s, m, "port in use above 2");
        return false;
    }
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    TMcuCfgBlock& c = s->GetMcuCfg()->m_tCfg;
    c.m_tNetCfg = t;
    // Every port's first address is refreshed from its own equipment record. The loop's writes to
    // m_tEqpCfg are overwritten by the used port's record after the loop.
    for (u8 i = 0; i < TMcuNetCfg::kPortNum; ++i) {
        c.m_byDmzNetPort = 0;
        c.m_tEqpCfg = t.m_atEqpCfg[i];
        SetFirstEntry(c.m_atPortNetCfg[i], t.m_atEqpCfg[i]);
    }
    c.m_tEqpCfg = t.m_atEqpCfg[t.m_byUsedPort];
    return true;
}

// The plain form carries one address set for port 0. It is written to the equipment record, to
// port 0's first address and to port 0 of the network record, so all three agree.
bool EqpCfgPlain(CMcuSession* s, const CServMsg& m) {
    if (!CheckFixed(s, m, kEqpCfgLen)) return false;
    const TMcuEqpCfg t = RecordAt<TMcuEqpCfg>(m, 0);
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    TMcuCfgBlock& c = s->GetMcuCfg()->m_tCfg;
    c.m_byDmzNetPort = 0;
    c.m_tEqpCfg = t;
    SetFirstEntry(c.m_atPortNetCfg[0], t);
    c.m_tNetCfg.m_atEqpCfg[0] = t;
    return true;
}

// ---------------------------------------------------------------- general ----

// Port 0's DMZ fields from the Imp record, then the equipment record and port 0 of the
// network record from port 0's first address.
void DmzUpdate(TMcuCfgBlock& c) {
    // Called only after a full Imp record has been copied in. The DMZ port is always reset to 0,
    // and port 0's address then flows back into both equipment records.
    const TMcuGeneralCfgImp& i = c.m_tGeneralCfgImp;
    c.m_byDmzNetPort = 0;
    c.m_byDmzUsed = i.m_byDmzUsed;
    c.m_dwDmzIp = i.m_dwDmzIp;
    TMultiManuNetCfg& p = c.m_atPortNetCfg[0];
    p.m_dwDmzUsed.Set(i.IsDmzUsed() ? 1 : 0);
    p.m_dwDmzIp = i.m_dwDmzIp;
    const TManuNetAccess& e = p.m_atNetAccess[0];
    c.m_tEqpCfg.m_dwMcuIpAddr = e.m_dwIpAddr;
    c.m_tEqpCfg.m_dwMcuSubnetMask = e.m_dwIpMask;
    c.m_tEqpCfg.m_dwGWIpAddr = e.m_dwGateway;
    c.m_tNetCfg.m_atEqpCfg[0] = c.m_tEqpCfg;
}

// Appends the set, new addresses of a list to a port record, at most 16.
void AppendUnique(TMultiManuNetCfg& tPort, const TManuNetAccess* ptList, u32 dwNum) {
    // Skips zero addresses, addresses already on the port and anything past 16 entries. For
    // example, the list {A, 0, A, B} appended to an empty port gives A, B and a count of 2.
    for (u32 i = 0; i < dwNum; ++i) {
        const TManuNetAccess& e = ptList[i];
        if (tPort.m_byNetAccessNum >= kNetAccessNum || e.GetIpAddr() == 0) continue;
        bool bKnown = false;
        for (u32 k = 0; k < tPort.m_byNetAccessNum; ++k) bKnown = bKnown || tPort.m_atNetAccess[k].GetIpAddr() == e.GetIpAddr();
        if (bKnown) continue;
        TManuNetAccess& out = tPort.m_atNetAccess[tPort.m_byNetAccessNum++];
        out = e;
        // The alias is cut to its buffer, so a record from the body whose alias lacks a terminator
        // still stores a terminated string.
        out.m_achAlias[sizeof out.m_achAlias - 1] = '\0';
    }
}

void PrintNetPort(int nPort, const TManuNetAccess* ptList, u32 dwNum) {
    PrintIf(CMcuSession::s_bPrtMcuMsg, "Netport%d:\n", nPort);
    for (u32 i = 0; i < dwNum; ++i) PrintIf(CMcuSession::s_bPrtMcuMsg, "IP  = %s\n", Dotted(ptList[i].GetIpAddr()).c_str());
}

// Called with the data lock held, once the general and Imp records are stored. It derives the
// proxy, GK, DMZ and per-port address state that type 7 uses.
void DeriveType7(TMcuCfgBlock& c, const CServMsg& m, const char* pszGkLine) {
    const TMcuGeneralCfg& g = c.m_tGeneralCfg;
    const TMcuGeneralCfgImp& imp = c.m_tGeneralCfgImp;
    c.m_bProxyUsed = g.IsProxyUsed() ? 1 : 0;
    // The inner GK address is kept only while the general record marks the GK as used; otherwise
    // it is 0.
    c.m_dwInnerGkIp = g.IsGkUsed() ? g.GetInnerGkIp() : 0;
    // GK address 0 gives unused and mode 2. A nonzero address equal to a nonzero inner GK gives
    // mode 0; any other nonzero address gives mode 1.
    if (g.GetGkIp() == 0) {
        c.m_bGkUsed = 0;
        c.m_byGkMode = 2;
    } else {
        c.m_bGkUsed = 1;
        c.m_byGkMode = (g.GetGkIp() == c.m_dwInnerGkIp && c.m_dwInnerGkIp != 0) ? 0 : 1;
    }
    // Both reads are in bounds only because ApplyGeneralCfg checked the body against the type 7
    // length, whose end is the end of record B.
    const auto tEthA = RecordAt<TMultiEthManuNetAccess>(m, kEthAOffset);
    const auto tEthB = RecordAt<TMultiEthManuNetAccess>(m, kEthBOffset);
    TMultiManuNetCfg atPort[3];
    for (TMultiManuNetCfg& p : atPort) ZeroRecord(p);
    // Port 0 draws on the general record's 14 access entries, and ports 1 and 2 on 16 entries each
    // from the Ethernet records. Each list is deduplicated by AppendUnique.
    AppendUnique(atPort[0], g.m_tNetAccess.m_atAccess, 14);
    AppendUnique(atPort[1], tEthA.m_atAccess, kNetAccessNum);
    AppendUnique(atPort[2], tEthB.m_atAccess, kNetAccessNum);
    if (imp.IsDmzUsed() && imp.GetDmzIp() != 0) {
        c.m_bDmzEnable = 1;
        c.m_dwDmzIpHost = imp.GetDmzIp();
    } else {
        c.m_bDmzEnable = 0;
        c.m_dwDmzIpHost = 0;
    }
    // DMZ is enabled only when the Imp record marks it used, its address is nonzero and the proxy
    // is in use.
    if (c.m_bProxyUsed == 0) c.m_bDmzEnable = 0;
    // The ports are built in locals and copied in one step, so the old Ethernet port state is
    // replaced whole.
    std::copy(atPort, atPort + 3, c.m_atEthNetCfg);

    // Everything that changes state is done above; when the switch is off the function returns
    // before any print.
    if (!CMcuSession::s_bPrtMcuMsg.load()) return;
    PrintIf(CMcuSession::s_bPrtMcuMsg, pszGkLine, Dotted(g.GetGkIp()).c_str());
    PrintIf(CMcuSession::s_bPrtMcuMsg, " InnerGk IP  = %s\n", Dotted(g.GetInnerGkIp()).c_str());
    if (imp.IsDmzUsed()) {
        PrintIf(CMcuSession::s_bPrtMcuMsg, "DMZ NetPort = %d, DMZ IP = %s\n", 0, Dotted(imp.GetDmzIp()).c_str());
    } else {
        PrintIf(CMcuSession::s_bPrtMcuMsg, "DMZ NetPort = 0, DMZ IP = 0.0.0.0\n");
    }
    PrintNetPort(0, g.m_tNetAccess.m_atAccess, 14);
    PrintNetPort(1, tEthA.m_atAccess, kNetAccessNum);
    PrintNetPort(2, tEthB.m_atAccess, kNetAccessNum);
    for (u32 k = 0; k < TMcuGeneralCfg::kEthNum; ++k) {
        const u8 byNum = g.GetEthRouterNum(k);
        PrintIf(CMcuSession::s_bPrtMcuMsg, "\n Netport %d has %d ip", static_cast<int>(k), byNum);
        for (u32 i = 0; i < byNum; ++i) {
            const u32 dwIp = i < TMcuGeneralCfg::kEthIpNum ? g.GetEthIp(k, i) : 0;
            PrintIf(CMcuSession::s_bPrtMcuMsg, "\nRouter IP = %s ", Dotted(dwIp).c_str());
        }
    }
    PrintIf(CMcuSession::s_bPrtMcuMsg, "\n");
}

}  // namespace

// ---------------------------------------------------------------- shared updates ----

namespace mcu_cfg_update {

// Shared by the MCU family's notification and the login family's twin. The format of the general
// body depends on whether the session's MCU type is 7.
bool ApplyGeneralCfg(CMcuSession* s, const CServMsg& m, const char* pszGkLine) {
    const bool bType7 = CMcuOperateMsgDeal::McuType(s) == 7;
    // Type 7 must meet its full length so that the Ethernet records at 4845 and 5550 lie inside
    // the body. Other types are checked against the general part only.
    if (!s->CheckMsgLen(m, SERV_MSG_BODY_MAX, bType7 ? kGeneralCfgType7Len : kGeneralCfgLen)) return false;
    const int nLen = m.GetMsgBodyLen();
    const u8* pbyBody = m.GetMsgBody();
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    CMcuCfg& cfg = *s->GetMcuCfg();
    TMcuCfgBlock& c = cfg.m_tCfg;
    // The general record is replaced before any Imp handling, so every length accepted above
    // updates at least this record and the VMP styles.
    c.m_tGeneralCfg = RecordAt<TMcuGeneralCfg>(m, 0);
    if (CMcuSession::s_bPrtMcuMsgBody.load()) {
        PrintAlways("==========TMcuGeneralCfg==========");
        cfg.PrintGeneralCfg();
    }
    TVmpStyleCfgInfo atStyle[TMcuGeneralCfg::kVmpStyleNum];
    for (u32 i = 0; i < TMcuGeneralCfg::kVmpStyleNum; ++i) {
        // Each style is copied raw into a local array of kVmpStyleSize bytes before the session
        // gets the whole set.
        memcpy(static_cast<void*>(&atStyle[i]), c.m_tGeneralCfg.GetVmpStyle(i), TMcuGeneralCfg::kVmpStyleSize);
    }
    s->SetVmpStyle(atStyle, TMcuGeneralCfg::kVmpStyleNum);
    u8* pbyImp = reinterpret_cast<u8*>(&c.m_tGeneralCfgImp);
    // The body's total length picks the Imp form. Type 7 or a full-length body takes the whole Imp
    // record and refreshes DMZ and port 0. The old 4836-byte form fills only kOldFormUsed bytes
    // and leaves the rest and the DMZ state as they were. Any other length leaves the Imp record
    // untouched.
    if (bType7 || nLen == kGeneralCfgImpLen) {
        memcpy(pbyImp, pbyBody + kGeneralCfgLen, sizeof(TMcuGeneralCfgImp));
        DmzUpdate(c);
    } else if (nLen == kGeneralCfgOldImpLen) {
        memcpy(pbyImp, pbyBody + kGeneralCfgLen, TMcuGeneralCfgImp::kOldFormUsed);
    }
    if (bType7) DeriveType7(c, m, pszGkLine);
    return true;
}

// Chooses the equipment form from the MCU type and returns that handler's result. *pnReportLen is
// set to the form's length before the handler runs, so it is set even when the record is refused.
bool ApplyEqpCfg(CMcuSession* s, const CServMsg& m, bool bTwin, int* pnReportLen) {
    const u8 byType = CMcuOperateMsgDeal::McuType(s);
    // Only the MCU family's notification uses the type 7 form; the login twin treats type 7 as a
    // network form.
    if (!bTwin && byType == 7) {
        *pnReportLen = kNetCfgExLen;
        return EqpCfgType7(s, m);
    }
    // Network form: types 5 to 9 for the login twin; types 5, 6, 8 and 9 otherwise. All other
    // types use the plain equipment form.
    const bool bNetForm = bTwin ? (byType >= 5 && byType <= 9) : (byType == 5 || byType == 6 || byType == 8 || byType == 9);
    if (bNetForm) {
        *pnReportLen = kNetCfgLen;
        return EqpCfgNet(s, m);
    }
    *pnReportLen = kEqpCfgLen;
    return EqpCfgPlain(s, m);
}

}  // namespace mcu_cfg_update

// ---------------------------------------------------------------- serv rows ----

namespace {

// NACK reported with the own-request flag set whatever the header says.
void NackFlag1(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // The lambda forces m_bOwnRequest to 1 on the staged parameter, whatever IsOwnRequest would
    // find in the header.
    AckShape(s, i, p, m, kFamily, dwReport, [](CServMsg&, tagMcsParam& pp) {
        pp.m_bOwnRequest = 1;
        return true;
    }, false);
}
void OwnReply(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    AckShape(s, i, p, m, kFamily, dwReport, NoBody, true);
}
// A step of the get-configuration chain: the next request, untimed and unchecked.
void ChainNext(CMcuSession* s, const CServMsg& m, u16 wNext, const char* pszNext) {
    // Each get-configuration step traces the reply and then posts the next request. The chain runs
    // equipment, then HDU scheme, then general configuration, and the general ACK closes it.
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
    PostChained(s, wNext, 0);
    PrintIf(CMcuSession::s_bPrtMcuMsg, "PostMsgToMcu %s!\n", pszNext);
}

}  // namespace

void CMcuOperateMsgDeal::OnGetMcuEqpCfgAck(CMcuSession* s, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    ChainNext(s, m, MCS_MCU_GETHDUSCHEMEINFO_REQ, "MCS_MCU_GETHDUSCHEMEINFO_REQ");
}
void CMcuOperateMsgDeal::OnGetMcuEqpCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // A NACK at either of the first two steps ends the chain with the same get-configuration NACK
    // that the last step reports.
    NackFlag1(s, i, p, m, MCS_DISP_GETMCUCFG_NACK);
}
void CMcuOperateMsgDeal::OnMcuEqpCfgNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // The lambda returns false for a refused record, without staging; otherwise it stages only the
    // chosen form's length from the start of the body.
    NotifShape(s, p, m, kFamily, MCS_DISP_MCUEQPCFG_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        int nLen = 0;
        if (!mcu_cfg_update::ApplyEqpCfg(s, mm, false, &nLen)) return false;
        Stage(pp, mm.GetMsgBody(), static_cast<u32>(nLen));
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnModifyMcuEqpCfgAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_MODIFYMCUEQPCFG_ACK);
}
void CMcuOperateMsgDeal::OnModifyMcuEqpCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_MODIFYMCUEQPCFG_NACK);
}
void CMcuOperateMsgDeal::OnGetHDUStyleCfgAck(CMcuSession* s, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    ChainNext(s, m, MCS_MCU_GETMCUGENERALCFG_REQ, "MCS_MCU_GETMCUGENERALCFG_REQ");
}
void CMcuOperateMsgDeal::OnGetHDUStyleCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    NackFlag1(s, i, p, m, MCS_DISP_GETMCUCFG_NACK);
}
void CMcuOperateMsgDeal::OnGetMcuGeneralCfgAck(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // The final ACK of the chain only marks the configuration as received, under the data lock,
    // before the report.
    NotifShape(s, p, m, kFamily, MCS_DISP_GETMCUCFG_ACK, [s](CServMsg&, tagMcsParam&) {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->GetMcuCfg()->m_bGetCfgAck = 1;
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnGetMcuGeneralCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_GETMCUCFG_NACK);
}
void CMcuOperateMsgDeal::OnMcuGeneralCfgNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_MCUGENERALCFG_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // The whole body is staged after a successful apply, so the UI gets the general part, the
        // Imp part and any type 7 Ethernet records exactly as received.
        if (!mcu_cfg_update::ApplyGeneralCfg(s, mm, "\nGK IP = %s")) return false;
        Stage(pp, mm.GetMsgBody(), mm.GetMsgBodyLen());
        return true;
    }, true);
}
void CMcuOperateMsgDeal::OnModifyMcuGeneralCfgAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_MODIFYMCUGENERALCFG_ACK);
}
void CMcuOperateMsgDeal::OnModifyMcuGeneralCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OwnReply(s, i, p, m, MCS_DISP_MODIFYMCUGENERALCFG_NACK);
}

// ---------------------------------------------------------------- login twins ----

void CConnectMcuMsgDeal::OnGetMcuGeneralCfgNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    // A null copy means there is nothing to apply. The apply result is not checked and no UI
    // report is sent on this path.
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtUserMsg, "CConnectMcuMsgDeal", m->GetEventId(), kPoint, "MCS_MCU_GETMCUGENERALCFG_NOTIF");
    mcu_cfg_update::ApplyGeneralCfg(s, *m, "\nGK IP = %s, ");
}

void CConnectMcuMsgDeal::OnMcuEqpCfgNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtMcuMsg, "CConnectMcuMsgDeal", m->GetEventId(), kPoint, "MCU_MCS_MCUEQPCFG_NOTIF");
    int nLen = 0;
    // Called as the twin, so MCU type 7 takes the network form here. The report length is set but
    // not used.
    mcu_cfg_update::ApplyEqpCfg(s, *m, true, &nLen);
}
