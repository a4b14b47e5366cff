// Message-body printer: turns a message body into console text field by field, driven
// by a descriptor such as "TMcu(TMcu)+TMtExt[2]".  Tokens are joined by "+"; each is a
// base type (u8 s8 u16 s16 u32 s32, read in host order as the bytes stand), a record
// name of the structure table, or "\n"; "[n]" repeats it, "(label)" prints a label and
// "(not)" consumes the field silently.  Nothing is read past the body's length.
//
// The message and structure registries (assign modes, flags) and the record printers
// belong to the diagnostics' print initialiser, which fills the operations below at
// library load.  Until then both assign modes read as off, adds do nothing and a record
// that fits is consumed without printing (its label still prints).
#ifndef CONTROL_DIAGNOSTICS_MSG_PRINT_H
#define CONTROL_DIAGNOSTICS_MSG_PRINT_H

#include <mutex>
#include <string>

#include "cipher/pelmo_export.h"
#include "control/model/model_types.h"

// Rows of the structure table, in its order.
enum EPrintStruct : int {
    emPrintTConfInfo,
    emPrintTMcu,
    emPrintTMt,
    emPrintTAddMtInfo,
    emPrintTMtExt,
    emPrintTPollInfo,
    emPrintTMtPollParam,
    emPrintTTvWallPollParam,
    emPrintTMtStatus,
    emPrintTMtAlias,
    emPrintTDurationDate,
    emPrintTVmpPollParam,
    emPrintTSwitchInfo,
    emPrintTMediaEncrypt,
    emPrintTDoublePayload,
    emPrintTTransportAddr,
    emPrintTAudAACCap,
    emPrintTConfAllMcuInfo,
    emPrintTConfMtInfo,
    emPrintTVideoStreamCap,
    emPrintTAudioTypeDesc,
    emPrintTVmpChnnlMember,
    emPrintStructCount
};

struct TPrintStructRow {
    const char* pszName;
    int nSize;
};

// Operations of the registries and record printers.  Each is called with the printer's
// lock held; any of them may be null (then treated as not filled).
struct TPrintDiagOps {
    bool (*GetAssignMsgFlag)();
    bool (*GetMsgFlag)(const std::string& strUpperName);  // prints its own "does not exist" line
    bool (*GetAssignStructFlag)();
    bool (*GetStructFlag)(const std::string& strName);    // likewise
    void (*AddMsg)(const std::string& strName);
    void (*AddStruct)(const std::string& strName);
    // One per structure row; gets the row's record, at least its size in bytes, unaligned.
    // The TMcu row holds an MCU's TMt.
    void (*PrintRecord[emPrintStructCount])(const u8* pbyRecord);
};

class PELMO_EXPORT CPrint {
public:
    // Names the message whose body prints next (stored upper-cased).
    static void SetCurrentEvent(const std::string& strEvent);
    // A title line; printed as text, never used as a format.
    static void Print(const std::string& strText);
    // A message body of nLen bytes described by pszDesc; the body is not changed.
    static void Print(const char* pszDesc, const u8* pbyData, int nLen);
    static void AddMsg(const std::string& strName);
    static void AddStruct(const std::string& strName);
    // Record printers' output: formatted once (at most 1023 characters), spaces dropped,
    // every line indented by nIndent spaces; console outputs 1 and 1.
    static void FormatPrintf(int nIndent, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    // Formatted once (at most 1023 characters); console outputs 1 and 0.
    static void FormatPrintf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

    // Filled once by the diagnostics at library load (null empties it).  Registry
    // changes take the lock as well, so no registry changes while a body prints.
    static void SetDiagOps(const TPrintDiagOps* ptOps);
    static std::recursive_mutex& GetLock();

    class CPrintMsgBody;
};

class CPrint::CPrintMsgBody {
public:
    static void SetCurrentEvent(const std::string& strEvent);
    static void PrintTitle(const std::string& strText);
    static void PrintBody(const char* pszDesc, const u8* pbyData, int nLen);
    static void AddMsg(const std::string& strName);
    static void AddStruct(const std::string& strName);

    static std::string s_strCurEvent;
    static std::string s_strStruct;
    static std::string s_strComment;
    static std::string s_strExplain;
    static int s_nMsgBodyLen;
    static int s_nArraySize;
};

class CPrintVar {
public:
    // One base-type field at the cursor; cursor and remaining length advance by what it
    // consumes.  Not a base type word: nothing.
    static void PrintVar(const std::string& strType, const u8*& pbyCur, int& nLeft, int nArraySize, bool bPrint);
    static void PrintStruct(const std::string& strName, const u8*& pbyCur, int& nLeft, int nArraySize, bool bPrint);
};

class CPrintStruct {
public:
    static void PrintStruct(const std::string& strName, const u8*& pbyCur, int& nLeft, int nArraySize, bool bPrint);
    // The row of an exact name, or -1.
    static int FindRow(const std::string& strName);
    static const TPrintStructRow* GetRows();  // emPrintStructCount rows
};

#endif
