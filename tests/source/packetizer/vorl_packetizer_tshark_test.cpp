// The add-ons as an independent dissector sees them: tshark names the "epid" and "quor"
// APP packets with their subtypes and element 110 of the two-byte extension, and flags
// nothing as malformed.
#include <gtest/gtest.h>

#include "tests/source/packetizer/pktz_test_env.h"
#include "tests/source/packetizer/security/sec_test_util.h"
#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"

namespace {

using pktztest::PacketizerTest;

class AddOnsOnTheWire : public PacketizerTest {};

TEST_F(AddOnsOnTheWire, TsharkDissectsEpidQuorAndElement110) {
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    vorl_packetizer_t* p = Make(106);
    ASSERT_NE(p, nullptr);
    // Receiver report with one block, then the capability and, in front, the endpoint id.
    std::vector<u8> rr = {0x81, 201, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    vorl_pkt_t* rtcp = Packet(rr);
    rtcp->pkt.ts = 10000000;
    ASSERT_EQ(packetizer_add_capability(p, rtcp, 1, CAP_ALFEC_RECV, 0), VORL_OK);
    ASSERT_EQ(packetizer_add_epid(rtcp, 0x1122334455667788ull, TRUE, 1), VORL_OK);
    vorl_pkt_t* rtp = Packet(sectest::RtpPacket(7, 9000, 0, false, 0, std::vector<u8>(50, 0xAB)));
    ASSERT_EQ(packetizer_add_epid(rtp, 0x1122334455667788ull, FALSE, 0), VORL_OK);
    vorl_pkt_t* rtp_ext = Packet(sectest::RtpPacket(8, 9000, 1, true, 1, std::vector<u8>(50, 0xCD), 0x1000));
    for (int i = 0; i < 4; ++i) rtp_ext->pkt.d[16 + 4 + i] = 0;  // the existing element area: padding
    ASSERT_EQ(packetizer_add_epid(rtp_ext, 0x1122334455667788ull, FALSE, 0), VORL_OK);

    testsupport::TempDir dir;
    std::string path = dir.file("addons.pcap");
    ASSERT_TRUE(testsupport::WritePcap(path, {{5004, 5005, View(rtcp)}, {5006, 5007, View(rtp)},
                                              {5006, 5007, View(rtp_ext)}}));
    std::string decode = testsupport::RunTshark(path, {"udp.port==5005,rtcp", "udp.port==5007,rtp"});
    ASSERT_FALSE(decode.empty());
    for (const std::string& complaint : testsupport::TsharkComplaints())
        EXPECT_EQ(decode.find(complaint), std::string::npos) << complaint << "\n" << decode;
    EXPECT_NE(decode.find("Name (ASCII): epid"), std::string::npos) << decode;
    EXPECT_NE(decode.find("Name (ASCII): quor"), std::string::npos) << decode;
    EXPECT_NE(decode.find("Subtype: 31"), std::string::npos) << decode;
    EXPECT_NE(decode.find("Subtype: 29"), std::string::npos) << decode;
    EXPECT_GE(testsupport::CountOf(decode, "Identifier: 110"), 2u) << decode;
}

}  // namespace
