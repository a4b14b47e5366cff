/*
 * Builds a classic pcap capture from UDP datagrams and runs tshark over a written capture.
 * PcapFile writes the global header, then for each datagram a record header and the Ethernet, IPv4
 * and UDP frame that Frame wraps around the payload. WritePcap puts those bytes on disk. RunTshark
 * and RunTsharkFields build a tshark command line, read its output through ReadCommand's pipe and
 * return it as text, split into one line per packet in the fields case. HaveTshark lets callers
 * skip the decode when the tool cannot be run.
 */
#include "tests/support/pcap_support.h"

#include <stdio.h>
#include <stdlib.h>

namespace testsupport {

namespace {

using Bytes = std::vector<uint8_t>;

// The pcap headers are little-endian, matching the byte order of the magic number; the network
// headers below use PutBe16 instead.
void PutLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutBe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Ethernet, IPv4 (with its header checksum) and UDP (no checksum) around the payload.
Bytes Frame(const PcapDatagram& d) {
    // Both MACs stay zero; the EtherType 0x0800 that follows marks an IPv4 payload.
    Bytes frame(12, 0);  // destination and source MAC
    PutBe16(frame, 0x0800);
    // The IPv4 total length counts the 20-byte IP header, the 8-byte UDP header and the payload,
    // so a 12-byte payload gives 40.
    const uint16_t ipLength = static_cast<uint16_t>(20 + 8 + d.payload.size());
    // 0x45 is version 4 with a five-word header and type of service 0; then come identification 1,
    // the don't-fragment flag, TTL 64, protocol 17 (UDP) and a zero checksum placeholder.
    Bytes ip = {0x45, 0};
    PutBe16(ip, ipLength);
    PutBe16(ip, 1);
    PutBe16(ip, 0x4000);
    ip.push_back(64);
    ip.push_back(17);
    PutBe16(ip, 0);
    ip.insert(ip.end(), {127, 0, 0, 1, 127, 0, 0, 1});
    // Ones' complement sum of the ten 16-bit header words, taken while the checksum field is still
    // zero, with carries folded back into the low 16 bits; the inverted sum fills bytes 10 and 11.
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2) sum += (ip[i] << 8) | ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8);
    ip[11] = static_cast<uint8_t>(~sum);
    frame.insert(frame.end(), ip.begin(), ip.end());
    PutBe16(frame, d.src_port);
    PutBe16(frame, d.dst_port);
    PutBe16(frame, static_cast<uint16_t>(8 + d.payload.size()));
    // A UDP checksum of zero means no checksum was computed.
    PutBe16(frame, 0);
    frame.insert(frame.end(), d.payload.begin(), d.payload.end());
    return frame;
}

}  // namespace

// Global header: magic, version 2.4, zero time zone and accuracy, 65535-byte snapshot length and
// the link type.
std::vector<uint8_t> PcapFile(const std::vector<PcapDatagram>& datagrams) {
    Bytes file;
    PutLe32(file, 0xA1B2C3D4);
    PutLe16(file, 2);
    PutLe16(file, 4);
    PutLe32(file, 0);
    PutLe32(file, 0);
    PutLe32(file, 65535);
    PutLe32(file, 1);  // Ethernet
    // Each record's seconds field rises by one from this start, with zero microseconds; captured
    // and original lengths are equal because no frame is truncated.
    uint32_t second = 1700000000;
    for (const PcapDatagram& d : datagrams) {
        const Bytes frame = Frame(d);
        PutLe32(file, second++);
        PutLe32(file, 0);
        PutLe32(file, static_cast<uint32_t>(frame.size()));
        PutLe32(file, static_cast<uint32_t>(frame.size()));
        file.insert(file.end(), frame.begin(), frame.end());
    }
    return file;
}

// Reports success only when every byte was written and the close succeeded; the file is closed
// even after a short write.
bool WritePcap(const std::string& path, const std::vector<PcapDatagram>& datagrams) {
    const Bytes file = PcapFile(datagrams);
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = fwrite(file.data(), 1, file.size(), out) == file.size();
    return fclose(out) == 0 && ok;
}

// The shell exits with 0 only when it finds tshark on the PATH.
bool HaveTshark() { return system("command -v tshark > /dev/null 2>&1") == 0; }

namespace {

// Reads the command's standard output to its end; returns an empty string when popen fails, and
// ignores the command's exit status.
std::string ReadCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
    return output;
}

}  // namespace

std::string RunTshark(const std::string& path, const std::vector<std::string>& decode_as) {
    // The path and the rules are passed to the shell as they stand, so they must contain no spaces
    // or shell characters; timeout ends tshark after 120 seconds.
    std::string command = "timeout 120 tshark -r " + path + " -V";
    for (const std::string& rule : decode_as) command += " -d " + rule;
    return ReadCommand(command + " 2>/dev/null");
}

std::vector<std::string> RunTsharkFields(const std::string& path, const std::vector<std::string>& decode_as,
                                         const std::vector<std::string>& fields) {
    // One line per packet: fields separated by ';', every occurrence of a field kept and joined by
    // ','.
    std::string command = "timeout 120 tshark -r " + path + " -T fields -E separator=';' -E occurrence=a "
                          "-E aggregator=,";
    for (const std::string& rule : decode_as) command += " -d " + rule;
    for (const std::string& field : fields) command += " -e " + field;
    const std::string output = ReadCommand(command + " 2>/dev/null");
    std::vector<std::string> lines;
    size_t at = 0;
    // A final newline ends the loop without adding an empty last line; empty output gives no
    // lines.
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

const std::vector<std::string>& TsharkComplaints() {
    // Substrings that tests look for in the verbose decode.
    static const std::vector<std::string> complaints = {"Malformed", "Expert Info (Error", "[Severity level: Error]",
                                                        "Bogus"};
    return complaints;
}

}  // namespace testsupport
