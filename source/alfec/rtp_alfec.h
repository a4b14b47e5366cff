/*
 * rtp_alfec.h - application-layer FEC over RTP: the sender (rtp_alfec_encoder) that groups
 * runs of source packets into blocks and emits Reed-Solomon repair packets for each, its
 * per-receiver send policy, and the receiver (rtp_alfec_decoder) that keeps copies of
 * source packets and rebuilds the lost ones from the repairs.
 *
 * Repair packet (all fields big-endian), for a block of k sources and m repairs, L the
 * longest source (whole RTP packet):
 *   0  RTP header: 0x90, payload type 124, own sequence number, block timestamp, media SSRC
 *   12 extension 0x1000, 3 words; element 105 of 8 bytes:
 *   18 version, 19 codec type (2), 20 block id (4), 24 encode delay ms (2), 26 reserved (2)
 *   28 n_r = m, 29 index i, 30 sn_base, 32 bml (mask words, 0..2; then a 0 byte),
 *   34 pkt_span = k, 36 mask (bml x 4 bytes), then 2 bytes of length repair and L bytes of
 *   payload repair.
 *
 * Neither side has a lock of its own: the packetizer serialises the calls.
 */
#ifndef SOURCE_ALFEC_RTP_ALFEC_H
#define SOURCE_ALFEC_RTP_ALFEC_H

#include <map>
#include <memory>

#include "source/alfec/zav_fec.h"
#include "source/common/vorl_list.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_stream_types.h"
#include "source/common/vorl_types.h"

/* When set (console command qvaf_csum) the FEC log lines carry vorl_pkt_csum values; it
 * changes nothing else. 0 at load. */
extern s32 vorl_fec_csum_check;

/* The checksum an FEC log line shows for the packet: vorl_pkt_csum while the switch is
 * set, else 0. */
s32 vorl_fec_log_csum(const vorl_pkt_t* pkt);

/* qvaf_fs(enable): start protecting without waiting for receiver reports. */
void qvaf_fs(BOOL32 enable);
/* qvaf_mp(enable, decodable_only): protect towards several receivers, and then only
 * towards those that decode. */
void qvaf_mp(BOOL32 enable, BOOL32 decodable_only);
/* The three switches, for the console's configuration dump. */
BOOL32 is_fec_force_start(void);
BOOL32 is_fec_mp_enabled(void);
BOOL32 is_fec_mp_decodable_only(void);

/* ---- the wire format ---- */
#define ALFEC_PT 124
#define ALFEC_EXT_ID 105
#define ALFEC_VERSION 1
#define ALFEC_RTP_HEADER 12
#define ALFEC_EXT_HEADER 4     /* profile and length */
#define ALFEC_ELEMENT_LEN 8    /* element 105's data */
#define ALFEC_FEC_HEADER 8     /* n_r, i, sn_base, bml, pkt_span */
#define ALFEC_REPAIR_OVERHEAD 38 /* every byte of a repair packet but the payload repair */
#define ALFEC_MAX_SPAN 256
#define ALFEC_MAX_SYMBOLS 255 /* k + m */
/* The longest source a block may hold: its repair packets then stay below 1500 bytes. */
#define ALFEC_MAX_SOURCE_LEN (VORL_PKT_MAX_DATA - ALFEC_REPAIR_OVERHEAD - 1) /* 1461 */

/* ---- send policy records ---- */
typedef enum FECSTATE {
    FEC_STOP = 0,  /* no loss */
    FEC_START = 1, /* loss that FEC covers */
    FEC_PAUSE = 2, /* loss above the threshold */
} FECSTATE;

/* Capability bits in the high word of a receiver's capability. */
#define CAP_ALFEC_RECV 0x80000000u
#define CAP_ALFEC_DECODE 0x20000000u
#define CAP_ALFEC_MASK 0xE0000000u

typedef struct send_receiver_info_t {
    u64 capability;
    BOOL32 rtt_received;
    u16 avg_rtt;
    u8 current_fraction_lost;
    BOOL32 update; /* reported in the current cycle */
} send_receiver_info_t;

typedef struct fec_send_state_t {
    u8 max_fraction_lost;
    FECSTATE fec_state;
    u64 last_update_ms; /* 0: never */
    bool is_candidate;
} fec_send_state_t;

typedef struct fec_send_receiver_status_t {
    send_receiver_info_t send_receiver;
    fec_send_state_t fec_state;
} fec_send_receiver_status_t;

typedef std::map<u32, fec_send_receiver_status_t> FecSendRemoteMap;

/* The open block of the sender. No block is open when start_ms and start_sn are both 0. */
typedef struct rtp_alfec_encoder_ins {
    u16 start_sn;
    u16 nums;
    u16 frame_nums;
    u64 start_ms;
    vorl_pkt_t* source_pkts[ALFEC_MAX_SPAN]; /* slot = sn - start_sn, one reference each */
} rtp_alfec_encoder_ins;

/* The sender of one packetizer. Created stopped with the audio or video defaults; the send
 * policy starts and stops it. */
class rtp_alfec_encoder {
public:
    /* `pool` is the packetizer's packet pool (not owned); `log_level` the instance's log
     * level for the filtered lines (null: the process control alone). */
    rtp_alfec_encoder(s32 channel, bool is_audio, vorl_pkt_pool_t* pool, const log_level_t* log_level = nullptr);
    ~rtp_alfec_encoder();
    rtp_alfec_encoder(const rtp_alfec_encoder&) = delete;
    rtp_alfec_encoder& operator=(const rtp_alfec_encoder&) = delete;

    /* VORL_EPARAM for null or an overhead below 1 (nothing changes), VORL_ENOTSUPP for a
     * max_delay below 100 (nothing changes), else VORL_OK. */
    s32 set_param(const vorl_alfec_param_t* param);
    /* Takes the source packet `pkt` (its packetizer view holds the RTP packet) into the
     * open block; `repairs` is made an empty list first, and when the packet closes the
     * block its repair packets (reference 1 each, owned by the caller) are put on it
     * through their `node`. The caller sends the source first, then the repairs in order.
     * Always VORL_OK. */
    s32 encode(vorl_pkt_t* pkt, vorl_list_t* repairs);
    s32 start();
    s32 stop();
    bool is_started() const { return started; }
    s32 reset();
    s32 soft_reset();
    s32 new_block(u16 start_sn, u64 now_ms);
    s32 build_repair_rtp_packet(u16 k, u16 m, vorl_list_t* repairs, u16 delay);
    void dump();

    /* Send policy: one cycle of receiver reports, then the start or stop decision. */
    s32 update_send_remote(u64 now_ms, u32 num, const vorl_send_receiver_t* receivers);
    s32 update_send_policy(u32 num, const vorl_send_receiver_t* receivers);
    s32 get_send_fec_state(vorl_send_fec_status_t* status);
    void clear_send_remotes() { remotes_map.clear(); }

    s32 channel;
    bool is_audio;
    zavfec_t id = nullptr;
    u8 fec_ver = ALFEC_VERSION;
    u8 fec_pt = 0;
    u32 last_fec_blockid = 0;
    u16 last_fec_sn;
    u32 last_fec_timestamp;
    u64 last_fec_send_time = 0;
    bool started = false;
    u16 start_count = 0;
    zavfec_type_t type = static_cast<zavfec_type_t>(0);
    u32 last_ssrc = 0;
    u16 last_sn = 0;
    u16 max_delay_hit = 0;
    u16 max_frame_nums = 0;
    u16 max_k = 0;
    u16 max_m = 0;
    u16 anti_droprate = 0;
    u16 bandwidth_overhead = 0;
    u16 max_delay = 0;
    u16 anti_burst_lost_length = 0;
    FecSendRemoteMap remotes_map;
    u32 candidate_num = 0;
    u32 max_remote_num = 0;
    u32 decodable_remote_num = 0;
    BOOL32 force_start = FALSE;
    rtp_alfec_encoder_ins encoder{};
    vorl_pkt_pool_t* pkt_pool;
    const log_level_t* log_level;
    /* Blocks closed without repair packets (a source too long, no pool packets, a codec
     * failure): their sources went out unprotected. */
    u32 skipped_blocks = 0;

private:
    void release_sources();
    void open_next_block(u16 next_sn, u64 now_ms);
};

/* ---- receiver ---- */
#define ALFEC_BLOCK_SLOTS 32
#define ALFEC_SOURCE_SLOTS 1024

typedef struct fec_repair_entry {
    u16 sn;
    u32 fec_data_len; /* length repair and payload repair */
    u8* fec_data;     /* at the length-repair field */
    vorl_pkt_t* pkt;
} fec_repair_entry;

typedef struct fec_pkt_block {
    s32 block_id; /* the slot's own index */
    u32 start_ms; /* ms time of the block's first repair; 0: slot free */
    bool recovered;
    u8 pt;
    zavfec_type_t fec_type;
    u16 start_fec_sn;
    u32 timestamp; /* the block's identity */
    u16 encode_delay;
    u16 k;
    u16 m;
    s16 avail_fec_num;
    s16 avail_src_num;
    u16 start_src_sn;
    u16 end_src_sn;
    u16 spans;
    u8 bml;
    u8 mask[8];
    fec_repair_entry fec_pkts[ALFEC_MAX_SPAN];
    vorl_pkt_t* src_pkts[ALFEC_MAX_SPAN]; /* copies by position in the span */
} fec_pkt_block;

typedef struct src_pkt {
    u16 status; /* 1: the slot has seen `sn` */
    u16 sn;
    u32 timestamp;
    s32 block_id; /* -1, or the block slot `sn` is linked to */
    vorl_pkt_t* pkt; /* the copy while it is kept here (null once it moved into its block) */
} src_pkt;

/* The block slots (about 8 KiB each) are made when the receiver first starts: most
 * streams never carry a repair packet. */
typedef struct fec_repair_cache {
    s16 num;
    u16 size;
    std::unique_ptr<fec_pkt_block[]> cache; /* ALFEC_BLOCK_SLOTS slots, or null */
} fec_repair_cache;

typedef struct fec_source_cache {
    s16 num;
    u16 size;
    src_pkt cache[ALFEC_SOURCE_SLOTS];
} fec_source_cache;

/* Why a repair packet was refused (index of rtp_alfec_decoder::dropped). */
enum alfec_drop_reason {
    ALFEC_DROP_SHORT = 0,     /* shorter than its headers, or its extension overruns it */
    ALFEC_DROP_ELEMENT,       /* element 105 of the wrong length, or an unknown codec type */
    ALFEC_DROP_TIMESTAMP,     /* RTP timestamp 0 */
    ALFEC_DROP_HEADER,        /* n_r, i, bml, pkt_span or mask out of range, k + m > 255 */
    ALFEC_DROP_CONTRADICTS,   /* disagrees with the known block of its timestamp */
    ALFEC_DROP_REASONS,
};

/* The receiver of one packetizer: starts at the first repair packet, stops after 120 s
 * without one. Source packets are never held back; the decoder works on copies. */
class rtp_alfec_decoder {
public:
    rtp_alfec_decoder(s32 channel, vorl_pkt_pool_t* pool, const log_level_t* log_level = nullptr);
    ~rtp_alfec_decoder();
    rtp_alfec_decoder(const rtp_alfec_decoder&) = delete;
    rtp_alfec_decoder& operator=(const rtp_alfec_decoder&) = delete;

    /* VORL_HK_DROP for a repair packet (taken over, well-formed or not: the caller drops
     * it from the normal path), VORL_OK otherwise. Rebuilt packets (reference 1, source
     * PKT_FROM_FEC, owned by the caller) are appended to `recovered` through `node`. */
    s32 decode(vorl_pkt_t* pkt, vorl_list_t* recovered);
    s32 start();
    s32 stop();
    bool is_started() const { return started; }
    s32 reset();
    s32 get_recv_fec_state(vorl_recv_fec_status_t* status);
    void dump();
    /* The first block slot whose span covers sn, or -1. */
    s32 get_blockid_by_src_sn(u16 sn);

    s32 channel;
    zavfec_type_t type = static_cast<zavfec_type_t>(0);
    zavfec_t id = nullptr;
    u16 k = 0;
    u16 m = 0;
    u32 last_ssrc = 0;
    u16 last_src_sn = 0;
    u16 max_delay_hit = 0;
    u16 overwrite_block_count = 0;
    u32 recover_src_pkts = 0;
    bool started = false;
    u32 start_count = 0;
    u64 last_fec_pkt_us = 0;
    fec_repair_cache repair_cache{};
    fec_source_cache source_cache{};
    vorl_pkt_pool_t* pkt_pool;
    const log_level_t* log_level;
    /* Malformed or contradicting repair packets dropped, by reason. */
    u32 dropped[ALFEC_DROP_REASONS] = {};
    /* Blocks given up although they had enough symbols (codec or pool failure, a
     * recovered length out of range). */
    u32 failed_blocks = 0;

private:
    s32 cache_source_pkt(vorl_pkt_t* pkt, vorl_list_t* list);
    s32 cache_repair_pkt(vorl_pkt_t* pkt, vorl_list_t* list);
    s32 add_source_to_fec(s32 slot, u16 sn, vorl_pkt_t* pkt);
    s32 try_decode(s32 slot, vorl_list_t* list);
    s32 recover_packets(fec_pkt_block* block, vorl_list_t* list);
    void clear_fec_block(fec_pkt_block* block);
    s32 clone_and_drop_rtx(vorl_pkt_t* pkt, vorl_pkt_t** out);
    bool block_covers(const fec_pkt_block* block, u16 sn) const;
    bool block_protects(const fec_pkt_block* block, u16 pos) const;
    void move_into_block(fec_pkt_block* block, src_pkt* slot, u16 pos);
    s32 drop_repair(alfec_drop_reason reason);
};

#endif /* SOURCE_ALFEC_RTP_ALFEC_H */
