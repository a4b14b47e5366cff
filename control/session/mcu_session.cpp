// Start-up, the session block, claiming and freeing slots.
#include "control/session/mcu_session.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <cstddef>
#include <new>

#include "control/diagnostics/pelmohelp.h"
#include "control/model/memory_pool.h"
#include "control/model/nms_print.h"
#include "control/session/session_dispatch.h"
#include "control/session/session_gbk_texts.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

#if defined(__SANITIZE_ADDRESS__)
// Set under GCC's address-sanitizer macro or clang's feature test, so the leak-sanitizer
// root-region calls exist only in sanitized builds.
#define PELMO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMO_LSAN 1
#endif
#endif
#if PELMO_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// Null until McsInit maps the session block and again after McsQuit; GetSessionByIns and
// GetNextFreeSession check for that.
TCtrlData* g_ptCtrlData = nullptr;
CPelmoApp* g_pcApp = nullptr;
// Atomic so the callback can be stored and read from different threads without taking a session's
// data lock.
std::atomic<PMsgToPelmodll> g_pMsgToPelmodll{nullptr};
u8 g_abyBufToUi[kBufToUiSize];
u16 g_nMcsVer = 46009;
// Starts at the same value ReadPwdScrambleSetting falls back to; McsInit stores the environment's
// setting over it.
std::atomic<u8> g_byPwdScramble{0xA5};

// Reads PELMO_PWD_SCRAMBLE as hex. An unset or empty value, text strtoul cannot parse, trailing
// characters, or a value above 0xFF gives 0xA5. For example, "3c" and "0x3c" give 0x3C, "1ff" is
// too large, "3c " fails on the trailing space, and "-1" wraps to ULONG_MAX and is refused.
u8 ReadPwdScrambleSetting() {
    const char* psz = getenv("PELMO_PWD_SCRAMBLE");
    if (psz == nullptr || psz[0] == '\0') return 0xA5;
    char* end = nullptr;
    unsigned long v = strtoul(psz, &end, 16);
    return (end == psz || *end != '\0' || v > 0xFF) ? 0xA5 : static_cast<u8>(v);
}

// Per-kind message print switches, all off at start and shared by every session.
std::atomic<u8> CMcuSession::s_bPrtMcuMsg{0}, CMcuSession::s_bPrtConfMsg{0}, CMcuSession::s_bPrtMtMsg{0},
    CMcuSession::s_bPrtUserMsg{0}, CMcuSession::s_bPrtAddrMsg{0}, CMcuSession::s_bPrtPeriMsg{0},
    CMcuSession::s_bPrtIntTestMsg{0};
std::atomic<u8> CMcuSession::s_bPrtMcuMsgBody{0}, CMcuSession::s_bPrtMcsMsgBody{0}, CMcuSession::s_bPrtConfMsgBody{0},
    CMcuSession::s_bPrtmtMsgBody{0}, CMcuSession::s_bPrtperimsgBody{0}, CMcuSession::s_bPrtTvwMsgBody{0};
std::atomic<u32> CMcuSession::s_bSaveMessageToFile{0};
u8 CMcuSession::s_wHbTimes = 3;
u16 CMcuSession::s_wHbTimeOuts = 5;
u16 CMcuSession::s_wMtTestIpPort = 1720;
void (*CMcuSession::s_lpFuncCheatConfInfo)(TConfInfo&, int) = nullptr;

namespace {
// Whether McsInit started the platform: only then does McsQuit stop it.
bool s_bStartedHux = false;
// Built once by McsInit and deleted by McsQuit.
CMemoryPool* g_pcMempory = nullptr;

// The block (335 MB) is its own anonymous mapping: fresh zero pages, as a value-initialised
// block reads, with no pass over every byte; a sanitizer's allocator would also write the
// shadow of the whole block when it is made and again when it is freed. Placed on a 2 MB
// boundary so that every part of it may be a large page: the constructors still write a
// null record into most pages, and large pages make that a few hundred faults instead of
// some eighty thousand.
constexpr size_t kLargePage = size_t{2} << 20;
// Rounds the block's size up to a whole number of 2 MB pages. For example, a 5 MB block plus 2 MB
// minus 1 masks down to 6 MB.
constexpr size_t kCtrlDataBytes = (sizeof(TCtrlData) + kLargePage - 1) & ~(kLargePage - 1);

// The caller must have run TCtrlData's destructor first. The same sizes are used as at
// registration and mapping.
void UnmapCtrlData(void* pv) {
#if PELMO_LSAN
    __lsan_unregister_root_region(pv, sizeof(TCtrlData));
#endif
    munmap(pv, kCtrlDataBytes);
}

// Maps one large page more than needed, so a 2 MB boundary lies inside. It then unmaps the part
// before that boundary and the part after the block. For example, a mapping at an address 1 MB
// past a boundary loses 1 MB at the head and 1 MB at the tail, which leaves exactly
// kCtrlDataBytes.
TCtrlData* NewCtrlData() {
    static_assert(alignof(TCtrlData) <= kLargePage);
    // One large page more than needed, trimmed to the boundary.
    const size_t nMap = kCtrlDataBytes + kLargePage;
    void* pvMap = mmap(nullptr, nMap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pvMap == MAP_FAILED) return nullptr;
    const uintptr_t uMap = reinterpret_cast<uintptr_t>(pvMap);
    const uintptr_t uBeg = (uMap + kLargePage - 1) & ~(kLargePage - 1);
    if (uBeg > uMap) munmap(pvMap, uBeg - uMap);
    const uintptr_t uTail = uBeg + kCtrlDataBytes;
    if (uMap + nMap > uTail) munmap(reinterpret_cast<void*>(uTail), uMap + nMap - uTail);
    void* pv = reinterpret_cast<void*>(uBeg);
    // The madvise result is not checked; without large pages the block works on normal pages.
    madvise(pv, kCtrlDataBytes, MADV_HUGEPAGE);  // only a hint
#if PELMO_LSAN
    // The sessions hold the only pointers to their trees and lists.
    __lsan_register_root_region(pv, sizeof(TCtrlData));
#endif
    // If TCtrlData's constructor throws, the mapping is released and null is returned, which
    // McsInit reports as PELMO_ERR_NO_SESSION_BLOCK.
    try {
        return ::new (pv) TCtrlData;
    } catch (...) {
        UnmapCtrlData(pv);
        return nullptr;
    }
}

// Prints only when HuxPrintf is bound, otherwise does nothing. The text goes in as a %s argument,
// so a '%' inside it is printed as it stands.
void Print(const char* pszText) {
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, "%s", pszText);
}
}  // namespace

// Sets the seven message switches but none of the message-body switches. When HuxSetLogLevel is
// bound, it also sets both log levels to 255 for on or 0 for off.
void CMcuSession::SetAllMsgPrint(bool bOn) {
    u8 by = bOn ? 1 : 0;
    for (auto* p : {&s_bPrtConfMsg, &s_bPrtPeriMsg, &s_bPrtAddrMsg, &s_bPrtUserMsg, &s_bPrtMtMsg, &s_bPrtMcuMsg,
                    &s_bPrtIntTestMsg}) {
        p->store(by);
    }
    if (auto level = HUX_BOUND(HuxSetLogLevel)) level(0, bOn ? 255 : 0, bOn ? 255 : 0);
}

CMcuSession::CMcuSession() {
    memset(static_cast<void*>(m_atHduStyle), 0, sizeof m_atHduStyle);
    memset(static_cast<void*>(m_atMonitorParam), 0, sizeof m_atMonitorParam);
    memset(static_cast<void*>(&m_tPendingAddrEntry), 0, sizeof m_tPendingAddrEntry);
    memset(m_atMonitorSwap, 0, sizeof m_atMonitorSwap);
    memset(m_achUserName, 0, sizeof m_achUserName);
    memset(m_achUserName2, 0, sizeof m_achUserName2);
    memset(m_achPassword, 0, sizeof m_achPassword);
    m_tHeadInfo.m_wTimeOut = kDefaultReplyTimeOut;
}

// Free(0) runs first. With a master node connected, it only disconnects and returns before
// clearing. StopBakThread follows, since Free merely raises the stop flag. explicit_bzero wipes
// the password without being removed as a dead store.
CMcuSession::~CMcuSession() {
    Free(0);
    StopBakThread();
    explicit_bzero(m_achPassword, sizeof m_achPassword);
    CloseLogFile();
}

// Read with acquire ordering, without the data lock.
u16 CMcuSession::GetSerialNo() const { return m_wSerialPosted.load(std::memory_order_acquire); }

// Under the data lock, a slot whose instance id is neither 0 nor reserved, or one that is closing,
// is refused before the index is checked. The id stored is nIndex + 1, so 0 keeps meaning free:
// index 0 becomes id 1, which GetSessionByIns maps back to element 0.
u16 CMcuSession::Create(u16 wLocalPort, int& nIndex, u32 dwMcuAppId) {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    u16 wIns = m_wInsId.load();
    if ((wIns != 0 && wIns != kInsIdReserved) || m_bClosing.load()) return PELMO_ERR_SLOT_IN_USE;
    if (nIndex < 0 || nIndex >= MAX_MCU_SESSION) return PELMO_ERR_BAD_ARG;
    m_dwMcuAppId = dwMcuAppId;
    m_wLocalPort = wLocalPort;
    if (g_ptCtrlData != nullptr) g_ptCtrlData->m_awLocalPort[nIndex] = wLocalPort;
    m_bShowNextTimeRefuseHigherMcu = m_bShowNextTimeRejected = m_bShowNextTimeMaxConf = 1;
    m_wInsId.store(static_cast<u16>(nIndex + 1));
    return PELMO_OK;
}

// A free or reserved slot returns at once. So does a connected master when nForce is 0; in that
// case CloseLogFile is not reached either.
u16 CMcuSession::Free(int nForce) {
    m_dwRecFileListState = 0;
    Print("[pelMo][Free] In CMcuSession::Free(), Clearing Status!\n");
    {
        std::unique_lock<std::recursive_mutex> data(m_tDataLock);
        u16 wIns = m_wInsId.load();
        if (wIns == 0 || wIns == kInsIdReserved) return PELMO_OK;
        m_bBakThreadStop.store(true);  // the backup thread sees it and leaves; never awaited here
        char text[96];
        // exchange zeroes the backup node as it reads it, so only one caller disconnects it.
        if (u32 dwBak = m_dwBakMcuNode.exchange(0)) {
            snprintf(text, sizeof text, "[pelMo][Free] Disconnect with Slave Node(%u)!\n", dwBak);
            Print(text);
            if (auto disc = HUX_BOUND(HuxDisconnectTcpNode)) disc(dwBak);
        }
        if (u32 dwNode = m_dwMcuNode.load()) {
            snprintf(text, sizeof text, "[pelMo][Free] Disconnect with Master Node(%u)!\n", dwNode);
            Print(text);
            if (auto disc = HUX_BOUND(HuxDisconnectTcpNode)) disc(dwNode);
            // The node's disconnect notice finishes the clearing.
            if (nForce == 0) return PELMO_OK;
        }
        // Reverses the nIndex + 1 that Create stored; the bounds check guards the shared name, IP
        // and port arrays.
        int nSlot = wIns - 1;
        if (g_ptCtrlData != nullptr && nSlot >= 0 && nSlot < MAX_MCU_SESSION) {
            g_ptCtrlData->m_aaszMcuName[nSlot][0] = '\0';
            g_ptCtrlData->m_aaszUserName[nSlot][0] = '\0';
            g_ptCtrlData->m_aaszMcuIp[nSlot][0] = '\0';
            g_ptCtrlData->m_awLocalPort[nSlot] = 0;
        }
        m_cConfTable.ClearContent();
        m_cConfTemSchTable.Clear();
        m_cPeriTable.ClearContent();
        m_cRecorderMgr.Clear();
        m_cUserManage.RemoveAll();
        m_cUserManage.RemoveAllGroup();
        m_cVcsUserManage.RemoveAll();
        m_cVcsUserManage.RemoveAllGroup();
        m_tRecFileList.RemoveAll();
        m_cAddrBook = CMcuAddrBook();
        m_cMcuCfg = CMcuCfg();
        memset(static_cast<void*>(&m_cMcuCfg.m_tMcu), 0, sizeof m_cMcuCfg.m_tMcu);  // header byte 7 is 0 after a free
        memset(static_cast<void*>(m_atVmpStyle), 0, sizeof m_atVmpStyle);
        memset(static_cast<void*>(m_atHduStyle), 0, sizeof m_atHduStyle);
        m_cTwPollParam.Clear(0);
        ClearMixBuffers();
        m_lstVmpPollParam.clear();

        // From here the session's state is reset to idle, the instance id to 0 so the slot reads
        // as free, and both node ids to 0.
        m_wState.store(PELMO_STATE_IDLE);
        m_wLocalPort = 0;
        m_wInsId.store(0);
        m_dwMcuNode.store(0);
        m_dwBakMcuNode.store(0);
        m_dwMcuSrcId = m_dwBakMcuSrcId = 0;
        m_dwMcuIp = m_dwBakMcuIp = 0;
        m_wMcuPort = 0;
        m_emTimerState.store(0);
        m_emMsTimerState.store(0);
        m_dwLocalIp = 0;
        m_bUserDisconnect = m_bBakMcuDropped = 0;
        m_dwFirstConnectTick = 0;
        m_bBeReadyForWizard = m_bHaveStartedWizard = 0;
        m_dwConnectFlag = 0;
        // explicit_bzero, so the credential wipes are not dropped as stores to memory that is
        // never read again.
        explicit_bzero(m_achUserName, sizeof m_achUserName);
        explicit_bzero(m_achUserName2, sizeof m_achUserName2);
        explicit_bzero(m_achPassword, sizeof m_achPassword);
        memset(m_awMonitorStopSeq, 0, sizeof m_awMonitorStopSeq);
        m_byNetCapStatus = 0;
        memset(m_abyNetCapCmd, 0, sizeof m_abyNetCapCmd);
        m_dwNetCapParam = 0;
        m_tNetCapStartTime = 0;
        memset(static_cast<void*>(m_atMonitorParam), 0, sizeof m_atMonitorParam);
        memset(m_atMonitorSwap, 0, sizeof m_atMonitorSwap);
        explicit_bzero(m_abyMsgBuf, sizeof m_abyMsgBuf);  // may hold a password record
        // Back to 1, as Create sets them, so the next connection shows these notices again.
        m_bShowNextTimeRefuseHigherMcu = m_bShowNextTimeRejected = m_bShowNextTimeMaxConf = 1;
    }
    // The log file is closed after the data lock is released, under its own mutex.
    CloseLogFile();
    return PELMO_OK;
}

// Safe to call again: the pointer is nulled after fclose, so a second call finds nothing to close.
void CMcuSession::CloseLogFile() {
    std::lock_guard<std::mutex> guard(m_hLogFileSem);
    if (m_pfLogFile != nullptr) {
        fclose(m_pfLogFile);
        m_pfLogFile = nullptr;
    }
}

// Instance ids 1 to MAX_MCU_SESSION map to elements 0 to MAX_MCU_SESSION - 1. Id 0, a larger id or
// a missing block gives null.
CMcuSession* GetSessionByIns(u16 wInsId) {
    if (g_ptCtrlData == nullptr || wInsId == 0 || wInsId > MAX_MCU_SESSION) return nullptr;
    return &g_ptCtrlData->m_acMcuSession[wInsId - 1];
}

void SetPelmodllCallBack(PMsgToPelmodll pf) { g_pMsgToPelmodll.store(pf); }

// A busy slot whose stored IP matches on the first 16 characters is returned with 0. Otherwise the
// highest-index free slot is returned with 1. With no free slot, *ppOut is null and 0 is returned.
// A reserved slot counts as busy here.
int GetNextFreeSession(const char* pszMcuIp, CMcuSession** ppOut) {
    if (g_ptCtrlData == nullptr || ppOut == nullptr) return 0;
    CMcuSession* pcFree = nullptr;
    for (int i = 0; i < MAX_MCU_SESSION; ++i) {
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[i];
        if (s.GetInsId() != 0) {
            if (pszMcuIp != nullptr && strncmp(g_ptCtrlData->m_aaszMcuIp[i], pszMcuIp, 16) == 0) {
                *ppOut = &s;
                return 0;
            }
        } else {
            pcFree = &s;
        }
    }
    *ppOut = pcFree;
    return pcFree != nullptr ? 1 : 0;
}

// Each step is skipped when already done, so a second call reuses the block, the app, the pool and
// a running platform. A failure returns its code and leaves earlier steps in place. HuxInit runs
// only when the platform is not yet initialised, and s_bStartedHux records that.
u16 McsInit(u16 a, int b) {
    if (g_ptCtrlData == nullptr) {
        g_ptCtrlData = NewCtrlData();
        if (g_ptCtrlData == nullptr) return PELMO_ERR_NO_SESSION_BLOCK;
    }
    if (g_pcApp == nullptr) g_pcApp = new (std::nothrow) CPelmoApp();
    if (g_pcApp == nullptr) return PELMO_ERR_NO_SESSION_BLOCK;

    g_byPwdScramble.store(ReadPwdScrambleSetting());
    auto inited = HUX_BOUND(IsHuxInitd);
    auto init = HUX_BOUND(HuxInit);
    if (inited == nullptr || init == nullptr) return PELMO_ERR_HUX_NOT_STARTED;
    if (!inited()) {
        if (!init(b, a, nullptr, 512, 1024)) return PELMO_ERR_HUX_NOT_STARTED;
        s_bStartedHux = true;
    }
    if (g_pcApp->GetAppID() == 0 && g_pcApp->CreateApp("PelMoApp", PELMO_APP_ID, 80, 5000, 204800) != 0) {
        return PELMO_ERR_APP_NOT_CREATED;
    }
    // Both dispatch tables are filled before the memory pool and the log users are set up.
    RegMcuFunc();
    RegConnectFunc();

    if (g_pcMempory == nullptr) {
        g_pcMempory = new CMemoryPool();
        int anTable[5][2] = {{2048, 2000}, {2048, 2000}, {2048, 2000}, {2048, 2000}, {4096, 2000}};
        int nResult = g_pcMempory->InitMemoryPool(anTable);
        if (nResult != MEMPOOL_OK) {
            if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, pelmo_gbk::kGbkMemPoolInitFailed, nResult);
            // The pool's own result code is returned, cast to u16.
            return static_cast<u16>(nResult);
        }
    }
    // Each of the four log users is registered under its own name, then "Default" is opened.
    for (const char* name : {"Default", "recstart", "recfile", "recplay"}) CNmsPrint::RegUser(name, name);
    CNmsPrint::OpenLog("Default");
    RegPelmoDebugCommands();
    return PELMO_OK;
}

// The app is quit first. The platform is stopped only if McsInit started it and it still reports
// being initialised. Each pointer is nulled so that a later McsInit builds fresh ones.
u16 McsQuit() {
    if (g_pcApp != nullptr) g_pcApp->QuitApp();
    if (s_bStartedHux) {
        if (auto inited = HUX_BOUND(IsHuxInitd); inited != nullptr && inited()) {
            if (auto quit = HUX_BOUND(HuxQuit)) quit();
        }
        s_bStartedHux = false;
    }
    delete g_pcMempory;
    g_pcMempory = nullptr;
    if (g_ptCtrlData != nullptr) {
        // Sessions go from the last to the first, as an array's destruction does.
        g_ptCtrlData->~TCtrlData();
        UnmapCtrlData(g_ptCtrlData);
        g_ptCtrlData = nullptr;
    }
    delete g_pcApp;
    g_pcApp = nullptr;
    ClearDispatchTables();
    return PELMO_OK;
}
