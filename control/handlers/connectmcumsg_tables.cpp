#include "control/handlers/connectmcumsg_tables.h"

#include <mutex>

void StoreMcuStatus(CMcuSession* s, const CServMsg& m) {
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    s->UpdateMcuStatus(m.GetMsgBody(), m.GetMsgBodyLen(), nullptr, 0, 0);
}

void StoreMcuExtStatus(CMcuSession* s, CServMsg& m) {
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    s->UpdateMcuStatus(nullptr, 0, m.GetMsgBody(), m.GetMsgBodyLen(), 1);
}

void StoreTemSchInfo(CMcuSession* s, CServMsg& m) {
    tagMcsParam tParam;
    s->UpdateTemSchInfo(m, tParam);
}

void HandOverGroupInfo(CMcuSession* s, CServMsg& m) {
    tagMcsParam tParam;
    tagDataPtr tData;
    tData.m_pbyData = s->m_pbyGrpInfoPkt.get();
    tData.m_dwLen = s->m_dwGrpInfoPktLen;
    s->UpdateVcsGrpInfo(m, tParam, tData);
}
