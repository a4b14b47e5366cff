// Keepalives of a channel over loopback: the burst at installation, the timer's
// keepalives and their quiet test, re-set and removal, read-back, the failures, and the
// serialisation of set-ups and removals under the instance's writer lock.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/adapter/vorl_nadp.h"
#include "source/adapter/vorl_nadp_internal.h"
#include "source/os/vorl_clock.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using nettest::Listener;
using nettest::Loopback;
using nettest::TestEntry;

// The data keepalive's refresh: the next sequence number.
std::atomic<int> g_refreshes{0};
// Refreshes a keepalive template by reading bytes 2 and 3 as a big-endian sequence number and
// writing back that number plus one. The cast to u16 wraps, so 0x00FF becomes 0x0100 and 0xFFFF
// becomes 0. Each successful call bumps g_refreshes, which one test reads to see whether a failed
// send refreshed anything.
s32 step_sequence(u8* data, u32 len) {
    // Templates under 12 bytes are left untouched and are not counted.
    if (len < 12) return VORL_EPARAM;
    u16 n = static_cast<u16>(((data[2] << 8) | data[3]) + 1);
    data[2] = static_cast<u8>(n >> 8);
    data[3] = static_cast<u8>(n);
    g_refreshes++;
    return VORL_OK;
}

// A configuration: header and template in one block.
struct Config {
    // Lays out a vorl_kpalive_cfg_t followed by the template bytes in one buffer of u64 words, so
    // the header is 8-byte aligned and the template copied through alive_pkt_data stays inside the
    // buffer. The word count is the byte total divided by 8, plus one, which always leaves room:
    // 36 bytes gives 5 words, which is 40 bytes. The tests pass an interval of 0, an empty
    // template and a null refresh function as a removal request.
    Config(s32 interval, const std::string& tmpl, vorl_kpalive_update_func update = step_sequence)
        : words((sizeof(vorl_kpalive_hdr_t) + tmpl.size()) / 8 + 1) {
        cfg()->interval = interval;
        cfg()->data_len = static_cast<u32>(tmpl.size());
        cfg()->update_func = update;
        memcpy(cfg()->alive_pkt_data, tmpl.data(), tmpl.size());
    }
    // Views the start of the word buffer as the configuration. The pointer would change only if
    // words were resized, and nothing resizes it.
    vorl_kpalive_cfg_t* cfg() { return reinterpret_cast<vorl_kpalive_cfg_t*>(words.data()); }
    std::vector<u64> words;
};

// An RTP-shaped keepalive of `len` bytes with payload type `type` and sequence 0.
std::string Template(u8 type, size_t len = 12) {
    // Only bytes 0 and 1 are set. Bytes 2 and 3, the sequence that step_sequence advances, start
    // at 0, as does the rest.
    std::string s(len, '\0');
    s[0] = static_cast<char>(0x80);
    s[1] = static_cast<char>(type);
    return s;
}

// Reads the sequence big-endian from bytes 2 and 3, the same bytes step_sequence writes.
int SequenceOf(const std::string& p) { return (static_cast<u8>(p[2]) << 8) | static_cast<u8>(p[3]); }
int TypeOf(const std::string& p) { return static_cast<u8>(p[1]); }

// Time in µs that fake_clock returns once UseFakeClock has installed it. It is atomic because the
// global clock function may be read from threads other than the test's.
std::atomic<u64> g_now{0};
u64 fake_clock() { return g_now.load(); }

class Keepalive : public ::testing::Test {
protected:
    // Builds a receive data channel with a real adapter and a real transport on a free loopback
    // port. The listener is registered as the channel's keepalive remote (the last argument of
    // SetRemotes), so every keepalive the adapter sends shows up in listener.
    void SetUp() override {
        env.UseRealAdapters();
        entry = std::make_unique<TestEntry>();
        adapter = nettest::AttachAdapter(entry.get(), RECV_DATA_CHANNEL, VORL_NADP_RECV_DATA_FEATURES);
        ASSERT_NE(adapter, nullptr);
        vorl_netaddr_t local = Loopback(AF_INET, testsupport::FreePort());
        trans_create_option_t opt = nettest::ChannelRequest(local, RECV_DATA_CHANNEL);
        trans = transport_create_instance(&opt);
        ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
        vorl_netchannel_t* channel = entry->channel(RECV_DATA_CHANNEL);
        channel->transport = trans;
        channel->net_cfg.local = local;
        nettest::SetRemotes(entry.get(), RECV_DATA_CHANNEL, {listener.addr()}, true);
        // Records the time of every transport send under the mutex, because keepalives go out from
        // the timer as well as from the thread that installs them. SentAt copies the list under
        // the same mutex.
        entry->on_presend = [this](vorl_pkt_t*) {
            std::lock_guard<std::mutex> guard(lock);
            sent_at.push_back(GetCurrentTs2());
        };
    }
    // Detaches the adapter before destroying the transport and the entry. The real clock is put
    // back only if UseFakeClock replaced it.
    void TearDown() override {
        nettest::DetachAdapter(entry.get(), RECV_DATA_CHANNEL);
        if (!VORL_IS_ERR_OR_NULL(trans)) transport_destroy_instance(trans);
        entry.reset();
        if (saved_clock) vorl_current_ts_us = saved_clock;
    }
    std::vector<u64> SentAt() {
        std::lock_guard<std::mutex> guard(lock);
        return sent_at;
    }
    std::string Payload(size_t i) { return listener.received().at(i).payload; }
    // Waits until a 5 ms timer of the same manager has fired `ticks` times: a keepalive
    // timer of a longer interval that was going to fire meanwhile has done so.
    void LetTimePass(int ticks) {
        std::atomic<int> count{0};
        auto tick = [](void* data, u64) -> s32 {
            ++*static_cast<std::atomic<int>*>(data);
            return VORL_OK;
        };
        // The 5 ms timer must fire repeatedly for count to reach ticks, so 30 ticks span about 150
        // ms. That is three intervals of a 50 ms keepalive.
        vorl_timer_t* t = vorl_create_timer(TRUE, 5, tick, &count);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return count.load() >= ticks; }));
        vorl_destroy_timer(t);
    }
    // Swaps the global clock for fake_clock and starts it at now. TearDown restores the saved
    // function.
    void UseFakeClock(u64 now) {
        saved_clock = vorl_current_ts_us;
        vorl_current_ts_us = fake_clock;
        g_now = now;
    }

    nettest::NetEnv env;
    nettest::TimerRoot timers;
    testsupport::ConsoleCapture console;
    Listener listener;
    std::unique_ptr<TestEntry> entry;
    vorl_nadp_t* adapter = nullptr;
    vorl_transport_t* trans = nullptr;
    std::mutex lock;
    std::vector<u64> sent_at;
    // Stays null while the real clock is in place.
    vorl_ts_func_t saved_clock = nullptr;
};

TEST_F(Keepalive, InstallSendsABurstThenTheTimerTakesOver) {
    Config c(150, Template(96));
    // Brackets the call with the real clock to measure how long the burst takes.
    u64 before = GetCurrentTs2();
    ASSERT_EQ(nadp_set_keepalive(adapter, c.cfg()), VORL_OK);
    u64 after = GetCurrentTs2();
    // Three keepalives, each followed by a 20 ms pause, before the call returns.
    EXPECT_GE(after - before, 60000u);
    std::vector<u64> at = SentAt();
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[1] - at[0], 20000u);
    EXPECT_GE(at[2] - at[1], 20000u);
    // The timer starts after the store, from the caller's template again.
    ASSERT_TRUE(listener.WaitFor(5));
    for (size_t i = 0; i < 5; ++i) {
        std::string p = Payload(i);
        EXPECT_EQ(p.size(), 12u);
        EXPECT_EQ(TypeOf(p), 96);
        EXPECT_EQ(SequenceOf(p), static_cast<int>(i % 3)) << "keepalive " << i;
    }
    at = SentAt();
    // The timer started after the burst; it may fire a millisecond early.
    EXPECT_GE(at[3] + 2000, before + 60000 + 150000) << "the first timer keepalive waits one interval";
    EXPECT_EQ(adapter->option.kpalive_cfg.interval, 150);
    EXPECT_EQ(adapter->option.kpalive_cfg.data_len, 12u);
    EXPECT_EQ(adapter->option.kpalive_cfg.update_func, step_sequence);
    EXPECT_EQ(adapter->statistic.app_send.packets, 0u) << "keepalives are counted nowhere";
    EXPECT_EQ(adapter->statistic.send.packets, 0u);
}

// The timer sends only when nothing shaped has left for 80 % of the interval.
TEST_F(Keepalive, TimerSendsOnlyOnAQuietChannel) {
    // With a 20 s interval the 80 % threshold is 16 s, or 16000000 µs. The timer itself will not
    // fire during the test, so only the direct calls below send.
    Config c(20000, Template(96));
    ASSERT_EQ(nadp_set_keepalive(adapter, c.cfg()), VORL_OK);
    // 3000000 ms gives a threshold of 2400 s, which is 2,400,000,000 µs, above 2,147,483,647.
    Config longer(3000000, Template(96));  // 80 % of it overflows a 32-bit count of µs
    struct Case {
        const char* name;
        Config* cfg;
        s64 last_shaped;  // relative to now; 0 means never
        bool sends;
    };
    Case cases[] = {
        {"never shaped", &c, 0, true},
        {"shaped exactly 16 s ago", &c, -16000000, false},
        {"shaped 16 s and 1 us ago", &c, -16000001, true},
        {"shaped a moment ago", &c, -1000, false},
        {"last shaped send in the future", &c, 5, true},
        {"2400 s threshold, 2300 s quiet", &longer, -2300000000LL, false},
        {"2400 s threshold, 2400.1 s quiet", &longer, -2400100000LL, true},
    };
    // Fixing the clock at 10^10 µs makes every offset exact. A shaped send exactly 16 s ago still
    // holds the keepalive back, while one µs more lets it go. A last send stamped after now lets
    // the keepalive go as well.
    UseFakeClock(10000000000ull);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Re-installs only when the case's interval differs from the stored one, so the 20 s cases
        // share one installation and the longer interval installs once.
        if (adapter->option.kpalive_cfg.interval != k.cfg->cfg()->interval) {
            ASSERT_EQ(nadp_set_keepalive(adapter, k.cfg->cfg()), VORL_OK);
        }
        // An offset of 0 stands for never and stores 0. Other offsets go through s64, so negative
        // ones subtract from now.
        adapter->statistic.send.last_ts_us = k.last_shaped ? static_cast<u64>(static_cast<s64>(g_now) + k.last_shaped) : 0;
        int before = entry->presend_hooks.load();
        EXPECT_EQ(v1_send_keepalive(adapter, 0), VORL_OK);
        // Each transport send runs the presend hook once, so the growth of the hook count is the
        // number of keepalives sent.
        EXPECT_EQ(entry->presend_hooks.load() - before, k.sends ? 1 : 0);
    }
    EXPECT_EQ(v1_send_keepalive(nullptr, 0), VORL_EPARAM);
}

TEST_F(Keepalive, ResetKeepsOrChangesTheTemplate) {
    Config first(20000, Template(96));
    ASSERT_EQ(nadp_set_keepalive(adapter, first.cfg()), VORL_OK);
    // The same length: three more with the template held so far, then the new one.
    Config same(20000, Template(97));
    // A re-set with a template of the same length still sends a burst. The expected payloads 3 to
    // 5 carry type 96 and sequences 0 to 2, so the burst uses the stored template, not the one
    // just passed.
    ASSERT_EQ(nadp_set_keepalive(adapter, same.cfg()), VORL_OK);
    ASSERT_TRUE(listener.WaitFor(6));
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(TypeOf(Payload(i)), 96);
        EXPECT_EQ(SequenceOf(Payload(i)), static_cast<int>(i - 3));
    }
    // Another length: no burst; the timer's keepalives carry the new template.
    Config other(100, Template(98, 28));
    ASSERT_EQ(nadp_set_keepalive(adapter, other.cfg()), VORL_OK);
    EXPECT_EQ(SentAt().size(), 6u);
    // The 100 ms timer refreshes after each send, so its first two keepalives carry sequences 0
    // and 1 of the 28-byte template.
    ASSERT_TRUE(listener.WaitFor(8));
    EXPECT_EQ(Payload(6).size(), 28u);
    EXPECT_EQ(TypeOf(Payload(6)), 98);
    EXPECT_EQ(SequenceOf(Payload(6)), 0);
    EXPECT_EQ(SequenceOf(Payload(7)), 1);
    EXPECT_EQ(adapter->option.kpalive_cfg.data_len, 28u);
}

TEST_F(Keepalive, RemovalStopsTheTimer) {
    Config c(50, Template(96));
    ASSERT_EQ(nadp_set_keepalive(adapter, c.cfg()), VORL_OK);
    ASSERT_TRUE(listener.WaitFor(4));
    // Interval 0, no template and no refresh function remove the keepalive.
    Config off(0, "", nullptr);
    EXPECT_EQ(nadp_set_keepalive(adapter, off.cfg()), VORL_OK);
    size_t sent = SentAt().size();
    // About 150 ms passes, which spans three 50 ms intervals in which a live timer would have
    // sent.
    LetTimePass(30);
    EXPECT_EQ(SentAt().size(), sent);
    Config room(0, std::string(12, '\0'), nullptr);
    // Reading back after removal answers ENOTINITED, even with room for a 12-byte template.
    EXPECT_EQ(nadp_get_keepalive(adapter, room.cfg()), VORL_ENOTINITED);
    EXPECT_EQ(nadp_set_keepalive(adapter, off.cfg()), VORL_OK) << "removing nothing";
    EXPECT_EQ(adapter->option.kpalive_cfg.interval, 50) << "the last stored header stays";
}

TEST_F(Keepalive, ReadBack) {
    Config c(20000, Template(96));
    ASSERT_EQ(nadp_set_keepalive(adapter, c.cfg()), VORL_OK);
    struct Case {
        const char* name;
        u32 room;
        u32 data_len;  // what comes back
    };
    const Case cases[] = {
        {"room for the template", 12, 12},
        {"more room", 40, 12},
        {"one byte short", 11, 0},
        {"a negative room", 0x80000000u, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The buffer is filled with 0x55 so a copied template can be told apart from one that was
        // never written. On input data_len holds the room. On output it holds the template's
        // length, or 0.
        Config out(0, std::string(40, '\x55'), nullptr);
        // Read as a signed 32-bit value, 0x80000000 is -2147483648. The expected 0 shows it is
        // refused like a room that is too short.
        out.cfg()->data_len = k.room;
        EXPECT_EQ(nadp_get_keepalive(adapter, out.cfg()), VORL_OK);
        EXPECT_EQ(out.cfg()->interval, 20000);
        EXPECT_EQ(out.cfg()->update_func, step_sequence);
        EXPECT_EQ(out.cfg()->data_len, k.data_len);
        std::string tmpl(reinterpret_cast<const char*>(out.cfg()->alive_pkt_data), 12);
        // The first 12 bytes match the template only when a length came back, so a short room
        // copies nothing.
        EXPECT_EQ(tmpl == Template(96), k.data_len != 0);
    }
    EXPECT_EQ(nadp_get_keepalive(adapter, nullptr), VORL_EPARAM);
}

TEST_F(Keepalive, FailedSetUpLeavesNoKeepalive) {
    vorl_nadp_create_cfg_t request{VORL_NADP_RECV_DATA_FEATURES};
    // An adapter created outside any entry has no owning instance. nadp_get holds it for the test,
    // and nadp_put at the end releases it.
    vorl_nadp_t* orphan = nadp_create_instance(&request);
    ASSERT_NE(orphan, nullptr);
    nadp_get(orphan);
    struct Case {
        const char* name;
        vorl_nadp_t* target;
        Config cfg;
        s32 result;
    };
    Case cases[] = {
        {"no owning instance", orphan, Config(20000, Template(96)), VORL_ENOMEMORY},
        {"empty template", adapter, Config(20000, ""), VORL_ENOMEMORY},
        {"template longer than a packet", adapter, Config(20000, std::string(1501, 'k')), VORL_ENOMEMORY},
        {"a refresh function but no interval", adapter, Config(0, Template(96)), VORL_ENOMEMORY},
        {"negative interval", adapter, Config(-5, Template(96)), VORL_EPARAM},
    };
    // Each failing call must leave the implementation's keepalive pointer null, whatever the
    // error. Only the negative interval answers EPARAM; the other refusals answer ENOMEMORY.
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(nadp_set_keepalive(k.target, k.cfg.cfg()), k.result);
        EXPECT_EQ(nadp_impl_of(k.target)->keepalive, nullptr);
    }
    EXPECT_EQ(nadp_set_keepalive(adapter, nullptr), VORL_EPARAM);
    EXPECT_EQ(nadp_set_keepalive(nullptr, cases[0].cfg.cfg()), VORL_EPARAM);
    // None of the failed set-ups reached the transport.
    EXPECT_EQ(SentAt().size(), 0u);
    nadp_put(orphan);
}

// A set-up and a removal of one channel never interleave: both run under the owning
// instance's writer lock, which a caller may already hold.
TEST_F(Keepalive, SetUpRunsUnderTheInstanceWriterLock) {
    int readers_let_in = 0;
    // The hook runs inside each burst send and has another thread try to take the entry's lock for
    // reading. While the set-up holds the writer lock that attempt fails, so readers_let_in stays
    // 0. The thread is joined before the hook returns, so the counter needs no lock of its own.
    entry->on_presend = [&](vorl_pkt_t*) {
        std::thread reader([&] {
            if (SDL_RwlockTryrdlock(entry->lock) == 0) {
                ++readers_let_in;
                SDL_RwlockUnlock(entry->lock);
            }
        });
        reader.join();
    };
    Config c(20000, Template(96));
    ASSERT_EQ(nadp_set_keepalive(adapter, c.cfg()), VORL_OK);
    EXPECT_EQ(readers_let_in, 0);
    entry->on_presend = nullptr;

    // A caller that holds the writer lock keeps it, without waiting for itself.
    ASSERT_EQ(SDL_RwlockWrlock(entry->lock), 0);
    Config off(0, "", nullptr);
    EXPECT_EQ(nadp_set_keepalive(adapter, off.cfg()), VORL_OK);
    EXPECT_EQ(nadp_set_keepalive(adapter, c.cfg()), VORL_OK);
    bool reader_blocked = false;
    // After both calls a reader on another thread still cannot get in, so the calls neither
    // released the caller's writer lock nor waited on it.
    std::thread([&] { reader_blocked = SDL_RwlockTryrdlock(entry->lock) != 0; }).join();
    EXPECT_TRUE(reader_blocked) << "the caller's lock is still held";
    // The test releases the lock it took, so TearDown finds it free.
    ASSERT_EQ(SDL_RwlockUnlock(entry->lock), 0);
}

TEST_F(Keepalive, ConcurrentSetAndClear) {
    Config on(20000, Template(96));
    Config off(0, "", nullptr);
    std::atomic<int> failures{0};
    // Five installs and five removals race on one adapter, and every call is expected to succeed.
    std::thread setter([&] {
        for (int i = 0; i < 5; ++i) failures += nadp_set_keepalive(adapter, on.cfg()) != VORL_OK;
    });
    std::thread clearer([&] {
        for (int i = 0; i < 5; ++i) failures += nadp_set_keepalive(adapter, off.cfg()) != VORL_OK;
    });
    setter.join();
    clearer.join();
    EXPECT_EQ(failures.load(), 0);
    // Every installation or re-set of the same length sent exactly one burst.
    EXPECT_EQ(SentAt().size() % 3, 0u);
    // A keepalive that survives the race must be whole: it has a running timer, and its cached
    // packet's adapter view points at the stored template bytes.
    vorl_kpalive_t* left = nadp_impl_of(adapter)->keepalive;
    if (left) {
        EXPECT_NE(left->timer, nullptr);
        EXPECT_EQ(left->cache_packet->adapter.d, left->cfg->alive_pkt_data);
    }
}

TEST_F(Keepalive, DestroyedAdapterSendsNoMore) {
    Config c(50, Template(96));
    ASSERT_EQ(nadp_set_keepalive(adapter, c.cfg()), VORL_OK);
    ASSERT_TRUE(listener.WaitFor(4));
    nettest::DetachAdapter(entry.get(), RECV_DATA_CHANNEL);  // the owner's reference was the last
    size_t sent = SentAt().size();
    // No send during about 150 ms, three 50 ms intervals, shows the timer ended with the adapter.
    LetTimePass(30);
    EXPECT_EQ(SentAt().size(), sent);
}

TEST_F(Keepalive, FailedSendsDoNotRefreshTheTemplate) {
    // With no remotes the burst has nowhere to go. The expected zero refreshes show that failed
    // sends leave the template unchanged.
    nettest::SetRemotes(entry.get(), RECV_DATA_CHANNEL, {}, true);
    Config c(20000, Template(96));
    g_refreshes = 0;
    ASSERT_EQ(nadp_set_keepalive(adapter, c.cfg()), VORL_OK);
    EXPECT_EQ(g_refreshes.load(), 0);
    // A direct send with no remote answers ENOTINITED.
    EXPECT_EQ(v1_send_keepalive(adapter, 0), VORL_ENOTINITED);
    nettest::SetRemotes(entry.get(), RECV_DATA_CHANNEL, {listener.addr()}, true);
    // Once the listener is back, one send succeeds with the untouched sequence 0, and only then
    // does the refresh run, once.
    EXPECT_EQ(v1_send_keepalive(adapter, 0), VORL_OK);
    ASSERT_TRUE(listener.WaitFor(1));
    EXPECT_EQ(SequenceOf(Payload(0)), 0);
    EXPECT_EQ(g_refreshes.load(), 1);
}

}  // namespace
