/*
 * Frames MCU service messages and builds request headers from a session's running head info.
 * Received bytes enter through SetServMsg, which the copying constructor calls, and bodies enter
 * through SetMsgBody. Every header and length value is clamped to the fixed buffer. A request is
 * first folded into the running CMsgHeadInfo by operator+=, so the fields it omits keep their last
 * values. WriteHeader then writes that head info into an outgoing message.
 */
#include "control/session/serv_msg.h"

#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

CServMsg::CServMsg(const u8* pbyMsg, u32 dwLen) {
    // SetServMsg has already cleared the buffer, so refused input leaves an all-zero message; the
    // console line appears only while HuxPrintf is bound.
    if (!SetServMsg(pbyMsg, dwLen)) {
        if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, "CServMsg: SetServMsg() Exception -- invalid MsgLen!\n");
    }
}

bool CServMsg::SetServMsg(const u8* pbyMsg, u32 dwLen) {
    // Clearing first means a refused input never leaves the bytes of a previous message behind.
    Clear();
    if (pbyMsg == nullptr || dwLen < SERV_MSGHEAD_LEN) return false;
    // Longer input is cut to the buffer. 30000 bytes copy 28672 and set a body length of 28624,
    // while exactly 48 bytes give an empty body.
    u32 dwCopy = dwLen > SERV_MSG_LEN ? SERV_MSG_LEN : dwLen;
    memcpy(m_abyMsg, pbyMsg, dwCopy);
    SetMsgBodyLen(dwCopy - SERV_MSGHEAD_LEN);
    return true;
}

void CServMsg::SetMsgBody(const u8* pbyBody, u32 dwLen) {
    // A null body sets length zero. Bytes of an earlier body stay in the buffer but lie past the
    // reported length; 30000 bytes are cut to 28624.
    if (pbyBody == nullptr) dwLen = 0;
    if (dwLen > SERV_MSG_BODY_MAX) dwLen = SERV_MSG_BODY_MAX;
    if (dwLen > 0) memcpy(m_abyMsg + SERV_MSGHEAD_LEN, pbyBody, dwLen);
    SetMsgBodyLen(dwLen);
}

CMsgHeadInfo::CMsgHeadInfo(u16 wEvent, u16 wTimeOut, u16 wBodyLen, const CConfId* pcConfId)
    : m_bySpare(0xC0), m_wEventId(wEvent), m_wTimeOut(wTimeOut), m_wBodyLen(wBodyLen) {
    // These three bits are set even for zero values, so merging this request always overwrites
    // event, time-out and body length. The 0xC0 spare byte has no bit here and is not merged.
    m_wMask = HEADINFO_EVENT | HEADINFO_TIMEOUT | HEADINFO_BODYLEN;
    if (pcConfId != nullptr) {
        m_cConfId = *pcConfId;
        m_wMask |= HEADINFO_CONFID;
    }
}

void CMsgHeadInfo::WriteHeader(CServMsg& cMsg, u8 byMcuByte) const {
    // Serial number and time-out are written whatever the mask says; every other field is written
    // as zero when its bit is clear.
    cMsg.SetSerialNO(m_wSerialNo);
    cMsg.SetInstance(Has(HEADINFO_INSTANCE) ? m_byInstance : 0);
    cMsg.SetMcuByte(byMcuByte);
    cMsg.SetChannel(Has(HEADINFO_CHANNEL) ? m_byChannel : 0);
    cMsg.SetConfId(Has(HEADINFO_CONFID) ? m_cConfId : CConfId());
    cMsg.SetEventId(Has(HEADINFO_EVENT) ? m_wEventId : 0);
    cMsg.SetTimeOut(m_wTimeOut);
    cMsg.SetAuxA(Has(HEADINFO_AUXA) ? m_byAuxA : 0);
    cMsg.SetAuxB(Has(HEADINFO_AUXB) ? m_byAuxB : 0);
    cMsg.SetEqpId(Has(HEADINFO_EQP) ? m_byEqpId : 0);
}

CMsgHeadInfo& operator+=(CMsgHeadInfo& tRunning, const CMsgHeadInfo& tRequest) {
    if (tRequest.Has(HEADINFO_SPARE)) tRunning.m_bySpare = tRequest.m_bySpare, tRunning.m_wMask |= HEADINFO_SPARE;
    if (tRequest.Has(HEADINFO_INSTANCE)) tRunning.SetInstance(tRequest.m_byInstance);
    if (tRequest.Has(HEADINFO_CONFID)) tRunning.SetConfId(tRequest.m_cConfId);
    if (tRequest.Has(HEADINFO_EVENT)) tRunning.m_wEventId = tRequest.m_wEventId, tRunning.m_wMask |= HEADINFO_EVENT;
    // Only the time-out does not stick: each merge takes the request's own value or the 6-second
    // default.
    tRunning.m_wTimeOut = tRequest.Has(HEADINFO_TIMEOUT) ? tRequest.m_wTimeOut : kDefaultReplyTimeOut;
    tRunning.m_wMask |= HEADINFO_TIMEOUT;
    if (tRequest.Has(HEADINFO_CHANNEL)) tRunning.SetChannel(tRequest.m_byChannel);
    if (tRequest.Has(HEADINFO_BODYLEN)) tRunning.m_wBodyLen = tRequest.m_wBodyLen, tRunning.m_wMask |= HEADINFO_BODYLEN;
    if (tRequest.Has(HEADINFO_AUXA)) tRunning.SetAuxA(tRequest.m_byAuxA);
    if (tRequest.Has(HEADINFO_AUXB)) tRunning.SetAuxB(tRequest.m_byAuxB);
    if (tRequest.Has(HEADINFO_EQP)) tRunning.SetEqpId(tRequest.m_byEqpId);
    return tRunning;
}
