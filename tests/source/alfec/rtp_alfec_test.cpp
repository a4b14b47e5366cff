// Process-wide switches of the FEC sender.
#include <gtest/gtest.h>

#include "source/alfec/rtp_alfec.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

TEST(AlfecSwitches, ConsoleSwitchesSetWhatTheGettersShow) {
    EXPECT_TRUE(is_fec_force_start());  // all on at load
    EXPECT_TRUE(is_fec_mp_enabled());
    EXPECT_TRUE(is_fec_mp_decodable_only());
    qvaf_fs(FALSE);
    EXPECT_FALSE(is_fec_force_start());
    EXPECT_EQ(fec_force_start, FALSE);
    qvaf_fs(7);  // any non-zero value switches on
    EXPECT_EQ(fec_force_start, TRUE);
    qvaf_mp(FALSE, TRUE);
    EXPECT_FALSE(is_fec_mp_enabled());
    EXPECT_TRUE(is_fec_mp_decodable_only());
    qvaf_mp(TRUE, FALSE);
    EXPECT_TRUE(is_fec_mp_enabled());
    EXPECT_FALSE(is_fec_mp_decodable_only());
}

TEST(AlfecSwitches, LogChecksumsOnlyWhileSwitchedOn) {
    vorl_pkt_t pkt{};
    u8 bytes[4] = {1, 2, 3, 4};
    pkt.pkt.d = bytes;
    pkt.pkt.len = 4;
    EXPECT_EQ(vorl_fec_csum_check, 0);
    EXPECT_EQ(vorl_fec_log_csum(&pkt), 0);
    vorl_fec_csum_check = 1;
    EXPECT_EQ(vorl_fec_log_csum(&pkt), vorl_pkt_csum(&pkt));
    EXPECT_NE(vorl_fec_log_csum(&pkt), 0);
}

}  // namespace
