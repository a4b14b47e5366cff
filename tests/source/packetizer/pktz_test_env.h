// Three small test implementations that accept requests by the rules of the three real
// packetizers (a dynamic one for payload type 255 and V1, a real-time one for
// {106, 108, 0, 98, 100, 120, 127} and any version, a legacy one for its older types and
// V1), registered in that order, and packets from a pool.
#ifndef TESTS_SOURCE_PACKETIZER_PKTZ_TEST_ENV_H
#define TESTS_SOURCE_PACKETIZER_PKTZ_TEST_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/vorl_packetizer.h"

namespace pktztest {

enum Kind { kDynamic, kRealtime, kLegacy, kKinds };

// What a test implementation recorded of the calls it got.
struct State {
    Kind kind;
    std::vector<std::string> calls;
    std::string sourceid;
    std::string rtx;
    vorl_alfec_param_t fec{};
    BOOL32 send_fec = FALSE;
    s32 sourceid_result = VORL_OK;
};

vorl_packetizer_impl_t& Template(Kind kind);
State* StateOf(vorl_packetizer_t* p);
const char* NameOf(Kind kind);

// The library's clock, set by the test (us).
extern u64 g_now_us;

class PacketizerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    vorl_packetizer_t* Make(u32 media_type, BOOL32 send = TRUE, u32 version = 14);
    vorl_pkt_t* Packet(const std::vector<u8>& bytes);
    static std::vector<u8> View(const vorl_pkt_t* p) { return std::vector<u8>(p->pkt.d, p->pkt.d + p->pkt.len); }

    vorl_pkt_pool_t pool_{};
    std::vector<vorl_pkt_t*> packets_;
    std::vector<vorl_packetizer_t*> made_;
    vorl_ts_func_t saved_clock_ = nullptr;
};

}  // namespace pktztest

#endif
