// Message-body printer.
#include "control/diagnostics/msg_print.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <new>

#include "control/diagnostics/diag_gbk_texts.h"
#include "control/model/mcu_records.h"
#include "control/model/model_print.h"
#include "hux/include/hux_bind.h"
#include "hux/include/hux.h"

// Per-print state, used only under the print lock taken by CPrint's entry points: the current
// event name, the token being printed, its label, a held title, the body length left and the
// token's repeat count.
std::string CPrint::CPrintMsgBody::s_strCurEvent;
std::string CPrint::CPrintMsgBody::s_strStruct;
std::string CPrint::CPrintMsgBody::s_strComment;
std::string CPrint::CPrintMsgBody::s_strExplain;
int CPrint::CPrintMsgBody::s_nMsgBodyLen = 0;
int CPrint::CPrintMsgBody::s_nArraySize = 0;

namespace {

// vsnprintf cuts formatted text at 1023 characters plus the terminator.
constexpr size_t kFormatBufSize = 1024;
constexpr size_t kByteTextMax = 255;  // a byte-array field prints at most this many characters

// Indexed by EPrintStruct, so row i's name and size go with PrintRecord[i]; the size is the number
// of body bytes one record consumes.
const TPrintStructRow kStructRows[emPrintStructCount] = {
    {"TConfInfo", sizeof(TConfInfo)},
    {"TMcu", sizeof(TMt)},
    {"TMt", sizeof(TMt)},
    {"TAddMtInfo", sizeof(TAddMtInfo)},
    {"TMtExt", sizeof(TMtExt)},
    {"TPollInfo", sizeof(TPollInfo)},
    {"TMtPollParam", sizeof(TMtPollParam)},
    {"TTvWallPollParam", sizeof(TTvWallPollParam)},
    {"TMtStatus", sizeof(TMtStatus)},
    {"TMtAlias", sizeof(TMtAlias)},
    {"TDurationDate", sizeof(TDurationDate)},
    {"TVmpPollParam", sizeof(TVmpPollParam)},
    {"TSwitchInfo", sizeof(TSwitchInfo)},
    {"TMediaEncrypt", sizeof(TMediaEncrypt)},
    {"TDoublePayload", sizeof(TDoublePayload)},
    {"TTransportAddr", sizeof(TTransportAddr)},
    {"TAudAACCap", sizeof(TAudAACCap)},
    {"TConfAllMcuInfo", sizeof(TConfAllMcuInfo)},
    {"TConfMtInfo", sizeof(TConfMtInfo)},
    {"TVideoStreamCap", sizeof(TVideoStreamCap)},
    {"TAudioTypeDesc", sizeof(TAudioTypeDesc)},
    {"TVmpChnnlMember", sizeof(TVmpChnnlMember)},
};

// The recursive lock lets the diagnostics' registry operations, which lock too, run
// from inside a print.
// Built in the library's own static storage and never destroyed: it outlives every caller,
// and it goes with the library when a host unloads it (the library makes it while it
// loads, so a heap copy would be lost at each unload).
std::recursive_mutex& PrintLock() {
    alignas(std::recursive_mutex) static unsigned char s_abyLock[sizeof(std::recursive_mutex)];
    // The function-local static places the mutex in the buffer once, thread-safely on first use,
    // and no destructor ever runs for it.
    static std::recursive_mutex* const s_pLock = new (s_abyLock) std::recursive_mutex;
    return *s_pLock;
}

// Null until SetDiagOps. It is read with acquire and stored with release, so a reader sees a fully
// filled table.
std::atomic<const TPrintDiagOps*> g_ptOps{nullptr};

const TPrintDiagOps* Ops() { return g_ptOps.load(std::memory_order_acquire); }

// Like the three flag queries after it, this reads as false when the table or its entry is null.
bool AssignMsg() {
    const TPrintDiagOps* p = Ops();
    return p != nullptr && p->GetAssignMsgFlag != nullptr && p->GetAssignMsgFlag();
}

bool AssignStruct() {
    const TPrintDiagOps* p = Ops();
    return p != nullptr && p->GetAssignStructFlag != nullptr && p->GetAssignStructFlag();
}

bool MsgFlag(const std::string& strName) {
    const TPrintDiagOps* p = Ops();
    return p != nullptr && p->GetMsgFlag != nullptr && p->GetMsgFlag(strName);
}

bool StructFlag(const std::string& strName) {
    const TPrintDiagOps* p = Ops();
    return p != nullptr && p->GetStructFlag != nullptr && p->GetStructFlag(strName);
}

void PrintText(const char* pszText) { ModelConsolePrintf("%s", pszText); }

std::string UpperCase(const std::string& str) {
    std::string out(str);
    // Each byte is cast to unsigned char first, so bytes above 127 are valid input to toupper.
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// The decimal of an array size; an empty or unreadable text gives 0, huge values clamp.
int ParseArraySize(const std::string& str) {
    if (str.empty()) return 0;
    // strtol stops at the first non-digit, so "2x" gives 2 and "abc" gives 0.
    long lValue = strtol(str.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(lValue, INT_MIN, INT_MAX));
}

struct BaseType {
    const char* pszWord;
    int nSize;
    bool bSigned;
};

// A descriptor token must match one of these words exactly; the size is the number of bytes one
// field consumes.
constexpr BaseType kBaseTypes[] = {
    {"u8", 1, false}, {"s8", 1, true}, {"u16", 2, false}, {"s16", 2, true}, {"u32", 4, true}, {"s32", 4, true},
};

// memcpy avoids unaligned reads; the value comes out in host byte order.
long ReadHostValue(const BaseType& t, const u8* pby) {
    switch (t.nSize) {
        case 1: return t.bSigned ? static_cast<long>(static_cast<s8>(pby[0])) : static_cast<long>(pby[0]);
        case 2: {
            u16 w;
            memcpy(&w, pby, sizeof w);
            return t.bSigned ? static_cast<long>(static_cast<s16>(w)) : static_cast<long>(w);
        }
        default: {
            u32 dw;
            memcpy(&dw, pby, sizeof dw);
            return static_cast<long>(static_cast<s32>(dw));
        }
    }
}

// Rebuilds a record printer's text: spaces dropped, each further line indented.
std::string Indent(const char* pszText, int nIndent) {
    // A negative indent counts as 0. E.g. "a b\nc" with indent 2 becomes "  ab\n  c", and a
    // trailing newline gets no padding after it.
    const std::string strPad(static_cast<size_t>(std::max(nIndent, 0)), ' ');
    std::string out(strPad);
    for (const char* p = pszText; *p != '\0'; ++p) {
        if (*p == ' ') continue;
        out += *p;
        if (*p == '\n' && p[1] != '\0') out += strPad;
    }
    return out;
}

}  // namespace

// --- CPrint -------------------------------------------------------------------------

void CPrint::SetCurrentEvent(const std::string& strEvent) {
    // Each public entry takes the recursive print lock, so the shared static state of
    // CPrintMsgBody is used by one thread at a time.
    std::lock_guard<std::recursive_mutex> guard(PrintLock());
    CPrintMsgBody::SetCurrentEvent(strEvent);
}

void CPrint::Print(const std::string& strText) {
    std::lock_guard<std::recursive_mutex> guard(PrintLock());
    CPrintMsgBody::PrintTitle(strText);
}

void CPrint::Print(const char* pszDesc, const u8* pbyData, int nLen) {
    std::lock_guard<std::recursive_mutex> guard(PrintLock());
    CPrintMsgBody::PrintBody(pszDesc, pbyData, nLen);
}

void CPrint::AddMsg(const std::string& strName) {
    std::lock_guard<std::recursive_mutex> guard(PrintLock());
    CPrintMsgBody::AddMsg(strName);
}

void CPrint::AddStruct(const std::string& strName) {
    std::lock_guard<std::recursive_mutex> guard(PrintLock());
    CPrintMsgBody::AddStruct(strName);
}

void CPrint::FormatPrintf(int nIndent, const char* pszFormat, ...) {
    if (pszFormat == nullptr) return;
    char achBuf[kFormatBufSize];
    va_list args;
    va_start(args, pszFormat);
    int n = vsnprintf(achBuf, sizeof achBuf, pszFormat, args);
    va_end(args);
    // A format error prints nothing.
    if (n < 0) return;
    // The values are formatted once; the rebuilt text is printed as text, so a "%" a
    // value carries is printed as it stands.
    std::string strOut = Indent(achBuf, nIndent);
    // HuxPrintf is bound by name; when it is not bound, the text is dropped.
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 1, "%s", strOut.c_str());
}

void CPrint::FormatPrintf(const char* pszFormat, ...) {
    if (pszFormat == nullptr) return;
    char achBuf[kFormatBufSize];
    va_list args;
    va_start(args, pszFormat);
    int n = vsnprintf(achBuf, sizeof achBuf, pszFormat, args);
    va_end(args);
    if (n < 0) return;
    // Passed through "%s", so the formatted text is never used as a format again.
    PrintText(achBuf);
}

void CPrint::SetDiagOps(const TPrintDiagOps* ptOps) {
    std::lock_guard<std::recursive_mutex> guard(PrintLock());
    // Stored under the print lock, so no print is midway through using the old table.
    g_ptOps.store(ptOps, std::memory_order_release);
}

std::recursive_mutex& CPrint::GetLock() { return PrintLock(); }

// --- CPrint::CPrintMsgBody ------------------------------------------------------------

void CPrint::CPrintMsgBody::SetCurrentEvent(const std::string& strEvent) { s_strCurEvent = UpperCase(strEvent); }

void CPrint::CPrintMsgBody::PrintTitle(const std::string& strText) {
    if (strText.empty()) return;
    // With message filtering on, a title for an unflagged current event is dropped; with no
    // current event it still goes ahead.
    if (AssignMsg() && !s_strCurEvent.empty() && !MsgFlag(s_strCurEvent)) return;
    // With structure filtering on, the title is held and printed only before a flagged structure
    // of the next body.
    if (AssignStruct()) {
        s_strExplain = strText;
        return;
    }
    PrintText(strText.c_str());
}

void CPrint::CPrintMsgBody::PrintBody(const char* pszDesc, const u8* pbyData, int nLen) {
    // Recorded before the filters, so every field read in this body is bounded by it.
    s_nMsgBodyLen = nLen;
    if (AssignMsg()) {
        if (s_strCurEvent.empty()) {
            // Message filtering with no current event: the diagnostics' GBK console text is
            // printed and nothing of the body is read.
            PrintText(pelmo_gbk::kGbkNoCurrentEvent);
            return;
        }
        if (!MsgFlag(s_strCurEvent)) return;
    }
    if (pszDesc == nullptr || pbyData == nullptr) return;

    const u8* pbyCur = pbyData;
    // The appended "+" makes the last token end like the others; e.g. "TMt(a)+u8[4]" splits into
    // "TMt(a)" and "u8[4]", and the empty tokens from "++" are skipped.
    std::string strRest = std::string(pszDesc) + "+";
    size_t nPlus;
    while ((nPlus = strRest.find('+')) != std::string::npos) {
        std::string strToken = strRest.substr(0, nPlus);
        strRest.erase(0, nPlus + 1);
        if (strToken.empty()) continue;

        s_strComment.clear();
        size_t nOpen = strToken.find('(');
        // A label needs text before the "(". A missing ")" takes the rest of the token as the
        // label, and the label is cut off the name.
        if (nOpen != std::string::npos && nOpen > 0) {
            size_t nClose = strToken.find(')', nOpen + 1);
            s_strComment = strToken.substr(nOpen + 1, nClose == std::string::npos ? std::string::npos : nClose - nOpen - 1);
            strToken.erase(nOpen);
        }
        const bool bNot = s_strComment == "not";
        // The label prints unless it is "not", or structure filtering is on and this token is not
        // flagged.
        if (!s_strComment.empty() && !bNot && !(AssignStruct() && !StructFlag(strToken))) {
            ModelConsolePrintf("%s:", s_strComment.c_str());
        }

        // A "\n" token prints a line break; no table matches it, so it consumes nothing.
        if (strToken == "\n") PrintText("\n");

        s_nArraySize = 0;
        size_t nBracket = strToken.find('[');
        // A repeat count needs a closing "]"; without one, the brackets stay in the name and it
        // matches no table.
        if (nBracket != std::string::npos && nBracket > 0) {
            size_t nEnd = strToken.find(']', nBracket + 1);
            if (nEnd != std::string::npos) {
                s_nArraySize = ParseArraySize(strToken.substr(nBracket + 1, nEnd - nBracket - 1));
                strToken.erase(nBracket);
            }
        }
        s_strStruct = strToken;

        bool bPrintStruct;
        // With structure filtering, a record prints only when flagged. Base-type fields always
        // follow the "not" label alone.
        if (AssignStruct()) {
            bPrintStruct = StructFlag(s_strStruct);
            if (bPrintStruct && !s_strExplain.empty()) PrintText(s_strExplain.c_str());
        } else {
            bPrintStruct = !bNot;
        }
        // Both calls get the same token, and at most one table matches it. Cursor and
        // s_nMsgBodyLen advance by reference from token to token.
        CPrintVar::PrintStruct(s_strStruct, pbyCur, s_nMsgBodyLen, s_nArraySize, bPrintStruct);
        CPrintVar::PrintVar(s_strStruct, pbyCur, s_nMsgBodyLen, s_nArraySize, !bNot);
    }
    // Cleared after each body, so under message filtering the next body needs a new
    // SetCurrentEvent.
    s_strCurEvent.clear();
}

void CPrint::CPrintMsgBody::AddMsg(const std::string& strName) {
    const TPrintDiagOps* p = Ops();
    if (p != nullptr && p->AddMsg != nullptr) p->AddMsg(strName);
}

void CPrint::CPrintMsgBody::AddStruct(const std::string& strName) {
    const TPrintDiagOps* p = Ops();
    if (p != nullptr && p->AddStruct != nullptr) p->AddStruct(strName);
}

// --- CPrintVar, CPrintStruct --------------------------------------------------------

void CPrintVar::PrintVar(const std::string& strType, const u8*& pbyCur, int& nLeft, int nArraySize, bool bPrint) {
    const BaseType* ptType = nullptr;
    for (const BaseType& t : kBaseTypes) {
        if (strType == t.pszWord) ptType = &t;
    }
    // An unknown word, a negative count or a null cursor consumes nothing.
    if (ptType == nullptr || nArraySize < 0 || pbyCur == nullptr) return;

    if (nArraySize > 0) {
        // An array of a wider base type is dropped without consuming any bytes.
        if (ptType->nSize != 1) return;  // only byte arrays are fields of their own
        // Up to 255 bytes print as text; the copy is NUL-terminated, and an embedded zero ends the
        // text early.
        if (bPrint && nLeft >= nArraySize) {
            char achText[kByteTextMax + 1];
            size_t nCopy = std::min(static_cast<size_t>(nArraySize), kByteTextMax);
            memcpy(achText, pbyCur, nCopy);
            achText[nCopy] = '\0';
            ModelConsolePrintf("%s ", achText);
        }
        // Consumed even when it does not fit; then nothing is left for later fields.
        int nTake = std::min(nArraySize, std::max(nLeft, 0));
        pbyCur += nTake;
        nLeft = std::max(nLeft - nArraySize, 0);
        return;
    }

    // A scalar that does not fit is skipped without consuming, so a smaller field after it may
    // still be read.
    if (nLeft < ptType->nSize) return;
    if (bPrint) ModelConsolePrintf("%ld ", ReadHostValue(*ptType, pbyCur));
    pbyCur += ptType->nSize;
    nLeft -= ptType->nSize;
}

void CPrintVar::PrintStruct(const std::string& strName, const u8*& pbyCur, int& nLeft, int nArraySize, bool bPrint) {
    CPrintStruct::PrintStruct(strName, pbyCur, nLeft, nArraySize, bPrint);
}

int CPrintStruct::FindRow(const std::string& strName) {
    for (int i = 0; i < emPrintStructCount; ++i) {
        if (strName == kStructRows[i].pszName) return i;
    }
    return -1;
}

const TPrintStructRow* CPrintStruct::GetRows() { return kStructRows; }

void CPrintStruct::PrintStruct(const std::string& strName, const u8*& pbyCur, int& nLeft, int nArraySize, bool bPrint) {
    // An unknown name or a null cursor consumes nothing.
    int nRow = FindRow(strName);
    if (nRow < 0 || pbyCur == nullptr) return;
    const int nSize = kStructRows[nRow].nSize;
    // A count of 0 means one record.
    const int nCount = nArraySize > 0 ? nArraySize : 1;
    for (int i = 0; i < nCount; ++i) {
        if (nLeft < nSize) break;  // nothing after it fits either
        if (bPrint) {
            const TPrintDiagOps* p = Ops();
            // A record that fits is consumed even when no printer is set for its row.
            if (p != nullptr && p->PrintRecord[nRow] != nullptr) p->PrintRecord[nRow](pbyCur);
        }
        pbyCur += nSize;
        nLeft -= nSize;
    }
}
