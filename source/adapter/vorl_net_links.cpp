// The network links of both chains: the transport's receive callback up to the
// network adapters, and the send callbacks from the packetizer down to the transport.
// They reach the instances only through the core services table.
#include "source/adapter/vorl_net_links.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_srclog.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/transport/vorl_addr_text.h"
#include "source/transport/vorl_net_mux.h"
#include "source/transport/vorl_netchannel.h"
#include "source/transport/vorl_transport.h"

// A tagged line that names the step it reports instead of the enclosing function.
#define STEP_LOG(step, lvl, handle, mask, tag, fmt, ...) \
    VORL_LOG_LINE(lvl, mask, "[h=%-10d]" tag " %s:%d " fmt, (int)(handle), step, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// Lines from this file are labelled with the multiplex receive step rather than the function they
// are written in.
#define CHAIN_LOG(...) STEP_LOG("vorl_multiplex_recv", __VA_ARGS__)

namespace {

// Printable form of a packet's local and remote addresses, used only for log lines.
struct AddrTexts {
    char lip[VORL_IP_TEXT_SIZE];
    char rip[VORL_IP_TEXT_SIZE];
    int lport;
    int rport;
};

void addr_texts(const vorl_pkt_t* packet, AddrTexts* out) {
    vorl_netaddr_ip_text(packet->local, out->lip);
    vorl_netaddr_ip_text(packet->remote, out->rip);
    out->lport = get_netaddr_port(packet->local);
    out->rport = get_netaddr_port(packet->remote);
}

// Reports a packet no channel claimed, rate-limited per source through the transport's
// unknown_sources; nothing happens when error lines are off or the packet has no remote.
void log_unknown_source(vorl_transport_t* trans, const vorl_pkt_t* packet, BOOL32 rtcp) {
    if (!vorl_log_wanted(nullptr, VORL_MASK_ERROR) || !packet->remote) return;
    const vorl_netaddr_t* src = packet->remote;
    vorl_srclog_note_t note;
    const vorl_srclog_verdict_t verdict =
        vorl_srclog_check(&trans->unknown_sources, &src->addr, src->addr_len, vorl_current_ts_us(), &note);
    // QUIET prints nothing, SUMMARY prints one line with counts of suppressed lines and sources,
    // anything else prints the packet's own line.
    if (verdict == VORL_SRCLOG_QUIET) return;
    AddrTexts t;
    addr_texts(packet, &t);
    if (verdict == VORL_SRCLOG_SUMMARY) {
        CHAIN_LOG(nullptr, -1, VORL_MASK_ERROR, "[ERROR  ]",
                  "Rcv undefine packets: lip=%s lport=%d, %u from %u sources beyond the first %d (lines suppressed)\n",
                  t.lip, t.lport, note.suppressed, note.sources, VORL_SRCLOG_SLOTS);
        return;
    }
    char more[48] = "";
    // snprintf truncates to the 48-byte buffer rather than overrunning it.
    if (note.suppressed) snprintf(more, sizeof(more), " (%u more suppressed)", note.suppressed);
    CHAIN_LOG(nullptr, -1, VORL_MASK_ERROR, "[ERROR  ]", "Rcv undefine %s packet: lip=%s lport=%d rip=%s rport=%d%s\n",
              rtcp ? "rtcp" : "rtp", t.lip, t.lport, t.rip, t.rport, more);
}

// The channel's private copy: the whole head, the transport bytes, one reference.
vorl_pkt_t* copy_packet(const vorl_core_services_t* core, vorl_entry_t* entry, const vorl_pkt_t* src) {
    // Sized by the source's data_len and drawn from the owning instance's pool.
    vorl_pkt_t* copy = core->alloc_entry_pkt(entry, static_cast<s32>(src->data_len));
    if (!copy) return nullptr;
    // The head copy below overwrites data_len with the source's value, so the copy's real room is
    // saved first.
    u32 room = copy->data_len;
    memcpy(copy, src, offsetof(vorl_pkt_t, data));
    copy->data_len = room;
    // Rejects a negative length or bytes past the room; for example data_offset 64 and trans.len
    // 1400 in a room of 1400 gives 1464 and fails.
    if (src->trans.len < 0 || copy->data_offset + static_cast<u32>(src->trans.len) > room) {
        vorl_free_pkt(copy);
        return nullptr;
    }
    memcpy(copy->data + copy->data_offset, src->trans.d, static_cast<size_t>(src->trans.len));
    // The head copy still points trans.d into the source buffer, which is reused for the next
    // packet.
    copy->trans.d = copy->data + copy->data_offset;
    // The source address lives in the received packet, which is reused for the next one.
    if (src->remote == &src->recv_remote) copy->remote = &copy->recv_remote;
    // The head copy brought the source's reference count along, so it is reset to the channel's
    // single reference.
    vorl_atomic_set(&copy->ref, 1);
    return copy;
}

// Hands one channel its copy; `result` becomes what its adapter (or a hook) answered.
void deliver(const vorl_core_services_t* core, vorl_netchannel_t* channel, vorl_entry_t* entry,
             const vorl_pkt_t* packet, BOOL32 rtcp, u32 flags, s32* result) {
    // An instance without a rwlock is skipped and leaves result untouched.
    vorl_rwlock_t* lock = core->entry_rwlock(entry);
    if (!lock) return;
    // The read lock is held across the hook and the adapter's receive.
    vorl_rwlock_guard guard(lock, vorl_rwlock_guard::read);
    const log_level_t* level = core->entry_log_level(entry);
    VORL_HANDLE handle = core->entry_handle(entry);
    // The address texts are built only when TRS state lines are wanted.
    if (rtcp && vorl_log_wanted(level, VORL_MASK_MODSTATE(VORL_LOG_MOD_TRS))) {
        AddrTexts t;
        addr_texts(packet, &t);
        CHAIN_LOG(level, handle, VORL_MASK_MODSTATE(VORL_LOG_MOD_TRS), "[STATE-TRS]",
                  "Rcv rtcp packet info: lip=%s lport=%d rip=%s rport=%d\n", t.lip, t.lport, t.rip, t.rport);
    }
    vorl_pkt_t* copy = copy_packet(core, entry, packet);
    if (copy) {
        // The post-receive hook runs first; VORL_HK_DROP keeps the packet from the adapter.
        s32 ret = core->hook_postrecv(entry, copy);
        if (ret != VORL_HK_DROP) {
            ret = core->nadp_recv(channel->adapter, copy, static_cast<s32>(flags));
            // VORL_ENOTINITED and hook drops are not reported as receive failures.
            if (ret != VORL_OK && ret != VORL_ENOTINITED && ret != VORL_HK_DROP)
                CHAIN_LOG(level, handle, VORL_MASK_ERROR, "[ERROR  ]", "receive packet failed %ld\n",
                          static_cast<long>(ret));
        }
        if (ret == VORL_HK_DROP)
            CHAIN_LOG(level, handle, VORL_MASK_FUNCTRACE_RECV, "[FUNCTR ]", "packet dropped by hook\n");
        *result = ret;
        // Drops the channel's own reference; an adapter that keeps the packet must have taken one
        // of its own.
        vorl_pkt_put(copy);
    }
}

// A hook point of the sending layer's instance; VORL_OK without the core.
s32 run_hook(s32 (*vorl_core_services_t::*point)(const log_level_t*, vorl_pkt_t*), const log_level_t* level,
             vorl_pkt_t* packet) {
    // The member pointer chooses which hook point of the core runs.
    const vorl_core_services_t* core = vorl_core_services();
    return core ? (core->*point)(level, packet) : VORL_OK;
}

}  // namespace

s32 vorl_netadapter_recv(void* transport, vorl_pkt_t* packet, u32 flags) {
    auto* trans = static_cast<vorl_transport_t*>(transport);
    if (!trans || !packet || !packet->trans.d) return VORL_EPARAM;
    // RTCP is judged by the second transport byte; packets shorter than two bytes count as RTP.
    BOOL32 rtcp = packet->trans.len >= 2 && vorl_is_rtcp_byte(packet->trans.d[1]);
    vorl_netchannel_t* channels[VORL_RECV_CHANNELS_MAX];
    vorl_entry_t* owners[VORL_RECV_CHANNELS_MAX];
    u32 count = 0;
    // On success each found channel comes with its owning instance, referenced by the lookup, up
    // to VORL_RECV_CHANNELS_MAX of them.
    if (transport_find_channels(trans, packet, channels, owners, VORL_RECV_CHANNELS_MAX, &count) != VORL_OK) {
        log_unknown_source(trans, packet, rtcp);
        return VORL_EUNDEF;
    }
    const vorl_core_services_t* core = vorl_core_services();
    // Each delivery overwrites result, so the caller sees the last delivered channel's answer, or
    // VORL_OK if none was delivered.
    s32 result = VORL_OK;
    for (u32 i = 0; i < count; ++i) {
        // A channel without an adapter is logged and skipped, but its owner's reference is still
        // dropped below.
        if (!channels[i]->adapter) {
            VORL_LOG_ERROR(nullptr, -1, "[core] channel adapter = NULL\n");
        } else if (owners[i] && core) {
            deliver(core, channels[i], owners[i], packet, rtcp, flags, &result);
        }
        // The reference taken in the lookup kept the instance alive for the delivery.
        if (owners[i] && core) core->put_entry(owners[i]);
    }
    return result;
}

s32 vorl_netadapter_send(void* netchannels, vorl_pkt_t* packet, u32 flags) {
    auto* channels = static_cast<vorl_netchannel_t*>(netchannels);
    if (!channels || !packet) return VORL_EPARAM;
    // Feedback messages use the second channel, so the array must hold at least two channels.
    vorl_netchannel_t* channel = (packet->flags & PKT_FB_MSG) ? &channels[1] : &channels[0];
    if (!channel->adapter) return VORL_EPARAM;
    // A hook drop stops the packet before the adapter chooses between shaper and direct path.
    if (run_hook(&vorl_core_services_t::hook_presend_buf, channel->adapter->log_level, packet) == VORL_HK_DROP)
        return VORL_HK_DROP;
    return nadp_app_send(channel->adapter, packet, static_cast<s32>(flags));
}

s32 vorl_transport_send(void* context, vorl_pkt_t* packet, u32 flags) {
    auto* channel = static_cast<vorl_netchannel_t*>(context);
    if (!channel || !channel->adapter) return VORL_EPARAM;
    // A missing adapter is a parameter error, a missing transport means not yet initialised.
    if (!channel->transport) return VORL_ENOTINITED;
    if (run_hook(&vorl_core_services_t::hook_presend, channel->adapter->log_level, packet) == VORL_HK_DROP)
        return VORL_HK_DROP;
    return transport_app_send(channel->transport, packet, static_cast<s32>(flags));
}

s32 vorl_transport_sendm(void* context, vorl_pkt_t** packets, const vorl_netaddr_t* const* remotes, s32* results,
                         s32 count, u32 flags) {
    auto* channel = static_cast<vorl_netchannel_t*>(context);
    // Batches are limited to VORL_TRANS_IO_BATCH_MAX packets so the local arrays below suffice.
    if (!channel || !channel->adapter || !packets || !remotes || !results || count < 0 ||
        count > VORL_TRANS_IO_BATCH_MAX)
        return VORL_EPARAM;
    if (!channel->transport) {
        // Nothing is sent: every result becomes VORL_ENOTINITED and the count sent is 0.
        for (s32 i = 0; i < count; ++i) results[i] = VORL_ENOTINITED;
        return 0;
    }
    // Hook point 5 sees each packet with the remote it is about to go to, as single sends do.
    vorl_pkt_t* pass[VORL_TRANS_IO_BATCH_MAX] = {};
    const vorl_netaddr_t* to[VORL_TRANS_IO_BATCH_MAX] = {};
    s32 index[VORL_TRANS_IO_BATCH_MAX];
    s32 sent[VORL_TRANS_IO_BATCH_MAX];
    s32 n = 0;
    for (s32 i = 0; i < count; ++i) {
        // The remote is set before the hook so the hook sees the destination, overwriting whatever
        // the packet carried.
        packets[i]->remote = const_cast<vorl_netaddr_t*>(remotes[i]);
        results[i] = run_hook(&vorl_core_services_t::hook_presend, channel->adapter->log_level, packets[i]);
        if (results[i] == VORL_HK_DROP) continue;
        pass[n] = packets[i];
        to[n] = remotes[i];
        // index maps compacted positions back; with three packets and the second dropped, pass
        // holds packets 0 and 2, and sent[1] lands in results[2].
        index[n++] = i;
    }
    // Called even when every packet was dropped and n is 0.
    s32 ret = transport_app_sendm(channel->transport, pass, to, sent, n, static_cast<s32>(flags));
    // A negative batch result is copied to every passed packet; dropped packets keep VORL_HK_DROP.
    for (s32 k = 0; k < n; ++k) results[index[k]] = ret < 0 ? ret : sent[k];
    return ret;
}
