/*
 * vorl_api.h - the exported functions of the library: creation, start, stop, reset and
 * destruction of instances, their channels' addresses and remotes, their stream
 * parameters, and the frames and packets they send. Every function that takes a handle
 * looks the instance up with a reference for the call, traces its entry and exit and
 * answers VORL_EPARAM for a handle that names no instance.
 */
#ifndef SOURCE_CORE_VORL_API_H
#define SOURCE_CORE_VORL_API_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_stream_types.h"
#include "source/os/vorl_netaddr.h"
#include "source/os/vorl_types.h"
#include "source/transport/vorl_netchannel.h"

VORL_EXTERN_C_BEGIN

/* A new instance with a send half for `send_media_type` and a receive half for
 * `recv_media_type` (a type selects a half when its low 16 bits are at most 127 or
 * 255); -1 on failure. The live and data forms have no feedback adapters. */
VORL_API VORL_HANDLE vorl_create_rt_instance(u32 send_media_type, u32 recv_media_type);
VORL_API VORL_HANDLE vorl_create_live_instance(u32 send_media_type, u32 recv_media_type);
VORL_API VORL_HANDLE vorl_create_data_instance(u32 send_media_type, u32 recv_media_type);

/* Start and stop a half: VORL_ENOTSUPP without it; starting a started half (stopping a
 * stopped one) does nothing; a layer's failure leaves the half as it was and is
 * returned. The reset clears the half's layers; failures are only logged. */
VORL_API s32 vorl_start_send(VORL_HANDLE handle);
VORL_API s32 vorl_stop_send(VORL_HANDLE handle);
VORL_API s32 vorl_reset_send(VORL_HANDLE handle);
VORL_API s32 vorl_start_recv(VORL_HANDLE handle);
VORL_API s32 vorl_stop_recv(VORL_HANDLE handle);
VORL_API s32 vorl_reset_recv(VORL_HANDLE handle);

/* Takes the instance out of its tasks and its handle; it is destroyed when the last
 * reference (a call in progress elsewhere) goes. */
VORL_API s32 vorl_destroy_instance(VORL_HANDLE handle);

/* The send data adapter's shaper bypass (audio) and its forced form; VORL_OK also
 * without the adapter. */
VORL_API s32 vorl_skip_aqos(VORL_HANDLE handle, BOOL32 enable);
VORL_API s32 vorl_skip_aqos_force(VORL_HANDLE handle, BOOL32 enable);

/* ---- channel addresses and remotes ----
 * `channel_id` names one of the four channels (SEND_DATA_CHANNEL .. RECV_FB_CHANNEL);
 * any other id gives VORL_EPARAM. Address arrays are copied; the caller keeps them. A
 * channel whose half was not built is refused unchanged with VORL_ENOTSUPP by every
 * function here that changes a channel. */

/* The channel's transport type (VORL_UDP_TRANSPORT ...). Its present values give VORL_OK
 * at any time; other values VORL_EBUSY while the channel has an address or remotes. */
VORL_API s32 vorl_set_netparam(VORL_HANDLE handle, s32 channel_id, u32 transport_type);
/* Addresses the channel once: a transport bound to `local` (shared per port), then the
 * send remotes (every packet goes to each) and the receive remotes (the peers it takes
 * datagrams from; port 0: every source of the port). VORL_ENOTINITED before
 * vorl_set_netparam, VORL_EPARAM for an addressed channel or without `local`,
 * VORL_ENOTSUPP for TCP, VORL_EADDRINUSE; a failing step keeps what the earlier did.
 * The feedback channel of the send half and the data channel of the receive half start
 * the keepalive when keepalive remotes are set. */
VORL_API s32 vorl_set_entry_addr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local,
                                 vorl_netaddr_t* send_remotes, vorl_netaddr_t* recv_remotes, s32 send_remote_num,
                                 s32 recv_remote_num);
/* The local address into `local` (zero when none) and the send (receive) remotes into
 * `remotes`, whose capacity in records *remote_num carries in: it receives the number
 * copied when fewer are recorded, 0 without `remotes`. VORL_EPARAM unless `local` or a
 * usable `remotes`/`remote_num` pair is given. */
VORL_API s32 vorl_get_send_addr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local, vorl_netaddr_t* remotes,
                                s32* remote_num);
VORL_API s32 vorl_get_recv_addr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local, vorl_netaddr_t* remotes,
                                s32* remote_num);
/* Removes the remotes, the local address and the transport, and stops the keepalive;
 * the transport type and the keepalive remotes stay. */
VORL_API s32 vorl_clear_addr(VORL_HANDLE handle, s32 channel_id);
/* Add remotes to an addressed channel (VORL_ENOTINITED before), or remove every remote of
 * that kind (`remotes` and `remote_num` are not used). A list holds at most 32760
 * remotes: more give VORL_ENOMEMORY without change. */
VORL_API s32 vorl_add_send_remote(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* remotes, s32 remote_num);
VORL_API s32 vorl_del_send_remote(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* remotes, s32 remote_num);
VORL_API s32 vorl_add_recv_remote(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* remotes, s32 remote_num);
VORL_API s32 vorl_del_recv_remote(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* remotes, s32 remote_num);
/* The remotes the channel's keepalives go to (`local` is not used), set once
 * (VORL_EBUSY while set), and the keepalive started: every 20 s while the channel is
 * quiet, after a first burst of three. */
VORL_API s32 vorl_set_keepalive_addr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local,
                                     vorl_netaddr_t* remotes, s32 remote_num);
/* Stops the keepalive and empties the keepalive remotes. */
VORL_API s32 vorl_clear_keepalive_addr(VORL_HANDLE handle, s32 channel_id);

/* ---- stream parameters ----
 * Functions of a half that was not built answer VORL_EPARAM (vorl_get_recv_state:
 * VORL_ENOTSUPP); a null out-pointer gives VORL_EPARAM. Results of the layers pass
 * through unchanged. */

/* Bitstream version: arguments checked, the value handed on; VORL_OK. */
VORL_API s32 vorl_get_send_bitstream_ver(VORL_HANDLE handle, u32* version);
VORL_API s32 vorl_get_recv_bitstream_ver(VORL_HANDLE handle, u32* version);
VORL_API s32 vorl_set_send_bitstream_ver(VORL_HANDLE handle, u32 version);
VORL_API s32 vorl_set_recv_bitstream_ver(VORL_HANDLE handle, u32 version);
/* Source ids (SSRC) as `len` bytes; *len carries the buffer size in. */
VORL_API s32 vorl_get_send_sourceid(VORL_HANDLE handle, char* sourceid, s32* len);
VORL_API s32 vorl_get_recv_sourceid(VORL_HANDLE handle, char* sourceid, s32* len);
VORL_API s32 vorl_get_recv_remote_sourceid(VORL_HANDLE handle, char* sourceid, s32* len);
/* With the send packetizer synchronised by SSRC and timestamp the send ids are derived
 * from the sync group: a warning, VORL_OK, nothing set. */
VORL_API s32 vorl_set_send_sourceid(VORL_HANDLE handle, char* sourceid, s32 len);
VORL_API s32 vorl_set_send_rtx_sourceid(VORL_HANDLE handle, char* sourceid, s32 len);
VORL_API s32 vorl_set_recv_sourceid(VORL_HANDLE handle, char* sourceid, s32 len);
VORL_API s32 vorl_set_recv_rtx_sourceid(VORL_HANDLE handle, char* sourceid, s32 len);
/* Payload types. The send type (at most 127) is recorded even when the packetizer
 * refuses it; the receive setter keeps nothing and the getter hands back 128. */
VORL_API s32 vorl_set_send_ptype(VORL_HANDLE handle, u32 ptype, u32 nc_ptype, s32 pacms);
VORL_API s32 vorl_get_send_ptype(VORL_HANDLE handle, u32* ptype, u32* nc_ptype);
VORL_API s32 vorl_set_recv_ptype(VORL_HANDLE handle, u32 remote_ptype, u32 nc_ptype);
VORL_API s32 vorl_get_recv_ptype(VORL_HANDLE handle, u32* remote_ptype, u32* map_ptype);
/* FALSE for every media type. */
VORL_API BOOL32 vorl_is_config_pacms(u8 media_type);
/* Retransmission on request, audio redundancy, MTU (at most 1460 is handed on). */
VORL_API s32 vorl_set_send_nack(VORL_HANDLE handle, BOOL32 bRepeatSnd);
VORL_API s32 vorl_set_recv_nack(VORL_HANDLE handle, BOOL32 bRepeatSnd);
VORL_API s32 vorl_set_send_red(VORL_HANDLE handle, BOOL32 enable, u32 red_type);
VORL_API s32 vorl_set_send_red_count(VORL_HANDLE handle, u32 red_count);
VORL_API s32 vorl_set_send_mtu(VORL_HANDLE handle, u16 mtu);
/* Latency through the send policy; the current one is 0 when the policy reports none. */
VORL_API s32 vorl_set_expect_latency(VORL_HANDLE handle, u32 latency_ms);
VORL_API s32 vorl_get_current_latency(VORL_HANDLE handle, u32* latency_ms);
/* Bandwidth estimation. */
VORL_API s32 vorl_set_send_bwe(VORL_HANDLE handle, BOOL32 enable, vorl_bwe_cfg_t* bwe_cfg);
VORL_API s32 vorl_set_send_bwe_bitrate(VORL_HANDLE handle, u32 current_bps);
VORL_API s32 vorl_get_send_bwe_status(VORL_HANDLE handle, u32* number, vorl_bwe_receiver_t* table);
VORL_API s32 vorl_set_recv_bwe(VORL_HANDLE handle, BOOL32 enable);
/* Send payload encryption (`cfg` needed to enable) and its read-back. */
VORL_API s32 vorl_enable_send_crypt(VORL_HANDLE handle, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg);
VORL_API s32 vorl_get_send_crypt_cfg(VORL_HANDLE handle, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
/* Whether the receive half is started; VORL_ENOTSUPP without one. */
VORL_API s32 vorl_get_recv_state(VORL_HANDLE handle, BOOL32* stat);
/* The application's frame callback (null stops delivery) and raw packet callback. */
VORL_API s32 vorl_set_recv_frame_cb(VORL_HANDLE handle, recv_frame_cb frame_callback, void* ext);
VORL_API s32 vorl_set_recv_packet_cb(VORL_HANDLE handle, recv_rtp_cb rtp_callback, void* ext);

/* ---- frames and packets ---- */

/* Sends one encoded frame. The first frame starts a half that is not started (a failed
 * start is returned); a change of media type switches the payload type (comfort noise,
 * 100, never does; above 127 a started half refuses the frame with VORL_ENOTSUPP) and
 * the shaper bypass (audio bypasses). The send-side timers, a pending bitrate change
 * (the bandwidth callback, called on this thread with no lock held) and the shaper
 * check run first, with `capture_ms` as their clock. With the frame check switched on
 * the frame gets its CRC-16 in `csum`. The frame stays the caller's; the library writes
 * the check value fields, `capture_ts` and media_info_offset[0]. VORL_EPARAM for a null
 * frame, a capture time of 0 or null data with a size; VORL_ENOTSUPP without a send
 * half; VORL_HK_DROP when a hook dropped the frame; else the send chain's result. */
VORL_API s32 vorl_send_frame(VORL_HANDLE handle, vorl_frame_t* frame);
/* Sends one finished RTP packet of 12..1500 bytes (VORL_EPARAM otherwise, and for null)
 * down from the packetizer. The first packet of a half that is not started starts only
 * its two network channels. Its payload type switches the send payload type as a
 * frame's media type does. VORL_ENOTINITED without a send half, VORL_ENOMEMORY without a
 * packet; else the chain's result. */
VORL_API s32 vorl_send_rtp_packet(VORL_HANDLE handle, char* rtp_packet, s32 len);
/* Whether a complete key frame waits in the receive jitter buffer. VORL_ENOTSUPP without
 * a receive half, VORL_EPARAM for a null flag; else the media stage's answer. */
VORL_API s32 vorl_get_recv_frame(VORL_HANDLE handle, BOOL32* has_complete_keyframe);
/* The frame check value: switched in the receive packetizer (the send one without a
 * receive half), whose result is returned; a video instance also switches its own
 * stamping and checking of frames. VORL_EPARAM without a packetizer. */
VORL_API s32 vorl_verify_data(VORL_HANDLE handle, BOOL32 enable);
/* Removal of RTP header extensions from sent packets, in the send packetizer; VORL_EPARAM
 * without one. */
VORL_API s32 vorl_strip_rtp_ex(VORL_HANDLE handle, BOOL32 enable);

/* ---- rate, FEC, synchronisation, key frames and statistics ----
 * A function of a half that was not built answers as noted (mostly VORL_EPARAM); a null
 * out-pointer gives VORL_EPARAM; results of the layers pass through unchanged. */

/* Type of service of all four channels (results ignored), and its read-back from the
 * send data channel's transport, or the receive feedback one's (VORL_ENOTINITED
 * without a transport). */
VORL_API s32 vorl_set_tos(VORL_HANDLE handle, u8 tos);
VORL_API s32 vorl_get_tos(VORL_HANDLE handle, u8* tos);
/* The shaper of the send data adapter (VORL_ENOTINITED without it): its bandwidth in
 * bit/s (max_bw 0 switches it off) and its delays in ms. */
VORL_API s32 vorl_set_send_bandwidth(VORL_HANDLE handle, vorl_bw_cfg_t* cfg);
VORL_API s32 vorl_get_send_bandwidth(VORL_HANDLE handle, vorl_bw_cfg_t* cfg);
VORL_API s32 vorl_set_send_maxdelay(VORL_HANDLE handle, u32 warndelay, u32 maxdelay);
/* The bitrate the send stage's video check compares against; VORL_ENOTSUPP without a
 * send half. */
VORL_API s32 vorl_set_send_media_bitrate(VORL_HANDLE handle, u32 bitrate);
/* Receive jitter buffer: algorithm version and delay limits (VORL_ENOTSUPP without a
 * receive half), post-processing flag (VORL_EPARAM without one). */
VORL_API s32 vorl_set_antijit_ver(VORL_HANDLE handle, u32 version);
VORL_API s32 vorl_set_recv_maxdelay(VORL_HANDLE handle, u8 policy, u32 softlimit, u32 hardlimit);
VORL_API s32 vorl_set_recv_postprocess_flag(VORL_HANDLE handle, u16 flag);
/* Receive payload decryption (`cfg` needed to enable) and its read-back. */
VORL_API s32 vorl_enable_recv_crypt(VORL_HANDLE handle, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg);
VORL_API s32 vorl_get_recv_crypt_cfg(VORL_HANDLE handle, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
/* Application-layer FEC. The send request reaches the packetizer only with a non-zero
 * anti_drop_rate and max_bandwidth_overhead. VORL_ENOTSUPP while FEC is off. */
VORL_API s32 vorl_set_send_fec(VORL_HANDLE handle, vorl_alfec_param_t* param);
VORL_API BOOL32 vorl_is_send_fec_enabled(VORL_HANDLE handle);
VORL_API s32 vorl_enable_send_fec(VORL_HANDLE handle, BOOL32 enable);
VORL_API s32 vorl_enable_recv_fec(VORL_HANDLE handle, BOOL32 enable);
/* receiver_nums 0: VORL_OK without asking. */
VORL_API s32 vorl_get_send_fec_state(VORL_HANDLE handle, vorl_send_fec_status_t* fec_state);
VORL_API s32 vorl_get_recv_fec_state(VORL_HANDLE handle, vorl_recv_fec_status_t* fec_state);
VORL_API s32 vorl_set_simulate_recv_fec_error_status(VORL_HANDLE handle, u32 flag);
/* The receivers of a sender from RTCP; *number: capacity of `table` in, entries out (0
 * on every failure, VORL_ESMALLBUF included). */
VORL_API s32 vorl_get_send_receivers(VORL_HANDLE handle, u32* number, vorl_send_receiver_t* table);
/* RTCP mode (RTCP_OFF, RTCP_COMPOUND, RTCP_NONCOMPOUND) of the send packetizer, else the
 * receive one. */
VORL_API s32 vorl_set_rtcp_status(VORL_HANDLE handle, s32 status);
/* The payload type written into sent RTP headers; 255 keeps the stream's own. */
VORL_API s32 vorl_set_send_remote_pt(VORL_HANDLE handle, u32 pt);
/* Asks the remote sender for a key frame, at most once per g_kf_req_ratelimit_ms
 * (VORL_ERATELIMIT inside it). */
VORL_API s32 vorl_request_keyframe(VORL_HANDLE handle);
/* The callback that runs when a receiver asks this sender for a key frame, and running
 * it at once. The callback runs under the instance's reader lock. */
VORL_API s32 vorl_set_keyframe_request_cb(VORL_HANDLE handle, vorl_keyframe_request_cb callback, void* context);
VORL_API s32 vorl_respond_keyframe_request(VORL_HANDLE handle);
VORL_API s32 vorl_get_recv_network_status(VORL_HANDLE handle, vorl_network_status_t* status);
/* A sender fills the send fields, a receiver its packet, frame and retransmission
 * counts; every other field keeps what the caller put there. */
VORL_API s32 vorl_get_statis(VORL_HANDLE handle, vorl_statistic_t* statis);
/* The endpoint ids the packetizers produce; the setter keeps nothing. */
VORL_API s32 vorl_get_epid(VORL_HANDLE handle, u64* rtp_id, u64* rtcp_id);
VORL_API s32 vorl_set_epid(VORL_HANDLE handle, u64 rtp_id, u64 rtcp_id);
/* The A/V-sync id the remote peer announced; *len: capacity in (> 0), length out.
 * VORL_ENOTINITED or VORL_ENOTEXIST while none is known. */
VORL_API s32 vorl_get_remote_avsync_id(VORL_HANDLE handle, char* id, s32* len);

/* Lip synchronisation of a receiving video and a receiving audio instance; -1 for one
 * side unpairs the other from its partner. Both instances record the pair in sync_with. */
VORL_API s32 vorl_set_recv_avsync(VORL_HANDLE video, VORL_HANDLE audio);
/* Stream synchronisation of a sender: a video sender accepts only VORL_SYNC_TYPE_NONE. */
VORL_API s32 vorl_set_sync_param(VORL_HANDLE handle, vorl_sync_cfg_t* sync_param);
/* Automatic pairing of receive instances from the same remote system (process-wide;
 * VORL_ENOTINITED before the library is in use). */
VORL_API s32 vorl_set_auto_avsync(BOOL32 enable);
VORL_API BOOL32 vorl_get_auto_avsync(void);
/* The process's system id, which peers see as its A/V-sync id: at most `len` bytes, the
 * last one 0. */
VORL_API s32 vorl_get_avsync_id(char* id, s32 len);

/* ---- conference and VBR mode (the instance's send policy) ---- */
/* cloud_mode <= VORL_CLOUD_IP_DIRECT, call_mode <= VORL_CALL_MODE_MP, total_bw at most
 * 8388608 bit/s; else VORL_EPARAM. */
VORL_API s32 vorl_set_conf_mode(VORL_HANDLE handle, s32 cloud_mode, s32 call_mode, u32 total_bw);
VORL_API s32 vorl_get_conf_mode(VORL_HANDLE handle, s32* cloud_mode, s32* call_mode, u32* total_bw);
/* VORL_VBR_MODE_NULL always; VORL_VBR_MODE_CVBR only in VORL_CLOUD_PRIVATE. */
VORL_API s32 vorl_set_vbr_mode(VORL_HANDLE handle, s32 vbr_mode, u32 vbr_ratio);
VORL_API s32 vorl_get_vbr_mode(VORL_HANDLE handle, s32* vbr_mode, u32* vbr_ratio);
VORL_API s32 vorl_set_vbr_status(VORL_HANDLE handle, BOOL32 status);
VORL_API s32 vorl_get_vbr_status(VORL_HANDLE handle, BOOL32* status);
/* Whether the send policy has taken the burst bandwidth away. */
VORL_API s32 vorl_get_vbr_loss_protect(VORL_HANDLE handle, s32* vbr_loss_protect);
/* The shaper's max_bw for a network bandwidth (bit/s): twice a band up to 640 kbit/s
 * (unless `skip_workaround` is 1), the CVBR ratio of it in CVBR mode, else the band
 * itself; at most 10485760. Sets the policy's vbr_status on the way. */
VORL_API u32 vorl_calc_max_bw(VORL_HANDLE handle, u8 media_type, u32 net_band, BOOL32 skip_workaround);

VORL_EXTERN_C_END

#endif /* SOURCE_CORE_VORL_API_H */
