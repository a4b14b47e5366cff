/*
 * Tests the clock, address, hash and random helpers. The clock pointer vorl_current_ts_us can be
 * read before any start-up, and vorl_init_time prints its choice to stdout and points it at
 * GetCurrentTs2; readings must then never go backwards. The address helpers are given hand-built
 * sockaddr records from v4 and v6, and the MAC lookup is compared with the addresses listed under
 * /sys/class/net. The hash is checked against worked values, and vorl_rand is checked for leaving
 * the C library's rand sequence alone and for giving distinct values across threads.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "source/os/vorl_clock.h"
#include "source/os/vorl_netaddr.h"
#include "source/os/vorl_types.h"
#include "source/os/vorl_util.h"

namespace {

TEST(VorlClock, MonotonicMicrosecondsFromLoadOn) {
    ASSERT_NE(vorl_current_ts_us, nullptr);  // readable before any start-up
    u64 first = vorl_current_ts_us();
    EXPECT_GT(first, 0u);
    // Stdout is captured so the printed clock choice can be searched.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vorl_init_time(), VORL_OK);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Monotonic clock resolution = "), std::string::npos);
    EXPECT_NE(out.find("Use monotonic clock\n"), std::string::npos);
    EXPECT_EQ(vorl_current_ts_us, &GetCurrentTs2);
    u64 previous = first;
    for (int i = 0; i < 1000; ++i) {
        u64 now = vorl_current_ts_us();
        ASSERT_GE(now, previous);
        previous = now;
    }
    testing::internal::CaptureStdout();
    // SetTsFunc also prints; its output is captured and dropped.
    EXPECT_TRUE(SetTsFunc());
    testing::internal::GetCapturedStdout();
}

TEST(VorlClock, DeadlineKeepsNanosecondsBelowOneSecond) {
    for (u32 ms : {0u, 1u, 999u, 1000u, 1999u, 123456u}) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // For 1999 ms the deadline is 1 s and 999 ms ahead; added to the current nanoseconds the
        // sum can pass 10^9, and that must carry into tv_sec so that tv_nsec stays below one
        // second.
        timespec deadline = vorl_deadline_after_ms(ms);
        EXPECT_LT(deadline.tv_nsec, 1000000000L) << ms;
        // The difference is taken from a reading made just before the call, so it must come out at
        // or above the requested milliseconds.
        long long diff_ms = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
        EXPECT_GE(diff_ms, static_cast<long long>(ms)) << ms;
    }
}

// Builds a loopback IPv4 record whose type field is set separately from its family, so mismatches
// can be tested.
vorl_netaddr_t v4(u16 type, u16 port) {
    vorl_netaddr_t a{};
    a.type = type;
    a.addr_len = sizeof(sockaddr_in);
    a.addr.v4addr.sin_family = AF_INET;
    a.addr.v4addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.addr.v4addr.sin_addr);
    return a;
}

// The same for IPv6 loopback, with the port written in network order.
vorl_netaddr_t v6(u16 type, u16 port) {
    vorl_netaddr_t a{};
    a.type = type;
    a.addr_len = sizeof(sockaddr_in6);
    a.addr.v6addr.sin6_family = AF_INET6;
    a.addr.v6addr.sin6_port = htons(port);
    a.addr.v6addr.sin6_addr = in6addr_loopback;
    return a;
}

TEST(VorlNetaddr, PortOfMatchingKindAndFamily) {
    struct Case {
        const char* name;
        vorl_netaddr_t addr;
        s32 port;
    };
    // A port comes back only when the type field and the socket family agree; a mismatch, an
    // unknown or DNS type, or a null record gives -1.
    const Case cases[] = {
        {"v4", v4(VORL_IPV4_ADDR, 5004), 5004},
        {"v4 record marked v6", v4(VORL_IPV6_ADDR, 5004), -1},
        {"v6", v6(VORL_IPV6_ADDR, 65535), 65535},
        {"v6 record marked v4", v6(VORL_IPV4_ADDR, 5004), -1},
        {"unknown kind", v4(VORL_UNKOWN_ADDR, 5004), -1},
        {"dns kind", v4(VORL_DNS_ADDR, 5004), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(get_netaddr_port(&c.addr), c.port) << c.name;
    EXPECT_EQ(get_netaddr_port(nullptr), -1);
}

TEST(VorlNetaddr, KindOfSocketAddress) {
    const std::pair<sa_family_t, u32> cases[] = {
        {AF_INET, VORL_IPV4_ADDR}, {AF_INET6, VORL_IPV6_ADDR}, {AF_UNIX, VORL_UNKOWN_ADDR}, {AF_UNSPEC, VORL_UNKOWN_ADDR}};
    for (const auto& [family, kind] : cases) {
        // The storage is zero-filled with only the family set: AF_INET and AF_INET6 map to their
        // kinds, and AF_UNIX and AF_UNSPEC to the unknown kind.
        sockaddr_storage s{};
        s.ss_family = family;
        EXPECT_EQ(get_skaddr_type(&s), kind) << family;
    }
}

// Reads each interface's address file; entries with no such file, such as . and .., fail to read
// and are skipped.
std::set<std::string> interface_macs() {
    std::set<std::string> macs;
    DIR* dir = opendir("/sys/class/net");
    if (!dir) return macs;
    while (dirent* e = readdir(dir)) {
        std::ifstream in(std::string("/sys/class/net/") + e->d_name + "/address");
        std::string mac;
        if (in >> mac) macs.insert(mac);
    }
    closedir(dir);
    return macs;
}

TEST(VorlNetaddr, MacAddress) {
    char buf[8];
    // The 0x5A fill marks bytes the call must not touch; a length of 5 is refused before anything
    // is written.
    memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(vorl_get_macaddr(buf, 5), VORL_EPARAM);
    for (char c : buf) EXPECT_EQ(c, 0x5A);
    EXPECT_EQ(vorl_get_macaddr(nullptr, 6), VORL_EPARAM);

    // A host may have no usable interface, so -1 is allowed; on success the six bytes, printed in
    // the sysfs format, must match a real interface and not be all zero.
    s32 ret = vorl_get_macaddr(buf, 6);
    ASSERT_TRUE(ret == 0 || ret == -1);
    if (ret == 0) {
        char text[18];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<u8>(buf[0]), static_cast<u8>(buf[1]),
                 static_cast<u8>(buf[2]), static_cast<u8>(buf[3]), static_cast<u8>(buf[4]), static_cast<u8>(buf[5]));
        EXPECT_EQ(interface_macs().count(text), 1u) << text;
        EXPECT_NE(std::string(text), "00:00:00:00:00:00");
    }
    // Only six bytes are written even though the buffer holds eight.
    EXPECT_EQ(buf[6], 0x5A);
}

TEST(VorlBkdrHash, KnownValues) {
    // Each step multiplies by 131 and adds the byte as a signed char, and bit 31 is cleared at the
    // end: "\xff" adds -1 to 0, giving 0xFFFFFFFF, which masks to 0x7FFFFFFF; "a\xff" gives
    // 97*131-1.
    const std::pair<const char*, u32> cases[] = {
        {"", 0u},
        {"abc", (97u * 131u + 98u) * 131u + 99u},
        {"\xff", 0x7FFFFFFFu},                       // the byte adds -1
        {"a\xff", 97u * 131u - 1u},
        {"\x80", static_cast<u32>(-128) & 0x7FFFFFFFu},
    };
    for (const auto& [text, hash] : cases) EXPECT_EQ(vorl_bkdr_hash(text), hash) << text;
    // A longer text wraps at 32 bits before the top bit is cleared.
    u32 wrapped = 0;
    // Builds the expected value the same way, letting u32 arithmetic wrap; all letters are plain
    // ASCII, so the sign of char does not matter.
    for (const char* p = "abcdefghijklmnop"; *p; ++p) wrapped = wrapped * 131u + static_cast<u32>(*p);
    EXPECT_EQ(vorl_bkdr_hash("abcdefghijklmnop"), wrapped & 0x7FFFFFFFu);
    // A null text hashes to 0.
    EXPECT_EQ(vorl_bkdr_hash(nullptr), 0u);
}

TEST(VorlRand, LeavesTheHostSequenceAlone) {
    // Seeding with 42 twice and drawing between the vorl_rand calls shows that vorl_rand neither
    // draws from nor reseeds the rand sequence.
    srand(42);
    int expected[3] = {rand(), rand(), rand()};
    srand(42);
    int first = rand();
    // Every value must be non-negative.
    for (int i = 0; i < 100; ++i) {
        s32 r = vorl_rand();
        ASSERT_GE(r, 0);
    }
    EXPECT_EQ(first, expected[0]);
    EXPECT_EQ(rand(), expected[1]);
    EXPECT_EQ(rand(), expected[2]);
}

TEST(VorlRand, ConcurrentCallersGetDifferentNumbers) {
    constexpr int kThreads = 4, kEach = 1000;
    std::vector<s32> values[kThreads];
    std::thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own vector, so no locking is needed; values is captured by
        // reference and t by value.
        threads[t] = std::thread([&values, t] {
            for (int i = 0; i < kEach; ++i) values[t].push_back(vorl_rand());
        });
    }
    for (auto& t : threads) t.join();
    std::set<s32> distinct;
    for (const auto& v : values) distinct.insert(v.begin(), v.end());
    // 4000 draws from 2^31 values: a handful of coincidences at most.
    EXPECT_GE(distinct.size(), static_cast<size_t>(kThreads * kEach - 5));
}

}  // namespace
