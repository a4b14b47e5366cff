// Terminal record: constructors, aliases, H.320 ids, flags, VMP bits, clearing, print.
#include "control/model/mt_record.h"

#include <gtest/gtest.h>

#include "control/model/gbk_texts.h"
#include "control/model/nms_print.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/test_support.h"

namespace {

// Builds a terminal id from an MCU index, an id and a main and sub type. The main type defaults to
// a plain terminal. Tests compare whole ids with ==, so every field set here counts.
TMt MtId(u16 mcu, u8 id, u8 main = TYPE_MT, u8 sub = 0) {
    TMt t;
    t.SetMainType(main);
    t.SetSubType(sub);
    t.SetMcuIdx(mcu);
    t.SetMtId(id);
    return t;
}

// The record is zeroed before the copy, so every byte after the text is zero. A text of exactly
// 128 bytes is left with no terminator, and a longer one is cut at 128.
TMtAlias Alias(u8 type, const std::string& text) {
    TMtAlias a;
    ZeroRecord(a);
    a.m_AliasType = type;
    memcpy(a.m_achAlias, text.data(), std::min<size_t>(text.size(), 128));
    return a;
}

// Joins the GBK layer, slot and channel labels with the numbers. For example, H320(1, 12, 3) gives
// the layer label, "1-", the slot label, "12-", the channel label and "3".
std::string H320(int layer, int slot, int chan) {
    using namespace pelmo_gbk;
    return kGbkLayer + std::to_string(layer) + "-" + kGbkSlot + std::to_string(slot) + "-" + kGbkChannel +
           std::to_string(chan);
}

// Reads up to the first zero or 128 bytes, whichever comes first, so an alias that fills its
// buffer still yields a bounded string.
std::string Text(const TMtAlias& a) { return std::string(a.m_achAlias, strnlen(a.m_achAlias, 128)); }

}  // namespace

// After default construction every embedded id is null. Only HasMatrix (1) and the board type
// (255) hold non-zero values.
TEST(MtRecord, ConstructedValues) {
    CMt mt;
    EXPECT_TRUE(mt.m_tMt.IsNull());
    EXPECT_TRUE(mt.m_tExt.m_tMt.IsNull());
    EXPECT_TRUE(mt.m_tVersion.m_tMt.IsNull());
    EXPECT_TRUE(mt.m_tStatus.m_tMt.IsNull());
    EXPECT_TRUE(mt.m_tRecEqp.IsNull());
    EXPECT_TRUE(mt.m_tMediaSrc.IsNull());
    EXPECT_EQ(1, mt.m_tStatus.m_byHasMatrix);
    EXPECT_EQ(255, mt.m_tStatus.m_byMtBoardType);
    for (u8 b : mt.m_tVersion.m_abyReserved) ASSERT_EQ(0, b);
    EXPECT_EQ(0u, mt.m_dwUseStatus);

    // Building from an id copies it into the main record and into the extended, version and status
    // records.
    const TMt id = MtId(5, 9);
    CMt from_id(id);
    EXPECT_TRUE(from_id.m_tMt == id);
    EXPECT_TRUE(from_id.m_tExt.m_tMt == id);
    EXPECT_TRUE(from_id.m_tVersion.m_tMt == id);
    EXPECT_TRUE(from_id.m_tStatus.m_tMt == id);
}

// The status constructor keeps a recorder record only when the rec state carries 0x08. Otherwise
// the recorder id is cleared, and SetRecEqp refuses.
TEST(MtRecord, StatusConstructorClearsRecorderWhenNotRecording) {
    TMtStatus st;
    st.m_tMt = MtId(LOCAL_MCUIDX, 4);
    st.m_byRecState = 0x60;  // channel bits only
    CMt mt(st);
    const u8 zeros[6] = {};
    // Here the recorder id is six zero bytes, which is not the same as the null id seen in the
    // recording case.
    EXPECT_EQ(0, memcmp(zeros, &mt.m_tRecEqp, 6));
    EXPECT_EQ(0, mt.IsStatusRec());
    EXPECT_EQ(0, mt.SetRecEqp(MtId(LOCAL_MCUIDX, 3, TYPE_MCUPERI)));
    st.m_byRecState = 0x08;
    CMt recording(st);
    EXPECT_TRUE(recording.m_tRecEqp.IsNull());
    // The null id that is kept while recording has 0xF0 as its first byte. The zeroed id in the
    // non-recording case does not.
    EXPECT_EQ(0xF0, reinterpret_cast<const u8*>(&recording.m_tRecEqp)[0]);
    EXPECT_EQ(1, recording.SetRecEqp(MtId(LOCAL_MCUIDX, 3, TYPE_MCUPERI)));
    TRecProg prog;
    prog.m_dwCurProg.Set(5);
    prog.m_dwTotalTime.Set(9);
    EXPECT_EQ(1, recording.SetRecProg(prog));
    EXPECT_EQ(9u, recording.m_tRecProg.m_dwTotalTime.Get());
}

// Each case sets alias type 2, 3, 5 or 7 with the same digits and checks which mask bit results.
// The local MCU index prints as 19200 elsewhere in this file.
TEST(MtRecord, AliasByMcuIndexAndType) {
    struct Case {
        u16 mcu;
        u8 main;
        u8 type;
        u8 mask;
    } cases[] = {
        {19200, TYPE_MT, 2, CMt::ALIAS_E164},
        {5, TYPE_MT, 2, CMt::ALIAS_H323ID},            // cascaded: never an E.164
        {5, TYPE_MCUPERI, 2, CMt::ALIAS_E164},         // equipment keeps it
        {5, TYPE_MT, 5, CMt::ALIAS_H320ALIAS},
        {19200, TYPE_MT, 3, CMt::ALIAS_H323ID},
        {19200, TYPE_MT, 7, CMt::ALIAS_H323ID},
    };
    for (const Case& c : cases) {
        CMt mt(MtId(c.mcu, 1, c.main));
        mt.SetMtAlias(Alias(c.type, "6001"));
        EXPECT_EQ(c.mask, mt.m_byAliasMask) << c.mcu << "/" << int(c.type);
    }
    // The "(none)" text still sets the H.323 id bit, but it leaves the stored name empty.
    CMt none(MtId(19200, 1));
    none.SetMtAlias(Alias(3, "(none)"));
    EXPECT_EQ(CMt::ALIAS_H323ID, none.m_byAliasMask);
    EXPECT_EQ(0, none.m_achName[0]);
}

TEST(MtRecord, H323NamesDropThePartAfterTheLastColon) {
    CMt mt(MtId(19200, 1));
    mt.SetMtAlias(Alias(3, "room-a:1720"));
    EXPECT_STREQ("room-a", mt.m_achName);
    // Only the text after the last colon is dropped, so "a:b:c" keeps "a:b".
    mt.SetMtAlias(Alias(3, "a:b:c"));
    EXPECT_STREQ("a:b", mt.m_achName);
    // An H.320 alias after an H.323 id shares the name buffer; both bits stay.
    mt.SetMtAlias(Alias(5, "dial-in"));
    EXPECT_EQ(CMt::ALIAS_H323ID | CMt::ALIAS_H320ALIAS, mt.m_byAliasMask);
    // Reading the H.323 id gives the later H.320 text, because both go through m_achName.
    EXPECT_EQ("dial-in", Text(mt.GetMtAlias(mtAliasTypeH323ID)));
    EXPECT_EQ(3, mt.GetMtAlias().m_AliasType);  // H.323 id comes first
}

// Cases: one- and two-digit layers parse, while a three-digit layer rejects the whole id. A text
// cut short keeps the fields that were complete before the cut: "4-" gives layer 4, but a bare "4"
// gives nothing. The ASCII word "layer" is not the GBK label, so nothing parses. The mask bit is
// set even when parsing fails.
TEST(MtRecord, H320IdRoundTripsAndShortTexts) {
    struct Case {
        std::string text;
        u8 layer, slot, chan;
    } cases[] = {
        {H320(1, 12, 3), 1, 12, 3},
        {H320(12, 5, 3), 12, 5, 3},
        {H320(123, 5, 3), 0, 0, 0},
        {pelmo_gbk::kGbkLayer, 0, 0, 0},
        {std::string(pelmo_gbk::kGbkLayer) + "4", 0, 0, 0},
        {std::string(pelmo_gbk::kGbkLayer) + "4-", 4, 0, 0},
        {std::string(pelmo_gbk::kGbkLayer) + "4-" + pelmo_gbk::kGbkSlot + "7-", 4, 7, 0},
        {H320(2, 3, 45), 2, 3, 45},
        {"layer", 0, 0, 0},
    };
    for (const Case& c : cases) {
        CMt mt(MtId(19200, 1));
        mt.SetMtAlias(Alias(4, c.text));
        EXPECT_EQ(CMt::ALIAS_H320ID, mt.m_byAliasMask);
        EXPECT_EQ(c.layer, mt.m_byLayer);
        EXPECT_EQ(c.slot, mt.m_bySlot);
        EXPECT_EQ(c.chan, mt.m_byChannel);
    }
    // GetMtAlias rebuilds the H.320 text from the parsed numbers. The expected bytes are written
    // raw, so they do not depend on the helper. A kind that was never set comes back as alias type
    // 0.
    CMt mt(MtId(19200, 1));
    mt.SetMtAlias(Alias(4, H320(1, 12, 3)));
    TMtAlias back = mt.GetMtAlias(mtAliasTypeH320ID);
    EXPECT_EQ(4, back.m_AliasType);
    EXPECT_EQ("\262\343" "1-\262\333" "12-\315\250\265\300" "3", Text(back));
    EXPECT_EQ(0, mt.GetMtAlias(mtAliasTypeE164).m_AliasType);

    // A full-width text with no terminator is read within its width.
    CMt wide(MtId(19200, 1));
    // The label plus 126 digits fills the 128-byte width, so Alias leaves no terminator. The parse
    // must stop at the width, and the long digit run leaves the layer at 0.
    wide.SetMtAlias(Alias(4, std::string(pelmo_gbk::kGbkLayer) + std::string(126, '1')));
    EXPECT_EQ(0, wide.m_byLayer);
}

// Sixteen digits fill m_achE164 exactly, which is why the check is a 16-byte memcmp rather than a
// string compare.
TEST(MtRecord, SixteenCharacterE164) {
    CMt mt(MtId(19200, 1));
    mt.SetMtAlias(Alias(2, "1234567890123456"));
    EXPECT_EQ(0, memcmp("1234567890123456", mt.m_achE164, 16));
    EXPECT_EQ("1234567890123456", Text(mt.GetMtAlias(mtAliasTypeE164)));
    // When E.164 is the only alias, the default GetMtAlias returns it with type 2.
    TMtAlias first = mt.GetMtAlias();
    EXPECT_EQ(2, first.m_AliasType);
}

TEST(MtRecord, AliasesFromTheExtendedRecord) {
    TMtExtU ext;
    ZeroRecord(ext);
    ext.m_tMt = MtId(5, 3);
    ext.m_dwIPAddr.Set(0x0A000001);
    strcpy(ext.m_achAlias, "room-b");
    ext.m_byProtocolType = 2;
    CMt mt(ext);
    EXPECT_EQ(CMt::ALIAS_IP | CMt::ALIAS_H320ALIAS, mt.m_byAliasMask);
    EXPECT_EQ(0x0A000001u, mt.GetMtAlias(mtAliasTypeTransportAddress).m_dwIpAddr.Get());
    TMtAlias out;
    EXPECT_EQ(1, mt.GetMtAliasFromExt(out));
    EXPECT_EQ(5, out.m_AliasType);
    EXPECT_EQ("room-b", Text(out));

    strcpy(ext.m_achAlias, "(none)");
    CMt none(ext);
    // The "(none)" text is wiped from the copied extended record. No alias is derived from it, and
    // GetMtAliasFromExt returns 0.
    EXPECT_EQ(0, none.m_tExt.m_achAlias[0]);
    EXPECT_EQ(CMt::ALIAS_IP, none.m_byAliasMask);
    EXPECT_EQ(0, none.GetMtAliasFromExt(out));

    strcpy(ext.m_achAlias, "10.1.1.1");
    CMt ip(ext);
    // A dotted address text comes back as alias type 1 with an empty text.
    EXPECT_EQ(1, ip.GetMtAliasFromExt(out));
    EXPECT_EQ(1, out.m_AliasType);
    EXPECT_EQ(0, out.m_achAlias[0]);

    memset(ext.m_achAlias, '7', 50);  // fills its width: an E.164 of 50 digits
    ext.m_tMt = MtId(LOCAL_MCUIDX, 3);  // local terminals take no alias from the dialled text
    CMt local(ext);
    EXPECT_EQ(CMt::ALIAS_IP, local.m_byAliasMask);
    // Even though the local terminal gets no mask bit, GetMtAliasFromExt still reports the 50
    // digits as an E.164 (type 2), read within the field's width.
    EXPECT_EQ(1, local.GetMtAliasFromExt(out));
    EXPECT_EQ(2, out.m_AliasType);
    EXPECT_EQ(std::string(50, '7'), Text(out));
}

// Online and shown occupy the low two bits of m_dwOnlineStatus. After the error code is reset to
// 0, the word reads 3.
TEST(MtRecord, FlagsErrorCodeAndCascadeRole) {
    CMt mt(MtId(3, 4, TYPE_MT, MT_SUBTYPE_SMCU));
    mt.SetOnline(1);
    mt.SetShown(1);
    mt.SetErrorCode(0xBEEF);
    EXPECT_EQ(1, mt.IsOnline());
    EXPECT_EQ(1, mt.IsShown());
    EXPECT_EQ(0xBEEF, mt.GetErrorCode());
    mt.SetErrorCode(0);
    EXPECT_EQ(3u, mt.m_dwOnlineStatus);
    // The SMCU sub type makes IsMcu and IsSMcu true. IsLocalMcu is false here because the MCU
    // index is 3.
    EXPECT_TRUE(mt.IsMcu() && mt.IsSMcu() && !mt.IsMMcu() && !mt.IsLocalMcu());
    mt.SetStatusTvWall(1);
    mt.SetStatusHdu(1);
    // The TV-wall flag is bit 5 of m_dwUseStatus and the HDU flag is bit 9. Clearing one leaves
    // the other set.
    EXPECT_EQ((1u << 5) | (1u << 9), mt.m_dwUseStatus);
    mt.SetStatusTvWall(0);
    EXPECT_EQ(1u << 9, mt.m_dwUseStatus);
    // The local MCU index with sub type 10 is reported as the local MCU.
    EXPECT_TRUE(CMt(MtId(LOCAL_MCUIDX, 0, TYPE_MT, 10)).IsLocalMcu());
    // A board type of 151 makes IsVrs return 1.
    mt.m_tStatus.m_byMtBoardType = 151;
    EXPECT_EQ(1, mt.IsVrs());
    mt.m_tStatus.m_bySelByMcsDrag = 7;
    // IsStatusInspect returns the raw m_bySelByMcsDrag byte (7 here), not a 0 or 1.
    EXPECT_EQ(7, mt.IsStatusInspect());
}

TEST(MtRecord, RelatedVmpBitsAndTheirPrints) {
    // The "vmpstatus" user must be registered and opened before the adds and subs, or their lines
    // would not reach the console.
    CNmsPrint::RegUser("vmpstatus", "vmpstatus");
    CNmsPrint::OpenLog("vmpstatus");
    CMt mt(MtId(LOCAL_MCUIDX, 6));
    testsupport::ConsoleCapture console;
    mt.AddRelatedVmpEqp(0);
    // Equipment id 0 maps to bit 16 and id 68 maps to bit 3. IsStatusVmp stays 1 while any related
    // bit is set.
    EXPECT_EQ(1u << 16, mt.GetRelatedVmpEqp());
    EXPECT_EQ(1, mt.IsStatusVmp());
    mt.AddRelatedVmpEqp(68);
    mt.SubRelatedVmpEqp(0);
    EXPECT_EQ(1u << 3, mt.GetRelatedVmpEqp());
    EXPECT_EQ(1, mt.IsStatusVmp());
    mt.SubRelatedVmpEqp(68);
    EXPECT_EQ(0, mt.IsStatusVmp());
    const std::string text = console.text();
    // One of the add lines prints Eqpid:81 and ends in an extra blank line. The sub line prints
    // the id it was given, 68.
    EXPECT_NE(std::string::npos, text.find("] [vmpstatus] AddMtVmpStatus: McuIdx:19200, MtIdx:6, Eqpid:81. \n\n"));
    EXPECT_NE(std::string::npos, text.find("SubMtVmpStatus: McuIdx:19200, MtIdx:6, Eqpid:68. \n"));

    // On a default-constructed record with a null id, AddRelatedVmpEqp changes nothing.
    CMt null_mt;
    null_mt.AddRelatedVmpEqp(70);
    EXPECT_EQ(0u, null_mt.GetRelatedVmpEqp());
    EXPECT_EQ(0, null_mt.IsStatusVmp());

    console.clear();
    // SetStatusVmp prints under its own "SetStatusVmp" category, so nothing appears until that
    // category is opened.
    mt.SetStatusVmp(1);
    EXPECT_EQ("", console.text());  // its category is off
    CNmsPrint::OpenLog("SetStatusVmp");
    mt.SetStatusVmp(0);
    EXPECT_NE(std::string::npos, console.text().find("[SetStatusVmp] McuIdx 19200,MtIdx 6\n"));
}

// SetNull clears the id (keeping conf index 4), the alias mask, the online word, the bitrate tick,
// the video source aliases and the lock. The extended record, the version record and the status
// fields other than the status id survive.
TEST(MtRecord, ClearingKeepsTheWireRecords) {
    TMtExtU ext;
    ZeroRecord(ext);
    ext.m_tMt = MtId(LOCAL_MCUIDX, 9);
    ext.m_tMt.SetConfIdx(4);
    ext.m_byManuId = 5;
    strcpy(ext.m_achAlias, "6001");
    CMt mt(ext);
    mt.m_tVersion.m_byHWVerId = 3;
    mt.m_tStatus.m_bySendVideo = 1;
    mt.SetOnline(1);
    mt.SetMtAlias(Alias(3, "name"));
    mt.m_dwBitrateTick = 77;
    mt.m_tVideoSrcAlias.m_byNum = 1;
    mt.m_byLocked = 1;
    mt.SetNull();
    EXPECT_TRUE(mt.m_tMt.IsNull());
    EXPECT_EQ(4, mt.m_tMt.GetConfIdx());
    EXPECT_EQ(0, mt.m_byAliasMask);
    EXPECT_EQ(0u, mt.m_dwOnlineStatus);
    EXPECT_EQ(0u, mt.m_dwBitrateTick);
    EXPECT_EQ(0, mt.m_tVideoSrcAlias.m_byNum);
    EXPECT_EQ(0, mt.m_byLocked);
    EXPECT_EQ(5, mt.m_tExt.m_byManuId);
    EXPECT_STREQ("6001", mt.m_tExt.m_achAlias);
    EXPECT_EQ(3, mt.m_tVersion.m_byHWVerId);
    EXPECT_EQ(1, mt.m_tStatus.m_bySendVideo);
    EXPECT_TRUE(mt.m_tStatus.m_tMt.IsNull());
}

// The stored count of 200 exceeds the block, yet the lookups stay within it. Lookup goes by
// m_abySrcIdx: source 4 lives in slot 9 and source 1 in slot 0.
TEST(MtRecord, VideoSourceAliasesAreReadWithinTheirWidths) {
    CMt mt(MtId(LOCAL_MCUIDX, 1));
    mt.m_tVideoSrcAlias.m_byNum = 200;  // more than the block holds
    memset(mt.m_tVideoSrcAlias.m_aachAlias[9], 'v', 64);
    mt.m_tVideoSrcAlias.m_abySrcIdx[9] = 4;
    mt.m_tVideoSrcAlias.m_abySrcIdx[0] = 1;
    strcpy(mt.m_tVideoSrcAlias.m_aachAlias[0], "camera");
    char out[100];
    EXPECT_EQ(1, mt.GetVideoSrcAlias(4, out, sizeof out));
    // Slot 9's 64 bytes have no terminator. They are read within their width and still produce a
    // terminated string in the 100-byte buffer.
    EXPECT_EQ(std::string(64, 'v'), out);
    // A 4-byte buffer holds three characters plus the terminator, so "camera" comes back as "cam".
    EXPECT_EQ(1, mt.GetVideoSrcAlias(1, out, 4));
    EXPECT_STREQ("cam", out);
    // No slot has source index 9, so the lookup returns 0.
    EXPECT_EQ(0, mt.GetVideoSrcAlias(9, out, sizeof out));
}

TEST(MtRecord, PrintInfoLineByLine) {
    TMtExtU ext;
    ZeroRecord(ext);
    ext.m_tMt = MtId(LOCAL_MCUIDX, 2);
    ext.m_byManuId = 5;
    ext.m_byCallMode = 1;
    ext.m_wCallBitRate.Set(768);
    ext.m_dwIPAddr.Set(0xC0A80005);
    memset(ext.m_achAlias, 'x', 50);
    CMt mt(ext);
    mt.SetMtAlias(Alias(2, "1234567890123456"));
    mt.SetMtAlias(Alias(4, H320(1, 2, 3)));
    mt.m_tStatus.m_wSendBitRate.Set(1024);
    mt.m_tStatus.m_byRecState = 0x08 | 0x40;
    mt.m_tStatus.m_tVideoMt = MtId(LOCAL_MCUIDX, 7);
    mt.m_tStatus.m_tAudioMt = MtId(LOCAL_MCUIDX, 3, TYPE_MCUPERI);
    ZeroRecord(mt.m_tStatus.m_tSelAudioMt);
    mt.m_tStatus.m_tSelVideoMt = MtId(4, 8);
    memcpy(mt.m_tVersion.m_achSWVerId, "v1.2.3-abcdefghijklmnopqrstuvwx", 31);
    mt.SetOnline(1);
    // Discards any log records gathered so far, so the count checked later covers only PrintInfo.
    logcapture::Take();
    testsupport::ConsoleCapture console;
    mt.PrintInfo();
    const std::string frame = "\n===========================================\n";
    // The console block is framed by the same rule line. The extended record's IP is shown in hex
    // and as a dotted address. The 50-byte alias with no terminator prints in full. The recorder
    // id kept by the extended-record constructor prints McuId 65535 and EqpId 0.
    EXPECT_EQ(frame +
                  "TMt: dwMtId=4b000002, MainType=3, SubType=0, McuId=19200, EqpId=2, DirId=0, ConfIdx=0, Online=1\n"
                  "TMtExt: ManuId=5(Tandberg), CallMode=1, IP=c0a80005(192.168.0.5), Alias=" + std::string(50, 'x') +
                  ", CallBitrate=768(KBPS), CallLeftTimes=0\n"
                  "TMtExt2: m_byHWVerId=0, m_achSWVerId=v1.2.3-abcdefghijklmnopqrstuvwx\n"
                  "E.164 ID: 1234567890123456\n"
                  "H.320 ID: Layer = 1, Slot = 2, Channel = 3\n"
                  "IP: 192.168.0.5:0\n"
                  "TRecProg: TotalTime=0, CurProg=0\n"
                  "dwUseStatus: 0\n"
                  "dwOnlineStatus: 1\n"
                  "m_tRecEqp: McuId = 65535, EqpId = 0\n" + frame,
              console.text());
    const auto records = logcapture::Take();
    // The status dump goes to the log, one record per line, 36 in all. A peripheral source prints
    // as eqp3, a terminal source as mcuXmtY, and the zeroed select-audio id as NULL.
    ASSERT_EQ(36u, records.size());
    EXPECT_EQ("Mcu19200Mt2 status:\n", records[0].text);
    EXPECT_EQ("\tm_byMtBoardType = 255\n", records[1].text);
    EXPECT_EQ("   m_byRecvAudio = 0\n", records[10].text);
    EXPECT_EQ("\tm_wSendBitRate = 1024\n", records[22].text);
    EXPECT_EQ("\t\tIsNoRecoding = 0\n", records[30].text);
    // With 0x40 in the rec state, the printed channel index is 2. The 0x08 bit makes IsNoRecoding
    // print 0.
    EXPECT_EQ("\t\tRecChnnelIdx = 2\n", records[31].text);
    EXPECT_EQ("\tSrcVideo: mcu19200mt7\n", records[32].text);
    EXPECT_EQ("\tSrcAudio: eqp3\n", records[33].text);
    EXPECT_EQ("\tSelect Video MT: mcu4mt8\n", records[34].text);
    EXPECT_EQ("\tSelect Audio MT: NULL\n", records[35].text);
}
