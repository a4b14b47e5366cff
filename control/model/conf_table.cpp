// Conference table of a session.
#include "control/model/conf_table.h"

// The counter starts at 0 and SetAt stores the fetched value plus one, so the first serial handed
// out is 1.
std::atomic<u32> CConfTable::s_dwConfSN{0};

CConfTable::CConfTable() : m_nCount(0) {
    memset(m_abyInUse, 0, sizeof m_abyInUse);
    ClearContent();
}

// The records are default-constructed first and then copied by CConf's assignment, so each copy
// owns its trees and schemas; the mutex is not copied.
CConfTable::CConfTable(const CConfTable& cOther) : m_nCount(cOther.m_nCount) {
    memset(m_abyInUse, 0, sizeof m_abyInUse);
    if (this == &cOther) return;
    memcpy(m_abyInUse, cOther.m_abyInUse, sizeof m_abyInUse);
    for (int i = 0; i < kMaxConf; ++i) m_acConf[i] = cOther.m_acConf[i];
}

CConfTable& CConfTable::operator=(const CConfTable& cOther) {
    if (this == &cOther) return *this;
    m_nCount = cOther.m_nCount;
    memcpy(m_abyInUse, cOther.m_abyInUse, sizeof m_abyInUse);
    for (int i = 0; i < kMaxConf; ++i) m_acConf[i] = cOther.m_acConf[i];
    return *this;
}

void CConfTable::ClearContent() {
    // Every slot is reset, whether or not it is in use.
    for (CConf& cConf : m_acConf) cConf.SetNull();
    memset(m_abyInUse, 0, sizeof m_abyInUse);
    m_nCount = 0;
}

int CConfTable::FindById(const CConfId& cId) const {
    for (int i = 0; i < kMaxConf; ++i) {
        // Only slots marked in use can match, so a reset record left in a freed slot is never
        // found; a miss gives -1.
        if (m_abyInUse[i] != 0 && m_acConf[i].m_tConfInfo.m_cConfId == cId) return i;
    }
    return -1;
}

int CConfTable::FindBySN(u32 dwSN) const {
    for (int i = 0; i < kMaxConf; ++i) {
        if (m_abyInUse[i] != 0 && m_acConf[i].m_dwSerial == dwSN) return i;
    }
    return -1;
}

CConf* CConfTable::operator[](const CConfId& cId) {
    const int i = FindById(cId);
    // A miss yields g_tNull's conference, never null, so callers must test the result rather than
    // write through it.
    return i >= 0 ? &m_acConf[i] : &g_tNull.m_cConf;
}

CConf* CConfTable::operator[](u32 dwSN) {
    const int i = FindBySN(dwSN);
    return i >= 0 ? &m_acConf[i] : &g_tNull.m_cConf;
}

CConfTable& CConfTable::operator-=(const CConfId& cId) {
    const int i = FindById(cId);
    if (i < 0) return *this;
    // The record is reset before its slot is freed; an unknown id leaves the table and its count
    // unchanged.
    m_acConf[i].SetNull();
    m_abyInUse[i] = 0;
    --m_nCount;
    return *this;
}

int CConfTable::IsExist(const CConfId& cId) const {
    if (cId.IsNull()) return 0;
    return FindById(cId) >= 0 ? 1 : 0;
}

int CConfTable::IsExist(u32 dwSN) const { return FindBySN(dwSN) >= 0 ? 1 : 0; }

int CConfTable::GetAt(const CConfId& cId, CConf& cOut) const {
    if (cId.IsNull()) return 0;
    const int i = FindById(cId);
    if (i < 0) return 0;
    // The copy goes through CConf's assignment, so cOut gets its own tree and schemas.
    cOut = m_acConf[i];
    return 1;
}

int CConfTable::GetAt(u32 dwSN, CConf& cOut) const {
    const int i = FindBySN(dwSN);
    if (i < 0) return 0;
    cOut = m_acConf[i];
    return 1;
}

void CConfTable::SetAt(CConf& cConf) {
    const int nFound = FindById(cConf.m_tConfInfo.m_cConfId);
    if (nFound >= 0) {
        // The stored serial is written back into the caller's record before the copy, so the
        // replaced record keeps its number: a slot with serial 5 still has 5.
        cConf.m_dwSerial = m_acConf[nFound].m_dwSerial;
        m_acConf[nFound] = cConf;
        return;
    }
    for (int i = 0; i < kMaxConf; ++i) {
        if (m_abyInUse[i] != 0) continue;
        // fetch_add returns the previous value: with the counter at 4, this conference gets 5 and
        // the counter becomes 5.
        cConf.m_dwSerial = s_dwConfSN.fetch_add(1, std::memory_order_relaxed) + 1;
        m_acConf[i] = cConf;
        m_abyInUse[i] = 1;
        ++m_nCount;
        return;
    }
}

CConfId CConfTable::GetNextNoInitValueConfId() const {
    for (int i = 0; i < kMaxConf; ++i) {
        // Slots are scanned in order, and the first in-use conference for which HasGetInitValue(7)
        // is 0 is returned; with none, the result is g_tNull's empty id.
        if (m_abyInUse[i] != 0 && !m_acConf[i].HasGetInitValue(7)) return m_acConf[i].m_tConfInfo.m_cConfId;
    }
    return g_tNull.m_cConfId;
}

int CConfTable::GetAllConfId(CConfId* pcOut, int& nNum) const {
    // A buffer that is too small gets no ids: nNum becomes the needed count and 0 is returned, so
    // the caller can resize and retry. With 3 conferences and nNum 2, nNum becomes 3.
    if (nNum < m_nCount) {
        nNum = m_nCount;
        return 0;
    }
    int n = 0;
    for (int i = 0; i < kMaxConf; ++i) {
        if (m_abyInUse[i] == 0) continue;
        // A null buffer stops the scan before any write, so nNum ends as 0 while 1 is still
        // returned.
        if (pcOut == nullptr) break;
        pcOut[n++] = m_acConf[i].m_tConfInfo.m_cConfId;
    }
    nNum = n;
    return 1;
}

int CConfTable::GetAllConfSN(u32* pdwOut, int nNum) const {
    // nNum is only compared against the count, never updated, so the caller does not learn how
    // many serials were written.
    if (m_nCount > nNum) return 0;
    int n = 0;
    for (int i = 0; i < kMaxConf; ++i) {
        if (m_abyInUse[i] == 0) continue;
        if (pdwOut == nullptr) break;
        pdwOut[n++] = m_acConf[i].m_dwSerial;
    }
    return 1;
}
