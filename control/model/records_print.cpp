// Prints of protocol records shared by the data model: the alias by its type (also used
// by the conference record's print) and the MCU's extended record.
#include <stdint.h>

#include "control/model/mcu_records.h"
#include "control/model/model_print.h"

namespace {

// A 32-bit field shown as it lies in memory (the prints give addresses "as stored").
u32 AsStored(const void* pvField) {
    // memcpy reads the field without an unaligned or type-punned access into a packed record, and
    // without any byte swap, so the value reflects the stored bytes.
    u32 dw;
    memcpy(&dw, pvField, sizeof dw);
    return dw;
}

}  // namespace

// Prints one alias line without a newline; callers such as tagMcuExt::Print and
// CTemSchConf::PrintInfo add " \n" themselves.
void StaticLogMtAlias(const TMtAlias& tAlias) {
    // strnlen is capped at the array size, so a name that fills the array without a terminator
    // still prints only within its bounds.
    const int nWidth = static_cast<int>(strnlen(tAlias.m_achAlias, sizeof tAlias.m_achAlias));
    switch (tAlias.m_AliasType) {
        case mtAliasTypeBegin: StaticLog("null alias"); break;
        case mtAliasTypeTransportAddress:
            StaticLog("IP: 0x%x:%d", AsStored(&tAlias.m_dwIpAddr), tAlias.m_wPort.Get());
            break;
        case mtAliasTypeE164: StaticLog("E164: %.*s", nWidth, tAlias.m_achAlias); break;
        case mtAliasTypeH323ID: StaticLog("H323ID: %.*s", nWidth, tAlias.m_achAlias); break;
        case mtAliasTypeH320ID: StaticLog("H320ID: %.*s", nWidth, tAlias.m_achAlias); break;
        case mtAliasTypeH320Alias: StaticLog("H320Alias: %.*s", nWidth, tAlias.m_achAlias); break;
        case puAliasTypeIPPlusAlias: {
            // In this type, the first 4 bytes of m_achAlias hold the address and the E164 starts
            // at byte 4; its length is capped to the remaining space.
            const char* pchE164 = tAlias.m_achAlias + 4;
            const int nE164 = static_cast<int>(strnlen(pchE164, sizeof tAlias.m_achAlias - 4));
            StaticLog("PU Ip: 0x%x E164:%.*s", AsStored(tAlias.m_achAlias), nE164, pchE164);
            break;
        }
        default: StaticLog("Other type alias!"); break;
    }
}

void tagMcuExt::Print() const {
    StaticLogMtAlias(m_tAlias);
    StaticLog(" \n");

    const TMcuStatus& t = m_tStatus;
    // The flags word is read by bit: bit 31 is running OK, bits 2 and 3 are mp and mtadp, and bits
    // 7, 6 and 5 are DSC, MDSC and HDSC. For example, 0x80000004 prints run OK 1 and mp 1.
    const u32 dwStatus = t.m_dwStatusFlags.Get();
    ModelConsolePrintf("MCU Current Status: \n");
    ModelConsolePrintf("\tIs Run OK:%d\n", (dwStatus >> 31) & 1);
    ModelConsolePrintf("\tExist mp: %d, Exist mtadp: %d, Exist dsc module<DSC.%d, MDSC.%d, HDSC.%d>\n",
                       (dwStatus >> 2) & 1, (dwStatus >> 3) & 1, (dwStatus >> 7) & 1, (dwStatus >> 6) & 1,
                       (dwStatus >> 5) & 1);
    ModelConsolePrintf("\tConfig file state: ");
    switch (t.m_byConfigFileState) {
        case 0: ModelConsolePrintf("Success\n"); break;
        case 1: ModelConsolePrintf("Read fail\n"); break;
        case 2: ModelConsolePrintf("No cfg file\n"); break;
        case 3: ModelConsolePrintf("Partly success\n"); break;
        default: ModelConsolePrintf("level error!\n"); break;
    }
    ModelConsolePrintf("\tIs Mcu Configed: %d\n", t.m_byMcuConfiged);
    ModelConsolePrintf("\tIsReggedGk:%d, Mp Num:%d, H323MtAdp Num:%d, PeirEqpNum:%d, DcsNum:%d\n", t.m_byRegedGk,
                       t.m_byMpNum, t.m_byH323MtAdpNum, t.m_byPeriEqpNum, t.m_byDcsNum);
    ModelConsolePrintf("\tOngoingConf:%d, ScheduleConf:%d, AllJoinedMt:%d\n", t.m_byOngoingConfNum,
                       t.m_byScheduleConfNum, t.m_wAllJoinedMtNum.Get());
    if (t.m_byNPlusState != 200) {
        ModelConsolePrintf("\tNPlusState:%d, NPlus Replaced Mcu:0x%x\n", t.m_byNPlusState,
                           t.m_dwNPlusReplacedMcu.Get());
    }
    if (t.m_byMSConflictType != 0) {
        ModelConsolePrintf("\tMS conflict entity ID:%d, Type:%d\n", t.m_byMSConflictEntityId, t.m_byMSConflictType);
    }
    const u32 dwRun = t.m_dwPersistantRunningTime.Get();
    // Splits seconds into parts. For example, 90061 gives 1 day (90061/86400), 1 h (3661/3600), 1
    // m (61/60) and 1 s. The day part is printed only when it is at least 1.
    const u32 dwDay = dwRun / 86400, dwHour = dwRun % 86400 / 3600, dwMin = dwRun % 3600 / 60, dwSec = dwRun % 60;
    if (dwDay > 0) {
        ModelConsolePrintf("\tPersistant running time: %d.day %d.h %d.m %d.s\n", dwDay, dwHour, dwMin, dwSec);
    } else {
        ModelConsolePrintf("\tPersistant running time: %d.h %d.m %d.s\n", dwHour, dwMin, dwSec);
    }
    ModelConsolePrintf("\tHDI access Mt Num: %d\n", t.m_wHdiAccessMtNum.Get());
    ModelConsolePrintf("\taccess PCMt Num: %d\n", t.m_wPcMtAccessNum.Get());
    ModelConsolePrintf("cpu usage %d %%\n", m_byCpuPercentage);
}
