// Call address checks as tables of texts and numbers.
#include "control/model/call_addr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "control/model/gbk_texts.h"

namespace {

// Joins the three label texts from pelmo_gbk, each followed by its number, with '-' between the
// parts. H320("1", "2", "3") is the layer label, 1, -, the slot label, 2, -, the channel label, 3.
std::string H320(const std::string& layer, const std::string& slot, const std::string& chan) {
    using namespace pelmo_gbk;
    return kGbkLayer + layer + "-" + kGbkSlot + slot + "-" + kGbkChannel + chan;
}

// Packs the four octets with the first one highest, so Ip(10, 1, 2, 3) is 0x0A010203.
u32 Ip(u8 a, u8 b, u8 c, u8 d) { return (u32{a} << 24) | (u32{b} << 16) | (u32{c} << 8) | d; }

}  // namespace

TEST(CallAddr, IpV4Texts) {
    // Each text is paired with the 0 or 1 that IsValidIpV4 must return. A first octet of 0 or 255,
    // any octet of 256, an empty part at either end, and three or five parts are all refused.
    struct Case {
        const char* text;
        int valid;
    } cases[] = {
        {"10.0.0.1", 1},  {"0.1.2.3", 0},   {"255.1.2.3", 0},  {".1.2.3", 0},     {"1.2.3.", 0},
        {"1.2.3", 0},     {"1.2..34", 1},   {"256.1.1.1", 0},  {"1.1.1.256", 0},  {"1.1.1.0001", 1},
        {"1.1111.1.1", 0}, {"1.2.3.4.5", 0}, {"1.2.3.a", 0},    {"", 0},           {"123.123.123.1234", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, CCallAddr::IsValidIpV4(c.text)) << c.text;
    // The cast selects the text overload, and a null pointer gives 0.
    EXPECT_EQ(0, CCallAddr::IsValidIpV4(static_cast<const char*>(nullptr)));
}

TEST(CallAddr, NumericChecks) {
    // The numeric overload accepts first octets 1, 223 and 240 and refuses 224 and 255.
    EXPECT_EQ(1, CCallAddr::IsValidIpV4(Ip(1, 0, 0, 0)));
    EXPECT_EQ(1, CCallAddr::IsValidIpV4(Ip(223, 9, 9, 9)));
    EXPECT_EQ(0, CCallAddr::IsValidIpV4(Ip(224, 0, 0, 1)));
    EXPECT_EQ(1, CCallAddr::IsValidIpV4(Ip(240, 0, 0, 1)));
    EXPECT_EQ(0, CCallAddr::IsValidIpV4(Ip(255, 0, 0, 1)));

    EXPECT_EQ(1, CCallAddr::IsValidIpMask("255.255.255.0"));
    EXPECT_EQ(1, CCallAddr::IsValidIpMask("128.0.0.0"));
    EXPECT_EQ(1, CCallAddr::IsValidIpMask(0xFFFFFF00u));
    EXPECT_EQ(0, CCallAddr::IsValidIpMask("255.255.255.255"));
    EXPECT_EQ(0, CCallAddr::IsValidIpMask("0.0.0.0"));
    EXPECT_EQ(0, CCallAddr::IsValidIpMask("255.0.255.0"));
    EXPECT_EQ(0, CCallAddr::IsValidIpMask(0u));

    // Each first octet is checked through the overload with an error out-parameter and through the
    // one taking a text and a number. 127 reports emIpLoopback, 0 and 230 report emIpOutOfRange,
    // and 10 passes.
    struct Case {
        u8 first;
        int valid;
        EmIpError error;
    } calls[] = {{127, 0, emIpLoopback}, {0, 0, emIpOutOfRange}, {230, 0, emIpOutOfRange}, {10, 1, emIpValid}};
    for (const Case& c : calls) {
        // error starts at emIpValid, so the failing cases show the call writing their own code.
        EmIpError error = emIpValid;
        EXPECT_EQ(c.valid, CCallAddr::IsValidCallIP(Ip(c.first, 1, 1, 1), &error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.valid, CCallAddr::IsValidCallIP(Ip(c.first, 1, 1, 1), "x", 0));
    }

    EXPECT_EQ(0, CCallAddr::IsValidMulticastIP(Ip(224, 0, 0, 1)));
    EXPECT_EQ(0, CCallAddr::IsValidMulticastIP(Ip(232, 1, 1, 1)));
    EXPECT_EQ(1, CCallAddr::IsValidMulticastIP(Ip(225, 0, 0, 1)));
    EXPECT_EQ(1, CCallAddr::IsValidMulticastIP(Ip(239, 255, 255, 250)));

    // Under mask 0xFFFFFF00, a host part of 0 is refused and so is a first octet of 127.
    EXPECT_EQ(0, CCallAddr::IsValidDevIP(Ip(10, 1, 2, 0), 0xFFFFFF00u, nullptr, 0));
    EXPECT_EQ(1, CCallAddr::IsValidDevIP(Ip(10, 1, 2, 5), 0xFFFFFF00u, nullptr, 0));
    EXPECT_EQ(0, CCallAddr::IsValidDevIP(Ip(127, 1, 2, 5), 0xFFFFFF00u, nullptr, 0));
}

TEST(CallAddr, E164AndH320Ids) {
    // E.164 text accepts digits with '*', '#' and ','. Empty text, a letter or null gives 0.
    EXPECT_EQ(0, CCallAddr::IsValidE164(""));
    EXPECT_EQ(0, CCallAddr::IsValidE164("12a"));
    EXPECT_EQ(1, CCallAddr::IsValidE164("*12#,3"));
    EXPECT_EQ(0, CCallAddr::IsValidE164(nullptr));

    // The cases refuse a leading zero, a three-digit layer, a channel of 256, any empty number,
    // trailing text, and a label with no number.
    struct Case {
        std::string text;
        int valid;
    } cases[] = {
        {H320("1", "2", "3"), 1},     {H320("12", "34", "255"), 1}, {H320("01", "2", "3"), 0},
        {H320("1", "2", "3x"), 0},    {H320("1", "2", "256"), 0},   {H320("", "2", "3"), 0},
        {H320("123", "2", "3"), 0},   {H320("1", "", "3"), 0},      {H320("1", "2", ""), 0},
        {H320("1", "2", "3") + " ", 0}, {pelmo_gbk::kGbkLayer, 0},  {std::string(pelmo_gbk::kGbkLayer) + "1", 0},
        {"room-a", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, CCallAddr::IsValidH320ID(c.text.c_str())) << c.text;
    // A valid id followed by 130 more digits is refused.
    EXPECT_EQ(0, CCallAddr::IsValidH320ID((H320("1", "2", "3") + std::string(130, '0')).c_str()));
}

TEST(CallAddr, CallStringTypes) {
    struct Case {
        std::string text;
        int type;
    } cases[] = {
        {"192.168.1.1", 1}, {"6001", 2}, {H320("1", "2", "3"), 4}, {"room-a", 3}, {"", 0},
        {std::string(128, 'x'), 0}, {std::string(127, 'x'), 3}, {std::string(200, '1'), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(c.type, CCallAddr::GetCallStrType(c.text.c_str())) << c.text;
    EXPECT_EQ(0, CCallAddr::GetCallStrType(nullptr));
}

TEST(CallAddr, IpTextIsPerThread) {
    // mine is read only after another thread has called GetIpStr, so it still holding its own text
    // shows each thread has its own buffer.
    char* mine = CCallAddr::GetIpStr(Ip(10, 1, 2, 3));
    std::string other;
    std::thread([&] { other = CCallAddr::GetIpStr(Ip(192, 168, 0, 1)); }).join();
    EXPECT_STREQ("10.1.2.3", mine);
    EXPECT_EQ("192.168.0.1", other);
    EXPECT_STREQ("255.255.255.255", CCallAddr::GetIpStr(0xFFFFFFFFu));
}

TEST(CallAddr, PuRecordRoundTrip) {
    char record[128];
    // The 0x7F fill shows which bytes SetPuInfo writes.
    memset(record, 0x7F, sizeof record);
    EXPECT_EQ(1, CCallAddr::SetPuInfo(record, "10.1.2.3", "6001"));
    const u8 addr[4] = {10, 1, 2, 3};
    // The address is stored at the record's start as its four octets, highest first.
    EXPECT_EQ(0, memcmp(addr, record, 4));
    char ip[16], e164[128];
    EXPECT_EQ(1, CCallAddr::GetPuInfo(record, ip, e164));
    EXPECT_STREQ("10.1.2.3", ip);
    EXPECT_STREQ("6001", e164);

    // A long number is cut to what fits a 128-byte alias text.
    EXPECT_EQ(1, CCallAddr::SetPuInfo(record, 0x01020304u, std::string(200, '9').c_str()));
    // The last byte becomes the terminator. The 4 address bytes plus 123 digits plus the
    // terminator fill the 128 bytes, so the number reads back as 123 nines.
    EXPECT_EQ(0, record[127]);
    u32 raw = 0;
    EXPECT_EQ(1, CCallAddr::GetPuInfo(record, raw, e164));
    EXPECT_EQ(0x01020304u, raw);
    EXPECT_EQ(std::string(123, '9'), e164);
}
