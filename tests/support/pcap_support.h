// Packets as an independent dissector sees them: UDP datagrams written into a pcap file
// (Ethernet, IPv4, 127.0.0.1 to 127.0.0.1) and decoded by tshark.
#ifndef TESTS_SUPPORT_PCAP_SUPPORT_H
#define TESTS_SUPPORT_PCAP_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace testsupport {

struct PcapDatagram {
    uint16_t src_port;
    uint16_t dst_port;
    std::vector<uint8_t> payload;
};

// The bytes of a pcap file with one frame per datagram, one second apart.
std::vector<uint8_t> PcapFile(const std::vector<PcapDatagram>& datagrams);
// Writes them to `path`; false when the file cannot be written.
bool WritePcap(const std::string& path, const std::vector<PcapDatagram>& datagrams);

// True when tshark can be run.
bool HaveTshark();
// tshark's verbose decode of the file, with each "decode as" rule (for example
// "udp.port==5005,rtcp") applied; empty when it cannot run. Bounded to two minutes.
std::string RunTshark(const std::string& path, const std::vector<std::string>& decode_as);
// tshark's fields of each packet of the file, one line per packet: the fields in the
// given order separated by ';', several occurrences of one field by ','; each "decode
// as" rule applied. Empty when it cannot run. Bounded to two minutes.
std::vector<std::string> RunTsharkFields(const std::string& path, const std::vector<std::string>& decode_as,
                                         const std::vector<std::string>& fields);
// The complaints a decode must not contain: malformed packets and error-level notes.
const std::vector<std::string>& TsharkComplaints();

}  // namespace testsupport

#endif
