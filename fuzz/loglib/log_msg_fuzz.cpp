// Datagrams from the network and texts from callers: the datagram check, the
// acknowledgement's index and the analysis-line builder must neither crash nor read
// outside what they were given.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "loglib/source/log_client_net.h"
#include "loglib/source/log_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CLogMsg msg;
    if (msg.Parse(data, size)) {
        uint16_t index = 0;
        if (ParseRegisterAck(msg, &index)) (void)index;
        (void)msg.GetTotalLength();
        CLogMsg copy;
        copy.SetContent(msg.GetContent(), msg.GetMsgLength());
    }
    // The builder works on a formatted text of at most 966 characters.
    size_t length = size < 966 ? size : 966;
    std::vector<char> text(data, data + length);
    text.push_back('\0');
    std::string members = BuildAnalyzeData(text.data());
    (void)members.size();
    return 0;
}
