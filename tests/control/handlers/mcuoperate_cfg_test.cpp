// MCU equipment and general configuration over the real path, by MCU type, with the
// refusals of bodies shorter than their forms; the login family's configuration twins.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "control/handlers/connectmcumsg.h"
#include "tests/control/handlers/mcuoperate_rows.h"

namespace {

using namespace mcurows;

// Event of the equipment configuration notification.
constexpr uint16_t kEqpNotif = 22735;
// Event of the general configuration notification.
constexpr uint16_t kGeneralNotif = 22753;
using testsupport::kLenError;

// A 16-byte equipment record: address, mask and gateway at bytes 0, 4 and 8, then layer, slot, 3
// and 0x7E. The plain form of the equipment notification is exactly this record.
Bytes Eqp(uint32_t ip, uint32_t mask, uint32_t gw, uint8_t layer = 1, uint8_t slot = 2) {
    Bytes b(16, 0);
    fx::Put32(b, 0, ip);
    fx::Put32(b, 4, mask);
    fx::Put32(b, 8, gw);
    b[12] = layer;
    b[13] = slot;
    b[14] = 3;
    b[15] = 0x7E;
    return b;
}
// Three equipment records for ports 0 to 2 (addresses 0x0A000001 to 0x0A000003, slots 10 to 12),
// then the port-in-use byte: 3 × 16 + 1 = 49 bytes.
Bytes NetCfg(uint8_t used) {
    Bytes b;
    for (uint8_t i = 0; i < 3; ++i) fx::Append(b, Eqp(0x0A000001u + i, 0xFFFF0000u, 0x0A0000FEu, i, static_cast<uint8_t>(10 + i)));
    b.push_back(used);
    return b;
}
// Writes v least significant byte first; NetCfgEx uses it for its mode and network-type words.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// A 74-byte extended form: address, mask 0xFFFFFF00 and gateway 0x0A0000FE at bytes 0, 4 and 8;
// mode and network type at 49 and 53; SIP port 2 at byte 61; and the SIP address, mask 0xFFF00000
// and gateway 0xC0A80001 at 62, 66 and 70.
Bytes NetCfgEx(uint32_t ip, uint32_t sip, uint32_t mode = 1, uint32_t net = 0x0302) {
    Bytes b(74, 0);
    fx::Put32(b, 0, ip);
    fx::Put32(b, 4, 0xFFFFFF00u);
    fx::Put32(b, 8, 0x0A0000FEu);
    PutLe32(b, 49, mode);
    PutLe32(b, 53, net);
    b[57] = 0x5A;
    b[61] = 2;
    fx::Put32(b, 62, sip);
    fx::Put32(b, 66, 0xFFF00000u);
    fx::Put32(b, 70, 0xC0A80001u);
    return b;
}

// General configuration: style 0 with scheme id 9, a scrambled password, the Imp record's
// DMZ fields, and a marker byte in the MCU name.
Bytes General(size_t len, uint8_t marker = 'm', uint32_t dmz_ip = 0x0B000001u) {
    // The buffer is at least 4768 bytes, so the fixed offsets can be written before the final
    // resize cuts or pads it to len.
    Bytes b(std::max<size_t>(len, 4768), 0);
    b[0] = 1;
    b[1] = 9;
    b[336] = marker;
    // The password is written at byte 3490, each character xored with 0xA5.
    for (int i = 0; i < 5; ++i) b[3490 + i] = static_cast<uint8_t>("admin"[i] ^ 0xA5);
    // Only a body of 4844 bytes or more carries the 76-byte Imp section. Its bytes are filled with
    // the low byte of their offset, then Imp byte 68 is set to 1 and Imp bytes 72 to 75 hold
    // dmz_ip.
    if (len >= 4844) {
        for (size_t i = 4768; i < 4844; ++i) b[i] = static_cast<uint8_t>(i);
        b[4768 + 68] = 1;
        fx::Put32(b, 4768 + 72, dmz_ip);
    }
    // For shorter lengths the Imp bytes were never written. E.g. General(4836) ends with 68 zero
    // bytes after the 4768-byte record.
    b.resize(len);
    return b;
}
// Writes an access entry at `at`: the address, mask 0xFFFFFF00 at +4 and, when alias_fill is
// nonzero, 32 bytes of it from +12.
void PutAccess(Bytes& b, size_t at, uint32_t ip, char alias_fill = 0) {
    fx::Put32(b, at, ip);
    fx::Put32(b, at + 4, 0xFFFFFF00u);
    if (alias_fill != 0) memset(b.data() + at + 12, alias_fill, 32);
}

TEST_F(McuRows, EquipmentConfigurationOfType7ReplacesPortZerosListOnly) {
    CMcuSession& s = LogInType(7);
    TMcuEqpCfg before;
    WithCfg(s, [&](CMcuCfg& c) {
        // Filling the equipment record with 0x11 and setting port 0's count to 3 make any write
        // visible: the record must stay byte for byte, and the count must change.
        memset(static_cast<void*>(&c.m_tCfg.m_tEqpCfg), 0x11, sizeof c.m_tCfg.m_tEqpCfg);
        c.m_tCfg.m_atPortNetCfg[0].m_byNetAccessNum = 3;
        before = c.m_tCfg.m_tEqpCfg;
    });
    auto eqp_unchanged = [&](CMcuSession& ss) {
        WithCfg(ss, [&](CMcuCfg& c) { EXPECT_EQ(Raw(c.m_tCfg.m_tEqpCfg), Raw(before)); });
    };
    // The three bodies differ as follows: zero has address 0; own_sip repeats the address as the
    // SIP address; other_sip uses another SIP address, mode 0 and network type 1.
    const Bytes zero = NetCfgEx(0, 0);
    const Bytes own_sip = NetCfgEx(0x0A000005u, 0x0A000005u);
    const Bytes other_sip = NetCfgEx(0x0A000005u, 0x0A000009u, 0, 0x01);
    RunRows(s, {
        Row("address 0 empties the list", kEqpNotif, zero, {{.event = 1172, .staged = zero, .own = 1u}},
            [&](CMcuSession& ss) {
                eqp_unchanged(ss);
                WithCfg(ss, [](CMcuCfg& c) {
                    TMultiManuNetCfg z;
                    // Address 0 leaves port 0's record all zero, yet mode 1 and network type 2,
                    // the low byte of 0x0302, are still taken.
                    ZeroRecord(z);
                    EXPECT_EQ(Raw(c.m_tCfg.m_atPortNetCfg[0]), Raw(z));
                    EXPECT_EQ(static_cast<u32>(c.m_tCfg.m_dwModeType), 1u);
                    EXPECT_EQ(c.m_tCfg.m_byNetType, 2);
                });
            }),
        Row("the SIP address is the MCU's", kEqpNotif, own_sip, {{.event = 1172, .length = 74u}},
            [&](CMcuSession& ss) {
                eqp_unchanged(ss);
                WithCfg(ss, [](CMcuCfg& c) {
                    const TMultiManuNetCfg& p = c.m_tCfg.m_atPortNetCfg[0];
                    EXPECT_EQ(p.m_byNetAccessNum, 1);
                    EXPECT_EQ(p.m_atNetAccess[0].GetIpAddr(), 0x0A000005u);
                    // When the SIP address equals the port address, the SIP mask and gateway come
                    // from the port fields at bytes 4 and 8, not from the SIP fields at 66 and 70.
                    EXPECT_EQ(c.m_tCfg.m_dwSipIp.Get(), 0x0A000005u);
                    EXPECT_EQ(c.m_tCfg.m_dwSipMask.Get(), 0xFFFFFF00u);
                    EXPECT_EQ(c.m_tCfg.m_dwSipGateway.Get(), 0x0A0000FEu);
                    EXPECT_EQ(c.m_tCfg.m_bySipNetPort, 2);
                });
            }),
        Row("another SIP address keeps its own mask", kEqpNotif, other_sip, {{.event = 1172}},
            [](CMcuSession& ss) {
                WithCfg(ss, [](CMcuCfg& c) {
                    // A different SIP address keeps the mask and gateway from bytes 66 and 70.
                    EXPECT_EQ(c.m_tCfg.m_dwSipMask.Get(), 0xFFF00000u);
                    EXPECT_EQ(c.m_tCfg.m_dwSipGateway.Get(), 0xC0A80001u);
                    EXPECT_EQ(static_cast<u32>(c.m_tCfg.m_dwModeType), 0u);
                    EXPECT_EQ(c.m_tCfg.m_byNetType, 1);
                });
            }),
        Row("a short form is refused", kEqpNotif, Bytes(zero.begin(), zero.end() - 1), {{.event = kLenError}},
            [](CMcuSession& ss) {
                // The 73 bytes are refused, and the count stays at 1 from the row before, so these
                // rows depend on their order.
                WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_tCfg.m_atPortNetCfg[0].m_byNetAccessNum, 1); });
            }),
    });
}

TEST_F(McuRows, PlainEquipmentConfigurationTwiceKeepsOneEntry) {
    CMcuSession& s = LogInType(0);
    const Bytes body = Eqp(0x0A010101u, 0xFFFFFF00u, 0x0A0101FEu);
    auto check = [body](CMcuSession& ss) {
        WithCfg(ss, [&](CMcuCfg& c) {
            // The record is copied both into the equipment configuration and into entry 0 of the
            // network configuration, and port 0 gets one access entry with its address.
            EXPECT_EQ(Raw(c.m_tCfg.m_tEqpCfg), body);
            EXPECT_EQ(Raw(c.m_tCfg.m_tNetCfg.m_atEqpCfg[0]), body);
            EXPECT_EQ(c.m_tCfg.m_atPortNetCfg[0].m_byNetAccessNum, 1);
            EXPECT_EQ(c.m_tCfg.m_atPortNetCfg[0].m_atNetAccess[0].GetIpAddr(), 0x0A010101u);
        });
    };
    // The second identical body must not add a second access entry, and the 15-byte body is
    // refused with everything left as before.
    RunRows(s, {
        Row("first", kEqpNotif, body, {{.event = 1172, .staged = body, .own = 1u}}, check),
        Row("again", kEqpNotif, body, {{.event = 1172, .staged = body}}, check),
        Row("one byte short", kEqpNotif, Bytes(15, 1), {{.event = kLenError}}, check),
    });
}

TEST_F(McuRows, NetworkConfigurationTakesThePortInUse) {
    CMcuSession& s = LogInType(5);
    const Bytes body = NetCfg(2);
    auto check = [body](CMcuSession& ss) {
        WithCfg(ss, [&](CMcuCfg& c) {
            EXPECT_EQ(Raw(c.m_tCfg.m_tNetCfg), body);
            // Bytes 32 to 47 are the third record, port 2's, so the equipment configuration
            // follows the port-in-use byte. Each port still gets its own address as its single
            // access entry.
            EXPECT_EQ(Raw(c.m_tCfg.m_tEqpCfg), Bytes(body.begin() + 32, body.begin() + 48));
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(c.m_tCfg.m_atPortNetCfg[i].m_byNetAccessNum, 1);
                EXPECT_EQ(c.m_tCfg.m_atPortNetCfg[i].m_atNetAccess[0].GetIpAddr(), 0x0A000001u + i);
            }
        });
    };
    Bytes bad_port = NetCfg(3);
    // Port 3 is out of range. Byte 0 is changed as well, so a body stored by mistake would differ
    // from the stored one and fail the check.
    bad_port[0] = 0x55;
    RunRows(s, {
        Row("port 2 in use", kEqpNotif, body, {{.event = 1172, .length = 49u}}, check),
        Row("port 3 names no port", kEqpNotif, bad_port, {{.event = kLenError}}, check),
        Row("one byte short", kEqpNotif, Bytes(body.begin(), body.end() - 1), {{.event = kLenError}}, check),
    });
}

TEST_F(McuRows, GeneralConfigurationByLength) {
    CMcuSession& s = LogInType(0);
    WithCfg(s, [](CMcuCfg& c) {
        // The Imp is filled with 0xEE to show which bytes each form writes. Port 0's first access
        // address is set so the full form can be seen copying it.
        memset(static_cast<void*>(&c.m_tCfg.m_tGeneralCfgImp), 0xEE, sizeof c.m_tCfg.m_tGeneralCfgImp);
        c.m_tCfg.m_atPortNetCfg[0].m_atNetAccess[0].m_dwIpAddr.Set(0x0A090909u);
    });
    // 4836 bytes carry a 68-byte Imp after the 4768-byte record, and 4844 bytes a 76-byte one;
    // 4900 matches neither.
    const Bytes old_form = General(4836, 'a');
    const Bytes full = General(4844, 'b');
    const Bytes other = General(4900, 'c');
    auto imp = [](CMcuSession& ss) {
        Bytes out;
        WithCfg(ss, [&](CMcuCfg& c) { out = Raw(c.m_tCfg.m_tGeneralCfgImp); });
        return out;
    };
    Bytes imp_after_full;
    RunRows(s, {
        Row("68-byte Imp: its first 65 bytes", kGeneralNotif, old_form, {{.event = 1180, .staged = old_form, .own = 1u}},
            [&](CMcuSession& ss) {
                // Only the first 65 of the 68 bytes are taken. General left them zero, so the
                // expected Imp is 65 zeros followed by 11 bytes of 0xEE.
                Bytes want(76, 0xEE);
                std::copy(old_form.begin() + 4768, old_form.begin() + 4768 + 65, want.begin());
                EXPECT_EQ(imp(ss), want);
                // Style 0 takes scheme id 9 from byte 1 of the body.
                EXPECT_EQ(ss.GetVmpStyle(0)->m_bySchemeId, 9);
                WithCfg(ss, [&](CMcuCfg& c) {
                    EXPECT_EQ(Raw(c.m_tCfg.m_tGeneralCfg), Bytes(old_form.begin(), old_form.begin() + 4768));
                    EXPECT_EQ(c.m_tCfg.m_byDmzUsed, 0);
                });
            }),
        Row("76-byte Imp and the DMZ of port 0", kGeneralNotif, full, {{.event = 1180, .length = 4844u}},
            [&](CMcuSession& ss) {
                imp_after_full = imp(ss);
                // 4844 − 4768 = 76 bytes replace the whole Imp.
                EXPECT_EQ(imp_after_full, Bytes(full.begin() + 4768, full.end()));
                WithCfg(ss, [](CMcuCfg& c) {
                    EXPECT_EQ(c.m_tCfg.m_byDmzUsed, 1);
                    EXPECT_EQ(c.m_tCfg.m_dwDmzIp.Get(), 0x0B000001u);
                    EXPECT_EQ(c.m_tCfg.m_atPortNetCfg[0].m_dwDmzUsed.Get(), 1u);
                    // The full form takes the DMZ flag from Imp byte 68 and the DMZ address from
                    // Imp bytes 72 to 75. Both equipment records take port 0's first access
                    // address, 0x0A090909, as the MCU address.
                    EXPECT_EQ(c.m_tCfg.m_tEqpCfg.GetMcuIp(), 0x0A090909u);
                    EXPECT_EQ(c.m_tCfg.m_tNetCfg.m_atEqpCfg[0].GetMcuIp(), 0x0A090909u);
                    // The password stays as the MCU scrambled it.
                    EXPECT_EQ(c.m_tCfg.m_tGeneralCfg.GetPassword()[0], 'a' ^ 0xA5);
                });
            }),
        Row("another length: only the record and styles", kGeneralNotif, other, {{.event = 1180, .length = 4900u}},
            [&](CMcuSession& ss) {
                // At 4900 bytes the Imp keeps what the full form wrote; only the record changes,
                // shown by marker 'c'.
                EXPECT_EQ(imp(ss), imp_after_full);
                WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_tCfg.m_tGeneralCfg.m_abyCfg[336], 'c'); });
            }),
        Row("shorter than the record", kGeneralNotif, General(4767, 'd'), {{.event = kLenError}},
            [&](CMcuSession& ss) {
                // 4767 bytes, one short of the record, are refused, and the marker stays 'c'.
                WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_tCfg.m_tGeneralCfg.m_abyCfg[336], 'c'); });
            }),
    });
}

TEST_F(McuRows, Type7GeneralConfigurationDerivesThePorts) {
    CMcuSession& s = LogInType(7);
    // Type 7 takes 6255 bytes here. The DMZ address 0x0C000001 goes into the Imp fields at byte
    // 4840.
    Bytes body = General(6255, 't', 0x0C000001u);
    fx::Put32(body, 770, 0x0A0000AAu);   // GKIp
    fx::Put32(body, 4131, 0x0A0000AAu);  // inner gatekeeper
    body[4141] = 1;                       // GkUsed
    body[4142] = 0;                       // ProxyUsed
    // Port 0's access entries are 44 bytes apart from byte 4152, and port 1's from byte 4846. Each
    // list repeats an address so the dropping of duplicates can be seen.
    PutAccess(body, 4151 + 1, 0x0A000001u, 'x');  // alias of 32 characters
    PutAccess(body, 4151 + 1 + 44, 0x0A000001u);  // the same address again
    PutAccess(body, 4151 + 1 + 88, 0x0A000002u);
    PutAccess(body, 4845 + 1, 0x0A000101u);
    PutAccess(body, 4845 + 1 + 44, 0x0A000101u);
    // The same body with the proxy flag set, to show that enabling the DMZ follows that flag.
    Bytes proxy = body;
    proxy[4142] = 1;
    RunRows(s, {
        Row("proxy unused: DMZ off", kGeneralNotif, body, {{.event = 1180, .length = 6255u}},
            [](CMcuSession& ss) {
                WithCfg(ss, [](CMcuCfg& c) {
                    const TMcuCfgBlock& b = c.m_tCfg;
                    // Port 0 keeps two entries once the repeated 0x0A000001 is dropped, and its
                    // 32-character alias is cut to 31 characters. Port 1 keeps one entry, and port
                    // 2, given nothing, has none.
                    EXPECT_EQ(b.m_atEthNetCfg[0].m_byNetAccessNum, 2);
                    EXPECT_EQ(b.m_atEthNetCfg[0].m_atNetAccess[1].GetIpAddr(), 0x0A000002u);
                    EXPECT_EQ(strlen(b.m_atEthNetCfg[0].m_atNetAccess[0].m_achAlias), 31u);
                    EXPECT_EQ(b.m_atEthNetCfg[1].m_byNetAccessNum, 1);
                    EXPECT_EQ(b.m_atEthNetCfg[2].m_byNetAccessNum, 0);
                    EXPECT_EQ(b.m_bProxyUsed, 0);
                    // With the proxy unused, the DMZ stays disabled, while the DMZ host address
                    // and m_byDmzUsed still come from the Imp fields.
                    EXPECT_EQ(static_cast<u32>(b.m_bDmzEnable), 0u);
                    EXPECT_EQ(static_cast<u32>(b.m_dwDmzIpHost), 0x0C000001u);
                    EXPECT_EQ(b.m_bGkUsed, 1);
                    EXPECT_EQ(b.m_byGkMode, 0);
                    EXPECT_EQ(static_cast<u32>(b.m_dwInnerGkIp), 0x0A0000AAu);
                    EXPECT_EQ(b.m_byDmzUsed, 1);
                });
            }),
        Row("proxy used: DMZ on", kGeneralNotif, proxy, {{.event = 1180}},
            [](CMcuSession& ss) { WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(static_cast<u32>(c.m_tCfg.m_bDmzEnable), 1u); }); }),
        Row("without the two port lists", kGeneralNotif, General(4844, 'u'), {{.event = kLenError}},
            [](CMcuSession& ss) {
                WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_tCfg.m_tGeneralCfg.m_abyCfg[336], 't'); });
            }),
        Row("one byte short", kGeneralNotif, Bytes(proxy.begin(), proxy.end() - 1), {{.event = kLenError}}),
    });
}

TEST_F(McuRows, ConfigurationChainEndsInTheAcknowledgement) {
    CMcuSession& s = LogInType(0);
    // The test MCU answers each request in the chain with its acknowledgement: 22732 with 22733,
    // 22720 with 22721 and 22750 with 22751.
    mcu_.SetFixture(22732, {{.event = 22733}});
    mcu_.SetFixture(22720, {{.event = 22721}});
    mcu_.SetFixture(22750, {{.event = 22751}});
    // Reports logged before the request are skipped, so Wait finds only the 1168 raised by this
    // chain.
    const size_t before = testsupport::ReportLog::Get().Reports().size();
    EXPECT_EQ(s.GetMcuCfgReq(), 0);
    auto ack = testsupport::ReportLog::Get().Wait(1168, before);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->own, 1u);
    // After the acknowledgement the configuration is marked acknowledged, and the session's timer
    // state is back to 0.
    WithCfg(s, [](CMcuCfg& c) { EXPECT_EQ(c.m_bGetCfgAck, 1u); });
    EXPECT_EQ(s.GetTimerState(), 0);
    // Refusals of the chain are reported as the console's own.
    HandlerRowCase nack = Row("equipment refusal", 22734, {}, {{.event = 1169, .own = 1u, .error = 25001u}});
    // The refusal comes from source 99 with error 25001, and the 1169 report is expected to carry
    // that same error.
    nack.source = 99;
    nack.error = 25001;
    // The HDU scheme refusal, also from source 99, gives a 1169 report with no error set.
    HandlerRowCase hdu = Row("HDU scheme refusal", 22722, {}, {{.event = 1169, .own = 1u}});
    hdu.source = 99;
    RunRows(s, {nack, hdu});
}

// The login family's twins, called as the connect table would call them.
TEST_F(McuRows, LoginTwinsStoreWithoutAReport) {
    CMcuSession& s = LogInType(5);
    // Builds a full MCU message around the body and calls the handler directly with no message
    // handler. The CMessage length covers the whole built message, header included.
    auto call = [&](void (*handler)(CMcuSession*, CMsgHandler*, const CMessage*), uint16_t event, const Bytes& body) {
        Bytes content = testsupport::MakeMcuMessage(0, 1, event, 0, {}, body);
        CMessage msg{};
        msg.event = event;
        msg.length = static_cast<uint16_t>(content.size());
        msg.content = content.data();
        handler(&s, nullptr, &msg);
    };
    const size_t before = testsupport::ReportLog::Get().Reports().size();
    call(CConnectMcuMsgDeal::OnGetMcuGeneralCfgNotif, kGeneralNotif, General(4844, 'g'));
    call(CConnectMcuMsgDeal::OnMcuEqpCfgNotif, kEqpNotif, NetCfg(1));
    // The twins store what they receive but raise no report.
    EXPECT_EQ(testsupport::ReportLog::Get().Reports().size(), before);
    WithCfg(s, [](CMcuCfg& c) {
        EXPECT_EQ(c.m_tCfg.m_tGeneralCfg.m_abyCfg[336], 'g');
        EXPECT_EQ(c.m_tCfg.m_byDmzUsed, 1);
        // NetCfg(1) names port 1, whose address is 0x0A000001 + 1. The 4844-byte general form sets
        // the DMZ flag.
        EXPECT_EQ(c.m_tCfg.m_tEqpCfg.GetMcuIp(), 0x0A000002u);
    });
    // A short general configuration is refused as the serv row refuses it.
    call(CConnectMcuMsgDeal::OnGetMcuGeneralCfgNotif, kGeneralNotif, General(100, 'h'));
    // A 100-byte body still raises the length error on this path, and the stored marker stays 'g'.
    ASSERT_TRUE(testsupport::ReportLog::Get().Wait(kLenError, before));
    WithCfg(s, [](CMcuCfg& c) { EXPECT_EQ(c.m_tCfg.m_tGeneralCfg.m_abyCfg[336], 'g'); });
}

}  // namespace
