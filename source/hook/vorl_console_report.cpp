// The console's reports: status pages, instance lists, statistics, the socket table,
// the deep dump, the global configuration report and the 30-second diagnostic report.
// Reports read through the exported calls and the layers' dump functions; each holds an
// instance reference only while it prints that instance.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_mem_pool.h"
#include "source/common/vorl_webrtc.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_recv_task.h"
#include "source/core/vorl_system.h"
#include "source/hook/vorl_console_cmds.h"
#include "source/hook/vorl_console_walk.h"
#include "source/hook/vorl_hook_state.h"
#include "source/hook/vorl_hooks.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"
#include "source/transport/vorl_addr_text.h"
#include "source/transport/vorl_transport.h"
#include "source/transport/vorl_udp_transport.h"

namespace {

// Capacity of AddrSet's remote array. query_addrs passes it in as the count and clamps the count
// that comes back to it, so no loop over remotes reads past the array.
constexpr s32 kMaxAddrs = 8;
// Size of the thread_local receiver tables in show_entry_info and qvcl_send. It bounds both the
// count passed to the getter and the count printed.
constexpr u32 kMaxReceivers = 1024;

// Sleep hook installed by vorl_qvvs_set_sleep; null means report_sleep uses vorl_sleep_ms. It is
// atomic, so a store from the setter and the load in report_sleep do not race.
std::atomic<vorl_qvvs_sleep_t> g_qvvs_sleep{nullptr};

// Loads the hook once per call, then waits through it or through vorl_sleep_ms. A hook swapped
// during a wait therefore affects only later waits.
void report_sleep(u32 ms) {
    vorl_qvvs_sleep_t sleep = g_qvvs_sleep.load();
    if (sleep) {
        sleep(ms);
    } else {
        vorl_sleep_ms(ms);
    }
}

// Result of one address query: the local address, up to kMaxAddrs remotes, and num. After
// query_addrs, num is the count of valid remotes, always within 0..kMaxAddrs.
struct AddrSet {
    vorl_netaddr_t local;
    vorl_netaddr_t remotes[kMaxAddrs];
    s32 num;
};

// Fills set with the addresses of one channel of h, using the send getter or the recv getter. On a
// getter failure it returns false with set zeroed, and the callers then print nothing for that
// channel.
bool query_addrs(VORL_HANDLE h, bool send, s32 channel, AddrSet* set) {
    memset(set, 0, sizeof *set);
    // num goes in as the capacity of remotes and comes back as the count written, so it must be
    // set before the call.
    set->num = kMaxAddrs;
    s32 ret = send ? vorl_get_send_addr(h, channel, &set->local, set->remotes, &set->num)
                   : vorl_get_recv_addr(h, channel, &set->local, set->remotes, &set->num);
    if (ret != VORL_OK) return false;
    // Clamps the returned count. A negative count becomes 0, and a getter reporting 12 remotes
    // yields num 8, so only remotes[0..7] print.
    if (set->num < 0) set->num = 0;
    if (set->num > kMaxAddrs) set->num = kMaxAddrs;
    return true;
}

// A status-page block: title, local address, count line and every remote.
void page_block(VORL_HANDLE h, bool send, s32 channel, const char* title, const char* count_fmt) {
    AddrSet set;
    // A failed query drops the whole block, title included.
    if (!query_addrs(h, send, channel, &set)) return;
    vorl_print("%s", title);
    vorl_print("    local_addr: ");
    show_net_addr(&set.local);
    // count_fmt receives the clamped num as its only argument, so it must hold exactly one %d.
    vorl_print(count_fmt, set.num);
    for (s32 i = 0; i < set.num; ++i) {
        vorl_print("    ----- address %d -------\n", i);
        show_net_addr(&set.remotes[i]);
    }
}

// A short list of qvcl and qvdc: local, then at least one remote line.
void short_list(VORL_HANDLE h, bool send, s32 channel, const char* local_label, const char* remote_label) {
    AddrSet set;
    if (!query_addrs(h, send, channel, &set)) return;
    vorl_print("%s", local_label);
    show_net_addr(&set.local);
    // When num is 0, the single line passes nullptr to show_net_addr, so the remote label is still
    // printed.
    s32 lines = set.num > 0 ? set.num : 1;
    for (s32 i = 0; i < lines; ++i) {
        vorl_print("%s", remote_label);
        show_net_addr(i < set.num ? &set.remotes[i] : nullptr);
    }
}

// Each helper pairs a channel number with its labels: 3 is received RTP. The RTCP helper below
// queries channel 4 twice, through the send getter and then the recv getter.
void show_recv_rtp_addr(VORL_HANDLE h) { short_list(h, false, 3, "\trecv rtp local addr:", "\trecv rtp remote addr:"); }
void show_recv_rtcp_addr(VORL_HANDLE h) {
    short_list(h, true, 4, "\tsend rtcp local addr:", "\tsend rtcp remote addr:");
    short_list(h, false, 4, "\trecv rtcp local addr:", "\trecv rtcp remote addr:");
}
// Channel 1 is sent RTP. The RTCP helper queries channel 2 through both getters, send first.
void show_send_rtp_addr(VORL_HANDLE h) { short_list(h, true, 1, "\tsend rtp local addr:", "\tsend rtp remote addr:"); }
void show_send_rtcp_addr(VORL_HANDLE h) {
    short_list(h, true, 2, "\tsend rtcp local addr:", "\tsend rtcp remote addr:");
    short_list(h, false, 2, "\trecv rtcp local addr:", "\trecv rtcp remote addr:");
}

// What a report reads of one half under the instance's reader lock.
struct HalfView {
    // Set from whether the half had a packetizer and a media parser at view time. show_entry_info
    // prints a half only when both are true.
    bool packetizer = false;
    bool media = false;
    BOOL32 enabled = FALSE;
    u32 media_type = 0;
    // The options and the four counters are copied only when media_parse exists; otherwise they
    // keep their zero initial values.
    vorl_media_options_t options{};
    netmodules_statis_t send_frames{};
    netmodules_statis_t sync_frames{};
    netmodules_statis_t recv_frames{};
    netmodules_statis_t recv_pkts{};
    // Return value of vorl_dump_mem_pool with last argument 0, cut to u32, shown later as pktM#
    // and frameM#. It stays 0 when the pool pointer is null.
    u32 pkt_blocks = 0;
    u32 frame_blocks = 0;
};

// Copies one half under the entry's reader lock and returns the copy by value, so callers print
// after the lock is gone. The guard is released only at return, after every copy.
HalfView view_half(vorl_entry_t* entry, bool send) {
    HalfView v;
    // Taken before the half pointer is read, so no holder of the write lock changes the fields
    // midway through the copy.
    vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
    vorl_entry_half_t* half = entry_half(entry, send ? TRUE : FALSE);
    v.packetizer = half->packetizer != nullptr;
    v.media = half->media_parse != nullptr;
    v.enabled = half->enabled;
    if (half->media_parse) {
        v.media_type = media_get_media_type(half->media_parse);
        v.options = half->media_parse->options;
        v.send_frames = half->media_parse->statis.send_frames;
        v.sync_frames = half->media_parse->statis.sync_send_frames;
        v.recv_frames = half->media_parse->statis.recv_frames;
        v.recv_pkts = half->media_parse->statis.recv_pkts;
    }
    // Here the pools are only counted with last argument 0, while qvdc and qvdg pass 1 when they
    // dump pools.
    if (half->pkt_pool) v.pkt_blocks = static_cast<u32>(vorl_dump_mem_pool(half->pkt_pool, 1, 0));
    if (half->frame_pool) v.frame_blocks = static_cast<u32>(vorl_dump_mem_pool(half->frame_pool, 1, 0));
    return v;
}

// ---- the status page ----

void show_entry_info(VORL_HANDLE h) {
    // Handles of 0 or below are never looked up. A failed lookup returns with no output, so no
    // reference is held on that path.
    vorl_entry_t* entry = h > 0 ? get_entry_by_handle(h) : nullptr;
    if (!entry) return;
    // The send view comes first. Its sections print only when the half has both a packetizer and a
    // media parser.
    HalfView send = view_half(entry, true);
    if (send.packetizer && send.media) {
        vorl_print("\nSend[%d] Status ------------\n", static_cast<int>(h));
        vorl_bw_cfg_t bw{};
        // Each getter's line prints only when that getter returns VORL_OK. A failing getter
        // silently drops just its line.
        if (vorl_get_send_bandwidth(h, &bw) == VORL_OK) vorl_print("Netband:[%d]\n", static_cast<int>(bw.bw));
        vorl_print("MediaType:[%d]\n", static_cast<int>(send.media_type));
        u32 pt = 0, nc = 0;
        if (vorl_get_send_ptype(h, &pt, &nc) == VORL_OK) vorl_print("LocalActivePT:[%d]\n", static_cast<int>(pt));
        // Send-side addresses: channel 1 for RTP, then channel 2 for RTCP as seen by the recv
        // getter and by the send getter.
        page_block(h, true, 1, "  send rtp addr info:\n", "    %d send remote addr: \n");
        page_block(h, false, 2, "  recv rtcp addr info:\n", "    %d recv remote addr: \n");
        page_block(h, true, 2, "  send rtcp addr info:\n", "    %d send remote addr: \n");
        vorl_print("\nSend[%d] Advanced Setting Param ------------\n", static_cast<int>(h));
        // Key type and length only: the security dump never prints key bytes.
        if (vorl_packetizer_t* p = entry_pin_packetizer(entry, TRUE)) {
            packetizer_dump_sec(p);
            packetizer_put(p);
        }
        vorl_print("\nSend[%d] Statistics ------------\n", static_cast<int>(h));
        vorl_statistic_t st{};
        if (vorl_get_statis(h, &st) == VORL_OK) {
            vorl_print("FrameNum:[%u]\n", st.send_frames);
            vorl_print("FrameErrorNum:[%u]\n", st.send_frame_errors);
            vorl_print("SyncFrameNum:[%u]\n", st.sync_send_frames);
            vorl_print("SyncFrameErrorNum:[%u]\n", st.sync_send_frame_errors);
            vorl_print("PacketSendNum:[%u]\n", st.send_packets);
            vorl_print("PacketLoseNum:[%u]\n", st.send_drops);
        }
        vorl_print("\nSend[%d] Bandwidth Estimate ------------\n", static_cast<int>(h));
        // The 1024-entry table is static thread_local, which keeps it off the stack and gives each
        // console thread its own copy. It is zeroed before every query, so entries the getter
        // leaves unset read as zero.
        static thread_local vorl_bwe_receiver_t table[kMaxReceivers];
        u32 number = kMaxReceivers;
        memset(table, 0, sizeof table);
        if (vorl_get_send_bwe_status(h, &number, table) == VORL_OK) {
            // Guards the loop below against a returned count larger than the table.
            if (number > kMaxReceivers) number = kMaxReceivers;
            vorl_print("num=%lu\n", static_cast<unsigned long>(number));
            for (u32 i = 0; i < number; ++i) {
                // The receiver id prints as hex, two characters per byte. It stays "null" when the
                // id pointer is null or its length is 0 or less.
                char id[1025] = "null";
                if (table[i].id && table[i].id_len > 0) {
                    size_t n = 0;
                    // The loop stops once fewer than three characters remain, leaving room for two
                    // digits and the terminator. The last write is at n 1022, so at most 512 id
                    // bytes (1024 hex characters) show. For example, a 600-byte id prints only its
                    // first 512 bytes.
                    for (s16 b = 0; b < table[i].id_len && n + 2 < sizeof id; ++b, n += 2) {
                        snprintf(id + n, sizeof id - n, "%02x", static_cast<u8>(table[i].id[b]));
                    }
                }
                vorl_print("R[%d]: id(len:%hd)=%s cur_br=%u pre_br=%u start_br=%u\n", static_cast<int>(i),
                           table[i].id_len, id, table[i].cur_br, table[i].pre_br, table[i].start_br);
            }
        }
    }
    // The recv view is a separate lock hold, taken after the whole send section has printed. The
    // two halves can therefore reflect different moments.
    HalfView recv = view_half(entry, false);
    if (recv.packetizer && recv.media) {
        vorl_print("\nRecv[%d] Status ------------\n", static_cast<int>(h));
        vorl_print("RecvStart[%d]\n", static_cast<int>(recv.enabled));
        // Receive-side addresses: channel 3 for RTP, then channel 4 for RTCP through the send
        // getter and the recv getter.
        page_block(h, false, 3, "  recv rtp addr info:\n", "    %d recv remote addr: \n");
        page_block(h, true, 4, "  send rtcp addr info:\n", "    %d send remote addr: \n");
        page_block(h, false, 4, "  recv rtcp addr info:\n", "    %d recv remote addr: \n");
        vorl_print("\nRecv[%d] Advanced Setting Param --------\n", static_cast<int>(h));
        u32 rmt = 0, real = 0;
        // The receive security dump runs only when vorl_get_recv_ptype succeeds, while the
        // send-side dump does not depend on any getter.
        if (vorl_get_recv_ptype(h, &rmt, &real) == VORL_OK) {
            vorl_print("RmtActivePT:[%d]\n", static_cast<int>(rmt));
            vorl_print("RealActivePT:[%d]\n", static_cast<int>(real));
            if (vorl_packetizer_t* p = entry_pin_packetizer(entry, FALSE)) {
                packetizer_dump_sec(p);
                packetizer_put(p);
            }
        }
        vorl_print("\nRecv[%d] Statistics ------------\n", static_cast<int>(h));
        vorl_print("Local MediaType:[%d]\n", static_cast<int>(recv.media_type));
        vorl_statistic_t st{};
        if (vorl_get_statis(h, &st) == VORL_OK) {
            vorl_print("FrameNum:[%u]\n", st.recv_frames);
            vorl_print("PacketRecvNum:[%u]\n", st.recv_packets);
            vorl_print("PacketLoseNum:[%u]\n", st.recv_packet_drops);
        }
    }
    // Gives back the reference from get_entry_by_handle. Every path after the null check reaches
    // this line.
    put_entry(entry);
}

}  // namespace

// Sets the hook used by report_sleep. Passing null restores the real vorl_sleep_ms.
void vorl_qvvs_set_sleep(vorl_qvvs_sleep_t sleep) { g_qvvs_sleep.store(sleep); }

// A nonzero handle goes straight to show_entry_info, which does its own lookup. Handle 0 walks
// every instance, and the entry_kind from the walk is ignored.
s32 qvcs(VORL_HANDLE handle) {
    if (handle != 0) {
        show_entry_info(handle);
        return 0;
    }
    console_walk(0, [](VORL_HANDLE h, const entry_kind&) { show_entry_info(h); });
    return 0;
}

// With a nonzero id, only that instance is considered, and it prints only if its kind matches a
// requested side. For example, pbinfo(1, 0, 5) prints instance 5 only if it is a receiver. When it
// matches, show_entry_info prints both of its halves.
s32 pbinfo(BOOL32 show_rcv, BOOL32 show_snd, s32 id) {
    if (id != 0) {
        console_walk_one(id, [&](VORL_HANDLE h, const entry_kind& k) {
            if ((k.recv && show_rcv) || (k.send && show_snd)) show_entry_info(h);
        });
        return 0;
    }
    // With id 0, receivers print in one walk and senders in a second. The blank line between the
    // walks prints even when one flag is off.
    if (show_rcv) {
        console_walk(0, [](VORL_HANDLE h, const entry_kind& k) {
            if (k.recv) show_entry_info(h);
        });
    }
    vorl_print("\n");
    if (show_snd) {
        console_walk(0, [](VORL_HANDLE h, const entry_kind& k) {
            if (k.send) show_entry_info(h);
        });
    }
    return 0;
}

// Prints one line per instance. Both flags false returns with no output, unlike pbinfo, which
// still prints its blank line.
s32 pbinfos(BOOL32 show_rcv, BOOL32 show_snd) {
    if (!show_rcv && !show_snd) return 0;
    if (show_rcv) {
        // The walk hands over the entry itself for view_half. vorl_get_statis is unchecked, so on
        // failure the zeroed counters print.
        console_walk_entries(0, [](VORL_HANDLE h, vorl_entry_t* entry, const entry_kind& k) {
            if (!k.recv) return;
            HalfView v = view_half(entry, false);
            vorl_statistic_t st{};
            vorl_get_statis(h, &st);
            vorl_print("Recv[%d]  start:%d  type:%d  frame num:%u  pack num:%u  lost:%u\n", static_cast<int>(h),
                       static_cast<int>(v.enabled), static_cast<int>(v.media_type), st.recv_frames, st.recv_packets,
                       st.recv_packet_drops);
        });
    }
    vorl_print("\n");
    if (show_snd) {
        console_walk_entries(0, [](VORL_HANDLE h, vorl_entry_t* entry, const entry_kind& k) {
            if (!k.send) return;
            HalfView v = view_half(entry, true);
            vorl_statistic_t st{};
            vorl_get_statis(h, &st);
            vorl_print("Send[%d]  type:%d  frame num:%u  frame_error num:%u  sync_frame num:%u  sync_frame_error "
                       "num:%u  pack num:%u  lost:%u\n",
                       static_cast<int>(h), static_cast<int>(v.media_type), st.send_frames, st.send_frame_errors,
                       st.sync_send_frames, st.sync_send_frame_errors, st.send_packets, st.send_drops);
        });
    }
    return 0;
}

// all only changes the spacing after the packetizer label. A nonzero handle walks that one
// instance.
s32 qvcs_stat(VORL_HANDLE handle) {
    bool all = handle == 0;
    console_walk_entries(handle, [&](VORL_HANDLE h, vorl_entry_t* entry, const entry_kind& k) {
        // The reader lock is held for the whole lambda, covering every layer getter and every
        // print for the instance.
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
        netmodules_statis_t a{}, b{};
        // An instance whose kind has send prints only its send half and returns. Only instances
        // without send reach the recv section.
        if (k.send) {
            vorl_entry_half_t* half = &entry->send;
            vorl_print("Send[%d] statistics --------\n", static_cast<int>(h));
            vorl_print("\tmedia layer statistics: ");
            if (half->media_parse) {
                media_get_send_frames_statis(half->media_parse, &a);
                media_get_sync_send_frames_statis(half->media_parse, &b);
                vorl_print("frames=%llu, errors=%u\n", static_cast<unsigned long long>(a.packets), a.errors);
                vorl_print("\t\tsync_frames=%llu, errors=%u\n", static_cast<unsigned long long>(b.packets), b.errors);
            }
            vorl_print("\tpacketizer layer statistics: NA \n");
            vorl_print("\tadapter layer statistics:\n");
            const char* names[2] = {"RTP", "RTCP"};
            // Slot 0 is the data channel, printed as RTP, and slot 1 is the feedback channel,
            // printed as RTCP. A slot with no net or no adapter is skipped.
            vorl_netchannel_t* nets[2] = {half->data_net, half->fb_net};
            for (int i = 0; i < 2; ++i) {
                if (!nets[i] || !nets[i]->adapter) continue;
                // a and b are reset per channel, so a getter that writes nothing cannot show the
                // previous channel's numbers.
                a = {};
                b = {};
                nadp_get_app_send_statis(nets[i]->adapter, &a);
                nadp_get_send_statis(nets[i]->adapter, &b);
                vorl_print("\t\t%s: app_send: packets=%llu, errors=%u; ", names[i],
                           static_cast<unsigned long long>(a.packets), a.errors);
                vorl_print("send: packets=%llu, errors=%u\n", static_cast<unsigned long long>(b.packets), b.errors);
            }
            return;
        }
        vorl_entry_half_t* half = &entry->recv;
        vorl_print("Recv[%d] statistics --------\n", static_cast<int>(h));
        vorl_print("\tmedia layer statistics: ");
        if (half->media_parse) {
            media_get_recv_frames_statis(half->media_parse, &a);
            media_get_recv_pkts_statis(half->media_parse, &b);
            vorl_print("frames=%llu, errors=%u\n", static_cast<unsigned long long>(a.packets), a.errors);
            vorl_print("\t\tpackets=%llu, errors=%u\n", static_cast<unsigned long long>(b.packets), b.errors);
        }
        if (half->packetizer) {
            a = {};
            packetizer_get_recv_data_statis(half->packetizer, &a);
            vorl_print("%s", all ? "\tpacketizer layer statistics:" : "\tpacketizer layer statistics: ");
            vorl_print("recevied=%llu errors=%u\n", static_cast<unsigned long long>(a.packets), a.errors);
        }
        vorl_print("\tadapter layer statistics:\n");
        const char* names[2] = {"RTP", "RTCP"};
        vorl_netchannel_t* nets[2] = {half->data_net, half->fb_net};
        for (int i = 0; i < 2; ++i) {
            if (!nets[i] || !nets[i]->adapter) continue;
            a = {};
            nadp_get_recv_statis(nets[i]->adapter, &a);
            vorl_print("\t\t%s: packets=%llu, errors=%u\n", names[i], static_cast<unsigned long long>(a.packets),
                       a.errors);
        }
    });
    return 0;
}

namespace {

// Prints one socket-table row under the transport's own reader lock: handle, socket, local IP,
// port and the two buffer sizes, separated by tabs. A null transport prints nothing.
void sock_line(VORL_HANDLE h, vorl_transport_t* trans) {
    if (!trans) return;
    vorl_rwlock_guard guard(trans->lock, vorl_rwlock_guard::read);
    vorl_print("%d\t%d\t", static_cast<int>(h), trans->socket);
    const vorl_netaddr_t& local = trans->option.net_cfg.local;
    sa_family_t family = local.addr.staddr.ss_family;
    // port stays -1 for families other than IPv4 and IPv6. The port column then stays empty while
    // the other columns still print.
    int port = -1;
    if (family == AF_INET) {
        // The address bytes are in network order, so ip[0] is the first dotted octet.
        const u8* ip = reinterpret_cast<const u8*>(&local.addr.v4addr.sin_addr);
        vorl_print("%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
        if (ip[0] == 0) vorl_print("\t");
        port = ntohs(local.addr.v4addr.sin_port);
    } else if (family == AF_INET6) {
        const u8* b = local.addr.v6addr.sin6_addr.s6_addr;
        // IPv6 bytes print in pairs with %x and no zero padding. For example, bytes 0x00 and 0x01
        // print as "01", and 0x20 and 0x01 print as "201".
        vorl_print("%x%x:%x%x:%x%x:%x%x:%x%x:%x%x:%x%x:%x%x", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8],
                   b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        if (b[0] == 0) vorl_print("\t");
        port = ntohs(local.addr.v6addr.sin6_port);
    }
    vorl_print("\t");
    if (port >= 0) vorl_print("%d", port);
    vorl_print("\t%d\t\t%d\n", trans->option.send_buffer_size, trans->option.recv_buffer_size);
}

// Walks every instance of one side. The entry lock is taken first and the transport lock inside
// sock_line, always in that order. An instance with no data_net gives no row; the feedback row
// prints only if fb_net exists.
void sock_list(bool send) {
    vorl_print("HANDLE\tSOCKET\tLocalIP\t\tPORT\tSndBufSize\tRcvBufSize\n");
    console_walk_entries(0, [&](VORL_HANDLE h, vorl_entry_t* entry, const entry_kind& k) {
        if (send ? !k.send : !k.recv) return;
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
        vorl_entry_half_t* half = send ? &entry->send : &entry->recv;
        if (!half->data_net) return;
        sock_line(h, half->data_net->transport);
        if (half->fb_net) sock_line(h, half->fb_net->transport);
    });
}

}  // namespace

s32 printsock(void) {
    vorl_print("Recv socket list:\n");
    sock_list(false);
    vorl_print("\nSend socket list:\n");
    sock_list(true);
    return 0;
}

namespace {

// Per-walk counters: instances by side and media kind, aqos capacity summed per kind, and
// jitter-buffer bytes summed over receivers in admin mode.
struct Totals {
    unsigned long recv_a = 0, recv_v = 0, send_a = 0, send_v = 0;
    unsigned long cap_a = 0, cap_v = 0;
    unsigned long jb_bytes = 0;
};

// Prints the base receiver fields, the network and pool fields only in admin mode, then the flags.
// Without summary it goes on to source ids, addresses and sync state.
void qvcl_recv(VORL_HANDLE h, vorl_entry_t* entry, bool summary, Totals* t) {
    // Read once, so one line never mixes admin and normal fields.
    bool admin = vorl_admin_mode.load() == VORL_MODE_ADMIN;
    HalfView v = view_half(entry, false);
    vorl_statistic_t st{};
    vorl_get_statis(h, &st);
    vorl_print("Recv[%d] start=%d type=%d frames=%u packs=%u", static_cast<int>(h), static_cast<int>(v.enabled),
               static_cast<int>(v.media_type), st.recv_frames, st.recv_packets);
    if (admin) {
        vorl_network_status_t ns{};
        // The flag is set to 1 before the query. The query's result is unchecked, so on failure
        // the zeroed fields print and add 0 to jb_bytes.
        ns.flag = 1;
        vorl_get_recv_network_status(h, &ns);
        t->jb_bytes += ns.jb_size_in_byte;
        vorl_print(" loss=%u lossFrac=%u%% rtt=%u jitter=%u jbM=%luB jbM=%lums pktM#=%lu frameM#=%lu",
                   st.recv_packet_drops, static_cast<unsigned>(ns.fraction_lost), ns.rtt, ns.jitter,
                   static_cast<unsigned long>(ns.jb_size_in_byte), static_cast<unsigned long>(ns.jb_ms),
                   static_cast<unsigned long>(v.pkt_blocks), static_cast<unsigned long>(v.frame_blocks));
    }
    vorl_print(" FLAGS=");
    // R (no RTX) needs a media parser with resend off. E (no SEI) tests bit 0 of postprocess_flag.
    if (v.media && !v.options.is_resend) vorl_print("R");
    if (v.options.postprocess_flag & 1) vorl_print("E");
    vorl_print("\n");
    if (summary) return;
    u32 ssrc = 0, remote = 0;
    // len goes in as 4, the size of ssrc, and is reset before the second getter because the first
    // may change it. Both results are unchecked, so a failure shows 0x0.
    s32 len = sizeof ssrc;
    vorl_get_recv_sourceid(h, reinterpret_cast<char*>(&ssrc), &len);
    len = sizeof remote;
    vorl_get_recv_remote_sourceid(h, reinterpret_cast<char*>(&remote), &len);
    vorl_print("\tssrc: local=0x%x remote=0x%x\n", ssrc, remote);
    show_recv_rtp_addr(h);
    show_recv_rtcp_addr(h);
    char cname[256] = "";
    // One byte is held back for the terminator. cname is emptied on failure, and the last byte is
    // forced to 0 either way, so %s stops inside the buffer.
    s32 clen = sizeof cname - 1;
    if (vorl_get_remote_avsync_id(h, cname, &clen) != VORL_OK) cname[0] = 0;
    cname[sizeof cname - 1] = 0;
    VORL_HANDLE with;
    BOOL32 autos;
    {
        // sync_with and auto_synced are read in one lock hold, so they print as a matching pair.
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
        with = entry->sync_with;
        autos = entry->auto_synced;
    }
    vorl_print("\tcname=%s syncwith=%d auto=%d\n", cname, static_cast<int>(with), static_cast<int>(autos));
}

// Prints one sender line plus, without summary, its receivers and addresses. capacity comes from
// qvcl, which has already added it to the totals.
void qvcl_send(VORL_HANDLE h, vorl_entry_t* entry, bool audio, bool summary, u32 capacity) {
    HalfView v = view_half(entry, true);
    vorl_statistic_t st{};
    vorl_get_statis(h, &st);
    bool skip = false;
    vorl_aqos_status_t qs{};
    BOOL32 vbr2 = FALSE;
    {
        // skip and the aqos status come from the data channel's adapter. Without an adapter, skip
        // stays false and qs stays zeroed.
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
        if (entry->send.data_net && entry->send.data_net->adapter) {
            skip = entry->send.data_net->adapter->skip_aqos;
            nadp_get_aqos_status(entry->send.data_net->adapter, &qs);
        }
    }
    s32 mode = 0;
    u32 ratio = 0;
    // vbr2, which gives flag B, is true only when the mode query succeeds with mode 2.
    if (vorl_get_vbr_mode(h, &mode, &ratio) == VORL_OK) vbr2 = mode == 2;
    vorl_bw_cfg_t bw{};
    // On failure bw is reset to zero, discarding anything the failing getter wrote.
    if (vorl_get_send_bandwidth(h, &bw) != VORL_OK) bw = {};
    vorl_print("Send[%d] start=%d type=%d frames=%u frame_errors=%u sync_frames=%u sync_frame_errors=%u packs=%u "
               "loss=%u pktM#=%lu frameM#=%lu qosC#=%lu",
               static_cast<int>(h), static_cast<int>(v.enabled), static_cast<int>(v.media_type), st.send_frames,
               st.send_frame_errors, st.sync_send_frames, st.sync_send_frame_errors, st.send_packets, st.send_drops,
               static_cast<unsigned long>(v.pkt_blocks), static_cast<unsigned long>(v.frame_blocks),
               static_cast<unsigned long>(capacity));
    vorl_print(" aqos=%d bw=%u max_bw=%u oh=20%% bitrate=%u", skip ? 0 : 1, bw.bw, bw.max_bw, v.options.media_bitrate);
    vorl_print(" aqosEnqFail#=%lu aqosPeakPktD=%lu aqosMaxFrameB=%lu", static_cast<unsigned long>(qs.enqueue_failed_num),
               static_cast<unsigned long>(qs.peak_packet_delay), static_cast<unsigned long>(v.options.max_frame_size));
    vorl_print(" syncty=%d grpId=%s", static_cast<int>(v.options.sync_type), v.options.sync_group_id);
    vorl_print(" FLAGS=");
    if (v.media && !v.options.is_resend) vorl_print("R");
    // D appears for audio only, when RED is off or its count is 0. For example, is_red true with
    // red_count 2 prints no D.
    if (audio && (!v.options.is_red || v.options.red_count == 0)) vorl_print("D");
    bool strip = false;
    // strip_rtp_ex is read from a pinned packetizer outside the entry lock, and the pin is
    // released right away.
    if (vorl_packetizer_t* p = entry_pin_packetizer(entry, TRUE)) {
        strip = p->configs.strip_rtp_ex;
        packetizer_put(p);
    }
    if (strip) vorl_print("S");
    if (v.options.ts_mode == 1) vorl_print("C");
    if (v.send_frames.pacms_variable) vorl_print("V");
    // For audio, Q marks aqos in use. For video, it marks aqos skipped or max_bw 0; e.g. video
    // with skip false and max_bw 0 prints Q.
    if ((audio && !skip) || (!audio && (skip || bw.max_bw == 0))) vorl_print("Q");
    if (vbr2) vorl_print("B");
    vorl_print("\n");
    if (summary) return;
    u32 ssrc = 0;
    s32 len = sizeof ssrc;
    vorl_get_send_sourceid(h, reinterpret_cast<char*>(&ssrc), &len);
    vorl_print("\tssrc: local=0x%x remote=n/a\n", ssrc);
    // A separate thread_local table. It is not zeroed; only the first number entries are printed.
    static thread_local vorl_send_receiver_t table[kMaxReceivers];
    u32 number = kMaxReceivers;
    if (vorl_get_send_receivers(h, &number, table) == VORL_OK) {
        if (number > kMaxReceivers) number = kMaxReceivers;
        for (u32 i = 0; i < number; ++i) {
            vorl_print("\tremote[%d] ssrc=0x%x lossFrac=%d%% rtt=%u\n", static_cast<int>(i), table[i].ssrc,
                       table[i].fraction_lost * 100 / 255, static_cast<unsigned>(table[i].avg_rtt));
        }
    }
    show_send_rtp_addr(h);
    show_send_rtcp_addr(h);
}

}  // namespace

// Both flags false returns before any output. Because of the else-if, an instance whose kind is
// both recv and send is listed only as a receiver when both flags are on.
s32 qvcl(BOOL32 recv, BOOL32 send, BOOL32 onlystart, BOOL32 summary) {
    if (!recv && !send) return 0;
    vorl_print("flag: R(-RTX) D(-RED) E(-SEI) S(-EXT) C(TS=C) V(PACMS=V) Q(QOS=I) B(+BURST)\n");
    Totals t;
    console_walk_entries(0, [&](VORL_HANDLE h, vorl_entry_t* entry, const entry_kind& k) {
        if (k.recv && recv) {
            // The counts are taken before the onlystart filter, so the totals include stopped
            // instances that were not listed.
            if (k.audio) ++t.recv_a;
            else ++t.recv_v;
            HalfView v = view_half(entry, false);
            // This view is a separate snapshot from the one qvcl_recv prints, so enabled is tested
            // on one read and printed from another.
            if (!onlystart || v.enabled) qvcl_recv(h, entry, summary, &t);
        } else if (k.send && send) {
            u32 capacity = 0;
            {
                // Capacity is read and summed even when onlystart later hides the line.
                vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
                if (entry->send.data_net && entry->send.data_net->adapter) {
                    nadp_get_aqos_capacity(entry->send.data_net->adapter, &capacity);
                }
            }
            if (k.audio) {
                ++t.send_a;
                t.cap_a += capacity;
            } else {
                ++t.send_v;
                t.cap_v += capacity;
            }
            HalfView v = view_half(entry, true);
            if (!onlystart || v.enabled) qvcl_send(h, entry, k.audio, summary, capacity);
        }
    });
    // With both flags, the Total line sums both sides. For example, recv a=2 v=3 and send a=1 v=4
    // give num=10 (a=3 v=7).
    if (recv) vorl_print("Recv entry num=%lu (a=%lu v=%lu)\n", t.recv_a + t.recv_v, t.recv_a, t.recv_v);
    if (send) {
        vorl_print("Send entry num=%lu (a=%lu v=%lu)\n", t.send_a + t.send_v, t.send_a, t.send_v);
        if (recv) {
            vorl_print("Total entry num=%lu (a=%lu v=%lu)\n", t.recv_a + t.recv_v + t.send_a + t.send_v,
                       t.recv_a + t.send_a, t.recv_v + t.send_v);
        }
    }
    // Always printed; the sum is 0 when send was off, since capacity is summed only in the send
    // branch.
    vorl_print("Total aqos num=%lu (a=%lu v=%lu)\n", t.cap_a + t.cap_v, t.cap_a, t.cap_v);
    if (vorl_admin_mode.load() == VORL_MODE_ADMIN) vorl_print("Total video jb_in_byte=%lu\n", t.jb_bytes);
    return 0;
}

namespace {

// Prints the net, adapter and transport pointers (adapter and transport are null when net is),
// then each present layer's own dump.
void dump_net(const char* title, const char* name, vorl_netchannel_t* net) {
    vorl_print("%s", title);
    vorl_nadp_t* adapter = net ? net->adapter : nullptr;
    vorl_transport_t* trans = net ? net->transport : nullptr;
    vorl_print("%s=%p adapter=%p transport=%p \n", name, static_cast<void*>(net), static_cast<void*>(adapter),
               static_cast<void*>(trans));
    if (adapter) nadp_dump_instance(adapter);
    if (trans) transport_dump_instance(trans);
}

// Dumps one half of an instance: the send half when its kind has send, otherwise the recv half.
// The lock is dropped around each address listing and retaken afterwards, so the half pointer is
// re-read after every gap.
void qvdc_one(VORL_HANDLE h, vorl_entry_t* entry, const entry_kind& k) {
    vorl_print("\nentry[%d] info ================================\n", static_cast<int>(h));
    u64 rtp = 0, rtcp = 0;
    vorl_get_epid(h, &rtp, &rtcp);
    vorl_print("send endpoint id: rtp %llu, rtcp %llu\n", static_cast<unsigned long long>(rtp),
               static_cast<unsigned long long>(rtcp));
    bool send = k.send;
    {
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
        if (entry->net_policy) policy_dump_instance(entry->net_policy);
        vorl_entry_half_t* half = send ? &entry->send : &entry->recv;
        // The header, endpoint ids and policy print for any instance. One that is neither send nor
        // recv stops here, and the guard releases the lock on return.
        if (!k.send && !k.recv) return;
        vorl_print("%s entry: enabled=%d remote_ptype=%u ref=%d\n", send ? "send" : "recv", half->enabled, half->ptype,
                   vorl_atomic_read(&entry->ref));
        if (half->media_parse) media_dump_instance(half->media_parse);
        if (half->packetizer) packetizer_dump_instance(half->packetizer);
        dump_net("data net info --------------------------------\n", "data_net", half->data_net);
    }
    if (send) {
        show_send_rtp_addr(h);
    } else {
        show_recv_rtp_addr(h);
    }
    {
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
        vorl_entry_half_t* half = send ? &entry->send : &entry->recv;
        dump_net("fb net info --------------------------------\n", "fb_net", half->fb_net);
    }
    if (send) {
        show_send_rtcp_addr(h);
    } else {
        show_recv_rtcp_addr(h);
    }
    // This last hold lasts to the end of the function and covers both pool dumps.
    vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
    vorl_entry_half_t* half = send ? &entry->send : &entry->recv;
    vorl_print("pkt pool----------\n");
    if (half->pkt_pool) vorl_dump_mem_pool(half->pkt_pool, 1, 1);
    vorl_print("frame pool----------\n");
    if (half->frame_pool) vorl_dump_mem_pool(half->frame_pool, 1, 1);
}

}  // namespace

// Prints nothing unless admin mode is on. A nonzero handle gives the full qvdc_one dump of that
// instance. Handle 0 gives a compact per-side listing followed by pool totals.
s32 qvdc(VORL_HANDLE handle) {
    if (vorl_admin_mode.load() != VORL_MODE_ADMIN) return 0;
    if (handle != 0) {
        console_walk_entries(handle, [](VORL_HANDLE h, vorl_entry_t* entry, const entry_kind& k) { qvdc_one(h, entry, k); });
        return 0;
    }
    unsigned long sp_a = 0, sp_v = 0, sf_a = 0, sf_v = 0, rp_a = 0, rp_v = 0, rf_a = 0, rf_v = 0;
    console_walk_entries(0, [&](VORL_HANDLE h, vorl_entry_t* entry, const entry_kind& k) {
        // Side 0 is send and side 1 is recv, so an instance of both kinds prints two blocks here,
        // unlike qvcl.
        for (int side = 0; side < 2; ++side) {
            bool send = side == 0;
            if (send ? !k.send : !k.recv) continue;
            vorl_print("entry[%d] netchannels:\n", static_cast<int>(h));
            u8 tos = 0;
            {
                vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
                vorl_entry_half_t* half = send ? &entry->send : &entry->recv;
                vorl_print("\tdata_net=%p fb_net=%p", static_cast<void*>(half->data_net), static_cast<void*>(half->fb_net));
            }
            // Read outside the entry lock and unchecked, so a failure prints tos 0.
            vorl_get_tos(h, &tos);
            vorl_print(send ? "\ttos=%d(send---rtp|rtcp)\n" : "\ttos=%d(recv---rtcp)\n", static_cast<int>(tos));
            vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
            vorl_entry_half_t* half = send ? &entry->send : &entry->recv;
            vorl_print("pkt pool----------\n");
            unsigned long pkts = half->pkt_pool ? static_cast<unsigned long>(vorl_dump_mem_pool(half->pkt_pool, 1, 1)) : 0;
            vorl_print(send ? "frame pool----------\n" : "frarme pool----------\n");
            unsigned long frames =
                half->frame_pool ? static_cast<unsigned long>(vorl_dump_mem_pool(half->frame_pool, 1, 1)) : 0;
            // Each reference picks one of eight counters by side and media kind. For example, a
            // video receiver adds into rp_v and rf_v.
            unsigned long& p = send ? (k.audio ? sp_a : sp_v) : (k.audio ? rp_a : rp_v);
            unsigned long& f = send ? (k.audio ? sf_a : sf_v) : (k.audio ? rf_a : rf_v);
            p += pkts;
            f += frames;
        }
    });
    vorl_print("total send pkt pool num=%lu a=%lu v=%lu frame pool num=%lu a=%lu v=%lu\n", sp_a + sp_v, sp_a, sp_v,
               sf_a + sf_v, sf_a, sf_v);
    vorl_print("total recv pkt pool num=%lu a=%lu v=%lu frame pool num=%lu a=%lu v=%lu\n", rp_a + rp_v, rp_a, rp_v,
               rf_a + rf_v, rf_a, rf_v);
    return 0;
}

s32 qvdg(void) {
    // Calling qvdg is what sets or clears admin mode, and this happens before anything prints. The
    // rest of the report reads global settings and pools only.
    vorl_admin_decide();
    vorl_print("\nMode=========\n");
    vorl_print("platform: zav\n");
    vorl_print("mode: debug\n");
    vorl_print("\nFeature=========\n");
    vorl_print("LOG\n");
    vorl_print("HANDLE\n");
    vorl_print("\tmax entry handle: %d\n", VORL_ENTRY_TABLE_MAX);
    vorl_print("RTX\n");
    vorl_print("\tinterval: 20ms\n");
    vorl_print("AVS\n");
    char id[256] = "";
    // One byte is held back for the terminator. The id is emptied on failure and forced to end
    // inside the buffer.
    if (vorl_get_avsync_id(id, sizeof id - 1) != VORL_OK) id[0] = 0;
    id[sizeof id - 1] = 0;
    vorl_print("\tID: %s\n", id);
    vorl_print("\tauto: %d\n", static_cast<int>(vorl_get_auto_avsync()));
    vorl_print("AMS:\n");
    vorl_print("\tmode: %u\n", 1u);
    vorl_print("SIM\n");
    vorl_print("\tsend discard span: %u\n", static_cast<unsigned>(vorl_send_discard_span.load()));
    vorl_print("\trecv discard span: %u\n", static_cast<unsigned>(vorl_recv_discard_span.load()));
    vorl_print("TIMEOUT:\n");
    // Shown in milliseconds by integer division. For example, 1500500 µs prints 1500.
    vorl_print("\tms cur: %llu\n", static_cast<unsigned long long>(g_packet_timeout_us / 1000));
    vorl_print("KFR:\n");
    vorl_print("\tkf Period(request=%dms, response=%dms)\n", static_cast<int>(g_kf_req_ratelimit_ms),
               static_cast<int>(g_kf_rsp_ratelimit_ms));
    vorl_print("PCMU0\n");
    vorl_print("AQOS\n");
    vorl_print("\tAPI unit bps\n");
    vorl_print("\tburst (<640kbps): %d%%\n", 200);
    vorl_print("\tVBR:\n");
    vorl_print("\t\tratio=%d%%\n", 200);
    vorl_print("FEC\n");
    // The FEC mode and parameters print only while fec_disable is off.
    if (fec_disable) {
        vorl_print("\tdisable\n");
    } else {
        vorl_print("\tmode: fs=%d mp=%d mp_decodable_only=%d\n", fec_force_start, fec_enable_mp, fec_mp_decodable_only);
        const vorl_alfec_param_t& a = default_audio_fec_param;
        const vorl_alfec_param_t& v = default_video_fec_param;
        vorl_print("\tparam: audio drop=%d oh=%d burst=%d delay=%d\n", a.anti_drop_rate, a.max_bandwidth_overhead,
                   a.anti_burst_lost_length, a.max_delay);
        vorl_print("\tparam: video drop=%d oh=%d burst=%d delay=%d\n", v.anti_drop_rate, v.max_bandwidth_overhead,
                   v.anti_burst_lost_length, v.max_delay);
    }
    vorl_print("H235\n");
    vorl_print("SYNC\n");
    vorl_print("\tmode: ssrcts\n");
    vorl_print("MUX\n");
    vorl_print("\tmode: rch-rch\n");
    vorl_print("\tmode: send-recv\n");
    vorl_print("\tmode: rtp-rtcp\n");
    vorl_print("\nTask=========\n");
    // The count of online CPUs at call time; sysconf gives -1 if it fails.
    vorl_print("config cpu num: %d\n", static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    vorl_print("config task num limit: pace(%d,%d), recv(%d,%d), send(%d,%d)\n", 40, 8, 40, 4, 20, 4);
    vorl_print("pace task num: %d\n", static_cast<int>(vorl_system.recv_frame_pool.task_num));
    vorl_print("recv task num: %d\n", static_cast<int>(vorl_system.recv_task_pool.task_num));
    vorl_print("send task num: %d\n", static_cast<int>(vorl_system.send_task_pool.task_num));
    vorl_print("\n[recv task]\n");
    vorl_dump_recv_tasks(&vorl_system.recv_task_pool);
    vorl_print("\nMempool=========\n");
    vorl_print("\n[pkt pool]\n");
    vorl_dump_mem_pool(&vorl_system.pkt_pool, 1, 1);
    vorl_print("\n[frame pool]\n");
    vorl_dump_mem_pool(&vorl_system.frame_pool, 1, 1);
    vorl_print("\n");
    return 0;
}

namespace {

// Prints the current local time in asctime form, which ends with its own newline. If localtime_r
// fails, only the preset newline prints.
void print_now(void) {
    time_t now = time(nullptr);
    struct tm local;
    char text[64] = "\n";
    if (localtime_r(&now, &local)) asctime_r(&local, text);
    vorl_print("%s", text);
}

}  // namespace

// Runs a fixed sequence of reports and hook commands with waits of 1, 10 and 20 seconds, about 31
// seconds with real sleep. Admin mode is forced on after qvdg, so the qvcl admin fields and qvdc 0
// print.
s32 qvvs(void) {
    vorl_print("\nThis command will take about 30 seconds.\n");
    report_sleep(1000);
    vorl_print("\n\n************************************************************\n");
    vorl_print("                      qvvs report begin                   \n");
    print_now();
    vorl_print("------------------------------------------------------------\n\n");
    vorl_print("*******************qvhelp*******************\n");
    qvhelp();
    vorl_print("*****************qvhelp end*****************\n\n");
    vorl_print("*********************qvdg*******************\n");
    // qvdg makes its own admin decision first. The store that follows overrides that decision for
    // the rest of the report.
    qvdg();
    vorl_print("*******************qvdg end*****************\n\n");
    vorl_admin_mode.store(VORL_MODE_ADMIN);
    const struct {
        BOOL32 r, s, o;
        const char* title;
        const char* end;
    } lists[] = {
        {1, 0, 1, "*****************qvcl 1 0 1*****************\n", "*******************qvcl end*****************\n\n"},
        {0, 1, 1, "*****************qvcl 0 1 1*****************\n", "*******************qvcl end*****************\n\n"},
        {1, 0, 0, "*****************qvcl 1 0 0*****************\n", "********************qvcl end****************\n\n"},
        {0, 1, 0, "*****************qvcl 0 1 0*****************\n", "********************qvcl end****************\n\n"},
    };
    // Full lists (summary 0) in this order: started receivers, started senders, all receivers, all
    // senders.
    for (const auto& l : lists) {
        vorl_print("%s", l.title);
        qvcl(l.r, l.s, l.o, 0);
        vorl_print("%s", l.end);
    }
    vorl_print("********************qvwc********************\n");
    qvwc(0);
    vorl_print("********************qvwc end****************\n\n");
    vorl_print("******************qvdc 0********************\n");
    qvdc(0);
    vorl_print("*******************qvdc end*****************\n\n");
    vorl_print("********************qvdt********************\n");
    qvdt();
    vorl_print("********************qvdt end****************\n\n");
    vorl_print("*****************qvhr*****************\n");
    qvhr(0, HK_POSTFRAME, 0, 0, 1, 0, 0, 0);
    qvhr(0, HK_PREFRAME, 0, 0, 1, 0, 0, 0);
    // The 10-second wait sits between the two qvhr calls and qvhu. The 20-second wait below sits
    // between the two qvwl calls.
    report_sleep(10000);
    qvhu();
    vorl_print("******************qvhr end******************\n\n");
    vorl_print("*******************qvhp qvwl*****************\n");
    // Calls qvhp once for each point value from HK_POSTRECV to HK_PREFRAME inclusive.
    for (u32 point = HK_POSTRECV; point <= HK_PREFRAME; ++point) qvhp(0, point, 0, 0, 0, 0);
    qvwl(-1, -1, 3087);
    report_sleep(20000);
    qvwl(-1, -1, 14);
    qvhu();
    vorl_print("*******************qvhp qvwl end*****************\n\n");
    vorl_print("**************************************************************\n");
    vorl_print("                       qvvs report end                     \n");
    print_now();
    vorl_print("**************************************************************\n\n");
    vorl_print("You can copy the log files vorl%d.log and vorl_engine%d.log to the\t\tdevelopers for further analysing.\n\n",
               log_file_index, log_file_index);
    // Normal mode is restored unconditionally, so a console that was already in admin mode before
    // qvvs ends in normal mode.
    vorl_admin_mode.store(VORL_MODE_NORMAL);
    return 0;
}
