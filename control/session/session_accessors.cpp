// Session settings that do more than store one value: the time difference to the MCU,
// the monitor channel records and the VMP and HDU style records.
#include <string.h>
#include <time.h>

#include <algorithm>

#include "control/session/mcu_session.h"

void CMcuSession::SetTimeSpan(const TZavTime* ptMcuTime) {
    if (ptMcuTime == nullptr) return;
    const time_t tNow = time(nullptr);
    struct tm tMcu = {};
    tMcu.tm_year = ptMcuTime->m_wYear.Get() - 1900;
    tMcu.tm_mon = ptMcuTime->m_byMonth - 1;
    tMcu.tm_mday = ptMcuTime->m_byDay;
    tMcu.tm_hour = ptMcuTime->m_byHour;
    tMcu.tm_min = ptMcuTime->m_byMinute;
    tMcu.tm_sec = ptMcuTime->m_bySecond;
    tMcu.tm_isdst = -1;  // daylight saving as the local rules have it
    const time_t tMcuTime = mktime(&tMcu);
    if (tMcuTime < 0) return;
    m_tTimeSpan = static_cast<s64>(tNow) - static_cast<s64>(tMcuTime);
}

void CMcuSession::SetHduStyle(u8 byIndex, const THduStyleCfgInfo& t) {
    if (byIndex < 16) m_atHduStyle[byIndex] = t;
}

void CMcuSession::SetHduStyle(const THduStyleCfgInfo* ptList, u8 byNum) {
    if (ptList == nullptr) return;
    memset(static_cast<void*>(m_atHduStyle), 0, sizeof m_atHduStyle);
    // A message may carry up to 21 records; the session keeps sixteen.
    std::copy(ptList, ptList + std::min<u8>(byNum, 16), m_atHduStyle);
}

BOOL32 CMcuSession::SetMonitorParam(u8 byChannel, const tagMonitorParam* ptParam) {
    if (byChannel >= 16) return 0;
    memset(static_cast<void*>(&m_atMonitorParam[byChannel]), 0, sizeof(tagMonitorParam));
    if (ptParam != nullptr) memcpy(static_cast<void*>(&m_atMonitorParam[byChannel]), ptParam, sizeof(tagMonitorParam));
    return 1;
}

void CMcuSession::SetVmpStyle(u8 byIndex, const TVmpStyleCfgInfo& t) {
    if (byIndex < 5) m_atVmpStyle[byIndex] = t;
}

void CMcuSession::SetVmpStyle(const TVmpStyleCfgInfo* ptList, u8 byNum) {
    if (ptList == nullptr || byNum == 0) return;
    for (TVmpStyleCfgInfo& t : m_atVmpStyle) t = TVmpStyleCfgInfo();
    std::copy(ptList, ptList + std::min<u8>(byNum, 5), m_atVmpStyle);
}
