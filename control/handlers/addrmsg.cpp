// Address-book handlers and the list loaders.
#include "control/handlers/addrmsg.h"

#include <string.h>

#include <algorithm>

#include "control/handlers/handler_frame.h"

using namespace handler_frame;

namespace {

// Class name passed to every Trace call and to BindServRow, so trace lines and bound rows of this
// family carry the same name.
constexpr const char* kClass = "CAddrMsgDeal";
// Memory sizes of the records; Stage copies exactly these many bytes into the UI report, unlike
// the shorter wire forms.
constexpr u32 kAddrEntryMemLen = sizeof(TMcuAddrEntryV1);
constexpr u32 kAddrGroupMemLen = sizeof(TMcuAddrGroupV1);
// Ties the field tables below to the layouts: the entry widths 4+49+49+4+17+1+49+2 sum to 175 and
// the group widths 4+4+768+49 to 825, so a layout change stops the build instead of shifting
// fields.
static_assert(kAddrEntryMemLen == 175 && kAddrGroupMemLen == 825 && sizeof(TMcuAddrGroup) == kAddrGroupWireLen);
// Value of m_dwPendingAddrGroupIdx when no entry is waiting to join a group; OnAddrAddEntryNotif
// only tries a join when the index differs from it.
constexpr u32 kNoGroup = 0xFFFFFFFF;

// Field-length form: the memory fields filled in order, and which of them are texts.
struct TField {
    // Byte offset of the field inside the memory record.
    u32 m_dwOffset;
    // Room the field has in memory; a longer sent field is cut to this.
    u32 m_dwWidth;
    // A text field keeps its last byte zero, so it is copied with one byte less than its width.
    bool m_bText;
};
// Order is the order the fields arrive in each record of the field-length form; a record's k-th
// length goes to row k.
constexpr TField kEntryFields[] = {
    {offsetof(TMcuAddrEntryV1, m_dwEntryIdx), 4, false},  {offsetof(TMcuAddrEntryV1, m_achEntryName), 49, true},
    {offsetof(TMcuAddrEntryV1, m_achH323ID), 49, true},   {offsetof(TMcuAddrEntryV1, m_dwMcuIpAddr), 4, false},
    {offsetof(TMcuAddrEntryV1, m_achE164), 17, true},     {offsetof(TMcuAddrEntryV1, m_byProtocol), 1, false},
    {offsetof(TMcuAddrEntryV1, m_achH320ID), 49, true},   {offsetof(TMcuAddrEntryV1, m_wBitrate), 2, false},
};
// The 768-byte row holds 192 four-byte entry indices.
constexpr TField kGroupFields[] = {
    {offsetof(TMcuAddrGroupV1, m_dwGroupIdx), 4, false},
    {offsetof(TMcuAddrGroupV1, m_dwEntryNum), 4, false},
    {offsetof(TMcuAddrGroupV1, m_adwEntryIdx), 768, false},
    {offsetof(TMcuAddrGroupV1, m_achGroupName), 49, true},
};

// Reads a field-length body and hands each record, filled into a zeroed record, to add.
// Each field gets at most its memory width (a text one byte less, so it stays
// terminated); fields past the known ones are skipped by their lengths.
template <typename Record, size_t N, typename Add>
void ParseFieldLength(CMcuSession* s, const CServMsg& m, const TField (&atFields)[N], Add add, void (CMcuAddrBook::*clear)()) {
    // Body layout: one count byte, then a two-byte big-endian length per field, then the records,
    // each the sum of those lengths.
    const u8* pbyBody = m.GetMsgBody();
    const u32 dwLen = m.GetMsgBodyLen();
    // An empty body has no count byte and loads nothing; the table is not cleared either.
    if (dwLen < 1) return;
    const u32 dwFields = pbyBody[0];
    // The length table itself must fit in the body; a zero count has no records.
    if (dwFields == 0 || 1 + 2 * dwFields > dwLen) return;
    // The count comes from one byte, so 255 slots always suffice.
    u32 adwLen[255];
    u32 dwRecord = 0;
    for (u32 k = 0; k < dwFields; ++k) {
        // Big-endian: bytes 0x00 0x31 give a length of 49.
        adwLen[k] = static_cast<u32>((pbyBody[1 + 2 * k] << 8) | pbyBody[2 + 2 * k]);
        dwRecord += adwLen[k];
    }
    // All-zero lengths would make the record size zero and the division below undefined.
    if (dwRecord == 0) return;
    const u32 dwStart = 1 + 2 * dwFields;
    // Example: two fields of 4 and 49 bytes give a 5-byte header and 53-byte records; a 111-byte
    // body gives (111-5)/53 = 2 records, and a trailing partial record is ignored.
    const u32 dwCount = ((dwLen - dwStart) / dwRecord) % 256;
    // Held across clearing and all adds, so readers never see a half-loaded list.
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    // Packet index 0 starts the list, so the old table is emptied only there.
    if (m.GetAuxB() == 0) (s->m_cAddrBook.*clear)();
    Record tRecord;
    for (u32 r = 0; r < dwCount; ++r) {
        // Fields the sender omits, or sends shorter than their width, stay zero.
        memset(static_cast<void*>(&tRecord), 0, sizeof tRecord);
        u32 dwPos = dwStart + r * dwRecord;
        for (u32 k = 0; k < dwFields; ++k) {
            if (k < N) {
                const TField& f = atFields[k];
                // Example: a 60-byte name into a 49-byte text field copies 48 bytes, leaving byte
                // 48 as the terminator from the memset.
                const u32 dwCopy = std::min(adwLen[k], f.m_bText ? f.m_dwWidth - 1 : f.m_dwWidth);
                memcpy(reinterpret_cast<u8*>(&tRecord) + f.m_dwOffset, pbyBody + dwPos, dwCopy);
            }
            // Advances by the sent length, not the copied one, so the next field starts right even
            // after a cut or an unknown field.
            dwPos += adwLen[k];
        }
        add(tRecord);
    }
}

// Adds by value; the lock is already held by every caller in this file.
void AddEntry(CMcuSession* s, const TMcuAddrEntryV1& t) { s->m_cAddrBook.AddEntry(t); }

void AddGroup(CMcuSession* s, TMcuAddrGroupV1& t) {
    // A group lists at most 192 entries, whatever its count says.
    t.m_dwEntryNum.Set(std::min<u32>(t.m_dwEntryNum.Get(), MAXNUM_CONF_MT));
    // The clamped count is what the book stores.
    s->m_cAddrBook.AddGroup(t);
}

// A single-record message is read from its zero-filled copy, short or not.
TMcuAddrEntryV1 EntryOf(const CServMsg& m) {
    TMcuAddrEntryV1 t;
    memset(static_cast<void*>(&t), 0, sizeof t);
    // The unpacker is given the body length, but never less than the 143-byte fixed form; a longer
    // body carries the name tail.
    CMcuSession::UnPackTMcuAddrEntryV1(t, m.GetMsgBody(), std::max<u16>(m.GetMsgBodyLen(), kAddrEntryWireLen));
    return t;
}
TMcuAddrGroupV1 GroupOf(const CServMsg& m) {
    TMcuAddrGroupV1 t;
    memset(static_cast<void*>(&t), 0, sizeof t);
    CMcuSession::UnPackTMcuAddrGroupV1(t, m.GetMsgBody(), std::max<u16>(m.GetMsgBodyLen(), kAddrGroupWireLen));
    return t;
}

// Whether the entry the MCU added is the one this console asked for (index aside): with
// the name tail, the whole records; without, their fixed wire forms.
bool SameEntry(const TMcuAddrEntryV1& tAdded, const TMcuAddrEntryV1& tPending, bool bTail) {
    // With the tail both sides were filled from the same memory layout, so the records are
    // compared byte for byte past the leading 4-byte index.
    if (bTail) {
        return memcmp(reinterpret_cast<const u8*>(&tAdded) + 4, reinterpret_cast<const u8*>(&tPending) + 4,
                      kAddrEntryMemLen - 4) == 0;
    }
    // Spare room after the fixed form for the packer; zero-initialised so both buffers start
    // alike.
    u8 abyAdded[kAddrEntryWireLen + 2 * 51] = {};
    u8 abyPending[kAddrEntryWireLen + 2 * 51] = {};
    CMcuSession::PackTMcuAddrEntryV1(tAdded, abyAdded);
    CMcuSession::PackTMcuAddrEntryV1(tPending, abyPending);
    // Only the fixed 143-byte form, less its index, is compared, so fields that form does not
    // carry cannot make a match fail.
    return memcmp(abyAdded + 4, abyPending + 4, kAddrEntryWireLen - 4) == 0;
}

// Resets the pending join so a later add notification cannot match it; used when the add is
// rejected and once a join is sent.
void ClearPending(CMcuSession* s) {
    memset(static_cast<void*>(&s->m_tPendingAddrEntry), 0, sizeof s->m_tPendingAddrEntry);
    s->m_dwPendingAddrGroupIdx = kNoGroup;
}

// Passed to the shape helpers so acknowledgements of this family trace under this class and print
// flag.
const TFamily kFamily{kClass, CMcuSession::s_bPrtAddrMsg, kPoint};

// The ACK and NACK shapes (the own-request flag stays the dispatcher's 0).
void Ack(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // The caller's report value is what the UI receives, e.g. 1455 is
    // MCS_DISP_ADDRBOOK_ADDENTRY_ACK.
    AckShape(s, ins, p, m, kFamily, dwReport, NoBody, false);
}
void Nack(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    NackShape(s, ins, p, m, kFamily, dwReport);
}

// Shared by the group change notifications: the update member's result is ignored, and the UI gets
// the full 825-byte group refresh either way.
void GroupNotif(CMcuSession* s, tagMcsParam& p, CServMsg& m, BOOL32 (CMcuAddrBook::*update)(const TMcuAddrGroupV1&)) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    const TMcuAddrGroupV1 tGroup = GroupOf(m);
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        (s->m_cAddrBook.*update)(tGroup);
    }
    Stage(p, &tGroup, kAddrGroupMemLen);
    s->NotifUI(MCS_DISP_ADDRBOOK_REFRESHGROUP_NOTIF, p);
}

// Adapts AddGroup's position result to the BOOL32 shape of the other group updates; kNoPos counts
// as not added.
BOOL32 AddGroupToBook(CMcuAddrBook& b, const TMcuAddrGroupV1& t) { return b.AddGroup(t) != CMcuAddrBook::kNoPos; }

void IndexNotif(CMcuSession* s, tagMcsParam& p, CServMsg& m, BOOL32 (CMcuAddrBook::*del)(u32), u32 dwReport) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    const u8* pbyBody = m.GetMsgBody();
    // The index is the first four body bytes, big-endian: 00 00 01 02 gives 258.
    const u32 dwIndex = (u32{pbyBody[0]} << 24) | (u32{pbyBody[1]} << 16) | (u32{pbyBody[2]} << 8) | pbyBody[3];
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        (s->m_cAddrBook.*del)(dwIndex);
    }
    // The UI receives the four raw bytes, still in wire order, not the decoded index.
    Stage(p, pbyBody, 4);
    s->NotifUI(dwReport, p);
}

}  // namespace

// ---------------------------------------------------------------- loaders ----

namespace addr_loader {

// Fixed-form list packet: the body must be whole 143-byte records, so 286 bytes load 2 entries.
bool LoadEntries(CMcuSession* s, const CServMsg& m) {
    if (!CheckWhole(s, m, 0, kAddrEntryWireLen)) return false;
    const u32 dwNum = m.GetMsgBodyLen() / kAddrEntryWireLen;
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    if (m.GetAuxB() == 0) s->m_cAddrBook.RemoveAllEntries();
    TMcuAddrEntryV1 t;
    for (u32 i = 0; i < dwNum; ++i) {
        // The memory record is larger than the wire record, so it is zeroed before each unpack to
        // keep no data from the previous one.
        memset(static_cast<void*>(&t), 0, sizeof t);
        // Each slice is unpacked with exactly the fixed length, so no name tail is read here.
        CMcuSession::UnPackTMcuAddrEntryV1(t, m.GetMsgBody() + i * kAddrEntryWireLen, kAddrEntryWireLen);
        AddEntry(s, t);
    }
    return true;
}

// Same as LoadEntries with 809-byte group records; AddGroup clamps each entry count.
bool LoadGroups(CMcuSession* s, const CServMsg& m) {
    if (!CheckWhole(s, m, 0, kAddrGroupWireLen)) return false;
    const u32 dwNum = m.GetMsgBodyLen() / kAddrGroupWireLen;
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    if (m.GetAuxB() == 0) s->m_cAddrBook.RemoveAllGroups();
    TMcuAddrGroupV1 t;
    for (u32 i = 0; i < dwNum; ++i) {
        memset(static_cast<void*>(&t), 0, sizeof t);
        CMcuSession::UnPackTMcuAddrGroupV1(t, m.GetMsgBody() + i * kAddrGroupWireLen, kAddrGroupWireLen);
        // Goes through AddGroup so the entry count is clamped before storing.
        AddGroup(s, t);
    }
    return true;
}

// Field-length entry packet; no length failure is reported, a malformed body simply adds nothing.
void LoadEntriesEx(CMcuSession* s, const CServMsg& m) {
    ParseFieldLength<TMcuAddrEntryV1>(
        s, m, kEntryFields, [&](const TMcuAddrEntryV1& t) { AddEntry(s, t); }, &CMcuAddrBook::RemoveAllEntries);
}

// Field-length group packet; each record passes through AddGroup and so is clamped as well.
void LoadGroupsEx(CMcuSession* s, const CServMsg& m) {
    ParseFieldLength<TMcuAddrGroupV1>(
        s, m, kGroupFields, [&](TMcuAddrGroupV1& t) { AddGroup(s, t); }, &CMcuAddrBook::RemoveAllGroups);
}

}  // namespace addr_loader

// ---------------------------------------------------------------- acknowledgements ----

void CAddrMsgDeal::OnAddrAddEntryAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Ack(s, i, p, m, 1455); }
void CAddrMsgDeal::OnAddrAddEntryNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // A rejected add also drops the pending group join, so an unrelated later add cannot be joined
    // to that group.
    NackShape(s, i, p, m, kFamily, 1456, ClearPending);
}
void CAddrMsgDeal::OnAddrDelEntryAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Ack(s, i, p, m, 1457); }
void CAddrMsgDeal::OnAddrDelEntryNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Nack(s, i, p, m, 1458); }
void CAddrMsgDeal::OnAddrModifyEntryAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Ack(s, i, p, m, 1460); }
void CAddrMsgDeal::OnAddrModifyEntryNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Nack(s, i, p, m, 1461); }
void CAddrMsgDeal::OnAddrAddGroupAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Ack(s, i, p, m, 1462); }
void CAddrMsgDeal::OnAddrAddGroupNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Nack(s, i, p, m, 1463); }
void CAddrMsgDeal::OnAddrDelGroupAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Ack(s, i, p, m, 1464); }
void CAddrMsgDeal::OnAddrDelGroupNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Nack(s, i, p, m, 1465); }
void CAddrMsgDeal::OnAddrModifyGroupAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Ack(s, i, p, m, 1467); }
void CAddrMsgDeal::OnAddrModifyGroupNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Nack(s, i, p, m, 1468); }
void CAddrMsgDeal::OnAddrAddEntryToGroupAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Ack(s, i, p, m, 1469); }
void CAddrMsgDeal::OnAddrAddEntryToGroupNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Nack(s, i, p, m, 1470); }
void CAddrMsgDeal::OnAddrDelEntryFromGroupAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Ack(s, i, p, m, 1471); }
void CAddrMsgDeal::OnAddrDelEntryFromGroupNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Nack(s, i, p, m, 1472); }
// Nothing is stored or reported; only the trace records the reply.
void CAddrMsgDeal::OnGetAddrEntryAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
}
void CAddrMsgDeal::OnGetAddrEntryNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
}

// ---------------------------------------------------------------- notifications ----

void CAddrMsgDeal::OnAddrAddEntryNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    // Read before taking the lock; only the book update and the pending check need it.
    const TMcuAddrEntryV1 tEntry = EntryOf(m);
    bool bJoin = false;
    TMcuAddrGroupV1 tGroup;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->m_cAddrBook.AddEntry(tEntry);
        // A body longer than the fixed form carries the name tail, which selects how SameEntry
        // compares.
        if (s->m_dwPendingAddrGroupIdx != kNoGroup &&
            SameEntry(tEntry, s->m_tPendingAddrEntry, m.GetMsgBodyLen() > kAddrEntryWireLen)) {
            // The join request is built from the stored group, cut to the single new entry whose
            // index the MCU just assigned.
            tGroup = s->m_cAddrBook.GetGroupByIndex(s->m_dwPendingAddrGroupIdx);
            tGroup.m_dwEntryNum.Set(1);
            tGroup.m_adwEntryIdx[0] = tEntry.m_dwEntryIdx;
            ClearPending(s);
            bJoin = true;
        }
    }
    // Sent after the lock is released, so the request is not made while holding the data lock.
    if (bJoin) s->AddrAddGroupEntryReq(tGroup);
    // The UI receives the entry as added, whether or not a join was sent.
    Stage(p, &tEntry, kAddrEntryMemLen);
    s->NotifUI(MCS_DISP_ADDRBOOK_REFRESHENTRY_NOTIF, p);
}

void CAddrMsgDeal::OnAddrModifyEntryNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    const TMcuAddrEntryV1 tEntry = EntryOf(m);
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // Replaces the stored entry; the UI gets the same refresh report as an add.
        s->m_cAddrBook.ModifyEntry(tEntry);
    }
    Stage(p, &tEntry, kAddrEntryMemLen);
    s->NotifUI(MCS_DISP_ADDRBOOK_REFRESHENTRY_NOTIF, p);
}

void CAddrMsgDeal::OnAddrDelEntryNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // The body's four-byte index selects the entry to delete.
    IndexNotif(s, p, m, &CMcuAddrBook::DelEntry, MCS_DISP_ADDRBOOK_DELENTRY_NOTIF);
}
void CAddrMsgDeal::OnAddrDelGroupNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Same shape as the entry delete, with its own report.
    IndexNotif(s, p, m, &CMcuAddrBook::DelGroup, MCS_DISP_ADDRBOOK_DELGROUP_NOTIF);
}
void CAddrMsgDeal::OnAddrAddGroupNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    const TMcuAddrGroupV1 tGroup = GroupOf(m);
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // The add result is ignored; the UI is refreshed even if the group was not stored.
        AddGroupToBook(s->m_cAddrBook, tGroup);
    }
    Stage(p, &tGroup, kAddrGroupMemLen);
    s->NotifUI(MCS_DISP_ADDRBOOK_REFRESHGROUP_NOTIF, p);
}
void CAddrMsgDeal::OnAddrModifyGroupNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Replaces the stored group with the one sent.
    GroupNotif(s, p, m, &CMcuAddrBook::ModifyGroup);
}
void CAddrMsgDeal::OnAddrAddEntryToGroupNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // The group sent holds the entries to add.
    GroupNotif(s, p, m, &CMcuAddrBook::AddEntryToGroup);
}
void CAddrMsgDeal::OnAddrDelEntryFromGroupNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // The group sent holds the entries to remove.
    GroupNotif(s, p, m, &CMcuAddrBook::DelEntryFromGroup);
}

// The serv-table loaders report after the last packet of a list.
void CAddrMsgDeal::OnAddrEntryNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    // A rejected packet, or any but the last (AuxA 3, AuxB 2 is the last of three), does not
    // refresh the UI.
    if (addr_loader::LoadEntries(s, m) && addr_loader::IsLastPacket(m)) {
        s->NotifUI(MCS_DISP_ADDRBOOK_REFRESHENTRY_NOTIF, p);
    }
}
void CAddrMsgDeal::OnAddrEntryExNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    addr_loader::LoadEntriesEx(s, m);
    // No success flag exists for this form, so the last packet always refreshes.
    if (addr_loader::IsLastPacket(m)) s->NotifUI(MCS_DISP_ADDRBOOK_REFRESHENTRY_NOTIF, p);
}
void CAddrMsgDeal::OnAddrGroupNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    // The load result is ignored here, so the last packet refreshes the UI even when its body was
    // rejected.
    addr_loader::LoadGroups(s, m);
    if (addr_loader::IsLastPacket(m)) s->NotifUI(MCS_DISP_ADDRBOOK_REFRESHGROUP_NOTIF, p);
}
void CAddrMsgDeal::OnAddrGroupExNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, m.GetEventId(), kPoint);
    // As with entries, the last packet refreshes whatever the body held.
    addr_loader::LoadGroupsEx(s, m);
    if (addr_loader::IsLastPacket(m)) s->NotifUI(MCS_DISP_ADDRBOOK_REFRESHGROUP_NOTIF, p);
}

// ---------------------------------------------------------------- rows ----

void CAddrMsgDeal::BindRows() {
    // One row per handler: the name string and the function BindServRow receives together with
    // kClass.
    struct TRow {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
    static const TRow s_atRows[] = {
        {"OnAddrAddEntryAck", OnAddrAddEntryAck},
        {"OnAddrAddEntryNack", OnAddrAddEntryNack},
        {"OnAddrAddEntryNotif", OnAddrAddEntryNotif},
        {"OnAddrDelEntryAck", OnAddrDelEntryAck},
        {"OnAddrDelEntryNack", OnAddrDelEntryNack},
        {"OnAddrDelEntryNotif", OnAddrDelEntryNotif},
        {"OnAddrModifyEntryAck", OnAddrModifyEntryAck},
        {"OnAddrModifyEntryNack", OnAddrModifyEntryNack},
        {"OnAddrModifyEntryNotif", OnAddrModifyEntryNotif},
        {"OnAddrAddGroupAck", OnAddrAddGroupAck},
        {"OnAddrAddGroupNack", OnAddrAddGroupNack},
        {"OnAddrAddGroupNotif", OnAddrAddGroupNotif},
        {"OnAddrDelGroupAck", OnAddrDelGroupAck},
        {"OnAddrDelGroupNack", OnAddrDelGroupNack},
        {"OnAddrDelGroupNotif", OnAddrDelGroupNotif},
        {"OnAddrModifyGroupAck", OnAddrModifyGroupAck},
        {"OnAddrModifyGroupNack", OnAddrModifyGroupNack},
        {"OnAddrModifyGroupNotif", OnAddrModifyGroupNotif},
        {"OnAddrAddEntryToGroupAck", OnAddrAddEntryToGroupAck},
        {"OnAddrAddEntryToGroupNack", OnAddrAddEntryToGroupNack},
        {"OnAddrAddEntryToGroupNotif", OnAddrAddEntryToGroupNotif},
        {"OnAddrDelEntryFromGroupAck", OnAddrDelEntryFromGroupAck},
        {"OnAddrDelEntryFromGroupNack", OnAddrDelEntryFromGroupNack},
        {"OnAddrDelEntryFromGroupNotif", OnAddrDelEntryFromGroupNotif},
        {"OnAddrGroupNotif", OnAddrGroupNotif},
        {"OnAddrGroupExNotif", OnAddrGroupExNotif},
        {"OnGetAddrEntryAck", OnGetAddrEntryAck},
        {"OnGetAddrEntryNack", OnGetAddrEntryNack},
        {"OnAddrEntryNotif", OnAddrEntryNotif},
        {"OnAddrEntryExNotif", OnAddrEntryExNotif},
    };
    // Every handler of this family is bound here; a handler left out of the table is not bound by
    // this function.
    for (const TRow& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
}
