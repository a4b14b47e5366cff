// The test MCU as a program of its own, for the host-style flow, the main job's control
// part and the soak: the scripted MCU of the control library's tests listening on one
// loopback address at port 60000, with the whole login road and the flow's script.
//
//   pelmo_test_mcu [--address 127.x.y.z] [--no-login-reply] [--verbose]
//
// Without --address it takes a free random 127.x.y.z.  Once it listens it prints
// "ready <address>" on standard output.  It reads lines from standard input:
//   drop     closes every client connection (the MCU dropping the node)
//   quit     ends the program (so does the end of standard input)
// --no-login-reply: no request is ever answered, the login included.
// --verbose: each message a client sends is named on standard error.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <string>

#include "apps/testmcu/flow_script.h"
#include "tests/support/mcu_login_road.h"
#include "tests/support/mcu_update_fixtures.h"
#include "tests/support/test_mcu.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

Bytes NamedConfInfo(const McuConfId& id, const char* name, const char* e164) {
    Bytes b = mcufix::ConfInfo(id, 1, 0, name);
    mcufix::PutText(b, mcuflow::kConfE164At, e164);
    return b;
}

// The 81-byte stream-start notification: terminal 1 of the created conference, audio,
// G.711 A-law both ways, no key.
Bytes StartPlayBody() {
    Bytes b(81, 0);
    const Bytes src = mcufix::Tmt(mcufix::kLocalMcu, 1, 0, mcuflow::kMtIds[0]);
    memcpy(b.data() + 6, src.data(), 6);
    b[12] = mcuflow::kMonitorMode;
    b[13] = mcuflow::kMonitorChannel;
    b[37] = b[38] = mcuflow::kMonitorPayload;
    b[61] = b[62] = mcuflow::kMonitorPayload;
    return b;
}

void InstallFlow(TestMcu& mcu) {
    const McuConfId listed = mcufix::ConfId(mcuflow::kListedSeed);
    const McuConfId created = mcufix::ConfId(mcuflow::kCreatedSeed);
    InstallLoginRoad(mcu, {.confs = {listed}});
    // The list's conference under its name and number.
    std::vector<McuReply> list = {{.event = mcufix::kConfInfoNotif,
                                   .conf_id = listed,
                                   .body = NamedConfInfo(listed, mcuflow::kListedName, mcuflow::kListedE164),
                                   .serial = McuReply::Serial::kNone},
                                  {.event = 22022}};
    mcu.SetFixture(kRoadListAllConfReq, list);
    // Once logged in, the client asks for the address book's entries (the road's last
    // request): the listed conference is then announced again, to the logged-in client.
    mcu.SetFixture(mcuflow::kEntryListReq,
                   {{.event = mcufix::kConfInfoNotif,
                     .conf_id = listed,
                     .body = NamedConfInfo(listed, mcuflow::kListedName, mcuflow::kListedE164),
                     .serial = McuReply::Serial::kNone,
                     .delay = milliseconds(20)}});

    // Creation: the acknowledgement, the conference, its terminals, the first coming online
    // with its status, and the conference announced once more.
    const Bytes info = NamedConfInfo(created, mcuflow::kCreatedName, mcuflow::kCreatedE164);
    std::vector<Bytes> exts;
    for (int i = 0; i < 2; ++i) {
        exts.push_back(mcufix::MtExt(mcufix::Tmt(mcufix::kLocalMcu, 1, 0, mcuflow::kMtIds[i]), 0,
                                     mcuflow::kMtAliases[i]));
    }
    const Bytes mt_list = mcufix::FixedMtList(mcufix::Tmt(mcufix::kLocalMcu, 2, 0, 0), exts, false);
    Bytes online = mcufix::Tmt(mcufix::kLocalMcu, 1, 0, mcuflow::kMtIds[0]);
    online.push_back(1);
    online.push_back(0);
    mcufix::MtStatus status(mcufix::Tmt(mcufix::kLocalMcu, 1, 0, mcuflow::kMtIds[0]));
    const auto notif = [&](uint16_t event, const Bytes& body) {
        return McuReply{.event = event, .conf_id = created, .body = body, .serial = McuReply::Serial::kNone,
                        .delay = milliseconds(20)};
    };
    mcu.SetFixture(mcuflow::kCreateConfReq,
                   {{.event = mcuflow::kCreateConfAck, .conf_id = created, .body = info},
                    notif(mcuflow::kConfInfoNotif, info), notif(mcuflow::kMtListNotif, mt_list),
                    notif(mcuflow::kMtOnlineChangeNotif, online), notif(mcuflow::kMtStatusNotif, status.b),
                    notif(mcuflow::kConfInfoNotif, info)});

    // The monitor: acknowledged, then the stream announced; the stop acknowledged.
    const Bytes play = StartPlayBody();
    mcu.SetFixture(mcuflow::kStartMonitorReq,
                   {{.event = mcuflow::kStartMonitorAck,
                     .body = Bytes(play.begin(), play.begin() + 63),
                     .echo_conf_id = true,
                     .channel = mcuflow::kMonitorChannel},
                    {.event = mcuflow::kStartPlayNotif,
                     .body = play,
                     .serial = McuReply::Serial::kNone,
                     .delay = milliseconds(20),
                     .echo_conf_id = true,
                     .channel = mcuflow::kMonitorChannel}});
    mcu.SetFixture(mcuflow::kStopMonitorReq, {{.event = mcuflow::kStopMonitorAck,
                                               .body = Bytes(play.begin(), play.begin() + 15),
                                               .echo_conf_id = true,
                                               .channel = mcuflow::kMonitorChannel}});
}

void Usage() { fprintf(stderr, "usage: pelmo_test_mcu [--address 127.x.y.z] [--no-login-reply] [--verbose]\n"); }

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string address;
    bool no_reply = false;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else if (a == "--no-login-reply") {
            no_reply = true;
        } else if (a == "--verbose") {
            verbose = true;
        } else {
            Usage();
            return 2;
        }
    }
    if (!address.empty() && address.rfind("127.", 0) != 0) {
        fprintf(stderr, "pelmo_test_mcu: %s is not a loopback address\n", address.c_str());
        return 2;
    }
    TestMcu mcu;
    TestMcu::Options options;
    const bool started = address.empty() ? mcu.StartOnFreeAddress(options) : [&] {
        options.address = address;
        return mcu.Start(options);
    }();
    if (!started) {
        fprintf(stderr, "pelmo_test_mcu: cannot listen on %s:%u\n", address.empty() ? "127.x.y.z" : address.c_str(),
                kMcuPort);
        return 1;
    }
    // Start clears the scripts: they go in once it listens, before anyone is told.
    InstallFlow(mcu);
    if (no_reply) mcu.SetNoReply(true);
    printf("ready %s\n", mcu.address().c_str());
    fflush(stdout);
    std::atomic<bool> done{false};
    std::thread shown;
    if (verbose) {
        shown = std::thread([&] {
            size_t seen = 0;
            while (!done.load()) {
                const std::vector<McuPost> posts = mcu.Posts();
                for (; seen < posts.size(); ++seen) {
                    const McuPost& p = posts[seen];
                    fprintf(stderr, "pelmo_test_mcu: connection %d sent %u to %08x%s%u, %zu bytes\n", p.connection, p.event, p.dst_id,
                            p.HasHeader() ? ", message " : "", p.HasHeader() ? p.HeaderEvent() : 0u, p.content.size());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "drop") {
            mcu.Drop(0);
        } else if (line == "quit") {
            break;
        }
    }
    done = true;
    if (shown.joinable()) shown.join();
    mcu.Stop();
    return 0;
}
