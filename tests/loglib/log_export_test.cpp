// The shared library as the host and the control library see it: loaded by name, its
// functions bound with dlsym, nothing of its inside visible.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "tests/loglib/log_peers.h"
#include "tests/support/test_support.h"

namespace {

class ZavlogLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(ZAVLOG_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void* handle_ = nullptr;
};

TEST_F(ZavlogLibrary, ExportsItsInterfaceUnderTheseNames) {
    const char* exported[] = {
        "LogInit", "LogPrint", "LogQuit", "LogPrintForAnalyze", "_Z11LogDstPrinththPKcz",
        "logflush", "logenable", "logdisable", "logsetlvl", "logshowmod", "logdisablemod", "logenablemod",
        "logsetdst", "loghelp", "logstatus", "logstatis", "logver", "logsetport", "logtest", "logdbg",
        "g_bLogEnabled", "g_bLogLibInitOk", "g_bZavLogLibExit", "g_byZavLogLevel", "g_byZavlogFileLevel",
        "g_wLogClientIndex", "LOG_NUMBER", "g_bRecvThreadOk", "g_bSendThreadOk", "g_hLogSemThreadInitOk",
        "ZAVLOG_SRC_VER",
    };
    for (const char* name : exported) EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    const char* hidden[] = {"LogDstPrint", "InnerLog", "LogDebug", "_Z8InnerLogPKcz", "_ZN10CLogSocket8InstanceEv",
                            "_ZN10CZavLogMgr8InstanceEv", "_Z14BuildPrintDatahtiPKcP15TLogCSPrintData"};
    for (const char* name : hidden) EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
    EXPECT_STREQ(*static_cast<const char**>(dlsym(handle_, "ZAVLOG_SRC_VER")), "zavlog_v1.0.0.r4593");
}

// The calls the control library makes, bound by name: port, init, module, print.
TEST_F(ZavlogLibrary, BoundByNameItRegistersAndPrints) {
    using SetPort = void (*)(uint16_t, uint16_t);
    using Init = uint16_t (*)(const char*);
    using EnableMod = void (*)(uint16_t);
    using Print = void (*)(uint8_t, uint16_t, const char*, ...);
    using Quit = void (*)();
    auto set_port = reinterpret_cast<SetPort>(dlsym(handle_, "logsetport"));
    auto init = reinterpret_cast<Init>(dlsym(handle_, "LogInit"));
    auto enable_mod = reinterpret_cast<EnableMod>(dlsym(handle_, "logenablemod"));
    auto print = reinterpret_cast<Print>(dlsym(handle_, "LogPrint"));
    auto quit = reinterpret_cast<Quit>(dlsym(handle_, "LogQuit"));
    ASSERT_TRUE(set_port && init && enable_mod && print && quit);

    zlt::LogServer server;
    testsupport::TempDir dir;
    std::string ini = dir.file("client.ini");
    testsupport::WriteFile(ini, "[LogClientConfInfo]\nLogServerIp=" + server.ip() + "\n");
    testsupport::ConsoleCapture console;
    set_port(0, 1);
    ASSERT_EQ(init(ini.c_str()), 0);
    enable_mod(141);
    ASSERT_TRUE(server.WaitFor(1000).has_value());
    server.Ack(1);
    ASSERT_TRUE(server.WaitFor(1012).has_value());
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return console.text().find("Auto changed print file method") != std::string::npos;
    }));
    print(4, 141, "console only %d\n", 4);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return console.text().find("console only 4\n") != std::string::npos; }));
    quit();
}

}  // namespace
