// A program built against the public header alone, calling the receiver as the control
// library does: through the exported factories and table slots 0, 2, 3, 4, 6, 8, 10, 11
// and 16 only. The library it drives is started by zav_abi_program_setup.cpp (test
// layers in place of the real-time stack).
#include "binding/ombrix_compatible/zavvorlane.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

void AbiProgramSetUp();
uint16_t AbiProgramFreePortPair();

namespace {

void OnFrame(PFRAMEHDR, uintptr_t) {}

TEST(ZavAbiProgram, ControlLibrarySlots) {
    AbiProgramSetUp();
    CZavMediaRcv* rcv = CZavMediaRcv::GetMediaRcv();
    ASSERT_NE(rcv, nullptr);
    // Before Create: the not-created answers, which tell the slots apart.
    TZavRcvStatus status{};
    EXPECT_EQ(rcv->GetStatus(status), 16100);
    EXPECT_EQ(rcv->SetActivePT(96, 106), 16101);
    EXPECT_EQ(rcv->StopRcv(), 16100);

    ASSERT_EQ(rcv->Create(1 << 20, OnFrame, reinterpret_cast<uintptr_t>(&status)), 0);  // slot 0
    uint16_t port = AbiProgramFreePortPair();
    TVorlNetParam net{};
    net.m_tLocalNet.tRTPAddr.v4addr.sin_family = AF_INET;
    net.m_tLocalNet.tRTPAddr.v4addr.sin_port = htons(port);
    net.m_tLocalNet.tRTPAddr.v4addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    net.m_tLocalNet.tRTCPAddr = net.m_tLocalNet.tRTPAddr;
    net.m_tLocalNet.tRTCPAddr.v4addr.sin_port = htons(port + 1);
    EXPECT_EQ(rcv->SetNetRcvLocalParam(net), 0);        // slot 2
    EXPECT_EQ(rcv->SetActivePT(106, 106), 0);           // slot 4
    EXPECT_EQ(rcv->ResetRSFlag(1), 0);                  // slot 6
    char long_key[300] = {};
    EXPECT_EQ(rcv->SetDecryptKey(long_key, 300, 0), 16100);  // slot 8: a key over 256 bytes is refused
    EXPECT_EQ(rcv->StartRcv(), 0);                      // slot 10
    EXPECT_EQ(rcv->GetStatus(status), 0);               // slot 16
    EXPECT_NE(status.m_bRcvStart, 0);
    EXPECT_EQ(status.m_tRcvAddr.m_tLocalNet.tRTPAddr.v4addr.sin_port, port);
    EXPECT_EQ(rcv->StopRcv(), 0);                       // slot 11
    EXPECT_EQ(rcv->RemoveNetRcvLocalParam(), 0);        // slot 3
    CZavMediaRcv::PutMediaRcv(rcv);
}

}  // namespace
