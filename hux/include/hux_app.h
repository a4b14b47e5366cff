/*
 * hux_app.h - the platform's application framework: instances, applications and the
 * application template.  Header-only over the C functions of hux.h, which it binds by
 * name at the first call (hux_bind.h), so a library using it does not link the platform:
 * without the platform in the process CreateApp fails and the timer calls do nothing.
 *
 *   class CHandler : public CInstance { void InstanceEntry(CMessage* const msg) override; };
 *   zTemplate<CHandler, 64> app;            // instances 1..64 and a daemon (0)
 *   app.CreateApp("MyApp", 51, 80, 5000, 204800);
 *
 * Every message of the application is delivered on its one thread, one at a time and in
 * order: instance 0 to DaemonInstanceEntry, 1..N to InstanceEntry.  The message content
 * is valid only during the call.
 */
#ifndef HUX_HUX_APP_H
#define HUX_HUX_APP_H

#include <stdarg.h>
#include <stdio.h>

#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

class CApp;

class CInstance {
public:
    CInstance() = default;
    virtual ~CInstance() = default;
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    // Virtual slots in this order.
    virtual void DaemonInstanceEntry(CMessage* const pcMsg, CApp* pcApp) {
        (void)pcMsg;
        (void)pcApp;
    }
    virtual void InstanceEntry(CMessage* const pcMsg) = 0;
    virtual void InstanceDump(uint32_t dwParam = 0) { (void)dwParam; }
    virtual void DaemonInstanceDump(uint32_t dwParam = 0) { (void)dwParam; }
    virtual void InstanceExit() {}

    uint16_t GetInsID() const { return m_wInsId; }
    uint16_t GetAppID() const { return m_wAppId; }

    // One-shot timer: after dwMilliseconds the instance gets a message with the timer id
    // as its event.  A restart replaces a running timer of the same id.  0 on success.
    int SetTimer(uint32_t dwTimer, long nMilliseconds, uint32_t dwParam = 0) {
        (void)dwParam;
        auto fn = HUX_BOUND(HuxSetTimer);
        if (fn == nullptr || nMilliseconds < 0) return -1;
        return fn(m_wAppId, m_wInsId, dwTimer, static_cast<uint32_t>(nMilliseconds));
    }
    // Stops the timer; an expiry that is due but not yet delivered is withdrawn too.
    int KillTimer(uint32_t dwTimer) {
        auto fn = HUX_BOUND(HuxKillTimer);
        return fn == nullptr ? -1 : fn(m_wAppId, m_wInsId, dwTimer);
    }
    // Writes one line through the platform log at the given level.
    void log(uint8_t byLevel, const char* szFormat, ...) __attribute__((format(printf, 3, 4))) {
        auto fn = HUX_BOUND(HuxLog);
        if (fn == nullptr || szFormat == nullptr) return;
        char text[1024];
        va_list args;
        va_start(args, szFormat);
        vsnprintf(text, sizeof text, szFormat, args);
        va_end(args);
        fn(byLevel, "%s", text);
    }
    // Answers the synchronous message (HuxSendSync) being handled.  0 on success.
    int SetSyncAck(const void* pvAck, uint16_t wLength) {
        auto fn = HUX_BOUND(HuxSetSyncAck);
        return fn == nullptr ? -1 : fn(pvAck, wLength);
    }

    // Called by the application that holds the instance.
    void HuxAttach(uint16_t wAppId, uint16_t wInsId) {
        m_wAppId = wAppId;
        m_wInsId = wInsId;
    }

private:
    uint16_t m_wAppId = 0;
    uint16_t m_wInsId = 0;
};

class CApp {
public:
    CApp() = default;
    // A derived application quits in its own destructor, while its instances still exist.
    virtual ~CApp() { StopThread(); }
    CApp(const CApp&) = delete;
    CApp& operator=(const CApp&) = delete;

    // Starts the application's thread and queue (queue length: waiting messages).  0 on
    // success; non-zero when the platform is missing, the id is taken or no thread starts.
    int CreateApp(const char* szName, uint16_t wAppId, uint8_t byPriority, uint32_t dwQueueLen = 80,
                  uint32_t dwStackSize = 200 << 10) {
        auto fn = HUX_BOUND(HuxAppCreate);
        if (fn == nullptr || m_wAppId != 0) return -1;
        uint16_t count = GetInstanceNumber();
        for (uint16_t i = 0; i <= count; ++i) GetInstance(i)->HuxAttach(wAppId, i);
        int rc = fn(szName, wAppId, byPriority, dwQueueLen, dwStackSize, count, &CApp::Entry, this);
        if (rc == 0) m_wAppId = wAppId;
        return rc;
    }
    // Drops the queue, cancels the timers and stops the thread (from the application's own
    // thread: after the current message).  Each instance's InstanceExit runs.
    void QuitApp() {
        if (!StopThread()) return;
        uint16_t count = GetInstanceNumber();
        for (uint16_t i = 0; i <= count; ++i) GetInstance(i)->InstanceExit();
    }
    uint16_t GetAppID() const { return m_wAppId; }

    // Instance 0 is the daemon.
    virtual CInstance* GetInstance(uint16_t wInsId) = 0;
    virtual uint16_t GetInstanceNumber() const = 0;

private:
    bool StopThread() {
        if (m_wAppId == 0) return false;
        if (auto fn = HUX_BOUND(HuxAppQuit)) fn(m_wAppId);
        m_wAppId = 0;
        return true;
    }

    static void Entry(void* pvContext, CMessage* ptMsg) {
        CApp* app = static_cast<CApp*>(pvContext);
        uint16_t ins = HUX_GETINS(ptMsg->dstid);
        if (ins > app->GetInstanceNumber()) return;
        CInstance* instance = app->GetInstance(ins);
        if (ins == 0) {
            instance->DaemonInstanceEntry(ptMsg, app);
        } else {
            instance->InstanceEntry(ptMsg);
        }
    }

    uint16_t m_wAppId = 0;
};

// Application data for applications that keep none.
class CAppNoData {};

// An application of N instances of class I (and a daemon of the same class), with the
// application data A mixed in.  The last parameter is kept for source compatibility.
template <class I, int N, class A = CAppNoData, uint8_t flag = 0>
class zTemplate : public CApp, public A {
    static_assert(N >= 1 && N < 0xFFFF, "instance count");

public:
    zTemplate() = default;
    // The thread must stop before the instances go.
    ~zTemplate() override { QuitApp(); }

    CInstance* GetInstance(uint16_t wInsId) override {
        return wInsId == 0 ? static_cast<CInstance*>(&m_cDaemon) : static_cast<CInstance*>(&m_acInstances[wInsId - 1]);
    }
    uint16_t GetInstanceNumber() const override { return static_cast<uint16_t>(N); }
    I* GetTypedInstance(uint16_t wInsId) { return static_cast<I*>(GetInstance(wInsId)); }

private:
    I m_cDaemon;
    I m_acInstances[N];
};

#endif /* HUX_HUX_APP_H */
