// The port multiplexer "socket_port_mux": channels keyed by the remote's socket address
// in a chained hash table of 32 buckets, or one record without endpoint that takes
// every datagram of the port.
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_list.h"
#include "source/common/vorl_log.h"
#include "source/transport/vorl_addr_text.h"
#include "source/transport/vorl_net_mux.h"

namespace {

// The channels registered under one key; a slot per channel kind.
struct vorl_mux_channel_t {
    // One slot per channel kind. RTP goes to recv_data, while RTCP goes to both recv_fb and
    // send_fb. The send data channel has no slot.
    vorl_netchannel_t* recv_data;
    vorl_netchannel_t* recv_fb;
    vorl_netchannel_t* send_fb;
};

// One key of the table; node and key copy are one allocation.
struct pmux_htable_node {
    // node links into a bucket. The key is a copy of the registered socket address, key_len bytes
    // long (16 or 28).
    vorl_list_t node;
    u32 key_len;
    vorl_mux_channel_t* context;
    u8 key[];
};

typedef int (*keycmp_ptr)(const pmux_htable_node* node, const void* key, u32 len);

struct hash_table {
    vorl_list_t* table;
    unsigned buckets;
    keycmp_ptr keycmp;
};

struct port_mux_impl_t;
typedef vorl_mux_channel_t** (*demux_impl)(port_mux_impl_t* mux, const vorl_pkt_t* packet, pmux_htable_node* start);

// base must stay first for the cast in impl_of. mux_channel and the table exclude each other:
// add_locked refuses keyed channels while mux_channel exists, and a no-endpoint channel while the
// table holds a node. The rwlock is read by lookups, dumps and the destroy check, and written by
// adds and removals.
struct port_mux_impl_t {
    vorl_net_mux_t base;
    vorl_rwlock_t* rwlock;
    hash_table entry_table;
    demux_impl demux_func;
    vorl_mux_channel_t* mux_channel; /* the record without endpoint, or null */
};

// instance_list is guarded by lock. Instances are found in it by local port.
struct port_mux_manager_t {
    vorl_net_mux_t base; /* the template */
    vorl_mutex_t* lock;
    vorl_list_t instance_list; /* live port multiplexers, oldest first */
};

port_mux_manager_t pmux_manager;

port_mux_impl_t* impl_of(vorl_net_mux_t* mux) { return reinterpret_cast<port_mux_impl_t*>(mux); }

// Little-endian: bytes 0x34 0x12 give 0x1234.
u32 get16(const u8* p) { return static_cast<u32>(p[0]) + (static_cast<u32>(p[1]) << 8); }

// Sign-extends the byte: 0x7f stays 0x7f, while 0xff becomes 0xffffffff.
u32 signed_byte(u8 b) { return static_cast<u32>(static_cast<s32>(static_cast<s8>(b))); }

// Returns 0 only for equal length and equal bytes, so a 16-byte key never matches a 28-byte one.
int key_cmp(const pmux_htable_node* node, const void* key, u32 len) {
    return node->key_len == len && memcmp(node->key, key, len) == 0 ? 0 : 1;
}

// The bucket is the key hash modulo the bucket count (32 here).
vorl_list_t* bucket_of(hash_table* ht, const void* key, u32 len) {
    return &ht->table[pmux_key_hash(key, static_cast<s32>(len)) % ht->buckets];
}

// The first node after `start` (or from the bucket's head) whose key matches.
pmux_htable_node* ht_find(hash_table* ht, const void* key, u32 len, pmux_htable_node* start) {
    vorl_list_t* head = bucket_of(ht, key, len);
    // Continuing after start stays in the key's bucket, since every node with that key hashes
    // there.
    for (vorl_list_t* pos = start ? start->node.next : head->next; pos != head; pos = pos->next) {
        auto* node = VORL_LIST_ENTRY(pos, pmux_htable_node, node);
        if (ht->keycmp(node, key, len) == 0) return node;
    }
    return nullptr;
}

BOOL32 ht_empty(const hash_table* ht) {
    for (unsigned i = 0; i < ht->buckets; ++i) {
        if (!vorl_list_empty(&ht->table[i])) return FALSE;
    }
    return TRUE;
}

// Inverse of &node->context: recovers the node from the record-slot address that srcaddr_demux
// returned, so the next search can continue after it.
pmux_htable_node* node_of(vorl_mux_channel_t** context) {
    return context ? VORL_LIST_ENTRY(context, pmux_htable_node, context) : nullptr;
}

// The record location of the next node (after `start`, or the first) whose key is the
// datagram's source address; the caller holds the read lock.
vorl_mux_channel_t** srcaddr_demux(port_mux_impl_t* mux, const vorl_pkt_t* packet, pmux_htable_node* start) {
    // The datagram's source address bytes act as the key. They match only when addr_len equals the
    // registered key length.
    if (!mux || !packet || !packet->remote) return nullptr;
    const vorl_netaddr_t* src = packet->remote;
    pmux_htable_node* node = ht_find(&mux->entry_table, &src->addr, src->addr_len, start);
    return node ? &node->context : nullptr;
}

// The slot of a channel kind, with the texts of a taken slot and of a mismatch.
struct SlotRule {
    u16 channel_id;
    vorl_netchannel_t* vorl_mux_channel_t::*slot;
    const char* taken;
    const char* differs;
};

// A channel kind absent from this table, the send data channel among them, matches no rule and is
// refused.
const SlotRule kSlots[] = {
    {RECV_DATA_CHANNEL, &vorl_mux_channel_t::recv_data, "[mux]mux-channel already have recv_data\n",
     "[mux]mux-channel's recv_data is different with delete channel\n"},
    {RECV_FB_CHANNEL, &vorl_mux_channel_t::recv_fb, "[mux]mux-channel already have recv_fb\n",
     "[mux]mux-channel's recv_fb is different with delete channel\n"},
    {SEND_FB_CHANNEL, &vorl_mux_channel_t::send_fb, "[mux]mux-channel already have send_fb\n",
     "[mux]mux-channel's send_fb is different with delete channel\n"},
};

const SlotRule* slot_rule(const vorl_netchannel_t* channel) {
    for (const SlotRule& rule : kSlots) {
        if (rule.channel_id == channel->net_cfg.channel_id) return &rule;
    }
    return nullptr;
}

// Each slot holds one channel: a second channel of the same kind under the same key is refused,
// and the first one stays.
s32 add_chan_to_exist_mc(vorl_mux_channel_t* rec, vorl_netchannel_t* channel) {
    const SlotRule* rule = slot_rule(channel);
    if (!rule) return VORL_EPARAM;
    if (rec->*rule->slot) {
        VORL_LOG_ERROR(nullptr, -1, "%s", rule->taken);
        return VORL_EPARAM;
    }
    rec->*rule->slot = channel;
    return VORL_OK;
}

// The slot is cleared only when it holds exactly this channel.
s32 del_channel(vorl_mux_channel_t* rec, vorl_netchannel_t* channel) {
    const SlotRule* rule = slot_rule(channel);
    if (!rule) return VORL_EPARAM;
    if (rec->*rule->slot != channel) {
        VORL_LOG_ERROR(nullptr, -1, "%s", rule->differs);
        return VORL_EPARAM;
    }
    rec->*rule->slot = nullptr;
    return VORL_OK;
}

BOOL32 record_empty(const vorl_mux_channel_t* rec) { return !rec->recv_data && !rec->recv_fb && !rec->send_fb; }

// The result of add_chan_to_exist_mc is not checked, because callers pass a channel that
// check_channel_key has already matched to a slot.
vorl_mux_channel_t* alloc_mux_channel(vorl_netchannel_t* channel) {
    auto* rec = static_cast<vorl_mux_channel_t*>(calloc(1, sizeof(vorl_mux_channel_t)));
    if (rec) add_chan_to_exist_mc(rec, channel);
    return rec;
}

// Checks shared by registration and removal.
s32 check_channel_key(vorl_net_mux_t* mux, vorl_netchannel_t* channel, const void* key, u32 key_len) {
    // A zero-length key is refused along with null arguments.
    if (!mux || !channel || !key || key_len == 0) return VORL_EPARAM;
    if (channel->net_cfg.channel_id == SEND_DATA_CHANNEL) {
        VORL_LOG_ERROR(nullptr, -1, "[mux] RTP_SEND_CHANNEL only use to send rtp, should not add to mux\n");
        return VORL_EPARAM;
    }
    // Keys are whole IPv4 or IPv6 socket addresses; anything else is refused.
    if (key_len != VORL_MUX_KEY_V4 && key_len != VORL_MUX_KEY_V6) return VORL_EPARAM;
    return slot_rule(channel) ? VORL_OK : VORL_EPARAM;
}

// Bytes 2 and 3 are read big-endian as the key's port: 0x13 0x88 gives 5000. A port of 0 selects
// the no-endpoint record.
u16 key_port(const void* key) {
    const auto* b = static_cast<const u8*>(key);
    return static_cast<u16>((b[2] << 8) | b[3]);
}

s32 add_locked(port_mux_impl_t* mux, vorl_netchannel_t* channel, const void* key, u32 key_len) {
    if (key_port(key) == 0) {
        if (!ht_empty(&mux->entry_table)) {
            VORL_LOG_ERROR(nullptr, -1, "[mux] with-ep-mux is configure, cannot add channel without-ep\n");
            return VORL_EPARAM;
        }
        // A no-endpoint channel of another kind joins the existing record; one of the same kind is
        // refused.
        if (mux->mux_channel) return add_chan_to_exist_mc(mux->mux_channel, channel);
        mux->mux_channel = alloc_mux_channel(channel);
        return mux->mux_channel ? VORL_OK : VORL_ENOMEMORY;
    }
    if (mux->mux_channel) {
        VORL_LOG_ERROR(nullptr, -1, "[mux] without-ep-mux is configure, cannot add channel with-ep\n");
        return VORL_EPARAM;
    }
    // An existing node is reused, so each key has at most one node and duplicates never enter the
    // table.
    pmux_htable_node* node = ht_find(&mux->entry_table, key, key_len, nullptr);
    if (node) return add_chan_to_exist_mc(node->context, channel);
    vorl_mux_channel_t* rec = alloc_mux_channel(channel);
    if (!rec) return VORL_ENOMEMORY;
    // The key bytes follow the node in the same block, which del_locked frees with a single call.
    node = static_cast<pmux_htable_node*>(malloc(sizeof(pmux_htable_node) + key_len));
    if (!node) {
        free(rec);
        return VORL_ENOMEMORY;
    }
    node->key_len = key_len;
    node->context = rec;
    memcpy(node->key, key, key_len);
    vorl_list_add_head(&node->node, bucket_of(&mux->entry_table, key, key_len));
    return VORL_OK;
}

s32 del_locked(port_mux_impl_t* mux, vorl_netchannel_t* channel, const void* key, u32 key_len) {
    if (key_port(key) == 0) {
        if (!ht_empty(&mux->entry_table)) {
            VORL_LOG_ERROR(nullptr, -1, "[mux] with-ep-mux is configure, cannot delete channel without-ep\n");
            return VORL_EPARAM;
        }
        if (!mux->mux_channel) {
            VORL_LOG_ERROR(nullptr, -1, "[mux]mux_channel is NULL when delete channel\n");
            return VORL_EPARAM;
        }
        s32 ret = del_channel(mux->mux_channel, channel);
        // Once its last slot empties, the no-endpoint record is freed, so keyed channels may
        // register again.
        if (ret == VORL_OK && record_empty(mux->mux_channel)) {
            free(mux->mux_channel);
            mux->mux_channel = nullptr;
        }
        return ret;
    }
    if (mux->mux_channel) {
        VORL_LOG_ERROR(nullptr, -1, "[mux] without-ep-mux is configure, cannot delete channel with-ep\n");
        return VORL_EPARAM;
    }
    pmux_htable_node* node = ht_find(&mux->entry_table, key, key_len, nullptr);
    if (!node) {
        VORL_LOG_ERROR(nullptr, -1, "[mux]htable's node not find when delete channel\n");
        // VORL_EUNDEF tells an unknown key apart from bad parameters.
        return VORL_EUNDEF;
    }
    s32 ret = del_channel(node->context, channel);
    // An emptied record goes with its node. An empty table again admits a no-endpoint channel and
    // lets the instance be destroyed.
    if (ret == VORL_OK && record_empty(node->context)) {
        free(node->context);
        vorl_list_del(&node->node);
        free(node);
    }
    return ret;
}

typedef s32 (*change_fn)(port_mux_impl_t*, vorl_netchannel_t*, const void*, u32);

// A registration or removal: checks first, then the change under the write lock.
s32 change_channel(vorl_net_mux_t* base, vorl_netchannel_t* channel, const void* key, u32 key_len, change_fn change) {
    // The checks read only the arguments, so they run before the lock is taken.
    s32 ret = check_channel_key(base, channel, key, key_len);
    if (ret != VORL_OK) return ret;
    port_mux_impl_t* mux = impl_of(base);
    SDL_RwlockWrlock(mux->rwlock);
    ret = change(mux, channel, key, key_len);
    SDL_RwlockUnlock(mux->rwlock);
    return ret;
}

s32 pmux_add_channel(vorl_net_mux_t* base, vorl_netchannel_t* channel, const void* key, u32 key_len) {
    return change_channel(base, channel, key, key_len, add_locked);
}

s32 pmux_del_channel(vorl_net_mux_t* base, vorl_netchannel_t* channel, const void* key, u32 key_len) {
    return change_channel(base, channel, key, key_len, del_locked);
}

// Appends the channels of one record; FALSE ends the walk.
BOOL32 append_record(const vorl_mux_channel_t* rec, BOOL32 rtcp, vorl_netchannel_t** list, u32 list_size,
                     u32* count) {
    // RTCP reserves two entries even when only one of recv_fb and send_fb is set. Example:
    // list_size 4 with 3 already filled leaves 1 free, fewer than 2, so the walk stops without
    // adding.
    u32 needed = rtcp ? 2 : 1;
    // Cannot wrap around, since pmux_find_channels has checked that *count does not exceed
    // list_size.
    if (list_size - *count < needed) {
        VORL_LOG_ERROR(nullptr, -1, "[mux] too much channels\n");
        return FALSE;
    }
    if (rtcp) {
        if (!rec->recv_fb && !rec->send_fb) {
            vorl_print_error("[mux] [mux_channel = %p] Recv rtcp packet, but recv_fd&send_fb all is null\n",
                             static_cast<const void*>(rec));
            return FALSE;
        }
        if (rec->recv_fb) list[(*count)++] = rec->recv_fb;
        if (rec->send_fb) list[(*count)++] = rec->send_fb;
        return TRUE;
    }
    if (!rec->recv_data) {
        vorl_print_error("[mux] [mux_channel = %p] Recv rtp packet, but recv_data is null\n",
                         static_cast<const void*>(rec));
        return FALSE;
    }
    list[(*count)++] = rec->recv_data;
    return TRUE;
}

s32 pmux_find_channels(vorl_net_mux_t* base, vorl_pkt_t* packet, vorl_netchannel_t** list, u32 list_size,
                       u32* count) {
    // list_size must be at least 2 so that one RTCP record fits. A *count above list_size is
    // refused.
    if (!base || !packet || !list || !count || list_size <= 1 || *count > list_size) return VORL_EPARAM;
    port_mux_impl_t* mux = impl_of(base);
    // A datagram shorter than 2 bytes, or one without data, is treated as RTP.
    BOOL32 rtcp = packet->trans.d && packet->trans.len >= 2 && vorl_is_rtcp_byte(packet->trans.d[1]);
    // One read-locked walk: the records cannot go while the list is being filled.
    SDL_RwlockRdlock(mux->rwlock);
    if (mux->mux_channel) {
        // The result is not needed here: *count alone decides the return value.
        append_record(mux->mux_channel, rtcp, list, list_size, count);
    } else {
        // Since each key has one node, this walk yields at most one record.
        for (vorl_mux_channel_t** ctx = mux->demux_func(mux, packet, nullptr); ctx;
             ctx = mux->demux_func(mux, packet, node_of(ctx))) {
            if (!append_record(*ctx, rtcp, list, list_size, count)) break;
        }
    }
    SDL_RwlockUnlock(mux->rwlock);
    // *count includes entries present before the call, hence the header's rule that the caller
    // starts it at 0.
    return *count > 0 ? VORL_OK : VORL_EUNDEF;
}

void pmux_dump_record(const char* indent, const vorl_mux_channel_t* rec) {
    vorl_print("%srecv_data=%p\n", indent, static_cast<void*>(rec->recv_data));
    vorl_print("%srecv_fb=%p\n", indent, static_cast<void*>(rec->recv_fb));
    vorl_print("%ssend_fb=%p\n", indent, static_cast<void*>(rec->send_fb));
}

void pmux_dump_instance(vorl_net_mux_t* base) {
    if (!base) return;
    port_mux_impl_t* mux = impl_of(base);
    SDL_RwlockRdlock(mux->rwlock);
    vorl_print("\tmux_channel(without ep)=%p \n", static_cast<void*>(mux->mux_channel));
    if (mux->mux_channel) pmux_dump_record("\t\t", mux->mux_channel);
    int index = 0;
    for (unsigned b = 0; b < mux->entry_table.buckets; ++b) {
        vorl_list_t* pos;
        vorl_list_for_each(pos, &mux->entry_table.table[b]) {
            auto* node = VORL_LIST_ENTRY(pos, pmux_htable_node, node);
            vorl_print("\thash node[%d]:\n", index++);
            vorl_print("\t\tcontext=%p\n", static_cast<void*>(node->context));
            if (node->context) pmux_dump_record("\t\t\t", node->context);
            vorl_print("\t\tkey_len=%u key=0x", node->key_len);
            for (u32 i = 0; i < node->key_len; ++i) vorl_print("%02x", node->key[i]);
            // The family is inferred from the key length: 28 bytes means IPv6, anything else is
            // printed as IPv4.
            int family = node->key_len == VORL_MUX_KEY_V6 ? AF_INET6 : AF_INET;
            char ip[VORL_IP_TEXT_SIZE];
            vorl_print("\n\t\t(ip=%s, port=%d)\n", vorl_ip_text(family, node->key, ip),
                       vorl_sockaddr_port(family, node->key));
        }
    }
    SDL_RwlockUnlock(mux->rwlock);
}

vorl_net_mux_t* pmux_create_instance(vorl_net_mux_cfg_t* cfg) {
    if (!cfg) return nullptr;
    // A local port of 0 or below is refused. The port becomes the instance id that
    // pmux_find_instance matches.
    s32 port = get_netaddr_port(&cfg->local_addr);
    if (port <= 0) return nullptr;
    auto* mux = static_cast<port_mux_impl_t*>(calloc(1, sizeof(port_mux_impl_t)));
    if (!mux) return nullptr;
    mux->rwlock = SDL_CreateRwlock();
    mux->entry_table.table = static_cast<vorl_list_t*>(calloc(VORL_PMUX_BUCKETS, sizeof(vorl_list_t)));
    if (!mux->rwlock || !mux->entry_table.table) {
        if (mux->rwlock) SDL_DestroyRwlock(mux->rwlock);
        free(mux->entry_table.table);
        free(mux);
        return nullptr;
    }
    // Each instance shares the template's name and ops table.
    mux->base.instance.name = pmux_manager.base.instance.name;
    mux->base.instance.id = static_cast<u32>(port);
    mux->base.ops = pmux_manager.base.ops;
    mux->entry_table.buckets = VORL_PMUX_BUCKETS;
    for (unsigned i = 0; i < VORL_PMUX_BUCKETS; ++i) vorl_list_init(&mux->entry_table.table[i]);
    mux->entry_table.keycmp = key_cmp;
    mux->demux_func = srcaddr_demux;
    SDL_mutexP(pmux_manager.lock);
    // Appended at the tail, so pmux_find_instance meets the oldest instance for a port first.
    vorl_list_add_tail(&mux->base.instance.node, &pmux_manager.instance_list);
    SDL_mutexV(pmux_manager.lock);
    return &mux->base;
}

vorl_net_mux_t* pmux_find_instance(vorl_net_mux_cfg_t* cfg) {
    if (!cfg) return nullptr;
    s32 port = get_netaddr_port(&cfg->local_addr);
    if (port <= 0) return nullptr;
    vorl_net_mux_t* found = nullptr;
    SDL_mutexP(pmux_manager.lock);
    vorl_list_t* pos;
    vorl_list_for_each(pos, &pmux_manager.instance_list) {
        vorl_net_mux_t* mux = VORL_LIST_ENTRY(pos, vorl_net_mux_t, instance.node);
        if (mux->instance.id == static_cast<u32>(port)) {
            found = mux;
            break;
        }
    }
    SDL_mutexV(pmux_manager.lock);
    return found;
}

s32 pmux_destroy_instance(vorl_net_mux_t* base) {
    if (!base) return VORL_EPARAM;
    port_mux_impl_t* mux = impl_of(base);
    SDL_RwlockRdlock(mux->rwlock);
    // The instance is busy while any channel, keyed or without endpoint, is still registered.
    BOOL32 in_use = mux->mux_channel || !ht_empty(&mux->entry_table);
    SDL_RwlockUnlock(mux->rwlock);
    // Registered channels still point here: the multiplexer stays.
    if (in_use) {
        VORL_LOG_ERROR(nullptr, -1, "[mux]destroy port %u multiplexer with channels\n", base->instance.id);
        return VORL_EBUSY;
    }
    SDL_mutexP(pmux_manager.lock);
    // Unlinked from the manager's list before its lock and memory go away, so a concurrent find
    // cannot return it afterwards.
    vorl_list_del(&base->instance.node);
    SDL_mutexV(pmux_manager.lock);
    SDL_DestroyRwlock(mux->rwlock);
    free(mux->entry_table.table);
    free(mux);
    return VORL_OK;
}

const vorl_net_mux_ops kPortMuxOps = {
    pmux_create_instance, pmux_destroy_instance, pmux_find_instance, pmux_add_channel,
    pmux_del_channel,     pmux_find_channels,    pmux_dump_instance,
};

}  // namespace

BOOL32 vorl_is_rtcp_byte(u8 second_byte) {
    // Example: a second byte of 201 counts as RTCP, while 96 counts as RTP.
    return (second_byte >= 200 && second_byte <= 207) || second_byte == 192 || second_byte == 195;
}

u32 pmux_key_hash(const void* key, s32 len) {
    // A null key or a non-positive length hashes to 0, which is bucket 0.
    if (!key || len <= 0) return 0;
    const auto* p = static_cast<const u8*>(key);
    u32 h = 0;
    s32 rem = len & 3;
    // Each round mixes two little-endian 16-bit halves. For 16-byte and 28-byte keys, the
    // remainder is 0, so four or seven rounds run and the switch takes no tail.
    for (s32 groups = len >> 2; groups > 0; --groups, p += 4) {
        h += get16(p);
        u32 t = (get16(p + 2) << 11) ^ h;
        h = (h << 16) ^ t;
        h += h >> 11;
    }
    // Mixes a tail of one to three bytes that is left when the length is not a multiple of 4.
    switch (rem) {
    case 3:
        h += get16(p);
        h ^= h << 16;
        h ^= signed_byte(p[2]) << 18;
        h += h >> 11;
        break;
    case 2:
        h += get16(p);
        h ^= h << 11;
        h += h >> 17;
        break;
    case 1:
        h += signed_byte(p[0]);
        h ^= h << 10;
        h += h >> 1;
        break;
    default:
        break;
    }
    // The final shifts spread the bits so that the low five bits used by the modulo depend on the
    // whole key.
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 2;
    h += h >> 15;
    h ^= h << 10;
    return h;
}

s32 port_multiplex_init(void) {
    vorl_net_mux_t* tmpl = &pmux_manager.base;
    tmpl->instance.name = "socket_port_mux";
    tmpl->ops = kPortMuxOps;
    tmpl->transport = nullptr;
    pmux_manager.lock = SDL_CreateMutex();
    // Fails before registration, so the template is never added to the registry.
    if (!pmux_manager.lock) return VORL_ENOMEMORY;
    // The template itself is not an instance: its id is -1 and its reference count is 0.
    tmpl->instance.id = static_cast<u32>(-1);
    vorl_atomic_set(&tmpl->instance.ref, 0);
    vorl_list_init(&pmux_manager.instance_list);
    // Called from init_registry only after the registry started, so the result is not checked.
    register_net_mux(tmpl);
    return VORL_OK;
}
