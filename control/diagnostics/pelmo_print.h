// The print initialiser and the two name registries of the message-body printer, and
// the record printers that the body printer calls for the structures a descriptor names.
//
// CPelmoPrint::InitPrint is the one place where the library starts the log library; the
// application calls it once.  The registries (CMsgMap: message names, stored upper-cased;
// CStructMap: structure names, case kept) each carry a print flag per name and an assign
// mode: off, every body and record prints; on, only the flagged ones.  They are changed
// on the console thread while bodies print elsewhere, so every operation takes the body
// printer's lock.
//
// The record printers read a record as it lies in a message body (big-endian fields) and
// never show a secret: a set password or key prints "******", an empty one stays empty.
#ifndef CONTROL_DIAGNOSTICS_PELMO_PRINT_H
#define CONTROL_DIAGNOSTICS_PELMO_PRINT_H

#include <map>
#include <string>

#include "cipher/pelmo_export.h"
#include "control/model/mcu_records.h"

class PELMO_EXPORT CMsgMap {
public:
    static void AddMsg(const std::string& strName);
    static void DelMsg(const std::string& strName);
    static bool SetMsgFlag(const std::string& strName, bool bFlag);
    static bool GetMsgFlag(const std::string& strName);
    static void SetAllFalse();
    static void SetAssignMsgFlag(bool bFlag);
    static bool GetAssignMsgFlag();
    static void ClearMsgMap();
    static void ListMsgMap();
    // A copy of the registry, for the tests.
    static std::map<std::string, bool> Snapshot();

    static std::map<std::string, bool> s_mapMsg;
    static bool s_bAssignMsg;
};

class PELMO_EXPORT CStructMap {
public:
    static void AddStruct(const std::string& strName);
    static void DelStruct(const std::string& strName);
    static bool SetStructFlag(const std::string& strName, bool bFlag);
    static bool GetStructFlag(const std::string& strName);
    static void SetAllFalse();
    static void SetAssignStructFlag(bool bFlag);
    static bool GetAssignStructFlag();
    static void ClearStructMap();
    static void ListStructMap();
    static std::map<std::string, bool> Snapshot();

    static std::map<std::string, bool> s_mapStruct;
    static bool s_bAssignStruct;
};

class PELMO_EXPORT CPelmoPrint {
public:
    CPelmoPrint() = default;
    virtual ~CPelmoPrint() = default;

    // Once per process (a later call does nothing, also after a failed log start).
    static void InitPrint();
    static void QuitPrint();
    static void InitMsgMap();
    static void InitStructMap();
    // Hands the registries and record printers to the body printer; done at library
    // load, and again by anyone who replaced them (tests).
    static void InstallPrintOps();

    // Record printers: nothing for a null record.
    static void Print(const TConfInfo* p);
    static void Print(const TMt* p);
    static void Print(const TAddMtInfo* p);
    static void Print(const TMtExt* p);
    static void Print(const TPollInfo* p);
    static void Print(const TMtPollParam* p);
    static void Print(const TTvWallPollParam* p);
    static void Print(const TMtStatus* p);
    static void Print(const TMtAlias* p);
    static void Print(const TDurationDate* p);
    static void Print(const TVmpPollParam* p);
    static void Print(const TSwitchInfo* p);
    static void Print(const TMediaEncrypt* p);
    static void Print(const TDoublePayload* p);
    static void Print(const TTransportAddr* p);
    static void Print(const TAudAACCap* p);
    static void Print(const TConfAllMcuInfo* p);
    static void Print(const TConfMtInfo* p);
    static void Print(const TVideoStreamCap* p);
    static void Print(const TAudioTypeDesc* p);
    static void Print(const TVmpChnnlMember* p);
    static void Print(const TConfAttrbEx* p);
    static void Print(const TConfAutoRecAttrb* p);
    static void Print(const TRecStartPara* p);
    static void Print(const TCapSupport* p);
    static void Print(const TCapSupportEx* p);
    static void Print(const CConfId* p);
    static void Print(const TZavTime* p);
    // The alias text with every line on the console instead of the log.
    static void PrintMtAliasNoConstruct(const TMtAlias* p);

    static int s_bInited;
};

#endif
