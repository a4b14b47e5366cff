// The service message's header layout and length rules, and the head-info merge.
#include "control/session/serv_msg.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Sixteen consecutive bytes starting at first, e.g. 0xA0 to 0xAF, so two ids and any shifted copy
// differ.
CConfId MakeConfId(u8 first) {
    CConfId c;
    for (int i = 0; i < 16; ++i) c.m_abyConfId[i] = static_cast<u8>(first + i);
    return c;
}

// The header is 48 bytes and the body follows. Serial sits at 0-1, instance 4, MCU byte 7, channel
// 8, conference id 10-25, event 26-27, time-out low byte 29, error 30-31, body length 32-33, aux A
// 34, aux B 35, equipment 36. Two-byte fields go high byte first, and every other header byte is
// 0.
TEST(ServMsg, HeaderFieldsAreBigEndianAtTheirOffsets) {
    auto msg = std::make_unique<CServMsg>();
    msg->SetSerialNO(0x1234);
    msg->SetInstance(0x05);
    msg->SetMcuByte(0xFF);
    msg->SetChannel(0x08);
    msg->SetConfId(MakeConfId(0xA0));
    msg->SetEventId(22021);  // 0x5605
    msg->SetTimeOut(6);
    msg->SetErrorCode(20001);  // 0x4E21
    msg->SetAuxA(3);
    msg->SetAuxB(2);
    msg->SetEqpId(0x11);
    const u8 body[3] = {1, 2, 3};
    msg->SetMsgBody(body, 3);

    std::vector<u8> expected(51, 0);
    expected[0] = 0x12, expected[1] = 0x34, expected[4] = 0x05, expected[7] = 0xFF, expected[8] = 0x08;
    for (int i = 0; i < 16; ++i) expected[10 + i] = static_cast<u8>(0xA0 + i);
    expected[26] = 0x56, expected[27] = 0x05, expected[29] = 6, expected[30] = 0x4E, expected[31] = 0x21;
    // expected[33] = 3 is the body length.
    expected[33] = 3, expected[34] = 3, expected[35] = 2, expected[36] = 0x11;
    expected[48] = 1, expected[49] = 2, expected[50] = 3;
    // 48 header bytes plus 3 bytes of body.
    ASSERT_EQ(msg->GetServMsgLen(), 51u);
    EXPECT_EQ(std::vector<u8>(msg->GetServMsg(), msg->GetServMsg() + 51), expected);
    EXPECT_EQ(msg->GetSerialNO(), 0x1234);
    EXPECT_EQ(msg->GetEventId(), 22021);
    EXPECT_EQ(msg->GetErrorCode(), 20001);
    EXPECT_EQ(msg->GetConfId(), MakeConfId(0xA0));
}

// A message needs the whole 48-byte header. The body length then comes from the bytes received,
// not from the header's forged 0xFFFF: 100 received gives 52, and anything from 28672 up is cut to
// 28624.
TEST(ServMsg, ReceivedLengthsSetTheBodyLengthAndNeverOverread) {
    struct Case {
        u32 received;
        bool ok;
        u16 body_len;
    } cases[] = {
        {0, false, 0}, {47, false, 0}, {48, true, 0}, {100, true, 52}, {28672, true, 28624}, {40000, true, 28624},
    };
    std::vector<u8> wire(40000, 0x5A);
    wire[32] = 0xFF, wire[33] = 0xFF;  // a header claiming more than came
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        auto msg = std::make_unique<CServMsg>();
        EXPECT_EQ(msg->SetServMsg(wire.data(), c.received), c.ok);
        EXPECT_EQ(msg->GetMsgBodyLen(), c.body_len);
        if (!c.ok) {
            // A refused message keeps its empty header rather than the 0x5A bytes offered.
            EXPECT_EQ(msg->GetEventId(), 0);  // left empty
        }
    }
    auto null_msg = std::make_unique<CServMsg>();
    EXPECT_FALSE(null_msg->SetServMsg(nullptr, 100));
    auto constructed = std::make_unique<CServMsg>(wire.data(), 10);  // prints, stays empty
    // Header only.
    EXPECT_EQ(constructed->GetServMsgLen(), 48u);
}

// A 30000-byte body is cut to the maximum and stored as 0x6FD0. A length forged into the header
// afterwards (0xFFD0) is clamped again by both getters, and a null body gives length 0.
TEST(ServMsg, BodyIsCutAtTheBufferAndForgedLengthsAreClamped) {
    auto msg = std::make_unique<CServMsg>();
    std::vector<u8> big(30000, 7);
    msg->SetMsgBody(big.data(), static_cast<u32>(big.size()));
    EXPECT_EQ(msg->GetMsgBodyLen(), SERV_MSG_BODY_MAX);
    EXPECT_EQ(msg->GetServMsg()[32], 0x6F);  // 28624 = 0x6FD0
    EXPECT_EQ(msg->GetServMsg()[33], 0xD0);
    msg->GetServMsg()[32] = 0xFF;
    EXPECT_EQ(msg->GetMsgBodyLen(), SERV_MSG_BODY_MAX);
    EXPECT_EQ(msg->GetServMsgLen(), SERV_MSG_LEN);
    msg->SetMsgBody(nullptr, 10);
    EXPECT_EQ(msg->GetMsgBodyLen(), 0);
}

// The mask always gets the event, time-out and body-length bits, and the conference-id bit only
// for a non-null id. The constructor also sets m_bySpare to 0xC0 and leaves the serial 0.
TEST(MsgHeadInfo, ConstructorSetsItsFieldsAndBits) {
    CConfId id = MakeConfId(1);
    CMsgHeadInfo with(22021, 8, 12, &id);
    EXPECT_EQ(with.m_bySpare, 0xC0);
    EXPECT_EQ(with.m_wSerialNo, 0);
    EXPECT_EQ(with.m_wMask, HEADINFO_EVENT | HEADINFO_TIMEOUT | HEADINFO_BODYLEN | HEADINFO_CONFID);
    EXPECT_EQ(with.m_cConfId, id);
    CMsgHeadInfo without(22021, 0, 0, nullptr);
    EXPECT_EQ(without.m_wMask, HEADINFO_EVENT | HEADINFO_TIMEOUT | HEADINFO_BODYLEN);
    EXPECT_TRUE(without.m_cConfId.IsNull());
}

// Merging copies only the fields whose bits the right side has. The conference id from first
// survives a second without one, as do instance, channel and equipment. A second whose time-out
// bit is cleared gets kDefaultReplyTimeOut, with the bit set.
TEST(MsgHeadInfo, MergeKeepsWhatTheRequestLeavesOutAndDefaultsTheTimeOut) {
    CMsgHeadInfo running;
    CConfId id = MakeConfId(0x40);
    CMsgHeadInfo first(100, 10, 20, &id);
    first.SetInstance(3);
    first.SetChannel(2);
    first.SetEqpId(9);
    running += first;
    EXPECT_EQ(running.m_wTimeOut, 10);
    EXPECT_EQ(running.m_wBodyLen, 20);

    CMsgHeadInfo second(200, 0, 5, nullptr);  // no conference id
    second.ClearTimeOut();                    // time-out left out
    second.SetAuxA(4);
    running += second;
    EXPECT_EQ(running.m_wEventId, 200);
    EXPECT_EQ(running.m_wTimeOut, kDefaultReplyTimeOut);
    EXPECT_TRUE(running.Has(HEADINFO_TIMEOUT));
    EXPECT_EQ(running.m_cConfId, id);  // sticky
    EXPECT_EQ(running.m_byInstance, 3);
    EXPECT_EQ(running.m_byChannel, 2);
    EXPECT_EQ(running.m_byEqpId, 9);
    EXPECT_EQ(running.m_byAuxA, 4);
    EXPECT_EQ(running.m_wBodyLen, 5);
    EXPECT_EQ(running.m_bySpare, 0);  // copied only with its bit, which the constructor leaves off
}

// Serial and time-out reach the header here, while instance, conference id, aux B and event, set
// without their bits, are written as 0. The second argument becomes the MCU byte. Once the setters
// have set the bits, the values go out.
TEST(MsgHeadInfo, WriteHeaderZeroesFieldsWithoutTheirBit) {
    CMsgHeadInfo running;
    running.m_wSerialNo = 65535;
    running.m_byInstance = 7;  // bit not set
    running.m_cConfId = MakeConfId(1);
    running.m_byAuxB = 5;
    running.m_wTimeOut = 6;
    auto msg = std::make_unique<CServMsg>();
    running.WriteHeader(*msg, 0xFF);
    EXPECT_EQ(msg->GetSerialNO(), 65535);
    EXPECT_EQ(msg->GetInstance(), 0);
    EXPECT_TRUE(msg->GetConfId().IsNull());
    EXPECT_EQ(msg->GetAuxB(), 0);
    EXPECT_EQ(msg->GetEventId(), 0);
    EXPECT_EQ(msg->GetTimeOut(), 6);
    EXPECT_EQ(msg->GetMcuByte(), 0xFF);
    running.SetInstance(7);
    running.SetAuxB(5);
    running.WriteHeader(*msg, 0);
    EXPECT_EQ(msg->GetInstance(), 7);
    EXPECT_EQ(msg->GetAuxB(), 5);
}

}  // namespace
