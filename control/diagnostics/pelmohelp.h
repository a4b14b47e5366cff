// The library's operator commands: 59 commands that McsInit registers with the platform
// console, and the shell functions that the platform shell calls by their plain C names.
// They switch the session's print switches, narrow the body printer, filter received
// messages and list the session's tables.  Nothing here changes a session's tables.
#ifndef CONTROL_DIAGNOSTICS_PELMOHELP_H
#define CONTROL_DIAGNOSTICS_PELMOHELP_H

#include <stddef.h>
#include <stdint.h>

#include "cipher/pelmo_export.h"
#include "hux/include/hux.h"

struct TPelmoCommand {
    const char* pszName;
    HuxCmdFunc pfHandler;
    const char* pszHelp;
};

// The registered commands in registration order.
PELMO_EXPORT const TPelmoCommand* GetPelmoCommands(size_t* pnCount);
// Registers them all with HuxRegCommand (McsInit's last start-up step), and the shell
// functions (below and in nms_print.h) each with its own type.
PELMO_EXPORT void RegPelmoDebugCommands();

// Listings of the session's tables; the indexes are checked and answered on the console.
class PELMO_EXPORT CDebugOut {
public:
    static void ListAllSession();
    static void ListSession(int nSession);
    static void ListAllConf(int nSession);
    static void ListVcsStatus(int nSession);
    static void ListConfInfo(int nConf, int nSession);
    static void ListMcuTable(int nConf, int nSession);
    static void ListConfAllMtInfo(int nConf, int nSession);
    static void ListMtList(int nMcu, int nConf, int nSession);
    static void ListMtInfo(int nMt, int nMcu, int nConf, int nSession);
    static void ListAllMonitor(int nSession);
    static void ListMonitor(int nChannel, int nSession);
    static void ListPeri(int nSession);
    static void ListPeriInfo(int nEqpId, int nSession);
    static void ListAllRec(int nSession);
    static void ListRec(int nIndex, int nSession);
    static void ListAllUser(int nSession);
    static void ListScheduleConf(int nSession);
    static void ListConfTemplate(int nSession);
    static void ListAllBoard(int nSession);
    static void PrtAddrBook(int nSession);
    static void ListMcuCfg(int nSession);

    static int s_nSessionIndex;
    static int s_nConfIndex;
    static int s_nMcuIndex;
    static int s_nMtIndex;
};

extern "C" {
// "4.7.3.1.0." / "1.1.3.0.0." followed by the build date.
PELMO_EXPORT const char* GetBuildVersion();
PELMO_EXPORT const char* GetMcuBuildVersion();
PELMO_EXPORT const char* GetMtBuildVersion();

// Shell functions.  A name argument ends the list at the first argument that is not text
// (null, or a number the shell passed in its place).
PELMO_EXPORT void prtaddrbook(int nSession);
PELMO_EXPORT void listmcucfg(int nSession);
PELMO_EXPORT void listvcsstatus(int nSession);
PELMO_EXPORT void pvelkbpfmlmt();
PELMO_EXPORT void npvelkbpfmlmt();
PELMO_EXPORT void ptvwmsgbody();
PELMO_EXPORT void pntvwmsgbody();
PELMO_EXPORT void showmtvmpstatus();
PELMO_EXPORT void setmcsver(int nVersion);
PELMO_EXPORT void listregmsg();
PELMO_EXPORT void listregstruct();
PELMO_EXPORT void addmsg(const char* p0, const char* p1, const char* p2, const char* p3, const char* p4,
                         const char* p5, const char* p6, const char* p7, const char* p8, const char* p9);
PELMO_EXPORT void delmsg(const char* p0, const char* p1, const char* p2, const char* p3, const char* p4,
                         const char* p5, const char* p6, const char* p7, const char* p8, const char* p9);
PELMO_EXPORT void pmsg(const char* p0, const char* p1, const char* p2, const char* p3, const char* p4,
                       const char* p5, const char* p6, const char* p7, const char* p8, const char* p9);
PELMO_EXPORT void npmsg();
PELMO_EXPORT void addstruct(const char* p0, const char* p1, const char* p2, const char* p3, const char* p4,
                            const char* p5, const char* p6, const char* p7, const char* p8, const char* p9);
PELMO_EXPORT void delstruct(const char* p0, const char* p1, const char* p2, const char* p3, const char* p4,
                            const char* p5, const char* p6, const char* p7, const char* p8, const char* p9);
PELMO_EXPORT void pstruct(const char* p0, const char* p1, const char* p2, const char* p3, const char* p4,
                          const char* p5, const char* p6, const char* p7, const char* p8, const char* p9);
PELMO_EXPORT void npstruct();
PELMO_EXPORT void printhelp();
}

#endif
