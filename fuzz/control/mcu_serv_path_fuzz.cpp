// Arbitrary messages through the whole service path of a logged-in session: byte 0..1 pick
// one id of the service table (every family's ids), byte 2 bit 0 turns every message and
// body print switch on; the rest is the message, an arbitrary 48-byte header and a body of
// up to 28624 bytes.  Reports go through the adapter to a handler that reads every byte.
#include "fuzz/control/message_path_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size - 3 > SERV_MSG_LEN) return 0;
    static const std::vector<u16> ids = msgpath::TableIds(1);
    CMcuSession& s = msgpath::Session();
    const u16 event = ids[((data[0] << 8) | data[1]) % ids.size()];
    msgpath::Prints(data[2] & 1);
    // A handler may log out or change the state; every input starts logged in.
    s.SetState(PELMO_STATE_NORMAL);
    s.SetInsId(1);
    s.SetTimerState(0);
    msgpath::Deliver(s, event, data + 3, size - 3);
    return 0;
}
