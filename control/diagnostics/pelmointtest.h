// Integration-test queries: a platform instance that answers the PELMO_QUERY_ events
// (11021..11076), sent as synchronous messages, from the selected session's data model.
// The library creates no application for it; a test tool (or a test) does, and queries
// it with HuxSendSync.  Every malformed or unanswerable query gets no answer, so the
// sender's own time-out ends it.
#ifndef CONTROL_DIAGNOSTICS_PELMOINTTEST_H
#define CONTROL_DIAGNOSTICS_PELMOINTTEST_H

#include "cipher/pelmo_export.h"
#include "control/model/model_types.h"
#include "hux/include/hux_app.h"

constexpr u16 PELMO_QUERY_ADDRENTRYUSEDNUM = 11021;
constexpr u16 PELMO_QUERY_ADDRGROUPUSEDNUM = 11022;
constexpr u16 PELMO_QUERY_ADDRALLENTRY = 11023;
constexpr u16 PELMO_QUERY_ADDRALLGROUP = 11024;
constexpr u16 PELMO_QUERY_ENTRYEXIST = 11025;
constexpr u16 PELMO_QUERY_GROUPEXIST = 11026;
constexpr u16 PELMO_QUERY_ENTRYEXISTINGROUP = 11027;
constexpr u16 PELMO_QUERY_USERNUM = 11036;
constexpr u16 PELMO_QUERY_USERTABLE = 11037;
constexpr u16 PELMO_QUERY_ALLCONFID = 11046;
constexpr u16 PELMO_QUERY_CONFINFO = 11047;
constexpr u16 PELMO_QUERY_CONFALLMTINFO = 11048;
constexpr u16 PELMO_QUERY_CONFOTHERINFO = 11049;
constexpr u16 PELMO_QUERY_CONFALLMCU = 11050;
constexpr u16 PELMO_QUERY_CONFMCUOTHERINFO = 11051;
constexpr u16 PELMO_QUERY_MTTABLE = 11052;
constexpr u16 PELMO_QUERY_MT = 11053;
constexpr u16 PELMO_QUERY_MONITORPARAM = 11054;
constexpr u16 PELMO_QUERY_PERITABLE = 11061;
constexpr u16 PELMO_QUERY_PERISTATUS = 11062;
constexpr u16 PELMO_QUERY_USERLOGON = 11071;
constexpr u16 PELMO_QUERY_MCUSTATUS = 11072;
constexpr u16 PELMO_QUERY_SETMCUSESSION = 11076;

// Answers are built in a buffer of this size.
constexpr u32 kIntTestAnswerSize = 32768;
// Page sizes of the list queries; a page never holds more than fits in the answer.
constexpr u32 kIntTestEntryPage = 100;
constexpr u32 kIntTestGroupPage = 40;
constexpr u32 kIntTestMtPage = 60;
constexpr u32 kIntTestPeriPage = 30;

class PELMO_EXPORT CIntTestMsgHandler : public CInstance {
public:
    void InstanceEntry(CMessage* const pcMsg) override;
};

class PELMO_EXPORT CIntTestMsgDeal {
public:
    static void OnDealMsg(CMessage* pcMsg, CInstance* pcIns);
};

// The session the queries read; set only by PELMO_QUERY_SETMCUSESSION.
PELMO_EXPORT extern int g_nSessionIndex;

#endif
