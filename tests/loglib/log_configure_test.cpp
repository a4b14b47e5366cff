// Configuration on real files: key rules, clamps and write-backs, the initialisation
// codes, directory creation and normalisation, the program name and the plain copy.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_configure.h"
#include "props/telk.h"
#include "tests/loglib/log_test_util.h"

namespace {

using testsupport::FdCapture;
using testsupport::WriteFile;
using testsupport::ConsoleCapture;
using testsupport::ReadFile;
using testsupport::TempDir;

// Use writes this section into the file and passes it to Init, so keys written and keys read back
// meet in one place.
constexpr const char* kSection = "LogClientConfInfo";

class LogConfigTest : public ::testing::Test {
protected:
    // Rewrites the whole file with only this section and the given lines, then runs Init again on
    // the instance. Each case therefore starts from its own keys rather than the previous case's.
    void Use(const std::string& lines) {
        WriteFile(path_, std::string("[") + kSection + "]\n" + lines);
        ASSERT_EQ(cfg_->Init(path_.c_str(), kSection, FALSE), 0);
    }
    std::string Stored(const char* key) {
        char value[256] = "";
        return GetRegKeyString(path_.c_str(), kSection, key, "<none>", value, sizeof value) ? value : "<none>";
    }

    // dir_ is declared before path_ because members are initialised in declaration order, and
    // path_ is built from dir_.
    TempDir dir_;
    std::string path_ = dir_.file("zavlog.ini");
    CLogCfgMgr* cfg_ = CLogCfgMgr::Instance();
    ConsoleCapture console_;
};

// The defaults are a 32768-byte buffer, a 30000 ms flush, a 1000 ms spy span, 20 files and 2097152
// bytes per file. FlushSpan is given in seconds, read in milliseconds and held to 10..600 s: 5
// gives 10000, 700 gives 600000 and 45 gives 45000. SpyTimeSpan is held to 500..5000 ms. FileNum=0
// falls back to 20. FileCapacity is a total in KiB shared by the files: 1000 KiB over 4 files
// gives 256000 per file, and the default total of 40960 KiB over 8 files gives 5242880.
TEST_F(LogConfigTest, NumbersAreClampedAndDefaulted) {
    struct Case {
        const char* lines;
        uint32_t buffer, flush_ms, spy_ms;
        int8_t file_num;
        int32_t per_file;
        BOOL32 add_time, add_module;
    } cases[] = {
        {"", 32768, 30000, 1000, 20, 2097152, TRUE, TRUE},
        {"BufferSize=4096\nFlushSpan=5\nSpyTimeSpan=9000\n", 4096, 10000, 5000, 20, 2097152, TRUE, TRUE},
        {"FlushSpan=700\nSpyTimeSpan=100\n", 32768, 600000, 500, 20, 2097152, TRUE, TRUE},
        {"FlushSpan=45\nSpyTimeSpan=1500\n", 32768, 45000, 1500, 20, 2097152, TRUE, TRUE},
        {"FileNum=4\nFileCapacity=1000\n", 32768, 30000, 1000, 4, 256000, TRUE, TRUE},
        {"FileNum=0\n", 32768, 30000, 1000, 20, 2097152, TRUE, TRUE},
        {"FileNum=256\n", 32768, 30000, 1000, 0, 0, TRUE, TRUE},
        {"FileNum=200\n", 32768, 30000, 1000, -56, 0, TRUE, TRUE},
        {"FileNum=8\n", 32768, 30000, 1000, 8, 5242880, TRUE, TRUE},
        {"IsAddTimeHead=0\nIsAddModuleName=-1\n", 32768, 30000, 1000, 20, 2097152, FALSE, FALSE},
        {"IsAddTimeHead=2\nIsAddModuleName=1\n", 32768, 30000, 1000, 20, 2097152, TRUE, TRUE},
    };
    for (const Case& c : cases) {
        Use(c.lines);
        EXPECT_EQ(cfg_->GetBufferSize(), c.buffer) << c.lines;
        EXPECT_EQ(cfg_->GetFlushSpan(), c.flush_ms) << c.lines;
        EXPECT_EQ(cfg_->GetSpySpan(), c.spy_ms) << c.lines;
        EXPECT_EQ(cfg_->GetMaxFileNum(), c.file_num) << c.lines;
        EXPECT_EQ(cfg_->GetPerFileSize(), c.per_file) << c.lines;
        // IsAddTimeHead=0 and IsAddModuleName=-1 both read as FALSE, while 2 and 1 read as TRUE.
        EXPECT_EQ(cfg_->CanAddTime(), c.add_time) << c.lines;
        EXPECT_EQ(cfg_->CanAddModuleName(), c.add_module) << c.lines;
    }
}

TEST_F(LogConfigTest, MissingKeysSayWhichGetterFellBack) {
    Use("");
    // Standard output is captured to show that the two size getters print nothing when their keys
    // are absent, unlike the six getters that name themselves on the console.
    FdCapture out(1);
    cfg_->GetServerIp();
    cfg_->GetBufferSize();
    cfg_->GetFlushSpan();
    cfg_->GetSpySpan();
    cfg_->GetLogFileName();
    cfg_->GetWorkDir();
    cfg_->GetMaxFileNum();
    cfg_->GetPerFileSize();
    EXPECT_EQ(console_.text(),
              "Get Server Ip failed\nGetBufferSize failed\nGetFlushSpan failed\nGetSpySpan failed\n"
              "GetLogFileName failed\nGetWorkDir failed\n");
    EXPECT_EQ(out.text(), "") << "the file count and capacity fall back silently";
    EXPECT_EQ(Stored("WorkDirectory"), "<none>") << "a missing directory is not written";

    // With both size keys present, GetPerFileSize shows its arithmetic on standard output: 1000
    // KiB is 1024000 bytes in total, divided by 4 files.
    Use("FileNum=4\nFileCapacity=1000\n");
    FdCapture sizes(1);
    cfg_->GetPerFileSize();
    EXPECT_EQ(sizes.text(), "total file cap is 1024000\nper file cap is 256000\n");
}

TEST_F(LogConfigTest, ServerAddressRules) {
    struct Case {
        const char* lines;
        const char* ip;
    } cases[] = {
        {"LogServerIp=127.5.6.7\n", "127.5.6.7"},
        {"LogServerIp=10.0.0.9\n", "10.0.0.9"},
        {"LogServerIp=1.2\n", "127.0.0.1"},
        {"LogServerIp=\n", "127.0.0.1"},
        {"LogServerIp=not.an.address\n", "255.255.255.255"},
        {"LogServerIp=1.2.3.4.5\n", "255.255.255.255"},
        {"", "127.0.0.1"},
    };
    // An address with only two parts, or an empty value, falls back to 127.0.0.1. One that cannot
    // be parsed, or that has five parts, comes back as the all-ones address 255.255.255.255.
    for (const Case& c : cases) {
        Use(c.lines);
        in_addr a{};
        a.s_addr = cfg_->GetServerIp();
        EXPECT_STREQ(inet_ntoa(a), c.ip) << c.lines;
    }
    EXPECT_EQ(cfg_->GetServerPort(), 5678);
    Use("LogServerPort=9999\n");
    EXPECT_EQ(cfg_->GetServerPort(), 5678) << "the server's port is fixed";
}

TEST_F(LogConfigTest, WorkDirectoryIsNormalisedAndWrittenBack) {
    struct Case {
        const char* stored;
        const char* read;
    } cases[] = {
        {"data\\\\logs", "data/logs/"},
        {"/var//log/app/", "/var/log/app/"},
        {"/var/log/my-app", "/usr/zavlog/log/"},
        {"C:\\logs", "/usr/zavlog/log/"},
        {"my logs.d", "my logs.d/"},
        {"/usr/zavlog/log/", "/usr/zavlog/log/"},
    };
    // Doubled backslashes and doubled slashes become single slashes, and a trailing slash is
    // added. A hyphen or a colon makes the value invalid, and the default /usr/zavlog/log/ is used
    // instead. In every case the value read is also what the file holds afterwards, and the full
    // log name is that directory plus FileName.
    for (const Case& c : cases) {
        Use(std::string("WorkDirectory=") + c.stored + "\nFileName=app.txt\n");
        EXPECT_STREQ(cfg_->GetWorkDir(), c.read) << c.stored;
        EXPECT_EQ(Stored("WorkDirectory"), c.read) << c.stored;
        EXPECT_EQ(std::string(cfg_->GetFullLogFileName()), std::string(c.read) + "app.txt") << c.stored;
    }
    // '/' plus 100 characters plus the added '/' is 102 characters, and the 20-character file name
    // makes the joined name 122, so nullptr is returned.
    Use(std::string("WorkDirectory=/") + std::string(100, 'd') + "\nFileName=" + std::string(20, 'f') + "\n");
    EXPECT_EQ(cfg_->GetFullLogFileName(), nullptr) << "a joined name over 108 characters is refused, not cut";
}

TEST_F(LogConfigTest, SettersWriteTheKeys) {
    Use("");
    EXPECT_TRUE(cfg_->SetServerIp(inet_addr("127.9.8.7")));
    EXPECT_TRUE(cfg_->SetServerPort(6000));
    EXPECT_TRUE(cfg_->SetUserName("user"));
    // An empty user name, like a null file name below, is refused with FALSE.
    EXPECT_FALSE(cfg_->SetUserName(""));
    EXPECT_TRUE(cfg_->SetBufferSize(16384));
    EXPECT_TRUE(cfg_->SetFlushSpan(45999));
    EXPECT_TRUE(cfg_->SetSpySpan(700));
    EXPECT_TRUE(cfg_->SetAddTime(FALSE));
    EXPECT_TRUE(cfg_->SetAddModuleName(5));
    EXPECT_TRUE(cfg_->SetLogFileName("x.log"));
    EXPECT_FALSE(cfg_->SetLogFileName(nullptr));
    EXPECT_TRUE(cfg_->SetWorkDir("/tmp/x/"));
    EXPECT_TRUE(cfg_->SetMaxFileNum(10));
    EXPECT_TRUE(cfg_->SetPerFileSize(1048576));
    // The stored keys show the unit conversions. 45999 ms is stored as 45 seconds by integer
    // division, and SetAddModuleName(5) is stored as 1. 1048576 bytes per file over the 10 files
    // just set is stored as a total of 1048576 * 10 / 1024 = 10240 KiB.
    struct Key {
        const char* key;
        const char* value;
    } keys[] = {{"LogServerIp", "127.9.8.7"}, {"LogServerPort", "6000"}, {"LogUser", "user"},
                {"BufferSize", "16384"},      {"FlushSpan", "45"},       {"SpyTimeSpan", "700"},
                {"IsAddTimeHead", "0"},       {"IsAddModuleName", "1"},  {"FileName", "x.log"},
                {"WorkDirectory", "/tmp/x/"}, {"FileNum", "10"},         {"FileCapacity", "10240"}};
    for (const Key& k : keys) EXPECT_EQ(Stored(k.key), k.value) << k.key;
}

TEST(LogConfigUnsetTest, AccessorsWithoutAFileAnswerTheirFallbacks) {
    // This test expects an instance with no configuration file loaded. Sizes read 0 and names read
    // null, yet the file count, the per-file size and the IP still give their defaults, and
    // setters return FALSE. None of this prints anything, unlike the case where a file exists but
    // lacks the keys.
    CLogCfgMgr* cfg = CLogCfgMgr::Instance();
    ConsoleCapture console;
    EXPECT_EQ(cfg->GetServerIp(), inet_addr("127.0.0.1"));
    EXPECT_EQ(cfg->GetBufferSize(), 0u);
    EXPECT_EQ(cfg->GetFlushSpan(), 0u);
    EXPECT_EQ(cfg->GetSpySpan(), 0u);
    EXPECT_TRUE(cfg->CanAddTime());
    EXPECT_TRUE(cfg->CanAddModuleName());
    EXPECT_EQ(cfg->GetLogFileName(), nullptr);
    EXPECT_EQ(cfg->GetWorkDir(), nullptr);
    EXPECT_EQ(cfg->GetMaxFileNum(), 20);
    EXPECT_EQ(cfg->GetPerFileSize(), 2097152);
    EXPECT_EQ(cfg->GetFullLogFileName(), nullptr);
    EXPECT_FALSE(cfg->SetBufferSize(8192));
    EXPECT_FALSE(cfg->SetLogFileName("x"));
    EXPECT_EQ(console.text(), "") << "nothing to report without a file";
}

TEST(LogConfigInitTest, PathLimitsAndUncreatableFiles) {
    TempDir dir;
    CLogCfgMgr* cfg = CLogCfgMgr::Instance();
    std::string base = dir.path() + "/";
    // base plus padding makes paths of exactly 127 and 128 characters. 127 is accepted, while 128
    // is refused with code 2; the section name has the same 127-character limit.
    std::string at_limit = base + std::string(127 - base.size(), 'a');
    std::string over = base + std::string(128 - base.size(), 'b');
    {
        FdCapture out(1);
        EXPECT_EQ(cfg->Init(over.c_str(), kSection, FALSE), 2);
        EXPECT_EQ(out.text(), "CLogCfgMgr::Init, the length of CfgPath( = 128) is too long\n");
    }
    EXPECT_EQ(cfg->Init(at_limit.c_str(), kSection, FALSE), 0);
    EXPECT_EQ(cfg->Init(at_limit.c_str(), std::string(128, 's').c_str(), FALSE), 2);
    EXPECT_EQ(cfg->Init(at_limit.c_str(), std::string(127, 's').c_str(), FALSE), 0);

    // A regular file where a directory should be: nothing can be created below it.
    std::string blocker = dir.file("blocker");
    WriteFile(blocker, "x");
    // blocker is a regular file, so opening a path beneath it fails with errno 20 (ENOTDIR), and
    // Init returns 3.
    std::string inside = blocker + "/zavlog.ini";
    FdCapture out(1);
    EXPECT_EQ(cfg->Init(inside.c_str(), kSection, FALSE), 3);
    EXPECT_EQ(out.text(), "Cann't open and create config file(" + inside + "), error is 20\n");

    // LogInit reports both codes with its own cause line.
    FdCapture init_out(1);
    // LogInit passes Init's codes 2 and 3 through unchanged.
    EXPECT_EQ(LogInit(over.c_str()), 2);
    EXPECT_EQ(LogInit(inside.c_str()), 3);
    EXPECT_NE(init_out.text().find("CLogCfgMgr init failed\n"), std::string::npos);
    EXPECT_EQ(g_bLogEnabled, 1) << "local outputs stay on after a failure";
}

TEST(LogConfigInitTest, ExistingFileKeepsItsContentAndAMissingOneIsCreatedEmpty) {
    TempDir dir;
    CLogCfgMgr* cfg = CLogCfgMgr::Instance();
    std::string existing = dir.file("keep.ini");
    WriteFile(existing, "[LogClientConfInfo]\nBufferSize=9000\n");
    // Init on an existing file leaves its bytes as they were and reads its keys.
    EXPECT_EQ(cfg->Init(existing.c_str(), kSection, FALSE), 0);
    EXPECT_EQ(ReadFile(existing), "[LogClientConfInfo]\nBufferSize=9000\n");
    EXPECT_EQ(cfg->GetBufferSize(), 9000u);

    std::string fresh = dir.file("a/b/c/new.ini");
    // The missing directories a, b and c are all created, and the file is made with no content.
    EXPECT_EQ(cfg->Init(fresh.c_str(), kSection, FALSE), 0);
    struct stat st{};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(LogDirTest, CreateDirMakesOnlyMissingDirectories) {
    TempDir dir;
    std::string existing = dir.file("old");
    ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
    mode_t old_mask = umask(077);  // new directories get 0775 whatever the mask
    EXPECT_TRUE(CreateDir((existing + "/new/deeper").c_str()));
    umask(old_mask);
    struct Expect {
        std::string path;
        mode_t mode;
    } expects[] = {{dir.path(), 0}, {existing, 0700}, {existing + "/new", 0775}, {existing + "/new/deeper", 0775}};
    // A mode of 0 in the table means only that the path is a directory is checked; the
    // pre-existing directory keeps its 0700.
    for (const Expect& e : expects) {
        struct stat st{};
        ASSERT_EQ(stat(e.path.c_str(), &st), 0) << e.path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << e.path;
        if (e.mode != 0) {
            EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
        }
    }
    // A null path and a path whose last part is 200 characters long are both refused.
    EXPECT_FALSE(CreateDir(nullptr));
    EXPECT_FALSE(CreateDir((dir.path() + "/" + std::string(200, 'x')).c_str()));
}

// What the library makes under either umask: the configuration's directories 0775, the
// file itself and the server-mode copy 0644; a key written back leaves the mode alone.
TEST(LogConfigFilesTest, ModesWhateverTheUmask) {
    CLogCfgMgr* cfg = CLogCfgMgr::Instance();
    // Both a permissive and a restrictive umask are tried. The mask is restored only after
    // everything has been created under it, before the stat checks.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        TempDir dir;
        const mode_t saved = umask(mask);
        const std::string path = dir.file("conf/zavlog_client.ini");
        ASSERT_EQ(cfg->Init(path.c_str(), kSection, FALSE), 0);
        // A key written back after Init, showing that the write leaves the file at 0644.
        EXPECT_TRUE(cfg->SetBufferSize(16384));
        WriteFile(dir.file("src.ini"), "[s]\n");
        {
            FdCapture out(1);
            EXPECT_TRUE(CopyConfigFile(dir.file("src.ini").c_str(), dir.file("copy/zavlog.ini").c_str()));
        }
        umask(saved);
        for (const auto& [name, mode] :
             {std::pair<const char*, mode_t>{"conf", 0775}, {"conf/zavlog_client.ini", 0644}, {"copy", 0775},
              {"copy/zavlog.ini", 0644}}) {
            struct stat st{};
            ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, mode) << name;
        }
    }
}

// A link planted at the configuration's name (the library writes keys back into it) or at
// the copy's target: the open fails as any failed open does, the targets keep their bytes
// and nothing is made where a dangling link points.
TEST(LogConfigFilesTest, PlantedLinksAreRefusedAndTheirTargetsKept) {
    CLogCfgMgr* cfg = CLogCfgMgr::Instance();
    TempDir dir;
    const std::string target = dir.file("precious"), nowhere = dir.file("nowhere");
    WriteFile(target, "host data\n");
    const std::string path = dir.file("zavlog_client.ini");
    for (const std::string& to : {target, nowhere}) {
        SCOPED_TRACE(to);
        // The link is planted before Init, once to a file with content and once to a path that
        // does not exist. Both give code 3 with errno ELOOP, and the link is removed before the
        // next round.
        ASSERT_EQ(symlink(to.c_str(), path.c_str()), 0);
        FdCapture out(1);
        EXPECT_EQ(cfg->Init(path.c_str(), kSection, FALSE), 3);
        EXPECT_EQ(out.text(), "Cann't open and create config file(" + path + "), error is " + std::to_string(ELOOP) + "\n");
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    // Swapped for a link after a good start: keys are no longer written.
    ASSERT_EQ(cfg->Init(path.c_str(), kSection, FALSE), 0);
    EXPECT_TRUE(cfg->SetBufferSize(16384));
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // Both setters return FALSE, and the checks at the end show that target kept its content.
    EXPECT_FALSE(cfg->SetBufferSize(8192));
    EXPECT_FALSE(cfg->SetLogFileName("x.log"));
    // The server-mode copy onto a link.
    WriteFile(dir.file("src.ini"), "[s]\n");
    {
        FdCapture out(1);
        // The copy onto the link fails, and unlike after a completed copy, the source is not
        // removed.
        EXPECT_FALSE(CopyConfigFile(dir.file("src.ini").c_str(), path.c_str()));
    }
    EXPECT_EQ(ReadFile(dir.file("src.ini")), "[s]\n");
    EXPECT_EQ(ReadFile(target), "host data\n");
    // nowhere still does not exist, so no open through the dangling link created it.
    EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
}

TEST(LogDirTest, DirectoryOfAPath) {
    struct Case {
        const char* path;
        const char* dir;  // null: none
    } cases[] = {
        {"/usr/zavlog/conf/zavlog_client.ini", "/usr/zavlog/conf"},
        {"conf/x.ini", "conf"},
        {"/x.ini", ""},
        {"x.ini", nullptr},
        {"dir/", nullptr},
        {"a/dir/", "a"},
        {"C:\\zavlog.txt", "C:"},
        {"a\\b/c", "a\\b"},
        {"", nullptr},
        {nullptr, nullptr},
    };
    // Both '/' and '\\' act as separators, and the last one wins: "a\\b/c" gives "a\\b" and
    // "C:\\zavlog.txt" gives "C:". A trailing separator is passed over, so "a/dir/" gives "a"
    // while "dir/" has no directory. "/x.ini" gives an empty directory that still counts as found.
    for (const Case& c : cases) {
        char out[256] = "untouched";
        BOOL32 found = GetDirPath(c.path, out, sizeof out);
        EXPECT_EQ(found != 0, c.dir != nullptr) << (c.path ? c.path : "(null)");
        if (c.dir) {
            EXPECT_STREQ(out, c.dir) << c.path;
        }
    }
    char out[256];
    // '/' plus 129 characters is 130 long and is refused; one character shorter is accepted.
    EXPECT_FALSE(GetDirPath(('/' + std::string(129, 'p')).c_str(), out, sizeof out)) << "over 129 characters";
    EXPECT_TRUE(GetDirPath(('/' + std::string(128, 'p')).c_str(), out, sizeof out));
}

TEST(LogDirTest, ProduceDirNormalisesOrRefuses) {
    struct Case {
        const char* in;
        const char* out;  // null: refused
        const char* said;
    } cases[] = {
        {"data\\\\logs", "data/logs/", ""},
        {"/a//b\\/c/", "/a/b/c/", ""},
        {"A_z.9 x", "A_z.9 x/", ""},
        {"/", "/", ""},
        {"my-app", nullptr, "ProduceDir(my-app) failed, because invalid letter used for file name\n"},
        {"C:", nullptr, "ProduceDir(C:) failed, because invalid letter used for file name\n"},
        {"", nullptr, "ProduceDir failed for null param!"},
        {nullptr, nullptr, "ProduceDir failed for null param!"},
    };
    // Letters, digits, '_', '.' and space are kept. Each backslash or run of separators becomes
    // one '/', and a trailing '/' is added. A refused letter prints its message on both the
    // console and standard output, while null and empty input print theirs only on standard
    // output, without a newline.
    for (const Case& c : cases) {
        ConsoleCapture console;
        FdCapture out(1);
        char result[255] = "";
        BOOL32 ok = ProduceDir(c.in, result, sizeof result);
        EXPECT_EQ(ok != 0, c.out != nullptr) << (c.in ? c.in : "(null)");
        if (c.out) {
            EXPECT_STREQ(result, c.out) << c.in;
        }
        EXPECT_EQ(out.text(), c.said) << (c.in ? c.in : "(null)");
        bool invalid_letter = c.in != nullptr && c.out == nullptr && c.in[0] != '\0';
        EXPECT_EQ(console.text(), invalid_letter ? c.said : "") << (c.in ? c.in : "(null)");
    }
}

TEST(LogDirTest, BackslashPathUsesTheWorkingDirectory) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Init creates a directory "C:" inside the working directory and a file whose name is the
    // whole string, backslash included. Because chdir affects the whole process, the old directory
    // is restored at the end.
    EXPECT_EQ(CLogCfgMgr::Instance()->Init("C:\\zavlog.txt", kSection, FALSE), 0);
    struct stat st{};
    EXPECT_EQ(stat("C:", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(stat("C:\\zavlog.txt", &st), 0) << "the whole path is the file's name";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(LogUserNameTest, ProgramPathWithoutArguments) {
    FdCapture out(1);
    // The name comes from /proc/<pid>/cmdline with the arguments dropped, and both the proc path
    // and the resulting name are printed.
    const char* name = CLogCfgMgr::Instance()->GetUserName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), zlt::ProgramPath());
    std::string proc = "/proc/" + std::to_string(getpid()) + "/cmdline";
    EXPECT_EQ(out.text(), "[Linux]proc file: " + proc + "\nuser name: " + zlt::ProgramPath() + "\n");
    EXPECT_EQ(CLogCfgMgr::Instance()->GetUserName(), name) << "cached";
}

TEST(LogCopyTest, CopiesWithPlainFileInputAndOutput) {
    TempDir dir;
    std::string source = dir.file("src.ini");
    std::string content(10000, '\0');
    // Multiplying by 7 cycles through every byte value, zero included, so a copy that stopped at a
    // zero byte or altered any byte would fail the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    WriteFile(source, content);
    std::string target = dir.file("conf/dst.ini");
    {
        FdCapture out(1);
        EXPECT_TRUE(CopyConfigFile(source.c_str(), target.c_str()));
        // The copy creates the missing directory and reports "Create Dir" followed by the full
        // target path.
        EXPECT_NE(out.text().find("Create Dir " + target + "\n"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(target), content);
    EXPECT_NE(access(source.c_str(), F_OK), 0) << "the source is removed after a full copy";

    EXPECT_FALSE(CopyConfigFile(source.c_str(), target.c_str())) << "no source";
    // A target that cannot be written keeps the source.
    WriteFile(source, "keep");
    // "file" is a regular file, so nothing can be created under it and the copy fails.
    std::string blocked = dir.file("file/under/a/file.ini");
    WriteFile(dir.file("file"), "x");
    FdCapture out(1);
    EXPECT_FALSE(CopyConfigFile(source.c_str(), blocked.c_str()));
    EXPECT_EQ(ReadFile(source), "keep");
    // Shell characters in a name are only a name.
    std::string odd = dir.file("a;touch x.ini");
    EXPECT_TRUE(CopyConfigFile(source.c_str(), odd.c_str()));
    EXPECT_EQ(ReadFile(odd), "keep");
}

TEST(LogDebugTest, ThresholdIsClamped) {
    ConsoleCapture console;
    struct Case {
        int set, shown;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {9, 4}, {-2, 1}};
    // The threshold is held to 1..4: 0 and -2 give 1, 9 gives 4, and each call reports the value
    // it kept.
    for (const Case& c : cases) {
        console.clear();
        logdbg(c.set);
        EXPECT_EQ(console.text(), "zavlog level was set to " + std::to_string(c.shown) + "\n") << c.set;
    }
    logdbg(2);
    console.clear();
    // LogDebug prints only at levels up to the threshold, so with a threshold of 2, level 2
    // appears and level 3 does not.
    LogDebug(2, "shown %d\n", 2);
    LogDebug(3, "hidden\n");
    EXPECT_EQ(console.text(), "shown 2\n");
}

}  // namespace
