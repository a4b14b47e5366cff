#include "control/adapter/rtprcv.h"

#include <string.h>

TCbInfo g_aCbInfo[kCbInfoSlots];
std::mutex g_lock;

namespace {
void ClearSlots() {
    std::lock_guard<std::mutex> guard(g_lock);
    memset(g_aCbInfo, 0, sizeof g_aCbInfo);
}
}  // namespace

void CVorlaneRcv::Init() { ClearSlots(); }

void CVorlaneRcv::Quit() { ClearSlots(); }

CVorlaneRcv::~CVorlaneRcv() {
    if (m_nSlot >= 0 && m_nSlot < kCbInfoSlots) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_aCbInfo[m_nSlot] = TCbInfo{};
    }
    m_nSlot = -1;
}
