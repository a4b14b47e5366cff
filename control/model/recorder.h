// Recording devices of a session: the recorded-file list of a device, the recorder/player
// (an MCU recorder board known by its equipment id) and the recording server (known by
// its address alias), and the registry that owns them.  No lock of their own: every
// access is made under the session's data lock.
#ifndef CONTROL_MODEL_RECORDER_H
#define CONTROL_MODEL_RECORDER_H

#include <memory>
#include <string>
#include <vector>

#include "cipher/pelmo_export.h"
#include "control/model/mcu_records.h"

// One recorded file as a device's file list keeps it; GetGroupFile hands these out by value in a
// vector.
struct PELMO_EXPORT tagRecFile {
    std::string m_strListName;  // a recorder/player's list name; empty for a server's file
    std::string m_strFileName;
    std::string m_strOther;
    u32 m_dwFileNo = 0;
    u32 m_dwReserved = 0;
    u32 m_dwPublic = 0;
};

// A group of recorded files, looked up by m_dwGrpId in AddFile, GetGroup, GetGroupFile and
// GetGroupFileNum; m_vecFile holds the files added so far, which can be fewer than m_dwFileNum.
struct PELMO_EXPORT tagRecFileGrp {
    std::string m_strGrpName;
    u32 m_dwGrpId = 0;
    u32 m_dwFileNum = 0;  // declared by the MCU; AddFile refuses files beyond it
    std::vector<tagRecFile> m_vecFile;
};

// File list of one device. A group is created with AddGroup and then filled by group id through
// AddFile; the list and file getters fill caller-owned vectors.
class PELMO_EXPORT IRecFileMgr {
public:
    virtual ~IRecFileMgr() {}
    virtual int AddFile(u32 dwGrpId, tagRecFile& tFile) = 0;
    virtual tagRecFileGrp* AddGroup() = 0;
    virtual void Clear() = 0;
    virtual int GetGroupList(std::vector<tagRecFileGrp>& vecOut) = 0;
    virtual int GetGroupFile(u32 dwGrpId, std::vector<tagRecFile>& vecOut) = 0;
    virtual u32 GetGroupFileNum(u32 dwGrpId) = 0;
    virtual u32 GetGroupNum() = 0;
    virtual tagRecFileGrp* GetGroup(u32 dwGrpId) = 0;
};

class PELMO_EXPORT CRecFileMgr : public IRecFileMgr {
public:
    int AddFile(u32 dwGrpId, tagRecFile& tFile) override;
    tagRecFileGrp* AddGroup() override;
    // Drops every group and its files; any tagRecFileGrp pointer that points into m_vecGroup is
    // invalid afterwards.
    void Clear() override { m_vecGroup.clear(); }
    int GetGroupList(std::vector<tagRecFileGrp>& vecOut) override;
    int GetGroupFile(u32 dwGrpId, std::vector<tagRecFile>& vecOut) override;
    u32 GetGroupFileNum(u32 dwGrpId) override;
    u32 GetGroupNum() override { return static_cast<u32>(m_vecGroup.size()); }
    tagRecFileGrp* GetGroup(u32 dwGrpId) override;

    // Groups are held by value, so a pointer to an element of this vector is invalidated by Clear
    // and by any growth of the vector.
    std::vector<tagRecFileGrp> m_vecGroup;
};

// The values GetType returns: CRecPlayDvc gives 0 and CVrs gives 1; AddRecDvc takes one to pick
// the class to create.
enum EmRecDvcType { emRecPlayDvc = 0, emVrs = 1 };

// The identity of a device: a recorder/player's TMt or a recording server's alias.
union UDvcTag {
    // Valid for a recorder/player: CRecPlayDvc::SetDvcTag reads only this member.
    TMt m_tMt;
    // Valid for a recording server: CVrs::SetDvcTag reads only this member.
    TMtAlias m_tAlias;

    // Zeroes all 135 bytes, so bytes that the written member does not cover read as zero rather
    // than garbage.
    UDvcTag() { memset(static_cast<void*>(this), 0, sizeof *this); }
};
// Pins the layout: 135 is odd, so both members are byte-aligned and the larger one is exactly 135
// bytes.
static_assert(sizeof(UDvcTag) == 135);

// Unit kinds.
constexpr u8 REC_UNIT_RECORD = 1;
// CVrs::Units treats any kind other than REC_UNIT_RECORD as this one, including 0.
constexpr u8 REC_UNIT_PLAY = 2;

// A recording device of either type. Units are reached either by index and kind or by the terminal
// and kind, and read as copies of TRecChnnlStatus.
class PELMO_EXPORT IRecDvc {
public:
    virtual ~IRecDvc() {}
    virtual int GetType() = 0;
    virtual UDvcTag GetDvcTag() = 0;
    virtual void SetDvcTag(UDvcTag tTag) = 0;
    virtual void SetAlias(const char* pszAlias) = 0;
    virtual const char* GetAlias() = 0;
    virtual void SetTotalSpaceSize(u32 dwSize) = 0;
    virtual void SetFreeSpaceSize(u32 dwSize) = 0;
    virtual u32 GetTotalSpaceSize() = 0;
    virtual u32 GetFreeSpaceSize() = 0;
    virtual IRecFileMgr* GetRecFileMgr() = 0;
    virtual TRecChnnlStatus GetRecUnit(u8 byIndex, u8 byKind) = 0;
    virtual TRecChnnlStatus GetRecUnit(const TMt& tMt, u8 byKind) = 0;
    virtual void SetRecUnit(u8 byIndex, u8 byKind, const TRecChnnlStatus& tUnit) = 0;
    virtual void SetRecUnit(const TMt& tMt, u8 byKind, const TRecChnnlStatus& tUnit) = 0;
    virtual u8 GetRecUnitNum() = 0;
    virtual u8 GetPlayUnitNum() = 0;
    virtual void SetOnline(int bOnline) = 0;
    virtual int IsOnline() = 0;
    virtual void SetSupportPulic(int bSupport) = 0;
    virtual int IsSupportPublic() = 0;
    virtual IRecDvc* Clone() = 0;
    virtual void PrintInfo() = 0;
};

// Recorder/player board. Counts, space sizes, the public flag and the unit slots all live in
// m_tStatus, which Init replaces as a whole. Slot and Range map an index and kind onto the shared
// 32 unit slots.
class PELMO_EXPORT CRecPlayDvc : public IRecDvc {
public:
    CRecPlayDvc();

    // Overwrites counts, space sizes, the public flag and every unit slot; the tag, alias, online
    // flag and file list are not touched.
    void Init(const TRecStatus& tStatus) { m_tStatus = tStatus; }

    int GetType() override { return emRecPlayDvc; }
    UDvcTag GetDvcTag() override;
    void SetDvcTag(UDvcTag tTag) override { m_tTag = tTag.m_tMt; }
    // A null pointer is stored as the empty string, so GetAlias always returns a readable C
    // string; that pointer stays valid only until the next SetAlias.
    void SetAlias(const char* pszAlias) override { m_strAlias = pszAlias != nullptr ? pszAlias : ""; }
    const char* GetAlias() override { return m_strAlias.c_str(); }
    void SetTotalSpaceSize(u32 dwSize) override { m_tStatus.m_dwTotalSpace.Set(dwSize); }
    void SetFreeSpaceSize(u32 dwSize) override { m_tStatus.m_dwFreeSpace.Set(dwSize); }
    u32 GetTotalSpaceSize() override { return m_tStatus.m_dwTotalSpace.Get(); }
    u32 GetFreeSpaceSize() override { return m_tStatus.m_dwFreeSpace.Get(); }
    IRecFileMgr* GetRecFileMgr() override { return &m_cFileMgr; }
    TRecChnnlStatus GetRecUnit(u8 byIndex, u8 byKind) override;
    TRecChnnlStatus GetRecUnit(const TMt& tMt, u8 byKind) override;
    void SetRecUnit(u8 byIndex, u8 byKind, const TRecChnnlStatus& tUnit) override;
    void SetRecUnit(const TMt& tMt, u8 byKind, const TRecChnnlStatus& tUnit) override;
    u8 GetRecUnitNum() override { return m_tStatus.m_byRecChnnlNum; }
    u8 GetPlayUnitNum() override { return m_tStatus.m_byPlayChnnlNum; }
    void SetOnline(int bOnline) override { m_nOnline = bOnline; }
    int IsOnline() override { return m_nOnline; }
    // Stored in a u8, so only the low byte survives: 1 stays 1, but 256 becomes 0 and
    // IsSupportPublic then reports 0.
    void SetSupportPulic(int bSupport) override { m_tStatus.m_bySupportPublic = static_cast<u8>(bSupport); }
    int IsSupportPublic() override { return m_tStatus.m_bySupportPublic; }
    // Copy-constructs the whole device, including the file groups and strings; the caller owns the
    // result, as SetRecDvc and CopyTo expect.
    IRecDvc* Clone() override { return new CRecPlayDvc(*this); }
    void PrintInfo() override;

    TRecStatus m_tStatus;
    CRecFileMgr m_cFileMgr;
    int m_nOnline;
    TMt m_tTag;
    std::string m_strAlias;

private:
    // The slot of a unit, or -1 (with the exception line) when it lies beyond the counts
    // or the 32 slots.
    int Slot(u8 byIndex, u8 byKind) const;
    // First slot of a kind and the number of its slots that lie within the 32.
    void Range(u8 byKind, int& nFirst, int& nNum) const;
};

// Recording server. Units of each kind sit in their own vector, whose size is the unit count.
// Space sizes are not kept: the setters ignore their argument and both getters return 0.
class PELMO_EXPORT CVrs : public IRecDvc {
public:
    CVrs();

    void SetVrsId(u8 byId) { m_byVrsId = byId; }
    u8 GetVrsId() const { return m_byVrsId; }

    int GetType() override { return emVrs; }
    UDvcTag GetDvcTag() override;
    void SetDvcTag(UDvcTag tTag) override { m_tTag = tTag.m_tAlias; }
    void SetAlias(const char* pszAlias) override { m_strAlias = pszAlias != nullptr ? pszAlias : ""; }
    const char* GetAlias() override { return m_strAlias.c_str(); }
    void SetTotalSpaceSize(u32) override {}
    void SetFreeSpaceSize(u32) override {}
    u32 GetTotalSpaceSize() override { return 0; }
    u32 GetFreeSpaceSize() override { return 0; }
    IRecFileMgr* GetRecFileMgr() override { return &m_cFileMgr; }
    TRecChnnlStatus GetRecUnit(u8 byIndex, u8 byKind) override;
    TRecChnnlStatus GetRecUnit(const TMt& tMt, u8 byKind) override;
    void SetRecUnit(u8 byIndex, u8 byKind, const TRecChnnlStatus& tUnit) override;
    void SetRecUnit(const TMt& tMt, u8 byKind, const TRecChnnlStatus& tUnit) override;
    // The size is cast to u8, so 256 units would report 0.
    u8 GetRecUnitNum() override { return static_cast<u8>(m_vecRec.size()); }
    u8 GetPlayUnitNum() override { return static_cast<u8>(m_vecPlay.size()); }
    void SetOnline(int bOnline) override { m_nOnline = bOnline; }
    int IsOnline() override { return m_nOnline; }
    void SetSupportPulic(int bSupport) override { m_nSupportPublic = bSupport; }
    int IsSupportPublic() override { return m_nSupportPublic; }
    IRecDvc* Clone() override { return new CVrs(*this); }
    void PrintInfo() override;

    CRecFileMgr m_cFileMgr;
    TMtAlias m_tTag;
    std::vector<TRecChnnlStatus> m_vecRec;
    std::vector<TRecChnnlStatus> m_vecPlay;
    int m_nOnline;
    int m_nSupportPublic;
    std::string m_strAlias;
    u8 m_byVrsId;

private:
    // Any kind other than REC_UNIT_RECORD selects the playing units, so an unknown kind never
    // yields a missing vector.
    std::vector<TRecChnnlStatus>& Units(u8 byKind) { return byKind == REC_UNIT_RECORD ? m_vecRec : m_vecPlay; }
};

class PELMO_EXPORT IRecorderMgr {
public:
    virtual ~IRecorderMgr() {}
    virtual IRecDvc* AddRecDvc(EmRecDvcType emType) = 0;
    virtual void SetRecDvc(IRecDvc* pcDvc) = 0;
    virtual void Clear() = 0;
    virtual void ClearVrs() = 0;
    virtual u8 GetNum() = 0;
    virtual IRecDvc* GetRecDvc(u8 byIndex) = 0;
    virtual IRecDvc* GetRecDvc(const TMtAlias& tAlias) = 0;
    virtual IRecDvc* GetRecDvc(const TMt& tEqp) = 0;
    virtual IRecDvc* GetRecDvc(const TMt& tMt, u8 byKind) = 0;
    virtual void RemoveRecDvc(IRecDvc* pcDvc) = 0;
    virtual void PrintInfo() = 0;
};

// Owns every device through m_vecDvc. Device pointers handed out by AddRecDvc or GetRecDvc stay
// valid only until the device is removed, replaced or cleared. Copying is deleted because
// ownership is unique; CopyTo gives another registry clones instead.
class PELMO_EXPORT CRecorderMgr : public IRecorderMgr {
public:
    CRecorderMgr() = default;
    CRecorderMgr(const CRecorderMgr&) = delete;
    CRecorderMgr& operator=(const CRecorderMgr&) = delete;
    ~CRecorderMgr() override { Clear(); }

    IRecDvc* AddRecDvc(EmRecDvcType emType) override;
    // Takes ownership; a device with the same identity is replaced (see the merge rules).
    void SetRecDvc(IRecDvc* pcDvc) override;
    // Destroys every owned device, so every device pointer handed out earlier dangles afterwards.
    void Clear() override { m_vecDvc.clear(); }
    void ClearVrs() override;
    // Saturates at 255.
    u8 GetNum() override;
    IRecDvc* GetRecDvc(u8 byIndex) override;
    IRecDvc* GetRecDvc(const TMtAlias& tAlias) override;
    IRecDvc* GetRecDvc(const TMt& tEqp) override;
    IRecDvc* GetRecDvc(const TMt& tMt, u8 byKind) override;
    void RemoveRecDvc(IRecDvc* pcDvc) override;
    void PrintInfo() override;
    // Clears the target, then hands it a clone of every device.
    void CopyTo(IRecorderMgr* pcTarget);

private:
    // Sole owner of each device; erasing an element deletes its device.
    std::vector<std::unique_ptr<IRecDvc>> m_vecDvc;
};

// "IDLE", "Recording", ... ("UNKOWN" for a state without a name).
const char* RecStateName(u8 byState);

#endif
