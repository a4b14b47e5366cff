// The binary interface of the compatibility classes: every virtual operation stands in
// its slot of the table, read from its pointer to member (the slot's byte offset plus
// one under the Itanium ABI).
#include <gtest/gtest.h>
#include <string.h>

#include "binding/ombrix_compatible/zavvorlane.h"

namespace {

// Under the Itanium C++ ABI, a pointer to a virtual member is two words, and the first word is the
// vtable byte offset plus one. An odd first word therefore means the member is virtual. With
// 8-byte pointers, a first word of 17 gives (17 - 1) / 8 = slot 2.
template <typename PMF>
long SlotOf(PMF pmf) {
    // Fails the build on a platform whose member pointers are not two words, where the decoding
    // below would be meaningless.
    static_assert(sizeof(PMF) == 2 * sizeof(uintptr_t), "pointer to member layout");
    uintptr_t raw[2];
    memcpy(raw, &pmf, sizeof raw);
    // A non-virtual member gives an even word. EXPECT_EQ lets the function go on, so the slot it
    // returns is then meaningless.
    EXPECT_EQ(raw[0] & 1u, 1u) << "not a virtual";
    return static_cast<long>((raw[0] - 1) / sizeof(void*));
}

using S = CZavMediaSnd;
using R = CZavMediaRcv;

// Virtual slots follow declaration order, so adding, removing or moving a virtual in the header
// shifts every later slot away from what binaries built against the old table call.
TEST(ZavAbi, SenderSlots) {
    EXPECT_EQ(SlotOf(&S::Create), 0);
    EXPECT_EQ(SlotOf(&S::SetNetSndParam), 1);
    EXPECT_EQ(SlotOf(&S::RemoveNetSndLocalParam), 2);
    // Overloads need static_cast to pick one, because the template parameter cannot be deduced
    // from an overloaded name.
    EXPECT_EQ(SlotOf(static_cast<u16 (S::*)(u8, u8)>(&S::SetActivePT)), 3);
    EXPECT_EQ(SlotOf(static_cast<u16 (S::*)(TMapSet)>(&S::SetActivePT)), 4);
    EXPECT_EQ(SlotOf(&S::SetEncryptKey), 5);
    EXPECT_EQ(SlotOf(&S::ResetFrameId), 6);
    EXPECT_EQ(SlotOf(&S::ResetSSRC), 7);
    EXPECT_EQ(SlotOf(&S::ResetRSFlag), 8);
    EXPECT_EQ(SlotOf(&S::EnableQos), 9);
    EXPECT_EQ(SlotOf(&S::SetSndInfo), 10);
    EXPECT_EQ(SlotOf(&S::GetTransportOverhead), 11);
    EXPECT_EQ(SlotOf(&S::SetTOS), 12);
    EXPECT_EQ(SlotOf(&S::GetTOS), 13);
    EXPECT_EQ(SlotOf(&S::SetMTU), 14);
    EXPECT_EQ(SlotOf(&S::EnableVad), 15);
    EXPECT_EQ(SlotOf(&S::SendTelephoneEvent), 16);
    // The two Send overloads, for frame headers and for raw RTP packs, sit next to each other at
    // 17 and 18.
    EXPECT_EQ(SlotOf(static_cast<u16 (S::*)(PFRAMEHDR, BOOL32)>(&S::Send)), 17);
    EXPECT_EQ(SlotOf(static_cast<u16 (S::*)(TRtpPack*, BOOL32, BOOL32)>(&S::Send)), 18);
    EXPECT_EQ(SlotOf(&S::GetStatus), 19);
    EXPECT_EQ(SlotOf(&S::GetStatistics), 20);
    EXPECT_EQ(SlotOf(&S::GetAdvancedSndInfo), 21);
    EXPECT_EQ(SlotOf(&S::GetNetSndParam), 22);
    EXPECT_EQ(SlotOf(&S::SetAudioResend), 23);
    EXPECT_EQ(SlotOf(&S::SetReverseG7221c), 24);
    EXPECT_EQ(SlotOf(&S::EnableBwe), 25);
    EXPECT_EQ(SlotOf(&S::BweStatus), 26);
    EXPECT_EQ(SlotOf(&S::SetId), 27);
    EXPECT_EQ(SlotOf(&S::GetId), 28);
    EXPECT_EQ(SlotOf(&S::EnableRtpExStrip), 29);
    EXPECT_EQ(SlotOf(&S::EnableKeepAlive), 30);
    EXPECT_EQ(SlotOf(&S::SetRtcpStatus), 31);
    EXPECT_EQ(SlotOf(&S::EnableFEC), 32);
    EXPECT_EQ(SlotOf(&S::EnableCrypt), 33);
    // The two SetConfMode overloads take 34 and 35 in declaration order.
    EXPECT_EQ(SlotOf(static_cast<u16 (S::*)(TVorlCloudMode, TVorlCallMode, u32)>(&S::SetConfMode)), 34);
    EXPECT_EQ(SlotOf(static_cast<u16 (S::*)(TVorlConfCfg*)>(&S::SetConfMode)), 35);
    EXPECT_EQ(SlotOf(&S::EnableVBR), 36);
    EXPECT_EQ(SlotOf(&S::SetKeyFrameRequestCallback), 37);
    // The last operation checked; the destructor entries are not checked.
    EXPECT_EQ(SlotOf(&S::SetSyncParam), 38);
    // Slots 39 and 40: the destructor's two forms end the table.
}

TEST(ZavAbi, ReceiverSlots) {
    // The receiver's two Create overloads, one per callback type, take slots 0 and 1. Every later
    // receiver slot therefore sits one place further than in a table with a single Create.
    EXPECT_EQ(SlotOf(static_cast<u16 (R::*)(u32, PFRAMEPROC, uintptr_t, u32)>(&R::Create)), 0);
    EXPECT_EQ(SlotOf(static_cast<u16 (R::*)(u32, PRTPCALLBACK, uintptr_t, u32)>(&R::Create)), 1);
    EXPECT_EQ(SlotOf(&R::SetNetRcvLocalParam), 2);
    EXPECT_EQ(SlotOf(&R::RemoveNetRcvLocalParam), 3);
    EXPECT_EQ(SlotOf(static_cast<u16 (R::*)(u8, u8)>(&R::SetActivePT)), 4);
    EXPECT_EQ(SlotOf(static_cast<u16 (R::*)(TMapSet)>(&R::SetActivePT)), 5);
    EXPECT_EQ(SlotOf(&R::ResetRSFlag), 6);
    EXPECT_EQ(SlotOf(&R::ResetRtpCalllback), 7);
    EXPECT_EQ(SlotOf(&R::SetDecryptKey), 8);
    EXPECT_EQ(SlotOf(&R::EnableVad), 9);
    EXPECT_EQ(SlotOf(&R::StartRcv), 10);
    EXPECT_EQ(SlotOf(&R::StopRcv), 11);
    EXPECT_EQ(SlotOf(&R::EnableQoe), 12);
    EXPECT_EQ(SlotOf(&R::QoeStatus), 13);
    EXPECT_EQ(SlotOf(&R::SetH264Flag), 14);
    EXPECT_EQ(SlotOf(&R::GetH264Flag), 15);
    EXPECT_EQ(SlotOf(&R::GetStatus), 16);
    EXPECT_EQ(SlotOf(&R::GetStatistics), 17);
    EXPECT_EQ(SlotOf(&R::GetAdvancedRcvInfo), 18);
    EXPECT_EQ(SlotOf(&R::SetReverseG7221c), 19);
    EXPECT_EQ(SlotOf(&R::SetH264BuildFrameFlag), 20);
    EXPECT_EQ(SlotOf(&R::SetH264HDFlag), 21);
    EXPECT_EQ(SlotOf(&R::SetRtpPublicAddr), 22);
    EXPECT_EQ(SlotOf(&R::SetMaxDelay), 23);
    EXPECT_EQ(SlotOf(&R::EnableBwe), 24);
    EXPECT_EQ(SlotOf(&R::SetId), 25);
    EXPECT_EQ(SlotOf(&R::GetId), 26);
    EXPECT_EQ(SlotOf(&R::SetTOS), 27);
    EXPECT_EQ(SlotOf(&R::GetTOS), 28);
    EXPECT_EQ(SlotOf(&R::EnableKeepAlive), 29);
    EXPECT_EQ(SlotOf(&R::SetRtcpStatus), 30);
    EXPECT_EQ(SlotOf(&R::EnableFEC), 31);
    EXPECT_EQ(SlotOf(&R::EnableCrypt), 32);
    EXPECT_EQ(SlotOf(static_cast<u16 (R::*)(TVorlCloudMode, TVorlCallMode, u32)>(&R::SetConfMode)), 33);
    EXPECT_EQ(SlotOf(static_cast<u16 (R::*)(TVorlConfCfg*)>(&R::SetConfMode)), 34);
    EXPECT_EQ(SlotOf(&R::EnableVBR), 35);
    EXPECT_EQ(SlotOf(&R::RequestIDRFrame), 36);
    // The last receiver slot checked is 37; the table's destructor entries are not checked here.
    EXPECT_EQ(SlotOf(&R::SetSyncParam), 37);
}

}  // namespace
