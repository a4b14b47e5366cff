// CConfTable: the 64 conferences a session mirrors from its MCU.  A plain container: the
// session's data lock covers every access; the table's own mutex is never taken.
#ifndef CONTROL_MODEL_CONF_TABLE_H
#define CONTROL_MODEL_CONF_TABLE_H

#include <atomic>
#include <mutex>

#include "control/model/conf_record.h"

class CConfTable {
public:
    static constexpr int kMaxConf = 64;

    CConfTable();
    CConfTable(const CConfTable& cOther);
    CConfTable& operator=(const CConfTable& cOther);
    ~CConfTable() = default;

    void ClearContent();

    // The record in use with that id or serial number; g_tNull's conference when none.
    CConf* operator[](const CConfId& cId);
    CConf* operator[](u32 dwSN);
    CConfTable& operator-=(const CConfId& cId);

    int IsExist(const CConfId& cId) const;
    int IsExist(u32 dwSN) const;
    int GetAt(const CConfId& cId, CConf& cOut) const;
    int GetAt(u32 dwSN, CConf& cOut) const;

    // Replaces the conference with the same id (keeping its serial number) or stores it in
    // the first free slot with a new one; the serial number is written into cConf first.
    // A new id in a full table is ignored.
    void SetAt(CConf& cConf);

    CConfId GetNextNoInitValueConfId() const;
    int GetAllConfId(CConfId* pcOut, int& nNum) const;
    int GetAllConfSN(u32* pdwOut, int nNum) const;

    int GetCount() const { return m_nCount; }

    CConf m_acConf[kMaxConf];
    s32 m_nCount;
    u8 m_abyInUse[kMaxConf];
    std::recursive_mutex m_cMutex;

    // Shared by the tables of every session, whose data locks do not serialise each
    // other: an atomic counter, so two sessions never hand out the same serial number.
    static std::atomic<u32> s_dwConfSN;

private:
    int FindById(const CConfId& cId) const;
    int FindBySN(u32 dwSN) const;
};

#endif
