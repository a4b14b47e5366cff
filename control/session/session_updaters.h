// Helpers shared by the session's updaters (conference and terminal files).
#ifndef CONTROL_SESSION_SESSION_UPDATERS_H
#define CONTROL_SESSION_SESSION_UPDATERS_H

#include "control/session/mcu_session.h"

namespace session_updaters {

// The stored conference with that id, or null: the table's shared null conference is
// never handed to an updater, so it can never be written.
inline CConf* FindConf(CConfTable& cTable, const CConfId& cId) {
    if (cId.IsNull() || !cTable.IsExist(cId)) return nullptr;
    return cTable[cId];
}

// A live terminal record, or null in place of the shared null record.
inline CMt* Live(CMt& cMt) { return &cMt == &g_tNull.m_cMt || cMt.m_tMt.IsNull() ? nullptr : &cMt; }

inline BOOL32 IsOwnRequest(const CMcuSession& cSession, const CServMsg& cMsg) {
    return cMsg.GetInstance() == cSession.m_dwMcuSrcId ? 1 : 0;
}

// The header's conference id, the whole body behind it; the parameter record points at
// it with length body + 16.
inline void StageBody(const CMcuSession& cSession, const CServMsg& cMsg, tagMcsParam& tParam) {
    const CConfId cId = cMsg.GetConfId();
    memcpy(g_abyBufToUi, cId.m_abyConfId, sizeof cId.m_abyConfId);
    const u32 dwLen = cMsg.GetMsgBodyLen();
    memcpy(g_abyBufToUi + sizeof cId.m_abyConfId, cMsg.GetMsgBody(), dwLen);
    tParam.m_pbyMsgBody = g_abyBufToUi;
    tParam.m_dwBodyLen = dwLen + sizeof cId.m_abyConfId;
    tParam.m_bOwnRequest = IsOwnRequest(cSession, cMsg);
}

}  // namespace session_updaters

#endif
