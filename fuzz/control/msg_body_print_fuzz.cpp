// Outside bytes through the message-body printer and the record printers: every
// descriptor the library prints bodies with, over a body in a buffer of exactly its size,
// so any read past it shows.  The first byte picks the descriptor, the second the
// registries' modes.  Output goes to a hook that drops it.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "control/diagnostics/msg_print.h"
#include "control/diagnostics/pelmo_print.h"
#include "hux/include/hux.h"

namespace {

// The start-monitor notification of 81 bytes.
constexpr char kMonitor81[] =
    "TSwitchInfo+TMediaEncrypt(Video)+TDoublePayload(Video)+TMediaEncrypt(Audio)+TDoublePayload(Audio)+TAudAACCap(Audio)+"
    "TTransportAddr(Video)+TTransportAddr(Audio)";

const char* const kDescriptors[] = {
    "TPollInfo", "TTvWallPollParam", "TVmpPollParam", "TConfInfo", "TMcu(TMcu)+TMtExt[3]",
    "TMcu+u8(IsSupportCascade)", "TMt(TMt)+u8(IsSupportCascade)", "TMcu(TMcu)+TMtStatus[2]", "TMtStatus[3]",
    "u8(MixMode)", "TMt(TMt)+TMtAlias[2]", "TConfAllMcuInfo+TConfMtInfo+TMt(TMt)", "TConfMtInfo[4]",
    "TMcu(TMcu)+TAddMtInfo[2]", "u16(McuId)+u8(MtNum)+\n+u8(EqpId)+u8(AliasNum)+\n+u8(AliasType)+u8(Aliaslen)+u8[40](Alias)+\n",
    "TVideoStreamCap[20](DoubleStreamCapEx)", "TAudioTypeDesc[4]", "TDurationDate", "TZavTime(SetNextStartTime)",
    "TVmpChnnlMember[25]",
    kMonitor81,
    "u32+s16[3]+u8(not)+TMt(not)+s8[300](Big)+u16",
};

void Drop(const char*, void*) {}

const bool g_ready = [] {
    HuxSetPrintHook(&Drop, nullptr);
    CPelmoPrint::InitMsgMap();
    CPelmoPrint::InitStructMap();
    CStructMap::AddStruct("TMtStatus");
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0xFFFF) return 0;
    const char* desc = kDescriptors[data[0] % (sizeof kDescriptors / sizeof kDescriptors[0])];
    const uint8_t modes = data[1];
    CMsgMap::SetAssignMsgFlag(false);
    CStructMap::SetAssignStructFlag(false);
    if (modes & 1) {
        CStructMap::SetStructFlag("TMtStatus", true);
        CStructMap::SetAssignStructFlag(true);
    }
    if (modes & 2) {
        CMsgMap::SetMsgFlag("MCU_MCS_MTLIST_NOTIF", true);
        CMsgMap::SetAssignMsgFlag(true);
    }
    const size_t len = size - 2;
    std::unique_ptr<uint8_t[]> body(new uint8_t[len > 0 ? len : 1]);
    memcpy(body.get(), data + 2, len);
    CPrint::SetCurrentEvent("MCU_MCS_MTLIST_NOTIF");
    CPrint::Print(desc, body.get(), static_cast<int>(len));
    return 0;
}
