// Message filters: compare two notification records of one kind and answer whether
// they concern the same thing, keyed by the notification id.  The library creates no
// manager and consults none; an application that wants the comparison constructs
// CMsgFilterManage (which registers both filters) and calls FilterMsg.  A manager is
// used from one thread at a time.
#ifndef CONTROL_SESSION_MSG_FILTER_H
#define CONTROL_SESSION_MSG_FILTER_H

#include <map>

#include "cipher/pelmo_export.h"
#include "control/model/memory_pool.h"
#include "control/model/model_types.h"

constexpr u32 kFilterIdCallMtFailure = 1295;    // MCS_DISP_CALLMTFAILURE_NOTIF
constexpr u32 kFilterIdPeriEqpStatus = 1429;    // MCS_DISP_MCUPERIEQPSTATUS_NOTIF
constexpr u32 kCallMtFailureForceDrop = 21729;  // failure code of a forced drop

class PELMO_EXPORT IMsgFilter {
public:
    virtual ~IMsgFilter() = default;
    virtual int Filter(void* pFirst, void* pSecond) = 0;
};

// Peripheral status records (TPeriEqpStatus): the same peripheral when byte 3 is equal.
class PELMO_EXPORT Filter_MCS_DISP_MCUPERIEQPSTATUS_NOTIF : public IMsgFilter {
public:
    int Filter(void* pFirst, void* pSecond) override;
};

// Call failures: CConfId (16 bytes), the failure code (u32, host order), the TMt.
class PELMO_EXPORT Filter_MCS_DISP_CALLMTFAILURE_NOTIF : public IMsgFilter {
public:
    int Filter(void* pFirst, void* pSecond) override;
};

class PELMO_EXPORT CMsgFilterManage : public CSingleton<CMsgFilterManage> {
public:
    CMsgFilterManage();
    ~CMsgFilterManage() override;
    CMsgFilterManage(const CMsgFilterManage&) = delete;
    CMsgFilterManage& operator=(const CMsgFilterManage&) = delete;

    // Takes ownership of ptFilter when it answers 1.
    int AddFilter(u32 dwId, IMsgFilter* ptFilter, int nReplace);
    void RemoveFilter(u32 dwId);
    // 1 when no filter is registered for the id, else the filter's answer.
    int FilterMsg(u32 dwId, void* pFirst, void* pSecond);

private:
    std::map<u32, IMsgFilter*> m_mapFilter;
};

#endif
