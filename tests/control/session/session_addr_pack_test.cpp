// Address-book entry and group packing: fixed wire fields, name tails, and bodies cut
// anywhere (buffers sized exactly, so a read past the body shows under ASan).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "control/session/mcu_session.h"

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Builds an entry whose names come from the caller and whose other fields are fixed, so the
// expected wire bytes can be written out by hand; the address 0x0A000001 packs as 10, 0, 0, 1.
TMcuAddrEntryV1 MakeEntry(const std::string& name, const std::string& h323) {
    TMcuAddrEntryV1 e;
    ZeroRecord(e);
    e.m_dwEntryIdx.Set(258);
    SetFixedText(e.m_achEntryName, name.c_str());
    SetFixedText(e.m_achH323ID, h323.c_str());
    e.m_dwMcuIpAddr.Set(0x0A000001);
    SetFixedText(e.m_achE164, "12345678901234567");  // 17 characters: 16 kept
    e.m_byProtocol = 1;
    SetFixedText(e.m_achH320ID, Repeat('h', 48).c_str());
    e.m_wBitrate.Set(768);
    return e;
}

std::vector<u8> Pack(const TMcuAddrEntryV1& e) {
    // The buffer is prefilled with 0xEE so any byte the packer leaves unwritten stands out, then
    // cut to the length the packer reports.
    std::vector<u8> out(400, 0xEE);
    u32 n = CMcuSession::PackTMcuAddrEntryV1(e, out.data());
    out.resize(n);
    return out;
}

TEST(AddrEntryPack, WritesFixedPartAndFullNamesInTheTail) {
    const std::string name = Repeat('n', 48), h323 = Repeat('i', 40);
    std::vector<u8> w = Pack(MakeEntry(name, h323));
    // 143 bytes of fixed fields plus two 2-byte length words make 147, and each tail name adds its
    // text and terminator: 48+1 and 40+1.
    ASSERT_EQ(w.size(), 147u + 49 + 41);
    // Multi-byte fields go out most significant byte first, so the entry index 258 (0x00000102) is
    // written as 0, 0, 1, 2.
    EXPECT_EQ(std::vector<u8>(w.begin(), w.begin() + 4), (std::vector<u8>{0, 0, 1, 2}));
    // The fixed name fields hold at most 32 characters and a terminator, so the 48-character name
    // appears here cut to 32.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&w[4])), Repeat('n', 32));
    EXPECT_EQ(w[36], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&w[37])), Repeat('i', 32));
    EXPECT_EQ(w[69], 0);
    EXPECT_EQ(std::vector<u8>(w.begin() + 70, w.begin() + 74), (std::vector<u8>{10, 0, 0, 1}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&w[74])), "1234567890123456");
    EXPECT_EQ(w[91], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&w[92])), Repeat('h', 48));
    EXPECT_EQ(w[140], 0);
    // The bitrate 768 is 0x0300, written at 141 and 142; the fixed part ends there and the tail
    // begins at 143 with the length word 0x0031 = 49.
    EXPECT_EQ(w[141], 3);
    EXPECT_EQ(w[142], 0);
    EXPECT_EQ(w[143], 0);
    EXPECT_EQ(w[144], 49);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&w[145])), name);
    EXPECT_EQ(w[194], 0);
    // The second length word, 0x0029 = 41, covers the 40-character H.323 id and its terminator.
    EXPECT_EQ(w[195], 41);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&w[196])), h323);

    TMcuAddrEntryV1 back;
    ZeroRecord(back);
    // Unpacking returns 1 when the body holds at least the fixed part.
    ASSERT_EQ(CMcuSession::UnPackTMcuAddrEntryV1(back, w.data(), static_cast<u16>(w.size())), 1);
    TMcuAddrEntryV1 want = MakeEntry(name, h323);
    // The 17th E164 character was dropped when packing, so the round trip matches only a record
    // holding the 16 that travelled.
    SetFixedText(want.m_achE164, "1234567890123456");
    // Both records start zeroed, so padding and unused text bytes compare equal under the
    // byte-wise memcmp.
    EXPECT_EQ(memcmp(&back, &want, sizeof want), 0);
}

TEST(AddrEntryPack, NullOutputWritesNothing) {
    // With no output buffer, each packer returns a length of 0.
    EXPECT_EQ(CMcuSession::PackTMcuAddrEntryV1(MakeEntry("a", "b"), nullptr), 0u);
    EXPECT_EQ(CMcuSession::PackTMcuAddrGroupV1(TMcuAddrGroupV1(), nullptr), 0u);
}

// Bodies cut at each interesting place: the names come from the tail only as far as the
// body holds them, and never from beyond it.
TEST(AddrEntryPack, UnpackReadsOnlyInsideTheBody) {
    // With these lengths the tail is a length word at 143 holding 41, name text at 145..185, a
    // length word at 186 holding 37, and H.323 text at 188..224.
    const std::string name = Repeat('n', 40), h323 = Repeat('i', 36);
    const std::vector<u8> full = Pack(MakeEntry(name, h323));  // tail: 143 A(2) 41 B(2) 37
    // Until a whole length word is present, the 32-character fixed fields stand; once it is, that
    // name is rebuilt from only the tail bytes the body holds, so 145 gives an empty name and 150
    // gives five characters.
    struct Case {
        size_t len;
        std::string name, h323;
    } cases[] = {
        {143, Repeat('n', 32), Repeat('i', 32)},  // fixed part only
        {144, Repeat('n', 32), Repeat('i', 32)},  // half a length word
        {145, "", Repeat('i', 32)},               // length word, no text
        {150, Repeat('n', 5), Repeat('i', 32)},   // name cut by the body
        {186, name, Repeat('i', 32)},             // name whole, no second length
        {188, name, ""},
        {200, name, Repeat('i', 12)},
        {full.size(), name, h323},
    };
    for (const Case& c : cases) {
        // The copy is exactly c.len bytes, so reading one byte past the cut would go outside the
        // allocation.
        std::vector<u8> body(full.begin(), full.begin() + c.len);
        TMcuAddrEntryV1 e;
        ZeroRecord(e);
        ASSERT_EQ(CMcuSession::UnPackTMcuAddrEntryV1(e, body.data(), static_cast<u16>(body.size())), 1) << c.len;
        EXPECT_EQ(std::string(e.m_achEntryName), c.name) << c.len;
        EXPECT_EQ(std::string(e.m_achH323ID), c.h323) << c.len;
    }
    // Shorter than the fixed part: the record is left as it was.
    std::vector<u8> body(full.begin(), full.begin() + 142);
    // 142 is one byte short of the 143-byte fixed part, so unpacking returns 0 and the entry keeps
    // what it had.
    TMcuAddrEntryV1 e = MakeEntry("keep", "me");
    EXPECT_EQ(CMcuSession::UnPackTMcuAddrEntryV1(e, body.data(), 142), 0);
    EXPECT_STREQ(e.m_achEntryName, "keep");
}

TEST(AddrEntryPack, TailNamesAreCutTo48Characters) {
    std::vector<u8> w = Pack(MakeEntry("x", "y"));
    // A tail that claims and carries 100-character names without terminators.
    w.resize(143);
    // After the fixed part, each of the two tail names gets the length word 0x0064 = 100 followed
    // by 100 letters and no terminator; unpacking keeps only the first 48 characters of each.
    for (int k = 0; k < 2; ++k) {
        w.push_back(0);
        w.push_back(100);
        for (int i = 0; i < 100; ++i) w.push_back(static_cast<u8>(k == 0 ? 'N' : 'I'));
    }
    TMcuAddrEntryV1 e;
    ZeroRecord(e);
    ASSERT_EQ(CMcuSession::UnPackTMcuAddrEntryV1(e, w.data(), static_cast<u16>(w.size())), 1);
    EXPECT_EQ(std::string(e.m_achEntryName), Repeat('N', 48));
    EXPECT_EQ(std::string(e.m_achH323ID), Repeat('I', 48));
}

// Every one of the MAXNUM_CONF_MT member slots is set to 1000 plus its position whatever the
// count, so the tests can see which slots the packer copies.
TMcuAddrGroupV1 MakeGroup(u32 count, const std::string& name) {
    TMcuAddrGroupV1 g;
    ZeroRecord(g);
    g.m_dwGroupIdx.Set(7);
    g.m_dwEntryNum.Set(count);
    for (u32 i = 0; i < MAXNUM_CONF_MT; ++i) g.m_adwEntryIdx[i].Set(1000 + i);
    SetFixedText(g.m_achGroupName, name.c_str());
    return g;
}

TEST(AddrGroupPack, CountIsClampedTo192AndTheNameTravelsInTheTail) {
    const std::string name = Repeat('g', 45);
    std::vector<u8> w(1000, 0xEE);
    u32 n = CMcuSession::PackTMcuAddrGroupV1(MakeGroup(300, name), w.data());
    // The fixed part is a 4-byte index, a 4-byte count, 192 four-byte members and a 33-byte name
    // field at 776, ending at 809; a 2-byte length word takes it to 811, and the 45-character name
    // with its terminator adds 46.
    ASSERT_EQ(n, 811u + 46);
    w.resize(n);
    // The packed bytes are read back through the wire structure, whose Get accessors return the
    // stored numbers.
    const auto* wire = reinterpret_cast<const TMcuAddrGroup*>(w.data());
    EXPECT_EQ(wire->m_dwGroupIdx.Get(), 7u);
    // The requested count of 300 goes out as 192.
    EXPECT_EQ(wire->m_dwEntryNum.Get(), 192u);
    EXPECT_EQ(wire->m_adwEntryIdx[0].Get(), 1000u);
    EXPECT_EQ(wire->m_adwEntryIdx[191].Get(), 1191u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[776])), Repeat('g', 32));
    EXPECT_EQ(w[808], 0);
    EXPECT_EQ(w[809], 0);
    // The length word at 809..810 holds 46.
    EXPECT_EQ(w[810], 46);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[811])), name);

    TMcuAddrGroupV1 back;
    ZeroRecord(back);
    ASSERT_EQ(CMcuSession::UnPackTMcuAddrGroupV1(back, w.data(), static_cast<u16>(w.size())), 1);
    EXPECT_EQ(back.m_dwEntryNum.Get(), 192u);
    EXPECT_EQ(back.m_adwEntryIdx[191].Get(), 1191u);
    EXPECT_EQ(std::string(back.m_achGroupName), name);
}

TEST(AddrGroupPack, MemberAreaPastTheCountIsZero) {
    std::vector<u8> w(1000, 0xEE);
    u32 n = CMcuSession::PackTMcuAddrGroupV1(MakeGroup(2, "two"), w.data());
    // "two" and its terminator make 4 tail bytes.
    ASSERT_EQ(n, 811u + 4);
    const auto* wire = reinterpret_cast<const TMcuAddrGroup*>(w.data());
    EXPECT_EQ(wire->m_adwEntryIdx[1].Get(), 1001u);
    // The record holds 1000 plus the position in every slot, yet the wire carries zero past the
    // second member.
    for (int i = 2; i < MAXNUM_CONF_MT; ++i) ASSERT_EQ(wire->m_adwEntryIdx[i].Get(), 0u) << i;
}

TEST(AddrGroupPack, UnpackReadsOnlyInsideTheBody) {
    std::vector<u8> full(1000);
    // The buffer is cut to the packed length so the cases below can slice it anywhere from the end
    // of the fixed part on.
    full.resize(CMcuSession::PackTMcuAddrGroupV1(MakeGroup(3, Repeat('g', 40)), full.data()));
    // A wire count above 192 is clamped on reading too.
    reinterpret_cast<TMcuAddrGroup*>(full.data())->m_dwEntryNum.Set(500);
    struct Case {
        size_t len;
        std::string name;
    } cases[] = {{809, Repeat('g', 32)}, {810, Repeat('g', 32)}, {811, ""}, {820, Repeat('g', 9)},
                 {full.size(), Repeat('g', 40)}};
    // Lengths 809 and 810 leave the 32-character fixed name, 811 has a whole length word and no
    // text, and 820 carries nine name bytes; the wire count of 500 comes back as 192 in each.
    for (const Case& c : cases) {
        std::vector<u8> body(full.begin(), full.begin() + c.len);
        TMcuAddrGroupV1 g;
        ZeroRecord(g);
        ASSERT_EQ(CMcuSession::UnPackTMcuAddrGroupV1(g, body.data(), static_cast<u16>(body.size())), 1) << c.len;
        EXPECT_EQ(g.m_dwGroupIdx.Get(), 7u);
        EXPECT_EQ(g.m_dwEntryNum.Get(), 192u);
        EXPECT_EQ(std::string(g.m_achGroupName), c.name) << c.len;
    }
    // 808 is one byte short of the 809-byte fixed part, so unpacking returns 0 and the group keeps
    // its name.
    std::vector<u8> body(full.begin(), full.begin() + 808);
    TMcuAddrGroupV1 g = MakeGroup(1, "keep");
    EXPECT_EQ(CMcuSession::UnPackTMcuAddrGroupV1(g, body.data(), 808), 0);
    EXPECT_STREQ(g.m_achGroupName, "keep");
}

}  // namespace
