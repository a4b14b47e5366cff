// Monitor-stream reception: the process-wide table of frame callback slots and its lock,
// and the receiver wrapper that holds one slot.
#ifndef CONTROL_ADAPTER_RTPRCV_H
#define CONTROL_ADAPTER_RTPRCV_H

#include <mutex>

#include "control/adapter/commondata.h"

constexpr int kCbInfoSlots = 256;

// Slot i belongs to the receiver whose context is i; free while its callback is null.
// g_lock guards every claim, release and frame delivery.
PELMO_EXPORT extern TCbInfo g_aCbInfo[kCbInfoSlots];
PELMO_EXPORT extern std::mutex g_lock;

class CZavMediaRcv;

class PELMO_EXPORT CVorlaneRcv {
public:
    CVorlaneRcv() = default;
    // Frees the callback slot under g_lock, then gives the media receiver back.
    ~CVorlaneRcv();
    CVorlaneRcv(const CVorlaneRcv&) = delete;
    CVorlaneRcv& operator=(const CVorlaneRcv&) = delete;

    // Library start and stop: the slot table starts and ends empty.  The lock is a plain
    // object that lives as long as the library, so a stop without a start releases nothing.
    static void Init();
    static void Quit();

    CZavMediaRcv* m_pcMediaRcv = nullptr;
    int m_nSlot = -1;
};

#endif
