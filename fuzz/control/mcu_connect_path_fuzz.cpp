// Arbitrary messages through the login table of a session in state 100 (logging in):
// byte 0 picks one id of the login table (the login road's replies and notifications),
// byte 1 the wait state the session is in (so each step of the road takes its reply),
// byte 2 bit 0 turns every message and body print switch on; the rest is the message, an
// arbitrary 48-byte header and its body.  Reports go through the adapter to a handler
// that reads every byte.
#include "fuzz/control/message_path_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size - 3 > SERV_MSG_LEN) return 0;
    static const std::vector<u16> ids = msgpath::TableIds(0);
    CMcuSession& s = msgpath::Session();
    const u16 event = ids[data[0] % ids.size()];
    msgpath::Prints(data[2] & 1);
    s.SetState(PELMO_STATE_IDLE);
    s.SetInsId(1);
    s.SetTimerState(data[1] % 24);
    msgpath::Deliver(s, event, data + 3, size - 3);
    return 0;
}
