// The session's copy of the MCU's address book: dialable entries and named groups of
// entries (groups refer to entries by index, at most 192 members).  No lock of its own:
// the session's data lock covers every use.
#ifndef CONTROL_MODEL_ADDR_BOOK_H
#define CONTROL_MODEL_ADDR_BOOK_H

#include "control/model/mcu_records.h"
#include "control/model/tplarray.h"

class CMcuAddrBook {
public:
    static constexpr u32 kNoPos = 0xFFFFFFFF;

    CMcuAddrBook() : m_cEntries(128, 32), m_cGroups(16, 4) {}

    // Append without looking for the same index; answer the new position.
    u32 AddEntry(const TMcuAddrEntryV1& tEntry);
    u32 AddGroup(const TMcuAddrGroupV1& tGroup);
    BOOL32 ModifyEntry(const TMcuAddrEntryV1& tEntry);
    BOOL32 ModifyGroup(const TMcuAddrGroupV1& tGroup);
    // Removes the entry from every group that lists it, then from the book.
    BOOL32 DelEntry(u32 dwIndex);
    BOOL32 DelGroup(u32 dwIndex);
    BOOL32 AddEntryToGroup(const TMcuAddrGroupV1& tRequest);
    BOOL32 DelEntryFromGroup(const TMcuAddrGroupV1& tRequest);
    BOOL32 IsEntryExist(const TMcuAddrEntryV1& tEntry) const { return FindEntry(tEntry.m_dwEntryIdx.Get()) >= 0; }
    BOOL32 IsGroupExist(const TMcuAddrGroupV1& tGroup) const { return FindGroup(tGroup.m_dwGroupIdx.Get()) >= 0; }
    BOOL32 IsEntryExistInGroup(const TMcuAddrEntryV1& tEntry, const TMcuAddrGroupV1& tGroup) const;
    TMcuAddrEntryV1 GetEntryByIndex(u32 dwIndex) const;
    TMcuAddrGroupV1 GetGroupByIndex(u32 dwIndex) const;
    u32 GetEntryByName(const char* pszName, TMcuAddrEntryV1* ptOut) const;
    u32 GetFirstEntry(TMcuAddrEntryV1* ptOut) const;
    u32 GetNextEntry(u32 dwPos, TMcuAddrEntryV1* ptOut, u32& dwNum) const;
    u32 GetFirstGroup(TMcuAddrGroupV1* ptOut) const;
    u32 GetNextGroup(u32 dwPos, TMcuAddrGroupV1* ptOut, u32& dwNum) const;
    int GetEntryNum() const { return m_cEntries.GetCount(); }
    int GetGroupNum() const { return m_cGroups.GetCount(); }
    void PrintInfo() const;
    // The first packet of a list replaces the table it fills.
    void RemoveAllEntries() { m_cEntries.RemoveAll(); }
    void RemoveAllGroups() { m_cGroups.RemoveAll(); }

private:
    int FindEntry(u32 dwIndex) const;
    int FindGroup(u32 dwIndex) const;

    TplArray<TMcuAddrEntryV1> m_cEntries;
    TplArray<TMcuAddrGroupV1> m_cGroups;
};

#endif
