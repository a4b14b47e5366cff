// The MCU's console accounts as a session keeps them: console users, dispatching-console
// users and user groups, and the managers that join a user table with the group table.
// No lock of their own: the session's data lock covers every use.
#ifndef CONTROL_MODEL_USER_TABLE_H
#define CONTROL_MODEL_USER_TABLE_H

#include "control/model/mcu_records.h"
#include "control/model/tplarray.h"

// A user table over one record kind (CExUsrInfo, or CVCSUsrInfo whose first part is one).
// Names are compared on at most 31 characters without touching the stored records.
template <typename TUser>
class CUserTableT {
public:
    CUserTableT() { m_cUsers.RemoveAll(); }
    CUserTableT(const CUserTableT& cOther) : CUserTableT() { Append(cOther); }
    CUserTableT& operator=(const CUserTableT& cOther) {
        if (this == &cOther) return *this;
        m_cUsers.RemoveAll();
        Append(cOther);
        return *this;
    }
    virtual ~CUserTableT() = default;

    BOOL32 IsEmpty() const { return m_cUsers.GetCount() == 0; }
    int GetUserNum() const { return m_cUsers.GetCount(); }
    BOOL32 IsExist(const char* pszName) const { return Find(pszName) >= 0; }
    BOOL32 GetUser(const char* pszName, TUser* ptOut) const;
    BOOL32 SetUser(const TUser& tUser);
    BOOL32 DelUser(const char* pszName);
    BOOL32 GetAllUser(TUser* ptOut, int& nNum) const;
    const TUser& operator[](int i) const { return GetUserAt(i); }
    const TUser& GetUserAt(int i) const;
    void PrintInfo() const;

    void RemoveAll() { m_cUsers.RemoveAll(); }

protected:
    int Find(const char* pszName) const;
    void Append(const CUserTableT& cOther) {
        if (cOther.m_cUsers.GetCount() > 0) m_cUsers.Add(cOther.m_cUsers.GetData(), cOther.m_cUsers.GetCount());
    }

    TplArray<TUser> m_cUsers;
};

class CUserTable : public CUserTableT<CExUsrInfo> {};
class CVcsUserTable : public CUserTableT<CVCSUsrInfo> {};

class CUserGroupTable {
public:
    CUserGroupTable() { m_cGroups.RemoveAll(); }
    CUserGroupTable(const CUserGroupTable& cOther) : CUserGroupTable() { Append(cOther); }
    CUserGroupTable& operator=(const CUserGroupTable& cOther);
    virtual ~CUserGroupTable() = default;

    // False when a group with the same id was overwritten.
    BOOL32 AddUserGroup(const TUsrGrpInfo& tGroup);
    BOOL32 ModifyUserGroup(const TUsrGrpInfo& tGroup);
    BOOL32 DelUserGroup(u8 byId);
    const TUsrGrpInfo& GetUserGroup(u8 byId) const;
    BOOL32 GroupIsExist(u8 byId) const { return FindGroup(byId) >= 0; }
    BOOL32 GetAllUserGroup(TUsrGrpInfo* ptOut, int& nNum) const;
    int GetUserGroupNum() const { return m_cGroups.GetCount(); }
    TUsrGrpInfo& operator[](int i) { return m_cGroups[i]; }
    const TUsrGrpInfo& operator[](int i) const { return m_cGroups[i]; }
    const TUsrGrpInfo& GetUserGroupAt(u32 i) const;
    void GrpPrintInfo() const;

    void RemoveAllGroup() { m_cGroups.RemoveAll(); }

    // The group's details through the log ("\tGroup ID: ..." lines).
    static void LogGroup(const TUsrGrpInfo& tGroup);

protected:
    int FindGroup(u8 byId) const;
    void Append(const CUserGroupTable& cOther) {
        if (cOther.m_cGroups.GetCount() > 0) m_cGroups.Add(cOther.m_cGroups.GetData(), cOther.m_cGroups.GetCount());
    }

    TplArray<TUsrGrpInfo> m_cGroups;
};

// A user table joined with the group table.  The two kinds answer a group that is not
// stored differently: the console kind sets the count to 0, the dispatching-console kind
// leaves it as the caller gave it.
template <typename TTable, typename TUser, bool kZeroCountOnMiss>
class CUserManageT : public TTable, public CUserGroupTable {
public:
    CUserManageT() = default;
    CUserManageT(const CUserManageT& cOther) : TTable(), CUserGroupTable() { Init(cOther); }
    CUserManageT& operator=(const CUserManageT& cOther) {
        if (this == &cOther) return *this;
        TTable::RemoveAll();
        RemoveAllGroup();
        Init(cOther);
        return *this;
    }
    ~CUserManageT() override = default;

    // Appends the other's users, then its groups; nothing is cleared first.
    void Init(const CUserManageT& cOther) {
        TTable::Append(cOther);
        CUserGroupTable::Append(cOther);
    }
    BOOL32 GetGroupAllUser(u8 byId, TUser* ptOut, int& nNum) const;
    void Print() const;
};

class CUserManage : public CUserManageT<CUserTable, CExUsrInfo, true> {};
class CVcsUserManage : public CUserManageT<CVcsUserTable, CVCSUsrInfo, false> {};

#endif
