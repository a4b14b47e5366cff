/*
 * zav_codes.h - the u16 result codes of the legacy stack (0 success; -1 is 0xFFFF).
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_CODES_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_CODES_H

#include "source/os/vorl_types.h"

namespace zav {

enum : u16 {
    ZAV_OK = 0,
    /* send queue and retransmission store */
    ERROR_LOOP_BUF_PARAM = 15001,   /* bad argument */
    ERROR_LOOP_BUF_NOMEMBER = 15002, /* RLB miss or queue empty */
    ERROR_LOOP_BUF_FULL = 15003,
    ERROR_LOOP_BUF_NOCREATE = 15004, /* queue not created, RLB off, no adaptor */
    ERROR_LOOP_BUF_SIZE = 15005,     /* packet too long, corrupt record */
    ERROR_LOOP_BUF_MEMORY = 15006,
    /* sessions */
    ERROR_SND_PARAM = 16001,
    ERROR_NET_RCV_MEMORY = 16003,
    ERROR_SET_MCASTOPT = 16004,
    ERROR_SSRC_ZERO = 16005,
    ERROR_CREATE_LOOP_BUF = 16006,
    ERROR_SND_NOCREATE = 16007,
    ERROR_RTCP_NOCREATE = 16008,
    ERROR_RTP_SSRC_COLLISION = 16010,
    ERROR_GET_HOSTNAME = 16011,
    ERROR_CREATE_SEMAPORE = 16201,
    ERROR_LOOPBUF_WRITE = 16205,
    ERROR_RTCP_PARAM_NULL = 16206,
    ZAV_SEND_FAILED = 0xFFFF,
};

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_CODES_H */
