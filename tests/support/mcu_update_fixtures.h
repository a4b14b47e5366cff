// Message bodies of the MCU's conference and terminal notifications, written byte by
// byte from the wire layout (not from the library's records, so a layout fault on either
// side shows), and the bytes the session's updaters stage from them.  Send them with
// TestMcu::Notify or put them into a TestMcu fixture; feed them to an updater through a
// CServMsg.
//
//   auto body = mcufix::FixedMtList(mcufix::Tmt(19200, 1, 0, 0), {mcufix::MtExt(...)}, true);
//   mcu.Notify(22195, body, conf_id);
#ifndef TESTS_SUPPORT_MCU_UPDATE_FIXTURES_H
#define TESTS_SUPPORT_MCU_UPDATE_FIXTURES_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/test_mcu.h"

namespace testsupport::mcufix {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kLocalMcu = 19200;
// Events.
constexpr uint16_t kConfInfoNotif = 22024;
constexpr uint16_t kConfAllMtInfoNotif = 22198;
constexpr uint16_t kConfExtInfoNotif = 22199;
constexpr uint16_t kMcuMediaSrcNotif = 22360;
constexpr uint16_t kAllMtStatusNotif = 22399;
constexpr uint16_t kAllMtAliasNotif = 22409;
constexpr uint16_t kMcuLockStatusNotif = 22719;
constexpr uint16_t kMtListNotif = 22195;
constexpr uint16_t kGetMtListNotif = 22200;
constexpr uint16_t kGetAllMtStatusReq = 22396;
// Record sizes.
constexpr size_t kConfInfoSize = 1123;
constexpr size_t kMtExtSize = 35;
constexpr size_t kMtExtUSize = 69;
constexpr size_t kMtStatusSize = 65;
constexpr size_t kMtAliasSize = 135;
constexpr size_t kConfMtInfoSize = 51;
constexpr size_t kConfAllMcuInfoSize = 1202;

inline void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void Append(Bytes& b, const Bytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }
inline void PutText(Bytes& b, size_t at, const std::string& text) { memcpy(b.data() + at, text.data(), text.size()); }

inline McuConfId ConfId(uint8_t seed, bool dispatching = false) {
    McuConfId id{};
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(seed + i);
    id[14] = dispatching ? 1 : 0;
    return id;
}

// TMt: MCU-index nibbles in the high halves of bytes 0 and 1, byte 2 its low byte.
inline Bytes Tmt(uint16_t mcu_idx, uint8_t main_type, uint8_t sub_type, uint8_t id, uint8_t dir = 0,
                 uint8_t conf_idx = 0) {
    return {static_cast<uint8_t>(((mcu_idx >> 8) & 0xF0) | (main_type & 0x0F)),
            static_cast<uint8_t>(((mcu_idx >> 4) & 0xF0) | (sub_type & 0x0F)), static_cast<uint8_t>(mcu_idx), id, dir,
            conf_idx};
}
inline Bytes NullTmt() { return {0xF0, 0xF0, 0xFF, 0, 0, 0}; }

// TConfInfo: the id, take mode (byte 510, low nibble), lock mode (511), name (92).
inline Bytes ConfInfo(const McuConfId& id, uint8_t take_mode = 1, uint8_t lock_mode = 0,
                      const std::string& name = "conf") {
    Bytes b(kConfInfoSize, 0);
    memcpy(b.data(), id.data(), id.size());
    PutText(b, 92, name);
    b[510] = take_mode;
    b[511] = lock_mode;
    return b;
}

// TMtExt of the fixed list: TMt, manufacturer, call mode, bit rate, 4 call bytes, IP,
// 16-byte alias, protocol.
inline Bytes MtExt(const Bytes& tmt, uint32_t ip, const std::string& alias16, uint8_t protocol = 1) {
    Bytes b(kMtExtSize, 0);
    memcpy(b.data(), tmt.data(), 6);
    b[6] = 3;
    b[7] = 1;
    Put16(b, 8, 768);
    Put32(b, 14, ip);
    PutText(b, 18, alias16.substr(0, 16));
    b[34] = protocol;
    return b;
}

// The same terminal as the updaters stage it (TMtExtU): the first 18 bytes, the protocol
// byte, then the 50-byte alias with at most 49 characters.
inline Bytes MtExtU(const Bytes& mt_ext, const std::string& alias) {
    Bytes b(kMtExtUSize, 0);
    memcpy(b.data(), mt_ext.data(), 18);
    b[18] = mt_ext[34];
    PutText(b, 19, alias.substr(0, 49));
    return b;
}

// Fixed list (22195): the MCU's TMt with byte 3 = the count when `counted`, the records,
// then (counted only) one 80-byte alias text per record.
inline Bytes FixedMtList(Bytes mcu_tmt, const std::vector<Bytes>& mt_exts, bool counted,
                         const std::vector<std::string>& aliases = {}) {
    mcu_tmt[3] = counted ? static_cast<uint8_t>(mt_exts.size()) : 0;
    Bytes b = mcu_tmt;
    for (const Bytes& e : mt_exts) Append(b, e);
    if (counted) {
        for (size_t i = 0; i < mt_exts.size(); ++i) {
            Bytes text(80, 0);
            if (i < aliases.size()) PutText(text, 0, aliases[i].substr(0, 80));
            Append(b, text);
        }
    }
    return b;
}

// Self-describing list (22200): n, MCU index, head flag 1, head length 2M + 1, M, the M
// field lengths, then each terminal's fields back to back.
inline Bytes SelfDescribingMtList(uint16_t mcu_idx, const std::vector<uint16_t>& field_lengths,
                                  const std::vector<std::vector<Bytes>>& terminals) {
    const size_t m = field_lengths.size();
    Bytes b(9 + 2 * m, 0);
    b[0] = static_cast<uint8_t>(terminals.size());
    Put16(b, 1, mcu_idx);
    b[3] = 1;
    Put32(b, 4, static_cast<uint32_t>(2 * m + 1));
    b[8] = static_cast<uint8_t>(m);
    for (size_t f = 0; f < m; ++f) Put16(b, 9 + 2 * f, field_lengths[f]);
    for (const auto& fields : terminals) {
        for (const Bytes& f : fields) Append(b, f);
    }
    return b;
}

// The 13 TMtExtU fields of one terminal, as single-field byte strings.
inline std::vector<Bytes> MtExtUFields(const Bytes& mt_ext_u) {
    static const size_t kWidth[13] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 4, 1, 50};
    std::vector<Bytes> out;
    size_t at = 0;
    for (size_t w : kWidth) {
        out.emplace_back(mt_ext_u.begin() + at, mt_ext_u.begin() + at + w);
        at += w;
    }
    return out;
}

// What UpdateMtList stages: conference id, the MCU's TMt, count, TMtExtU records.
inline Bytes MtListStaging(const McuConfId& id, const Bytes& mcu_tmt, const std::vector<Bytes>& mt_ext_us) {
    Bytes b(id.begin(), id.end());
    Append(b, mcu_tmt);
    b.push_back(static_cast<uint8_t>(mt_ext_us.size()));
    for (const Bytes& e : mt_ext_us) Append(b, e);
    return b;
}

// TConfMtInfo: MCU index, conference index, in-conference and joined bitmaps.
inline Bytes ConfMtInfo(uint16_t mcu_idx, uint8_t conf_idx, const std::vector<uint8_t>& in_conf,
                        const std::vector<uint8_t>& joined) {
    Bytes b(kConfMtInfoSize, 0);
    Put16(b, 0, mcu_idx);
    b[2] = conf_idx;
    for (uint8_t id : in_conf) b[3 + (id - 1) / 8] |= static_cast<uint8_t>(1 << ((id - 1) % 8));
    for (uint8_t id : joined) b[27 + (id - 1) / 8] |= static_cast<uint8_t>(1 << ((id - 1) % 8));
    return b;
}

// First all-terminal part (1260 bytes): 0, TConfAllMcuInfo (paths {level-1 id, level-2
// id} per MCU index, then the count), the local TConfMtInfo, the upper MCU's TMt.
struct McuPath {
    uint16_t mcu_idx;
    uint8_t first, second;
};
inline Bytes AllMtInfoFirst(const std::vector<McuPath>& paths, const Bytes& local_info, const Bytes& upper_tmt) {
    Bytes b(1 + kConfAllMcuInfoSize, 0);
    for (const McuPath& p : paths) {
        b[1 + 2 * p.mcu_idx] = p.first;
        b[2 + 2 * p.mcu_idx] = p.second;
    }
    Put16(b, 1 + 1200, static_cast<uint16_t>(paths.size()));
    Append(b, local_info);
    Append(b, upper_tmt);
    return b;
}
// A bitmap part: part byte 1, the first MCU index, then the records.
inline Bytes AllMtInfoPart(uint16_t first, const std::vector<Bytes>& infos) {
    Bytes b = {1, 0, 0};
    Put16(b, 1, first);
    for (const Bytes& i : infos) Append(b, i);
    return b;
}

// TMtStatus (65 bytes) of a terminal; fields set by offset.
struct MtStatus {
    Bytes b = Bytes(kMtStatusSize, 0);
    explicit MtStatus(const Bytes& tmt) {
        memcpy(b.data(), tmt.data(), 6);
        memcpy(b.data() + 40, NullTmt().data(), 6);
        memcpy(b.data() + 46, NullTmt().data(), 6);
        memcpy(b.data() + 53, NullTmt().data(), 6);
        memcpy(b.data() + 59, NullTmt().data(), 6);
    }
    MtStatus& Set(size_t at, uint8_t v) {
        b[at] = v;
        return *this;
    }
};
constexpr size_t kStatusMixing = 24, kStatusTvWall = 34, kStatusHdu = 35, kStatusRec = 52;

// TMtAlias: type, 128-byte text, IPv4 address and port.
inline Bytes MtAlias(uint8_t type, const std::string& text, uint32_t ip = 0, uint16_t port = 0) {
    Bytes b(kMtAliasSize, 0);
    b[0] = type;
    PutText(b, 1, text.substr(0, 127));
    Put32(b, 129, ip);
    Put16(b, 133, port);
    return b;
}

// All-terminal aliases: MCU index, block count, blocks {id, count, {type, length, text}}.
struct AliasBlock {
    uint8_t mt_id;
    std::vector<std::pair<uint8_t, std::string>> aliases;
};
inline Bytes AllMtAlias(uint16_t mcu_idx, const std::vector<AliasBlock>& blocks) {
    Bytes b = {0, 0, static_cast<uint8_t>(blocks.size())};
    Put16(b, 0, mcu_idx);
    for (const AliasBlock& blk : blocks) {
        b.push_back(blk.mt_id);
        b.push_back(static_cast<uint8_t>(blk.aliases.size()));
        for (const auto& [type, text] : blk.aliases) {
            b.push_back(type);
            b.push_back(static_cast<uint8_t>(text.size()));
            b.insert(b.end(), text.begin(), text.end());
        }
    }
    return b;
}

// Lock information: console IP (network order) and a 32-byte user name.
inline Bytes LockInfo(uint32_t ip, const std::string& name) {
    Bytes b(36, 0);
    Put32(b, 0, ip);
    PutText(b, 4, name.substr(0, 32));
    return b;
}

// The parts one after the other.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) Append(out, b);
    return out;
}

// Standard staging of a body: conference id, then the body.
inline Bytes Staged(const McuConfId& id, const Bytes& body) {
    Bytes b(id.begin(), id.end());
    Append(b, body);
    return b;
}

// MCU status (22012 acknowledgement, 22014 notification): 1591 bytes, the MCU's TMt, the
// peripheral count, 140 TMts, 140 state bytes, 140 u32 addresses, then the scalar fields at
// the offsets below (u16 and u32 in network order).
constexpr uint16_t kGetMcuStatusAck = 22012;
constexpr uint16_t kMcuStatusNotif = 22014;
constexpr uint16_t kMcuExtStatusNotif = 22982;
namespace mcustatus {
constexpr size_t kSize = 1591;
constexpr size_t kPeriNum = 6, kPeriTmt = 7, kPeriState = 847, kPeriIp = 987;
constexpr size_t kDcsNum = 1547, kDcsTmt = 1548, kDcsState = 1554, kDcsIp = 1555;
constexpr size_t kOngoing = 1559, kSchedule = 1560, kJoinedMt = 1561, kRegedGk = 1563, kReserved = 1564;
constexpr size_t kMsEntity = 1566, kMsType = 1567, kMpNum = 1568, kMtAdpNum = 1569, kNPlusState = 1570;
constexpr size_t kNPlusMcu = 1571, kConfiged = 1575, kCfgFileState = 1576, kFlags = 1577, kRunTime = 1581;
constexpr size_t kHdiMt = 1585, kPcMt = 1587, kLastU16 = 1589;
}  // namespace mcustatus

struct PeriEntry {
    Bytes tmt;
    uint8_t state;
    uint32_t ip;
};
inline Bytes McuStatus(const Bytes& mcu_tmt, const std::vector<PeriEntry>& peris) {
    namespace ms = mcustatus;
    Bytes b(ms::kSize, 0);
    memcpy(b.data(), mcu_tmt.data(), 6);
    b[ms::kPeriNum] = static_cast<uint8_t>(peris.size());
    for (size_t i = 0; i < peris.size() && i < 140; ++i) {
        memcpy(b.data() + ms::kPeriTmt + 6 * i, peris[i].tmt.data(), 6);
        b[ms::kPeriState + i] = peris[i].state;
        Put32(b, ms::kPeriIp + 4 * i, peris[i].ip);
    }
    return b;
}
// MCU extended status (22982): n, n TMts, n state bytes, n u32 addresses.
inline Bytes McuExtStatus(const std::vector<PeriEntry>& peris) {
    const size_t n = peris.size();
    Bytes b(1 + 11 * n, 0);
    b[0] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) {
        memcpy(b.data() + 1 + 6 * i, peris[i].tmt.data(), 6);
        b[1 + 6 * n + i] = peris[i].state;
        Put32(b, 1 + 7 * n + 4 * i, peris[i].ip);
    }
    return b;
}

// Template or scheduled conference (22089): TConfInfo (byte 452 TV-wall module, 453
// compositor module), the terminal list, the modules, for a dispatching console its parts,
// then the extended conference information.
constexpr uint16_t kTemSchConfInfoNotif = 22089;
constexpr uint16_t kVcsGrpInfoPktNotif = 40109;
constexpr size_t kTvWallModuleSize = 1889;
constexpr size_t kVcsTemDataSize = 13902;
constexpr size_t kVcsEntrySize = 164;
constexpr size_t kHasTvWall = 452, kHasVmp = 453;

// Terminal-list entries: type 1 {1, 0, address, port, bitrate}; type 7 {7, 4 + len,
// address, number, bitrate}; others {type, len, text, bitrate}.
inline Bytes MtEntryIp(uint32_t ip, uint16_t port, uint16_t bitrate) {
    Bytes b(10, 0);
    b[0] = 1;
    Put32(b, 2, ip);
    Put16(b, 6, port);
    Put16(b, 8, bitrate);
    return b;
}
inline Bytes MtEntryIpE164(uint32_t ip, const std::string& number, uint16_t bitrate) {
    Bytes b(8 + number.size(), 0);
    b[0] = 7;
    b[1] = static_cast<uint8_t>(4 + number.size());
    Put32(b, 2, ip);
    PutText(b, 6, number);
    Put16(b, 6 + number.size(), bitrate);
    return b;
}
inline Bytes MtEntryAlias(uint8_t type, const std::string& text, uint16_t bitrate) {
    Bytes b(4 + text.size(), 0);
    b[0] = type;
    b[1] = static_cast<uint8_t>(text.size());
    PutText(b, 2, text);
    Put16(b, 2 + text.size(), bitrate);
    return b;
}
// u16 length (the entries' size plus `len_adjust`), then the entries.
inline Bytes MtList(const std::vector<Bytes>& entries, int len_adjust = 0) {
    Bytes b(2, 0);
    for (const Bytes& e : entries) Append(b, e);
    Put16(b, 0, static_cast<uint16_t>(static_cast<int>(b.size()) - 2 + len_adjust));
    return b;
}
// Compositor module: 168 parameter bytes (byte i = seed + i), 20 terminal ids, 20 types.
inline Bytes VmpModule(uint8_t seed, const Bytes& members20, const Bytes& types20) {
    Bytes b(168);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + i);
    Append(b, members20);
    Append(b, types20);
    return b;
}
// Extended information with one element: compositor channel `chn` = terminal `mt`, type.
inline Bytes ConfInfoExVmpMember(uint8_t chn, uint8_t mt, uint8_t type) { return {0, 6, 8, 0, 3, chn, mt, type}; }
// A call group of a template: u8 e, 32-byte name, u16, e entries (entry i filled with its
// seed + i).
inline Bytes VcsEntries(uint8_t seed, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.insert(b.end(), kVcsEntrySize, static_cast<uint8_t>(seed + i));
    return b;
}
inline Bytes TemplateGroup(const std::string& name, uint16_t value, uint8_t seed, uint8_t entries) {
    Bytes b(35, 0);
    b[0] = entries;
    PutText(b, 1, name);
    Put16(b, 33, value);
    Append(b, VcsEntries(seed, entries));
    return b;
}
// A group of the group packet: u16 e, 32-byte name, u16, e entries.
inline Bytes PacketGroup(const std::string& name, uint16_t value, uint8_t seed, uint16_t entries) {
    Bytes b(36, 0);
    Put16(b, 0, entries);
    PutText(b, 2, name);
    Put16(b, 34, value);
    Append(b, VcsEntries(seed, entries));
    return b;
}
// Group packet: u32 total length, u32 group count, the groups, u16 and 25 trailer bytes.
inline Bytes GroupPacket(const std::vector<Bytes>& groups, uint16_t trailer_value, uint8_t trailer_seed,
                         int count_adjust = 0) {
    Bytes b(8, 0);
    for (const Bytes& g : groups) Append(b, g);
    Bytes trailer(27);
    Put16(trailer, 0, trailer_value);
    for (size_t i = 2; i < trailer.size(); ++i) trailer[i] = static_cast<uint8_t>(trailer_seed + i);
    Append(b, trailer);
    Put32(b, 0, static_cast<uint32_t>(b.size()));
    Put32(b, 4, static_cast<uint32_t>(static_cast<int>(groups.size()) + count_adjust));
    return b;
}

// User list (22695): u16, u8 claimed count, records of 273 (console) or 531 (dispatching
// console) bytes; record i named "u<i>" (byte 112) with right 2 (byte 176).
constexpr uint16_t kUserListNotif = 22695;
constexpr uint16_t kGetUserGrpAck = 22894;
constexpr size_t kUserSize = 273, kVcsUserSize = 531, kUserGroupSize = 126;
inline Bytes UserList(int claimed, int records, size_t size) {
    Bytes b = {0, 0, static_cast<uint8_t>(claimed)};
    for (int i = 0; i < records; ++i) {
        Bytes r(size, 0);
        PutText(r, 112, 'u' + std::to_string(i));
        r[176] = 2;
        Append(b, r);
    }
    return b;
}
// User-group list (22894): u8 count, 126-byte records with the group id first.
inline Bytes UserGroupList(const std::vector<uint8_t>& ids, int claimed = -1) {
    Bytes b = {static_cast<uint8_t>(claimed < 0 ? ids.size() : static_cast<size_t>(claimed))};
    for (uint8_t id : ids) {
        Bytes g(kUserGroupSize, 0);
        g[0] = id;
        Append(b, g);
    }
    return b;
}
// Peripheral status (22668 acknowledgement, 22679 notification): 2627 bytes, the
// equipment's TMt, online byte 6, status from byte 7, alias in bytes 2611..2626.
constexpr uint16_t kGetMcuPeriEqpStatusAck = 22668;
constexpr uint16_t kMcuPeriEqpStatusNotif = 22679;
constexpr size_t kPeriEqpStatusSize = 2627;
inline Bytes PeriEqpStatus(uint8_t sub_type, uint8_t id, uint8_t conf_idx, uint8_t byte7, const std::string& alias,
                           uint8_t online = 1) {
    Bytes b(kPeriEqpStatusSize, 0);
    const Bytes tmt = Tmt(kLocalMcu, 2, sub_type, id, 0, conf_idx);
    memcpy(b.data(), tmt.data(), tmt.size());
    b[6] = online;
    b[7] = byte7;
    memcpy(b.data() + 2611, alias.data(), std::min<size_t>(alias.size(), 16));
    return b;
}

}  // namespace testsupport::mcufix

#endif
