// The common part of the compatibility classes: the traced call frame, the address
// conversion between the legacy address set and the core's channel addresses, and the
// address, keepalive, TOS and MTU operations of both classes.
#include "binding/ombrix_compatible/zavvorlaneimpl.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "binding/ombrix_compatible/zavvorlaneimpl_log.h"
#include "source/common/vorl_log.h"
#include "source/hook/vorl_hook_state.h"
#include "source/os/vorl_clock.h"

// ---- the call frame ----

u64 zav_wrap_latency(u64 start_us, u64 now_us) { return start_us != 0 ? now_us - start_us : 0; }

// A latency of 0, meaning no time was measured, is never over any threshold; a relaxed load is
// enough because the threshold is a standalone setting with no data ordered against it.
BOOL32 zav_wrap_overtime(u64 latency_us) {
    return latency_us > vorl_wrap_latency_threshold_us.load(std::memory_order_relaxed);
}

// Keeps only the low 32 bits of the address on a 64-bit build, enough to tell objects apart in the
// %x field of a trace line.
static unsigned obj_bits(const void* obj) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(obj)); }

// Takes the start time and writes the entry trace line with the handle and the formatted argument
// text; Done writes the matching exit line.
ZavCall::ZavCall(const void* obj, const char* sig, int line, VORL_HANDLE handle, const char* args, ...)
    : obj_(obj), sig_(sig), line_(line) {
    va_list ap;
    va_start(ap, args);
    Enter(nullptr, handle, true, args, ap);
    va_end(ap);
}

// Same as above, but the entry line carries no [h=...] field.
ZavCall::ZavCall(NoHandle, const void* obj, const char* sig, int line, const char* args, ...)
    : obj_(obj), sig_(sig), line_(line) {
    va_list ap;
    va_start(ap, args);
    Enter(nullptr, VORL_INVALID_HANDLE, false, args, ap);
    va_end(ap);
}

// Writes no entry line and takes no start time; only Done produces output for such a call.
ZavCall::ZavCall(Silent, const void* obj, const char* sig, int line) : obj_(obj), sig_(sig), line_(line) {}

void ZavCall::Enter(const char*, VORL_HANDLE handle, bool with_handle, const char* args, va_list ap) {
    // The clock is read before the log check, so latency is measured even when wrapper tracing is
    // off.
    if (vorl_calc_wrap_latency.load(std::memory_order_relaxed)) start_us_ = vorl_current_ts_us();
    if (!vorl_log_wanted(nullptr, ZAV_MASK_WRAPPER)) return;
    char text[512] = "";
    // The argument text is cut to 511 characters; a null format leaves it empty.
    if (args) vsnprintf(text, sizeof text, args, ap);
    if (with_handle) {
        vorl_print_wrapper(nullptr, ZAV_MASK_WRAPPER, "[o=0x%-8x][WRAPPTR]---> %s:%d [h=%d]%s\n", obj_bits(obj_), sig_,
                           line_, static_cast<int>(handle), text);
    } else {
        vorl_print_wrapper(nullptr, ZAV_MASK_WRAPPER, "[o=0x%-8x][WRAPPTR]---> %s:%d %s\n", obj_bits(obj_), sig_, line_,
                           text);
    }
}

// code is what the caller returns, and shown is only printed, so Done(ZAV_ERR_CORE, ret) logs the
// core's ret but returns ZAV_ERR_CORE. A nonzero value in either one marks the call as failed.
u16 ZavCall::Done(u16 code, s32 shown) {
    bool failed = code != 0 || shown != 0;
    if (failed && trace_error)
        vorl_print_wrapper(nullptr, ZAV_MASK_ERRTRACE, "[h=%-10d][ERRORTR] %s:%d ret=%d\n", -1, sig_, line_, shown);
    u64 latency = 0;
    if (start_us_ != 0 && vorl_calc_wrap_latency.load(std::memory_order_relaxed))
        latency = zav_wrap_latency(start_us_, vorl_current_ts_us());
    vorl_print_wrapper(nullptr, ZAV_MASK_WRAPPER, "[o=0x%-8x][WRAPPTR]   <-%s:%d ret=%d %s lat=%llu %s\n", obj_bits(obj_),
                       sig_, line_, shown, failed ? "[FAIL]" : "", static_cast<unsigned long long>(latency),
                       zav_wrap_overtime(latency) ? "[OVERTIME]" : "");
    return code;
}

// Formats into a 1024-byte buffer, so longer text is cut; nothing is formatted when the mask is
// not wanted.
void zav_line(u32 mask, const char* tag, const char* sig, int line, const char* format, ...) {
    if (!vorl_log_wanted(nullptr, mask)) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    vorl_print_wrapper(nullptr, mask, "[h=%-10d]%s %s:%d %s", -1, tag, sig, line, text);
}

// The low 4 bits of vorl_log_control act as a level: 0x25 gives 5 and dumps, while 0x14 gives 4
// and does not.
BOOL32 zav_dump_wanted(void) { return (vorl_log_control & 0xFu) > 4; }

// ---- address conversion ----

static u16 port_of(const THuxNetAddr& a) { return a.v4addr.sin_port; }  // same offset in both families

// A zero port is always invalid; IPv4 also needs a nonzero address, IPv6 accepts any address, and
// any other family is invalid.
BOOL32 zav_addr_valid(const THuxNetAddr* addr) {
    if (port_of(*addr) == 0) return FALSE;
    if (addr->v4addr.sin_family == AF_INET) return addr->v4addr.sin_addr.s_addr != 0;
    return addr->v4addr.sin_family == AF_INET6;
}

// Column 0 is RTP; any other value selects RTCP.
static const THuxNetAddr& column_of(const TNetSession& s, int column) { return column == 0 ? s.tRTPAddr : s.tRTCPAddr; }

// Counts only the unbroken run from entry 0, capped at 5: if RTP entries 0 and 1 are valid and
// entry 2 is not, the result is 2 even when entry 3 is valid.
s32 zav_leading_valid(const TVorlNetParam& param, int column) {
    s32 n = param.m_byRemoteNum < ZAV_MAX_REMOTE_NUM ? param.m_byRemoteNum : ZAV_MAX_REMOTE_NUM;
    s32 count = 0;
    while (count < n && zav_addr_valid(&column_of(param.m_tRemoteNet[count], column))) ++count;
    return count;
}

// Copies only addr_len bytes of the source, 16 for IPv4 and 28 for IPv6; the rest of the target
// stays zero.
static void fill_netaddr(vorl_netaddr_t* to, const THuxNetAddr& from, bool v6) {
    memset(to, 0, sizeof *to);
    to->type = v6 ? VORL_IPV6_ADDR : VORL_IPV4_ADDR;
    to->addr_len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    memcpy(to->addr.raw_addr, from.raw_addr, to->addr_len);
}

// local must hold 2 entries and each remote table [2][5], with row 0 for RTP and row 1 for RTCP. A
// sender puts remote RTP into send_remotes, a receiver into rcv_remotes, and remote RTCP always
// goes into both rows. Returns FALSE before writing anything when the count or gap rules fail.
BOOL32 ConvertNetParm(TVorlNetParam tNetParam, vorl_netaddr_t* local, vorl_netaddr_t (*send_remotes)[5],
                      vorl_netaddr_t (*rcv_remotes)[5], BOOL32 send) {
    const s32 n = tNetParam.m_byRemoteNum;
    if (send) {
        // n comes from a u8, so it is never negative; a receiver may pass 0 remotes.
        if (n < 1 || n > ZAV_MAX_REMOTE_NUM || port_of(tNetParam.m_tLocalNet.tRTCPAddr) == 0) return FALSE;
    } else if (n > 1) {
        return FALSE;
    }
    // Valid entries form a leading run in each column.
    for (int column = 0; column < 2; ++column) {
        bool gap = false;
        for (s32 i = 0; i < n; ++i) {
            bool valid = zav_addr_valid(&column_of(tNetParam.m_tRemoteNet[i], column));
            if (valid && gap) return FALSE;
            if (!valid) gap = true;
        }
    }
    // Every slot is zeroed first, so slots past n hold zero addresses with no type.
    memset(local, 0, 2 * sizeof(vorl_netaddr_t));
    memset(send_remotes, 0, 2 * sizeof(*send_remotes));
    memset(rcv_remotes, 0, 2 * sizeof(*rcv_remotes));
    // Any local family other than AF_INET is converted as IPv6.
    bool local_v6 = tNetParam.m_tLocalNet.tRTPAddr.v4addr.sin_family != AF_INET;
    fill_netaddr(&local[0], tNetParam.m_tLocalNet.tRTPAddr, local_v6);
    fill_netaddr(&local[1], tNetParam.m_tLocalNet.tRTCPAddr, local_v6);
    for (s32 i = 0; i < n; ++i) {
        const TNetSession& remote = tNetParam.m_tRemoteNet[i];
        bool v6 = remote.tRTCPAddr.v4addr.sin_family == AF_INET6;
        fill_netaddr(send ? &send_remotes[0][i] : &rcv_remotes[0][i], remote.tRTPAddr, v6);
        fill_netaddr(&send_remotes[1][i], remote.tRTCPAddr, v6);
        fill_netaddr(&rcv_remotes[1][i], remote.tRTCPAddr, v6);
    }
    return TRUE;
}

// Sets UDP transport before the addresses; if that fails, the core's own code is replaced by
// VORL_EPARAM.
s32 SetNetAddr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local, vorl_netaddr_t* send_remotes,
               vorl_netaddr_t* recv_remotes, s32 send_remote_num, s32 recv_remote_num) {
    if (vorl_set_netparam(handle, channel_id, ZAV_TRANSPORT_UDP) != VORL_OK) return VORL_EPARAM;
    return vorl_set_entry_addr(handle, channel_id, local, send_remotes, recv_remotes, send_remote_num, recv_remote_num);
}

// Leaves a typed address with all-zero bytes, which the callers below use as the wildcard remote
// that accepts any source.
void vorl_set_zero_raw_addr(vorl_netaddr_t* addr, u16 type, u16 addr_len) {
    memset(addr, 0, sizeof *addr);
    addr->type = type;
    addr->addr_len = addr_len;
}

// Writes only the address and port into the target; sin_family and the other bytes keep whatever
// the caller's record held. The port goes to the IPv4 offset, which is the same for IPv6.
void zav_read_back_addr(const vorl_netaddr_t& from, THuxNetAddr* to) {
    if (from.type == VORL_IPV4_ADDR) {
        to->v4addr.sin_addr = from.addr.v4addr.sin_addr;
    } else {
        memcpy(&to->v6addr.sin6_addr, &from.addr.v6addr.sin6_addr, sizeof to->v6addr.sin6_addr);
    }
    // Read back in host order, as callers of this interface have always seen it.
    to->v4addr.sin_port = ntohs(from.addr.v4addr.sin_port);
}

static void show_addr(const char* name, const THuxNetAddr& a, const char* end) {
    if (a.v4addr.sin_family == AF_INET) {
        vorl_print("%s=0x%x:%u%s", name, a.v4addr.sin_addr.s_addr, ntohs(a.v4addr.sin_port), end);
    } else {
        char text[INET6_ADDRSTRLEN] = "?";
        // Anything that is neither IPv4 nor IPv6 prints as "?".
        if (a.v6addr.sin6_family == AF_INET6) inet_ntop(AF_INET6, &a.v6addr.sin6_addr, text, sizeof text);
        vorl_print("%s=[%s]:%u%s", name, text, ntohs(a.v6addr.sin6_port), end);
    }
}

void ShowNet(const TNetSession& t) {
    if (!zav_dump_wanted()) return;
    show_addr("rtp", t.tRTPAddr, " ");
    show_addr("rtcp", t.tRTCPAddr, "\n");
}

void ShowNetParam(const TVorlNetParam& t) {
    if (!zav_dump_wanted()) return;
    vorl_print("m_byNum=%u\nLocalNet:", t.m_byRemoteNum);
    ShowNet(t.m_tLocalNet);
    for (int i = 0; i < t.m_byRemoteNum && i < ZAV_MAX_REMOTE_NUM; ++i) {
        vorl_print("RemoteNet[%d]:", i);
        ShowNet(t.m_tRemoteNet[i]);
    }
}

// ---- applying an address set to a pair of channels ----

namespace {

// What one channel held before a new set: its local address and remotes.
struct SavedChannel {
    // Holds the local address and both remote lists of one channel, each list with its own count.
    vorl_netaddr_t local{};
    vorl_netaddr_t send[ZAV_MAX_REMOTE_NUM]{};
    vorl_netaddr_t recv[ZAV_MAX_REMOTE_NUM]{};
    s32 send_num = 0;
    s32 recv_num = 0;
};

// Each count starts as the capacity, 5, and is replaced by the core's count; a failed read leaves
// that count at 0 and local unchanged. When both sides are read, the receive side's local address
// is the one kept.
void save_channel(VORL_HANDLE handle, s32 channel, SavedChannel* saved, bool send, bool recv) {
    vorl_netaddr_t local{};
    if (send) {
        saved->send_num = ZAV_MAX_REMOTE_NUM;
        if (vorl_get_send_addr(handle, channel, &local, saved->send, &saved->send_num) != VORL_OK) saved->send_num = 0;
        else saved->local = local;
    }
    if (recv) {
        saved->recv_num = ZAV_MAX_REMOTE_NUM;
        if (vorl_get_recv_addr(handle, channel, &local, saved->recv, &saved->recv_num) != VORL_OK) saved->recv_num = 0;
        else saved->local = local;
    }
}

bool has_address(const vorl_netaddr_t& a) { return a.type == VORL_IPV4_ADDR || a.type == VORL_IPV6_ADDR; }

// The result of SetNetAddr is ignored; this is a best-effort rollback.
void restore_channel(VORL_HANDLE handle, s32 channel, SavedChannel* saved) {
    SetNetAddr(handle, channel, &saved->local, saved->send, saved->recv, saved->send_num, saved->recv_num);
}

// The u16 code of a failed vorl_set_entry_addr.
u16 addr_code(s32 ret, u16 param_code, u16 inuse_code) {
    // For example VORL_EADDRINUSE on the RTCP channel becomes ZAV_ERR_RTCP_INUSE, and any other
    // core code becomes ZAV_ERR_CORE.
    if (ret == VORL_EPARAM) return param_code;
    if (ret == VORL_EADDRINUSE) return inuse_code;
    return ZAV_ERR_CORE;
}

}  // namespace

// The literal concatenates with the method text to form the signature shown in trace lines.
#define SND_SIG(name) "virtual u16 CZavMediaSndImpl::" name
#define RCV_SIG(name) "virtual u16 CZavMediaRcvImpl::" name

// Validates and converts first, saves both send channels, clears them only if the RTP channel held
// a local address, then applies RTP and then RTCP. If either step fails, it clears both channels
// and restores the saved sets when they had been cleared.
u16 CZavMediaSndImpl::SetNetSndParam(TVorlNetParam tNetSndParam) {
    ZavCall call(this, SND_SIG("SetNetSndParam(TVorlNetParam)"), __LINE__, m_hEntry);
    ShowNetParam(tNetSndParam);
    if (!Created()) return call.Done(ZAV_ERR_SND);
    vorl_netaddr_t local[2];
    vorl_netaddr_t send_remotes[2][5];
    vorl_netaddr_t rcv_remotes[2][5];
    if (!ConvertNetParm(tNetSndParam, local, send_remotes, rcv_remotes, TRUE)) return call.Done(ZAV_ERR_SND);

    const VORL_HANDLE h = m_hEntry;
    SavedChannel rtp, rtcp;
    // RTP is read only on its send side, while RTCP both sends and receives, so both of its sides
    // are saved.
    save_channel(h, ZAV_CH_SEND_RTP, &rtp, true, false);
    save_channel(h, ZAV_CH_SEND_RTCP, &rtcp, true, true);
    const bool cleared = has_address(rtp.local);
    if (cleared) {
        vorl_clear_addr(h, ZAV_CH_SEND_RTP);
        vorl_clear_addr(h, ZAV_CH_SEND_RTCP);
    }

    u16 code = ZAV_OK;
    // The conversion needs at least one remote, but k can still be 0 when entry 0 has no valid RTP
    // address; the channel then gets its local address and no remotes.
    s32 k = zav_leading_valid(tNetSndParam, 0);
    if (vorl_set_netparam(h, ZAV_CH_SEND_RTP, ZAV_TRANSPORT_UDP) != VORL_OK) {
        code = ZAV_ERR_SND;
    } else if (s32 ret = vorl_set_entry_addr(h, ZAV_CH_SEND_RTP, &local[0], send_remotes[0], nullptr, k, 0);
               ret != VORL_OK) {
        code = addr_code(ret, ZAV_ERR_SND, ZAV_ERR_RTP_INUSE);
    }
    if (code == ZAV_OK) {
        k = zav_leading_valid(tNetSndParam, 1);
        s32 send_num = k, recv_num = k;
        if (k == 0) {
            // No remote RTCP address: take RTCP from any source of the port.
            vorl_set_zero_raw_addr(&rcv_remotes[1][0], local[1].type, local[1].addr_len);
            recv_num = 1;
        }
        if (vorl_set_netparam(h, ZAV_CH_SEND_RTCP, ZAV_TRANSPORT_UDP) != VORL_OK) {
            code = ZAV_ERR_SND;
        } else if (s32 ret = vorl_set_entry_addr(h, ZAV_CH_SEND_RTCP, &local[1], send_remotes[1], rcv_remotes[1],
                                                 send_num, recv_num);
                   ret != VORL_OK) {
            code = addr_code(ret, ZAV_ERR_SND, ZAV_ERR_RTCP_INUSE);
        }
    }
    if (code == ZAV_OK) return call.Done(ZAV_OK);

    // The failure is traced before the rollback; the rollback's own results do not change the
    // returned code.
    call.Done(code);
    vorl_clear_addr(h, ZAV_CH_SEND_RTP);
    vorl_clear_addr(h, ZAV_CH_SEND_RTCP);
    if (cleared) {
        restore_channel(h, ZAV_CH_SEND_RTP, &rtp);
        restore_channel(h, ZAV_CH_SEND_RTCP, &rtcp);
    }
    return code;
}

u16 CZavMediaSndImpl::RemoveNetSndLocalParam() {
    ZavCall call(this, SND_SIG("RemoveNetSndLocalParam()"), __LINE__, m_hEntry);
    if (!Created()) return call.Done(ZAV_ERR_SND);
    // Stops at the first failure, so if the RTP clear fails the RTCP channel keeps its addresses.
    if (s32 ret = vorl_clear_addr(m_hEntry, ZAV_CH_SEND_RTP); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    if (s32 ret = vorl_clear_addr(m_hEntry, ZAV_CH_SEND_RTCP); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// Writes no trace line. Only IPv4 local addresses are reported; if the RTCP read fails, the RTP
// fields are already written. Remote RTCP comes from the receive list of the RTCP channel, so a
// wildcard set by SetNetSndParam reads back as one zero address.
u16 CZavMediaSndImpl::GetNetSndParam(TVorlNetParam* ptNetSndParam) {
    if (!ptNetSndParam || !Created()) return ZAV_ERR_SND;
    vorl_netaddr_t local{};
    vorl_netaddr_t remotes[ZAV_MAX_REMOTE_NUM]{};
    s32 num = ZAV_MAX_REMOTE_NUM;
    if (vorl_get_send_addr(m_hEntry, ZAV_CH_SEND_RTP, &local, remotes, &num) != VORL_OK) return ZAV_ERR_CORE;
    if (local.type != VORL_IPV4_ADDR) return ZAV_ERR_SND;
    ptNetSndParam->m_byRemoteNum = static_cast<u8>(num);
    zav_read_back_addr(local, &ptNetSndParam->m_tLocalNet.tRTPAddr);
    for (s32 i = 0; i < num; ++i) zav_read_back_addr(remotes[i], &ptNetSndParam->m_tRemoteNet[i].tRTPAddr);

    local = vorl_netaddr_t{};
    num = ZAV_MAX_REMOTE_NUM;
    if (vorl_get_recv_addr(m_hEntry, ZAV_CH_SEND_RTCP, &local, remotes, &num) != VORL_OK) return ZAV_ERR_CORE;
    if (local.type != VORL_IPV4_ADDR) return ZAV_ERR_SND;
    // The count reported is the larger of the RTP send count and the RTCP receive count.
    if (num > ptNetSndParam->m_byRemoteNum) ptNetSndParam->m_byRemoteNum = static_cast<u8>(num);
    zav_read_back_addr(local, &ptNetSndParam->m_tLocalNet.tRTCPAddr);
    for (s32 i = 0; i < num; ++i) zav_read_back_addr(remotes[i], &ptNetSndParam->m_tRemoteNet[i].tRTCPAddr);
    return ZAV_OK;
}

// Keepalive on the sender uses only the RTCP channel and the RTCP column. Disabling ignores the
// address set; enabling requires the same sender checks as SetNetSndParam.
u16 CZavMediaSndImpl::EnableKeepAlive(BOOL32 enable, TVorlNetParam tKeepAliveParam) {
    ZavCall call(this, SND_SIG("EnableKeepAlive(BOOL32, TVorlNetParam)"), __LINE__, m_hEntry, " enable=%d", enable);
    if (!Created()) return call.Done(ZAV_ERR_SND);
    if (!enable) {
        if (vorl_clear_keepalive_addr(m_hEntry, ZAV_CH_SEND_RTCP) != VORL_OK) return call.Done(ZAV_ERR_CORE);
        return call.Done(ZAV_OK);
    }
    ShowNetParam(tKeepAliveParam);
    vorl_netaddr_t local[2];
    vorl_netaddr_t send_remotes[2][5];
    vorl_netaddr_t rcv_remotes[2][5];
    if (!ConvertNetParm(tKeepAliveParam, local, send_remotes, rcv_remotes, TRUE)) return call.Done(ZAV_ERR_SND);
    s32 k = zav_leading_valid(tKeepAliveParam, 1);
    if (vorl_set_keepalive_addr(m_hEntry, ZAV_CH_SEND_RTCP, &local[1], send_remotes[1], k) != VORL_OK) {
        // On failure the keepalive is cleared, so any previously working keepalive is gone as
        // well.
        vorl_clear_keepalive_addr(m_hEntry, ZAV_CH_SEND_RTCP);
        return call.Done(ZAV_ERR_CORE);
    }
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::SetTOS(u8 byTOS) {
    ZavCall call(this, SND_SIG("SetTOS(u8)"), __LINE__, m_hEntry, "(TOS:%u)", byTOS);
    if (!Created()) return call.Done(ZAV_ERR_SND);
    if (s32 ret = vorl_set_tos(m_hEntry, byTOS); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::GetTOS(u8* byTOS) {
    ZavCall call(this, SND_SIG("GetTOS(u8*)"), __LINE__, m_hEntry);
    if (!Created()) return call.Done(ZAV_ERR_SND);
    if (s32 ret = vorl_get_tos(m_hEntry, byTOS); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::SetMTU(u16 wMTU) {
    ZavCall call(this, SND_SIG("SetMTU(u16)"), __LINE__, m_hEntry, "(MTU:%u)", wMTU);
    if (!Created()) return call.Done(ZAV_ERR_SND);
    if (s32 ret = vorl_set_send_mtu(m_hEntry, wMTU); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    // The size is cached only after the core accepts it.
    m_wMTU = wMTU;
    return call.Done(ZAV_OK);
}

// Same save, clear, apply and restore sequence as the sender, but remote RTP goes to the receive
// list, with the wildcard when no entry is valid. The RTCP channel is set only when the local RTCP
// port or the first remote RTCP port is nonzero; it receives from any source and sends to the
// valid remote RTCP run.
u16 CZavMediaRcvImpl::SetNetRcvLocalParam(TVorlNetParam tNetParam) {
    ZavCall call(this, RCV_SIG("SetNetRcvLocalParam(TVorlNetParam)"), __LINE__, m_hEntry);
    ShowNetParam(tNetParam);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    vorl_netaddr_t local[2];
    vorl_netaddr_t send_remotes[2][5];
    vorl_netaddr_t rcv_remotes[2][5];
    if (!ConvertNetParm(tNetParam, local, send_remotes, rcv_remotes, FALSE)) return call.Done(ZAV_ERR_SND);

    const VORL_HANDLE h = m_hEntry;
    SavedChannel rtp, rtcp;
    // The RTP channel is read only on its receive side, the RTCP channel on both sides.
    save_channel(h, ZAV_CH_RECV_RTP, &rtp, false, true);
    save_channel(h, ZAV_CH_RECV_RTCP, &rtcp, true, true);
    const bool cleared = has_address(rtp.local);
    if (cleared) {
        vorl_clear_addr(h, ZAV_CH_RECV_RTP);
        vorl_clear_addr(h, ZAV_CH_RECV_RTCP);
    }

    u16 code = ZAV_OK;
    s32 count = zav_leading_valid(tNetParam, 0);
    if (count == 0) {
        vorl_set_zero_raw_addr(&rcv_remotes[0][0], local[0].type, local[0].addr_len);
        count = 1;
    }
    if (vorl_set_netparam(h, ZAV_CH_RECV_RTP, ZAV_TRANSPORT_UDP) != VORL_OK) {
        code = ZAV_ERR_RCV;
    } else if (s32 ret = vorl_set_entry_addr(h, ZAV_CH_RECV_RTP, &local[0], nullptr, rcv_remotes[0], 0, count);
               ret != VORL_OK) {
        code = addr_code(ret, ZAV_ERR_RCV, ZAV_ERR_RTP_INUSE);
    }
    if (code == ZAV_OK &&
        (get_netaddr_port(&local[1]) > 0 || get_netaddr_port(&send_remotes[1][0]) > 0)) {
        // Overwrites the remote RTCP address the conversion placed in the receive row, so RTCP is
        // accepted from any source.
        vorl_set_zero_raw_addr(&rcv_remotes[1][0], local[1].type, local[1].addr_len);
        s32 send_num = zav_leading_valid(tNetParam, 1);
        if (vorl_set_netparam(h, ZAV_CH_RECV_RTCP, ZAV_TRANSPORT_UDP) != VORL_OK) {
            code = ZAV_ERR_RCV;
        } else if (s32 ret = vorl_set_entry_addr(h, ZAV_CH_RECV_RTCP, &local[1], send_remotes[1], rcv_remotes[1],
                                                 send_num, 1);
                   ret != VORL_OK) {
            code = addr_code(ret, ZAV_ERR_RCV, ZAV_ERR_RTCP_INUSE);
        }
    }
    if (code == ZAV_OK) return call.Done(ZAV_OK);

    call.Done(code);
    vorl_clear_addr(h, ZAV_CH_RECV_RTP);
    vorl_clear_addr(h, ZAV_CH_RECV_RTCP);
    if (cleared) {
        restore_channel(h, ZAV_CH_RECV_RTP, &rtp);
        // RTCP is restored only when the saved set meets the same port condition under which it
        // would have been set.
        if (get_netaddr_port(&rtcp.local) > 0 || (rtcp.send_num > 0 && get_netaddr_port(&rtcp.send[0]) > 0))
            restore_channel(h, ZAV_CH_RECV_RTCP, &rtcp);
    }
    return code;
}

u16 CZavMediaRcvImpl::RemoveNetRcvLocalParam() {
    ZavCall call(this, RCV_SIG("RemoveNetRcvLocalParam()"), __LINE__, m_hEntry);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    if (s32 ret = vorl_clear_addr(m_hEntry, ZAV_CH_RECV_RTP); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    if (s32 ret = vorl_clear_addr(m_hEntry, ZAV_CH_RECV_RTCP); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// Keepalive on the receiver uses the RTP channel, the RTP column and the receive row; with no
// valid remote RTP, k is 0 and only the local address is passed.
u16 CZavMediaRcvImpl::EnableKeepAlive(BOOL32 enable, TVorlNetParam tKeepAliveParam) {
    ZavCall call(this, RCV_SIG("EnableKeepAlive(BOOL32, TVorlNetParam)"), __LINE__, m_hEntry, " enable=%d", enable);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    if (!enable) {
        if (vorl_clear_keepalive_addr(m_hEntry, ZAV_CH_RECV_RTP) != VORL_OK) return call.Done(ZAV_ERR_CORE);
        return call.Done(ZAV_OK);
    }
    ShowNetParam(tKeepAliveParam);
    vorl_netaddr_t local[2];
    vorl_netaddr_t send_remotes[2][5];
    vorl_netaddr_t rcv_remotes[2][5];
    if (!ConvertNetParm(tKeepAliveParam, local, send_remotes, rcv_remotes, FALSE)) return call.Done(ZAV_ERR_RCV);
    s32 k = zav_leading_valid(tKeepAliveParam, 0);
    if (vorl_set_keepalive_addr(m_hEntry, ZAV_CH_RECV_RTP, &local[0], rcv_remotes[0], k) != VORL_OK) {
        vorl_clear_keepalive_addr(m_hEntry, ZAV_CH_RECV_RTP);
        return call.Done(ZAV_ERR_CORE);
    }
    return call.Done(ZAV_OK);
}

u16 CZavMediaRcvImpl::SetTOS(u8 byTOS) {
    ZavCall call(this, RCV_SIG("SetTOS(u8)"), __LINE__, m_hEntry, "(TOS:%u)", byTOS);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    if (s32 ret = vorl_set_tos(m_hEntry, byTOS); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaRcvImpl::GetTOS(u8* byTOS) {
    ZavCall call(this, RCV_SIG("GetTOS(u8*)"), __LINE__, m_hEntry);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    if (s32 ret = vorl_get_tos(m_hEntry, byTOS); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}
