// The shared library as the host and the control library see it: loaded by name, its
// functions bound with dlsym, nothing of its inside visible.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <sstream>
#include <string>

#include "loglib/source/log_configure.h"
#include "tests/loglib/log_peers.h"
#include "tests/support/test_support.h"

namespace {

class ZavlogLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here. dlerror
        // explains why when the handle is null.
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
    // dlsym returns the address of the pointer variable itself, so one dereference yields the
    // string.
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
    // Any name that fails to bind stops the test before a null pointer is called.
    ASSERT_TRUE(set_port && init && enable_mod && print && quit);

    zlt::LogServer server;
    testsupport::TempDir dir;
    std::string ini = dir.file("client.ini");
    // The configuration holds only the server's address; every other key takes the library's
    // defaults.
    testsupport::WriteFile(ini, "[LogClientConfInfo]\nLogServerIp=" + server.ip() + "\n");
    testsupport::ConsoleCapture console;
    set_port(0, 1);
    ASSERT_EQ(init(ini.c_str()), 0);
    enable_mod(141);
    // The first datagram, id 1000, is answered with Ack(1) before datagram 1012 is awaited. The
    // console line that follows shows the library finished its start-up before printing.
    ASSERT_TRUE(server.WaitFor(1000).has_value());
    server.Ack(1);
    ASSERT_TRUE(server.WaitFor(1012).has_value());
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return console.text().find("Auto changed print file method") != std::string::npos;
    }));
    // Module 141 was enabled, so this level-4 record reaches the console.
    print(4, 141, "console only %d\n", 4);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return console.text().find("console only 4\n") != std::string::npos; }));
    quit();
}

// The configuration object's accessors, found by their C++ names and called on the
// object the library hands out, each with the type its declaration gives it.
class ZavlogConfig : public ZavlogLibrary {
protected:
    // A member function found by name: a non-virtual member is its address with no
    // adjustment of the object.
    template <typename M>
    M Member(const char* name) {
        // A missing symbol is reported and then leaves fn value-initialized, so Call can detect it
        // and skip the call.
        void* sym = dlsym(handle_, name);
        EXPECT_NE(sym, nullptr) << name;
        M fn{};
        // In the Itanium C++ ABI, a member function pointer is a pointer and an object adjustment.
        // A non-virtual member is its address with an adjustment of 0, and the static_assert
        // checks that both have the same size.
        struct {
            void* ptr;
            ptrdiff_t adj;
        } raw{sym, 0};
        static_assert(sizeof raw == sizeof fn);
        if (sym != nullptr) memcpy(&fn, &raw, sizeof fn);
        return fn;
    }
    // M is the member's declared type, taken with decltype so that nothing is linked.
    template <typename M, typename... A>
    auto Call(const char* name, A... args) {
        M fn = Member<M>(name);
        using R = decltype((cfg_->*fn)(args...));
        // A missing accessor yields a value-initialized result, so the test records a mismatch
        // instead of calling through null.
        return fn == nullptr ? R() : (cfg_->*fn)(args...);
    }
    // The section's keys as the file holds them now.
    std::map<std::string, std::string> Keys() {
        std::map<std::string, std::string> keys;
        std::istringstream in(testsupport::ReadFile(ini_));
        // A value made only of blanks becomes empty. find_first_not_of returns npos, erasing all
        // of it, and find_last_not_of then gives npos + 1, which is 0.
        auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(" \t\r"));
            t.erase(t.find_last_not_of(" \t\r") + 1);
            return t;
        };
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            // Lines without '=', such as the section header, are skipped, and a later duplicate
            // key overrides an earlier one.
            if (eq != std::string::npos) keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        }
        return keys;
    }

    zlt::LogServer server_;
    testsupport::TempDir dir_;
    // dir_ is declared before ini_, so the directory exists when its file path is built.
    std::string ini_ = dir_.file("client.ini");
    // cfg_ is set only after LogInit succeeds, because Call uses it on every call.
    CLogCfgMgr* cfg_ = nullptr;
};

TEST_F(ZavlogConfig, AccessorsOfTheOtherKeysReadAndWriteTheLibrarysFile) {
    const char* names[] = {
        "_ZN10CLogCfgMgr8InstanceEv",
        "_ZN10CLogCfgMgr13GetServerPortEv",     "_ZN10CLogCfgMgr13SetServerPortEt",
        "_ZN10CLogCfgMgr11SetUserNameEPKc",
        "_ZN10CLogCfgMgr12GetFlushSpanEv",      "_ZN10CLogCfgMgr12SetFlushSpanEj",
        "_ZN10CLogCfgMgr10GetSpySpanEv",        "_ZN10CLogCfgMgr10SetSpySpanEj",
        "_ZN10CLogCfgMgr10CanAddTimeEv",        "_ZN10CLogCfgMgr10SetAddTimeEi",
        "_ZN10CLogCfgMgr16CanAddModuleNameEv",  "_ZN10CLogCfgMgr16SetAddModuleNameEi",
        "_ZN10CLogCfgMgr14GetLogFileNameEv",    "_ZN10CLogCfgMgr14SetLogFileNameEPKc",
        "_ZN10CLogCfgMgr10GetWorkDirEv",        "_ZN10CLogCfgMgr10SetWorkDirEPKc",
        "_ZN10CLogCfgMgr13GetMaxFileNumEv",     "_ZN10CLogCfgMgr13SetMaxFileNumEa",
        "_ZN10CLogCfgMgr14GetPerFileSizeEv",    "_ZN10CLogCfgMgr14SetPerFileSizeEj",
        "_ZN10CLogCfgMgr18GetFullLogFileNameEv",
    };
    for (const char* name : names) EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    // What the library reads itself, and the set-up of the file, stay inside.
    for (const char* name : {"_ZN10CLogCfgMgr11GetServerIpEv", "_ZN10CLogCfgMgr13GetBufferSizeEv",
                             "_ZN10CLogCfgMgr4InitEPKcS1_i"}) {
        EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
    }

    // Values out of range, a directory with backslashes, four files of 100 KiB in all.
    testsupport::WriteFile(ini_, "[LogClientConfInfo]\nLogServerIp=" + server_.ip() +
                                     "\nFlushSpan=5\nSpyTimeSpan=9000\nWorkDirectory=data\\\\logs\n"
                                     "FileNum=4\nFileCapacity=100\nIsAddModuleName=0\n");
    auto set_port = reinterpret_cast<void (*)(uint16_t, uint16_t)>(dlsym(handle_, "logsetport"));
    auto init = reinterpret_cast<uint16_t (*)(const char*)>(dlsym(handle_, "LogInit"));
    ASSERT_TRUE(set_port && init);
    set_port(0, 1);
    ASSERT_EQ(init(ini_.c_str()), 0);
    auto instance = reinterpret_cast<CLogCfgMgr* (*)()>(dlsym(handle_, "_ZN10CLogCfgMgr8InstanceEv"));
    ASSERT_NE(instance, nullptr);
    cfg_ = instance();
    using C = CLogCfgMgr;
    ASSERT_NE(cfg_, nullptr);

    // Five seconds is raised to the 10-second minimum and returned in milliseconds, while 9000 is
    // lowered to 5000.
    EXPECT_EQ(Call<decltype(&C::GetFlushSpan)>("_ZN10CLogCfgMgr12GetFlushSpanEv"), 10000u) << "at least 10 s";
    EXPECT_EQ(Call<decltype(&C::GetSpySpan)>("_ZN10CLogCfgMgr10GetSpySpanEv"), 5000u) << "at most 5000 ms";
    EXPECT_EQ(Call<decltype(&C::CanAddTime)>("_ZN10CLogCfgMgr10CanAddTimeEv"), 1) << "missing: on";
    EXPECT_EQ(Call<decltype(&C::CanAddModuleName)>("_ZN10CLogCfgMgr16CanAddModuleNameEv"), 0);
    EXPECT_STREQ(Call<decltype(&C::GetWorkDir)>("_ZN10CLogCfgMgr10GetWorkDirEv"), "data/logs/");
    EXPECT_EQ(Keys()["WorkDirectory"], "data/logs/") << "the normal form is written back";
    EXPECT_STREQ(Call<decltype(&C::GetLogFileName)>("_ZN10CLogCfgMgr14GetLogFileNameEv"), "zavlog.txt");
    EXPECT_EQ(Call<decltype(&C::GetMaxFileNum)>("_ZN10CLogCfgMgr13GetMaxFileNumEv"), 4);
    // The per-file size is the total capacity in bytes divided by the file count: 102400 / 4 =
    // 25600.
    EXPECT_EQ(Call<decltype(&C::GetPerFileSize)>("_ZN10CLogCfgMgr14GetPerFileSizeEv"), 100 * 1024 / 4);
    EXPECT_EQ(Call<decltype(&C::GetServerPort)>("_ZN10CLogCfgMgr13GetServerPortEv"), 5678);

    // Each setter returns 1 once it has written its key to the file.
    EXPECT_EQ(Call<decltype(&C::SetFlushSpan)>("_ZN10CLogCfgMgr12SetFlushSpanEj", 120000u), 1);
    EXPECT_EQ(Call<decltype(&C::SetSpySpan)>("_ZN10CLogCfgMgr10SetSpySpanEj", 700u), 1);
    EXPECT_EQ(Call<decltype(&C::SetAddTime)>("_ZN10CLogCfgMgr10SetAddTimeEi", 0), 1);
    // Any nonzero value is stored as 1, as the file check below shows.
    EXPECT_EQ(Call<decltype(&C::SetAddModuleName)>("_ZN10CLogCfgMgr16SetAddModuleNameEi", 7), 1);
    EXPECT_EQ(Call<decltype(&C::SetLogFileName)>("_ZN10CLogCfgMgr14SetLogFileNameEPKc", "run.txt"), 1);
    EXPECT_EQ(Call<decltype(&C::SetWorkDir)>("_ZN10CLogCfgMgr10SetWorkDirEPKc", "logs/"), 1);
    EXPECT_EQ(Call<decltype(&C::SetMaxFileNum)>("_ZN10CLogCfgMgr13SetMaxFileNumEa", static_cast<int8_t>(8)), 1);
    EXPECT_EQ(Call<decltype(&C::SetPerFileSize)>("_ZN10CLogCfgMgr14SetPerFileSizeEj", 1048576u), 1);
    EXPECT_EQ(Call<decltype(&C::SetServerPort)>("_ZN10CLogCfgMgr13SetServerPortEt", static_cast<uint16_t>(6000)), 1);
    EXPECT_EQ(Call<decltype(&C::SetUserName)>("_ZN10CLogCfgMgr11SetUserNameEPKc", "operator"), 1);
    EXPECT_EQ(Call<decltype(&C::SetLogFileName)>("_ZN10CLogCfgMgr14SetLogFileNameEPKc", ""), 0)
        << "an empty text is not written";

    std::map<std::string, std::string> keys = Keys();
    EXPECT_EQ(keys["FlushSpan"], "120") << "written in seconds";
    EXPECT_EQ(keys["SpyTimeSpan"], "700");
    EXPECT_EQ(keys["IsAddTimeHead"], "0");
    EXPECT_EQ(keys["IsAddModuleName"], "1");
    EXPECT_EQ(keys["FileName"], "run.txt");
    EXPECT_EQ(keys["WorkDirectory"], "logs/");
    EXPECT_EQ(keys["FileNum"], "8");
    // 1048576 bytes times 8 files is 8388608 bytes, written as 8192 KiB.
    EXPECT_EQ(keys["FileCapacity"], "8192") << "bytes per file times the file count, in KiB";
    EXPECT_EQ(keys["LogServerPort"], "6000");
    EXPECT_EQ(keys["LogUser"], "operator");
    EXPECT_EQ(keys["LogServerIp"], server_.ip()) << "the other keys are left as they were";

    // Read back through the same accessors.
    EXPECT_EQ(Call<decltype(&C::GetFlushSpan)>("_ZN10CLogCfgMgr12GetFlushSpanEv"), 120000u);
    EXPECT_EQ(Call<decltype(&C::GetSpySpan)>("_ZN10CLogCfgMgr10GetSpySpanEv"), 700u);
    EXPECT_EQ(Call<decltype(&C::CanAddTime)>("_ZN10CLogCfgMgr10CanAddTimeEv"), 0);
    EXPECT_EQ(Call<decltype(&C::CanAddModuleName)>("_ZN10CLogCfgMgr16CanAddModuleNameEv"), 1);
    // The full name joins the work directory and the file name: "logs/" plus "run.txt".
    EXPECT_STREQ(Call<decltype(&C::GetFullLogFileName)>("_ZN10CLogCfgMgr18GetFullLogFileNameEv"), "logs/run.txt");
    EXPECT_EQ(Call<decltype(&C::GetPerFileSize)>("_ZN10CLogCfgMgr14GetPerFileSizeEv"), 1048576);
    EXPECT_EQ(Call<decltype(&C::GetServerPort)>("_ZN10CLogCfgMgr13GetServerPortEv"), 5678)
        << "the server's port is fixed";
}

}  // namespace
