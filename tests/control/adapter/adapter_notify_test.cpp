// Session notifications to application events against a session the test MCU logged in
// and the conference scene (tests/support/adapter_conf_fixture.h): the whole table, the
// ids without event, the login failures, the records' fields at their offsets, the
// recorders' status and the recorder list.  Reports are made as the handlers make them:
// staged data behind a tagMcsParam handed to McsNotify on the calling thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "control/adapter/notify_records.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/adapter_conf_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace testsupport::adpconf;
using Bytes = std::vector<uint8_t>;

// Checks how the adapter turns session notifications into application events. Each notification is
// handed to CMcsAdp::McsNotify with a staged tagMcsParam, and a RecordingHandler, installed as the
// adapter's callback handler, copies every event it receives so the tests can compare event
// numbers, lengths, session index and payload bytes. One Library, temporary directory and handler
// serve the whole suite; SetUp rebuilds the conference scene and drops leftover events before each
// test. The table tests pair TableRows with StageFor, the field tests build bodies byte by byte
// with Put and PutBe16, and the end-to-end tests have the test MCU post messages and then poll
// with WaitEvents because those events arrive on the session's thread. This initializer binds
// LoginAck to message 22003 during static initialization, before the suite logs in.
const bool g_bound = [] {
    BindConnectHandler(22003, LoginAck);
    return true;
}();

// One delivered event, copied during the call.  A data argument below 65536 is a value
// (error codes and bytes in these tests are below it), anything else an address whose
// `len` bytes are copied.
struct Event {
    u32 event;
    // Holds either the value itself or the address the adapter passed; kNone rows expect 0 here
    // and kRecord rows only expect an address of at least 65536.
    unsigned long data;
    u32 len;
    // The session index given with the event; every table row expects it to equal
    // AdapterNotify::I().
    u32 index;
    // Empty when data is a value or len is 0, otherwise a copy of the payload; for event 141 the
    // bit-rate entries follow as well.
    Bytes bytes;
};

// Collects events under a mutex, because end-to-end events are delivered on the session's thread
// while the test thread calls Take.
class RecordingHandler final : public CMcsCBHandler {
public:
    // Copies the payload before returning, since the tests read it only after the adapter's call
    // has finished. A length of 0 keeps the address in data but copies nothing; row 1217's event
    // 19 depends on that. Returns 0 for every event.
    u32 CBHandle(u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex) override {
        Event e{dwEvent, dwData, dwLen, dwIndex, {}};
        if (dwData >= 65536 && dwLen > 0) {
            const auto* p = reinterpret_cast<const uint8_t*>(dwData);
            e.bytes.assign(p, p + dwLen);
            // The bit-rate record points at its entries: copy them too.
            if (dwEvent == 141 && dwLen == sizeof(DCTMtBitrateInfo)) {
                // Copied into a local so that the entry pointer is read without assuming the
                // payload is aligned.
                DCTMtBitrateInfo t;
                memcpy(&t, p, sizeof t);
                const auto* q = reinterpret_cast<const uint8_t*>(t.ptMtBitrate);
                // Appends DC_MAX_NOTIFY_MT entries right after the head record. Entry k therefore
                // starts at sizeof(DCTMtBitrateInfo) + k * sizeof(DCTMtBitrate), which is 29 + k *
                // sizeof(DCTMtBitrate) in BitRatesStopAt192Terminals.
                e.bytes.insert(e.bytes.end(), q, q + sizeof(DCTMtBitrate) * DC_MAX_NOTIFY_MT);
            }
        }
        // The lock covers only the push; the copying above happens without holding it.
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(std::move(e));
        return 0;
    }
    // Hands over everything recorded so far and leaves the list empty, so each Take returns only
    // the events since the previous one.
    std::vector<Event> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Event> out;
        out.swap(events_);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<Event> events_;
};

template <typename T>
T As(const Event& e, size_t at = 0) {
    T t;
    memcpy(&t, e.bytes.data() + at, sizeof t);
    return t;
}

// Stops at the first NUL or after n characters, so an unterminated 17-byte number field gives at
// most 17 characters.
std::string Text(const char* pch, size_t n) { return std::string(pch, strnlen(pch, n)); }

// Staged data: the conference id, then the body.
struct Stage {
    // The staged message: a 16-byte conference id followed by the body. param points into this
    // buffer.
    Bytes data;
    tagMcsParam param;
    // Any caller that replaces data afterwards also resets m_pbyMsgBody and m_dwBodyLen, because
    // param keeps a raw pointer to the old buffer and its old length.
    Stage(const CConfId& id, const Bytes& body, u32 error = 0) {
        data.reserve(16 + body.size());
        data.assign(id.m_abyConfId, id.m_abyConfId + 16);
        data.insert(data.end(), body.begin(), body.end());
        param.m_pbyMsgBody = data.data();
        param.m_dwBodyLen = static_cast<u32>(data.size());
        // Refusal rows read this code back as the event's value; kError is below 65536, so
        // RecordingHandler records it as a value and not as an address.
        param.m_dwErrorCode = error;
    }
    // McsNotify receives this address as its data argument.
    unsigned long Addr() { return reinterpret_cast<unsigned long>(&param); }
};

// Every body in this file gives a terminal as the first six bytes of a TMt.
Bytes MtBytes(const TMt& t) {
    const auto* p = reinterpret_cast<const uint8_t*>(&t);
    return Bytes(p, p + 6);
}
// Grows b with zero bytes when the value would run past its end. For example, Put(body, 18, mt2)
// on an 18-byte body leaves it 24 bytes long.
void Put(Bytes& b, size_t at, const Bytes& v) {
    if (b.size() < at + v.size()) b.resize(at + v.size());
    memcpy(b.data() + at, v.data(), v.size());
}
// Most significant byte first, so ntohs on the copied record field gives the value back; 30 is
// written as 0x00, 0x1E.
void PutBe16(Bytes& b, size_t at, uint16_t v) { Put(b, at, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    Put(b, at, {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v)});
}

// A refusal code that stays below 65536, so it is told apart from a record address.
constexpr u32 kError = 20123;

class AdapterNotify : public ::testing::Test {
protected:
    // Runs once for the suite. The library writes its files, including pelmosdk.txt read later,
    // inside the temporary directory.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        lib_ = new Library();
        ASSERT_TRUE(lib_->Start(dir_->path()));
        handler_ = new RecordingHandler();
    }
    // The library stops before anything is deleted, and the handler, whose pointer the adapter
    // keeps, is deleted only after Stop.
    static void TearDownTestSuite() {
        lib_->Stop();
        delete lib_;
        delete dir_;
        delete handler_;
    }
    void SetUp() override {
        ASSERT_NE(lib_, nullptr);
        // Rebuilt for each test, because some tests change terminals' online state and the
        // recorder list.
        BuildScene(S());
        // The conferences' own indexes, which terminals and channels name.
        EditConf(S(), kIdA, [](CConf& c) { c.m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx = 1; });
        EditConf(S(), kIdB, [](CConf& c) { c.m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx = 2; });
        // The adapter reads the handler through this atomic pointer, including from its own
        // thread.
        CMcsAdp::m_cMcsAdp->m_pcCBHandler.store(handler_);
        // Discards any events produced while the scene was rebuilt or left over from the previous
        // test.
        handler_->Take();
    }
    static CMcuSession& S() { return lib_->Session(); }
    static u32 I() { return static_cast<u32>(lib_->index()); }
    // McsNotify runs on the calling thread, so the Take that follows already holds every event of
    // the call.
    static std::vector<Event> Notify(u32 id, Stage& s) {
        CMcsAdp::McsNotify(I(), id, s.Addr(), 0);
        return handler_->Take();
    }

public:
    // Public so that free helpers such as StageFor can reach lib_.
    static testsupport::TempDir* dir_;
    static Library* lib_;
    static RecordingHandler* handler_;
};
testsupport::TempDir* AdapterNotify::dir_ = nullptr;
Library* AdapterNotify::lib_ = nullptr;
RecordingHandler* AdapterNotify::handler_ = nullptr;

// How an event's payload looks.
enum Form { kNone, kValue, kRecord };
// One expected event: its number, how its data argument should look, and its expected dwLen.
struct Expect {
    u32 event;
    Form form;
    u32 len;
};
// One notification id with the events it must produce, in delivery order.
struct Row {
    u32 id;
    std::vector<Expect> events;
};

// Builds the expected table. none expects data 0 and length 0, nack expects the staged code as a
// value of length 4, and rec expects an address with the given record length. Rows with more than
// one event, or an unusual form, are pushed or patched directly.
std::vector<Row> TableRows() {
    std::vector<Row> rows;
    auto none = [&](u32 id, u32 ev) { rows.push_back({id, {{ev, kNone, 0}}}); };
    auto nack = [&](u32 id, u32 ev) { rows.push_back({id, {{ev, kValue, 4}}}); };
    auto rec = [&](u32 id, u32 ev, u32 len) { rows.push_back({id, {{ev, kRecord, len}}}); };
    rec(1153, 9, 0);  // the connect acknowledgement carries nothing (checked as a record of 0)
    // Rewritten to kNone, so both data and length must be 0.
    rows.back().events[0].form = kNone;
    nack(1154, 10);
    rec(1176, 119, 114836);
    nack(1196, 130);
    // Two events from one notification, in this order.
    rows.push_back({1206, {{2, kRecord, 5256}, {7, kRecord, 50710}}});
    rec(1207, 7, 50710);
    rows.push_back({1208, {{89, kRecord, 83976}, {90, kRecord, 50710}}});
    rec(1209, 15, 17);
    rec(1210, 16, 21);
    rec(1211, 135, 17);
    nack(1212, 136);
    rec(1215, 17, 17);
    rec(1216, 18, 21);
    rows.push_back({1217, {{19, kNone, 0}, {2, kRecord, 5256}}});
    rows.back().events[0].form = kRecord;  // an address with length 0
    none(1238, 74); nack(1239, 75); none(1240, 76); rec(1241, 139, 148); none(1242, 78); nack(1243, 79);
    none(1244, 80); rec(1246, 53, 17); nack(1247, 54); none(1248, 55); rec(1249, 138, 148); none(1250, 69);
    nack(1251, 70); none(1252, 71); none(1253, 20); nack(1254, 21); none(1255, 22); nack(1256, 23);
    none(1257, 105); nack(1258, 106); nack(1261, 109); rec(1264, 7, 50710); rec(1265, 7, 50710);
    rows.push_back({1269, {{87, kNone, 0}, {85, kRecord, 156}, {86, kRecord, 25557}}});
    nack(1270, 88); rec(1271, 85, 156);
    rows.push_back({1272, {{85, kRecord, 156}, {86, kRecord, 25557}}});
    rec(1273, 126, 17); nack(1274, 127); rec(1275, 102, 25703); nack(1276, 103); rec(1277, 104, 25703);
    rec(1281, 60, 3345); rec(1282, 7, 50710); none(1283, 93); nack(1284, 94); rec(1285, 95, 280);
    none(1286, 99); nack(1287, 100); rec(1288, 101, 17); none(1289, 96); nack(1290, 97); rec(1291, 98, 280);
    none(1292, 114); nack(1293, 115); rec(1294, 137, 150); rec(1295, 118, 149); rec(1296, 112, 131);
    nack(1297, 113); rec(1298, 8, 842); none(1299, 116); nack(1300, 117);
    // A one-byte value. The test compares it with staged byte 28, which is body byte 12 once the
    // 16-byte id is skipped.
    rows.push_back({1303, {{49, kValue, 1}}});
    nack(1304, 50); none(1305, 51); nack(1306, 52); rec(1307, 8, 842); rec(1308, 120, 7); nack(1309, 121);
    rec(1312, 7, 50710); rec(1315, 7, 50710); rec(1318, 141, 29); rec(1319, 56, 150); rec(1320, 57, 150);
    none(1321, 58); none(1337, 41); nack(1338, 42); rec(1339, 140, 156); none(1340, 45); nack(1341, 46);
    none(1342, 47); nack(1343, 48); none(1344, 43); nack(1345, 44);
    // A value event followed by an event without data.
    rows.push_back({1357, {{129, kValue, 4}, {43, kNone, 0}}});
    rec(1370, 128, 114836); none(1371, 35); nack(1372, 36); none(1373, 37); rec(1374, 72, 1333);
    none(1375, 38); nack(1376, 39); none(1377, 40); rec(1378, 64, 148); rec(1382, 122, 17); nack(1383, 123);
    rec(1385, 124, 17); nack(1386, 125); none(1388, 24); nack(1389, 25); none(1390, 26); rec(1391, 60, 3345);
    none(1394, 27); nack(1395, 28); rec(1396, 29, 17); none(1397, 30); nack(1398, 31); none(1399, 32);
    rec(1400, 131, 17); nack(1401, 132); rec(1402, 133, 17); nack(1403, 134); none(1407, 81); nack(1408, 82);
    none(1409, 83); nack(1410, 84); rec(1429, 6, 7177); none(1489, 59);
    return rows;
}

// A body that every translator reads as a well-formed one: terminal 2 of conference A
// ("6002") wherever a terminal is read, a status entry of 65 bytes, a poll with one
// member, a TV-wall poll body and a recorder's peripheral status for 1429.
Stage StageFor(u32 id) {
    // The peripheral status replaces the whole buffer, so this stage has no conference id in
    // front.
    if (id == 1429) {
        TPeriEqpStatus p = Peri(3, 1, "rec1", 1);
        const auto* b = reinterpret_cast<const uint8_t*>(&p);
        Stage s(kIdA, {});
        s.data.assign(b, b + sizeof p);
        s.param.m_pbyMsgBody = s.data.data();
        s.param.m_dwBodyLen = static_cast<u32>(s.data.size());
        return s;
    }
    // One zeroed record of 216 bytes with no conference id.
    if (id == 1370) {
        Stage s(kIdA, {});
        s.data.assign(216, 0);
        s.param.m_pbyMsgBody = s.data.data();
        s.param.m_dwBodyLen = 216;
        return s;
    }
    // The body is only the session index as 4 raw bytes; 0 is used when the library has not been
    // created yet.
    if (id == 1153) {
        Stage s(kIdA, {});
        const u32 index = AdapterNotify::lib_ == nullptr ? 0 : static_cast<u32>(AdapterNotify::lib_->index());
        s.data.assign(reinterpret_cast<const uint8_t*>(&index), reinterpret_cast<const uint8_t*>(&index) + 4);
        s.param.m_pbyMsgBody = s.data.data();
        s.param.m_dwBodyLen = 4;
        return s;
    }
    if (id == 1210) return Stage(CConfId(), {}, kError);  // replaced below with the number
    // Keyed on the template id with an empty body.
    if (id == 1208) return Stage(kIdTemA, {}, kError);
    // 2400 zero bytes cover the largest body staged in this file, the 2345-byte TV-wall poll body.
    Bytes body(2400, 0);
    const Bytes mt2 = MtBytes(Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1));
    Put(body, 0, mt2);
    if (id == 1217 || id == 1209 || id == 1215) body[0] = 1;  // take mode 1
    // A 30-byte poll body: poll state 1 at byte 1, the current member at 6, one member entry at 18
    // with keep time 30 at 24. Put at 18 grows the body to 24 bytes, PutBe16 grows it to 26, and
    // resize pads it to 30.
    if (id == 1269 || id == 1271 || id == 1272) {
        body.assign(18, 0);
        body[1] = 1;
        Put(body, 6, mt2);
        Put(body, 18, mt2);
        PutBe16(body, 24, 30);
        body.resize(30);
    }
    // Cut down to a single 65-byte status entry.
    if (id == 1307) body.resize(65);
    // Cut down to a single 14-byte bit-rate entry.
    if (id == 1318) body.resize(14);
    if (id == 1319) body.resize(8);
    // The conference-A body with kError as the code, for the refusal rows.
    return Stage(kIdA, body, kError);
}

TEST_F(AdapterNotify, EveryRowOfTheTableGivesItsEventsInOrder) {
    // Puts the session in the logged-in state. In that state the login-failure ids produce no
    // event, as LoginFailuresRefuseTheConnectionOnlyWhileLoggingIn shows.
    S().SetState(PELMO_STATE_NORMAL);
    for (const Row& row : TableRows()) {
        SCOPED_TRACE(row.id);
        Stage s = StageFor(row.id);
        // Row 1210 carries conference A's number as NUL-terminated text right after the id.
        if (row.id == 1210) {
            s = Stage(kIdA, {}, kError);
            s.data.assign(kConfA, kConfA + strlen(kConfA) + 1);
            s.param.m_pbyMsgBody = s.data.data();
            s.param.m_dwBodyLen = static_cast<u32>(s.data.size());
        }
        const std::vector<Event> got = Notify(row.id, s);
        // An ASSERT inside the loop ends the whole test at the first row whose event count
        // differs.
        ASSERT_EQ(got.size(), row.events.size());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].event, row.events[k].event);
            EXPECT_EQ(got[k].len, row.events[k].len);
            EXPECT_EQ(got[k].index, I());
            switch (row.events[k].form) {
                case kNone: EXPECT_EQ(got[k].data, 0u); break;
                case kValue:
                    // Row 1303's value is the staged byte, not the error code.
                    if (row.id == 1303) {
                        EXPECT_EQ(got[k].data, s.data[28]);
                    } else {
                        EXPECT_EQ(got[k].data, kError);
                    }
                    break;
                // For records only the address form is checked here; the contents are checked by
                // the field tests below.
                case kRecord: EXPECT_GE(got[k].data, 65536u); break;
            }
        }
        // The conference's number where the event is the number.
        if (row.events.size() == 1 && row.events[0].len == 17 && row.id != 1209 && row.id != 1215) {
            EXPECT_EQ(Text(reinterpret_cast<const char*>(got[0].bytes.data()), 17), kConfA);
            // Byte 16 must be the terminator, so the number fits inside the 17-byte field.
            EXPECT_EQ(got[0].bytes[16], 0);
        }
    }
}

TEST_F(AdapterNotify, IdsWithoutRowGiveNoEvent) {
    std::set<u32> with;
    for (const Row& r : TableRows()) with.insert(r.id);
    // Left out because the login test covers 1156, and its event depends on the login state.
    with.insert(1156);
    with.insert(1259);  // the monitor rows belong to the monitor streams
    with.insert(1260);
    int silent = 0;
    // 409 ids in range; with the 125 ids in the set skipped, 284 must stay silent.
    for (u32 id = 1153; id <= 1561; ++id) {
        if (with.count(id) != 0) continue;
        SCOPED_TRACE(id);
        Stage s = StageFor(id);
        EXPECT_TRUE(Notify(id, s).empty());
        ++silent;
    }
    // If a row is added or removed, this count changes by the same amount.
    EXPECT_EQ(silent, 284);
}

TEST_F(AdapterNotify, LoginFailuresRefuseTheConnectionOnlyWhileLoggingIn) {
    // A lone node loss first: no failure was reported before it.
    for (u32 id : {1156u, 1155u, 1157u, 1159u}) {
        SCOPED_TRACE(id);
        // Only the id matters here; the body is neither staged nor read.
        tagMcsParam p;  // no data
        // While logging in, each failure id gives event 10 with the id itself as the value and a
        // length of 4.
        S().SetState(PELMO_STATE_IDLE);
        CMcsAdp::McsNotify(I(), id, reinterpret_cast<unsigned long>(&p), 0);
        std::vector<Event> got = handler_->Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].event, 10u);
        EXPECT_EQ(got[0].data, id);
        EXPECT_EQ(got[0].len, 4u);
        // Once logged in, the same id produces nothing.
        S().SetState(PELMO_STATE_NORMAL);
        CMcsAdp::McsNotify(I(), id, reinterpret_cast<unsigned long>(&p), 0);
        EXPECT_TRUE(handler_->Take().empty());
    }
    // The node loss that follows a reported failure (a login timed out, then the MCU's
    // node went) is the same failure: one event 10 in all; a later loss is reported again.
    tagMcsParam p;
    // The adapter carries state from one call to the next: a reported failure absorbs exactly one
    // following node loss (1156), and the next loss is reported on its own.
    S().SetState(PELMO_STATE_IDLE);
    CMcsAdp::McsNotify(I(), 1155, reinterpret_cast<unsigned long>(&p), 0);
    CMcsAdp::McsNotify(I(), 1156, reinterpret_cast<unsigned long>(&p), 0);
    std::vector<Event> got = handler_->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, 1155u);
    CMcsAdp::McsNotify(I(), 1156, reinterpret_cast<unsigned long>(&p), 0);
    got = handler_->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, 1156u);
    // Puts the state back to logged in, because SetUp does not reset it.
    S().SetState(PELMO_STATE_NORMAL);
}

TEST_F(AdapterNotify, RefusalsCarryTheNumberAndTheCodeUnaligned) {
    // An empty conference id. The number comes from the body "555" and is copied into the first 17
    // bytes.
    Stage create(CConfId(), {}, kError);
    create.data.assign({'5', '5', '5', 0});
    create.param.m_pbyMsgBody = create.data.data();
    create.param.m_dwBodyLen = 4;
    std::vector<Event> got = Notify(1210, create);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Text(reinterpret_cast<const char*>(got[0].bytes.data()), 17), "555");
    // The code sits at offset 17, which is unaligned for a u32, so it is read through As.
    EXPECT_EQ(As<u32>(got[0], offsetof(DCTConfNackInfo, dwErrorCode)), kError);
    EXPECT_EQ(offsetof(DCTConfNackInfo, dwErrorCode), 17u);
    // For 1216 the number comes from conference B's entry, found by its id. The record is 17 + 4 =
    // 21 bytes long, as in the table row for 1216.
    Stage release(kIdB, {}, 77);
    got = Notify(1216, release);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Text(reinterpret_cast<const char*>(got[0].bytes.data()), 17), kConfB);
    EXPECT_EQ(As<u32>(got[0], 17), 77u);
}

TEST_F(AdapterNotify, CreationByTemplateTakeModeNamesTheTemplate) {
    // Take mode 2 looks the id up among templates, so the record carries the template's number.
    Stage tem(kIdTemA, {2});
    std::vector<Event> got = Notify(1209, tem);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Text(reinterpret_cast<const char*>(got[0].bytes.data()), 17), kTemA);
    // An unknown id still gives one event, with all 17 bytes zero.
    Stage unknown(Id(0xE0), {2});
    got = Notify(1209, unknown);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].len, 17u);
    EXPECT_EQ(got[0].bytes, Bytes(17, 0));
    // 1217 with take mode 2 gives the template table, with 1 the conference table.
    Stage rel2(kIdTemA, {2, '9'});
    got = Notify(1217, rel2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, 19u);
    // Event 19 carries the address of the body after the 16-byte id, with length 0, so the handler
    // copied no bytes.
    EXPECT_EQ(got[0].data, reinterpret_cast<unsigned long>(rel2.data.data() + 16));
    EXPECT_EQ(got[1].event, 89u);
    Stage rel1(kIdA, {1});
    got = Notify(1217, rel1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event, 2u);
}

TEST_F(AdapterNotify, RecordingProgressOfATerminalAndOfTheConference) {
    // 20 bytes: the terminal at offset 0 and the progress, in big-endian order, at offset 12.
    Bytes body(20, 0);
    Put(body, 0, MtBytes(Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1)));
    PutBe32(body, 12, 3600);
    Stage mt(kIdA, body);
    std::vector<Event> got = Notify(1339, mt);
    ASSERT_EQ(got.size(), 1u);
    const auto t = As<DCTRecProgInfo>(got[0]);
    // The record keeps network byte order, so ntohl gives 3600 back.
    EXPECT_EQ(ntohl(t.dwCurProg), 3600u);
    EXPECT_EQ(Text(t.achConfE164, 17), kConfA);
    EXPECT_EQ(+t.bMtRec, 1u);
    EXPECT_EQ(Text(t.tMt.m_achMtAlias, 128), "6002");
    EXPECT_EQ(+t.tMt.m_wMcuIdx, LOCAL_MCUIDX);
    TMt null;
    null.SetNull();
    // A null terminal reports the conference's own recording: bMtRec is 0 and everything from byte
    // 25 to the end of the 156-byte record (131 bytes) is zero.
    Put(body, 0, MtBytes(null));
    Stage conf(kIdA, body);
    got = Notify(1339, conf);
    ASSERT_EQ(got.size(), 1u);
    const auto c = As<DCTRecProgInfo>(got[0]);
    EXPECT_EQ(+c.bMtRec, 0u);
    EXPECT_EQ(Bytes(got[0].bytes.begin() + 25, got[0].bytes.end()), Bytes(131, 0));
}

TEST_F(AdapterNotify, BitRatesStopAt192Terminals) {
    Bytes body;
    // 193 entries of 14 bytes. Terminal ids go 1..192 and then 1 again, the send rate at byte 6 is
    // 1000 + i, and the value at byte 12 is 7.
    for (int i = 0; i < 193; ++i) {
        Bytes e(14, 0);
        Put(e, 0, MtBytes(Mt(LOCAL_MCUIDX, static_cast<u8>(i % 192 + 1), TYPE_MT, 0, 1)));
        PutBe16(e, 6, static_cast<uint16_t>(1000 + i));
        PutBe16(e, 12, 7);
        body.insert(body.end(), e.begin(), e.end());
    }
    Stage s(kIdA, body);
    std::vector<Event> got = Notify(1318, s);
    ASSERT_EQ(got.size(), 1u);
    const auto head = As<DCTMtBitrateInfo>(got[0]);
    // The count stops at 192, so the 193rd entry is dropped.
    EXPECT_EQ(+head.dwMtNum, 192u);
    EXPECT_EQ(Text(head.achConfE164, 17), kConfA);
    // Entry 1 holds terminal 2 with send rate 1001.
    const auto e1 = As<DCTMtBitrate>(got[0], 29 + sizeof(DCTMtBitrate) * 1);
    EXPECT_EQ(Text(e1.tMt.m_achMtAlias, 128), "6002");
    EXPECT_EQ(ntohs(e1.wSendBitRate), 1001);
    EXPECT_EQ(ntohs(e1.wH239RecvBitRate), 7);
}

// A poll-state body: media mode, poll state, poll number, the polled terminal (2 of the
// local MCU) and its keep time.
Bytes PollBody(u8 media_mode, u8 poll_state, u32 poll_num, u16 keep_time) {
    // 18 bytes: media mode at 0, state at 1, poll number (big-endian) at 2..5, terminal at 6..11,
    // keep time (big-endian) at 12..13, and zeros to the end.
    Bytes body(18, 0);
    body[0] = media_mode;
    body[1] = poll_state;
    PutBe32(body, 2, poll_num);
    Put(body, 6, MtBytes(Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1)));
    PutBe16(body, 12, keep_time);
    return body;
}

TEST_F(AdapterNotify, PollStateAndMembers) {
    Bytes body = PollBody(3, 1, 5, 30);  // polling
    Stage only(kIdA, body);
    std::vector<Event> got = Notify(1272, only);  // staged length 34: no members
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 85u);
    const auto p = As<DCTPollInfo>(got[0]);
    EXPECT_EQ(p.m_byMediaMode, 3);
    EXPECT_EQ(ntohl(p.m_dwPollNum), 5u);
    EXPECT_EQ(Text(p.CurPollMt.m_tMtInfo.m_achMtAlias, 128), "6002");
    EXPECT_EQ(ntohs(p.CurPollMt.m_wKeepTime), 30);
    // Each member entry is 12 bytes: a terminal, then a big-endian keep time at 6. Terminal 4 gets
    // 40.
    Bytes members = body;
    for (u8 id : {2, 4}) {
        Bytes m(12, 0);
        Put(m, 0, MtBytes(Mt(LOCAL_MCUIDX, id, TYPE_MT, 0, 1)));
        PutBe16(m, 6, static_cast<uint16_t>(id * 10));
        members.insert(members.end(), m.begin(), m.end());
    }
    Stage with(kIdA, members);
    got = Notify(1269, with);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].event, 87u);
    EXPECT_EQ(got[1].event, 85u);
    EXPECT_EQ(got[2].event, 86u);
    const PollMemberNfy& n = *reinterpret_cast<const PollMemberNfy*>(got[2].bytes.data());
    EXPECT_EQ(+n.m_nMemberNum, 2u);
    EXPECT_EQ(Text(n.m_atMember[1].m_tMtInfo.m_achMtAlias, 128), "6004");
    EXPECT_EQ(ntohs(n.m_atMember[1].m_wKeepTime), 40);
    EXPECT_EQ(Text(n.m_achConfE164, 17), kConfA);
    // An unknown conference gives neither record.
    Stage unknown(Id(0xE0), members);
    EXPECT_TRUE(Notify(1272, unknown).empty());
}

TEST_F(AdapterNotify, TvWallPollStateAndMembersByNumberOrAddress) {
    // Member count at byte 0, current member index at byte 1, and 12-byte members from byte 3 (a
    // terminal, then keep time at +6). Poll type 3 is at 2313 and poll times 9, big-endian, at
    // 2315; wall id 7 is at 2334.
    Bytes body(2345, 0);
    body[0] = 2;  // members
    body[1] = 1;  // the current one
    Put(body, 3, MtBytes(Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1)));
    PutBe16(body, 3 + 6, 15);
    Put(body, 15, MtBytes(Mt(LOCAL_MCUIDX, 1, TYPE_MT, 0, 1)));  // 10.1.0.1, no E164
    PutBe16(body, 15 + 6, 25);
    body[2313] = 3;
    body[2314] = 1;
    PutBe32(body, 2315, 9);
    body[2334] = 7;
    body[2337] = 1;
    body[2343] = 1;
    Stage s(kIdA, body);
    std::vector<Event> got = Notify(1277, s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 104u);
    const DCTTwPollParamInfo& t = *reinterpret_cast<const DCTTwPollParamInfo*>(got[0].bytes.data());
    EXPECT_EQ(t.tPollInfo.byTwId, 7);
    EXPECT_EQ(t.tPollInfo.byTwChnnlId, 1);
    // Compared without ntohl: poll times arrive in host order, unlike the big-endian keep times.
    EXPECT_EQ(+t.tPollInfo.dwPollTimes, 9u);
    EXPECT_EQ(t.tPollInfo.byPollType, 3);
    EXPECT_EQ(+t.dwMemberNum, 2u);
    EXPECT_EQ(Text(t.atMember[0].m_tMtInfo.m_achMtAlias, 128), "6002");
    EXPECT_EQ(+t.atMember[0].m_tMtInfo.m_wMcuIdx, INVALID_MCUIDX);
    EXPECT_EQ(Text(t.atMember[1].m_tMtInfo.m_achMtAlias, 128), "10.1.0.1");
    // The current member is index 1, counting from zero, which is the second entry; the alias
    // falls back to the address text.
    EXPECT_EQ(Text(t.tCurMember.m_tMtInfo.m_achMtAlias, 128), "10.1.0.1");
    EXPECT_EQ(+t.tCurMember.m_tMtInfo.m_wMcuIdx, LOCAL_MCUIDX);
    EXPECT_EQ(ntohs(t.tCurMember.m_wKeepTime), 25);
    EXPECT_EQ(t.byPollState, 1);
    // Poll state 0: the wall, channel, number and state only.
    body[2314] = 0;
    Stage idle(kIdA, body);
    got = Notify(1275, idle);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 102u);
    const DCTTwPollParamInfo& i = *reinterpret_cast<const DCTTwPollParamInfo*>(got[0].bytes.data());
    EXPECT_EQ(+i.dwMemberNum, 0u);
    EXPECT_EQ(+i.tPollInfo.dwPollTimes, 0u);
    EXPECT_EQ(i.atMember[0].m_tMtInfo.m_achMtAlias[0], 0);
    EXPECT_EQ(i.tPollInfo.byTwId, 7);
    // 255 members: the first 192, a current member beyond them left empty.
    body[2314] = 1;
    body[0] = 255;
    body[1] = 200;
    Stage many(kIdA, body);
    got = Notify(1277, many);
    ASSERT_EQ(got.size(), 1u);
    const DCTTwPollParamInfo& m = *reinterpret_cast<const DCTTwPollParamInfo*>(got[0].bytes.data());
    EXPECT_EQ(+m.dwMemberNum, 192u);
    EXPECT_EQ(m.tCurMember.m_tMtInfo.m_achMtAlias[0], 0);
    EXPECT_EQ(+m.tCurMember.m_tMtInfo.m_wMcuIdx, INVALID_MCUIDX);
}

TEST_F(AdapterNotify, MixingStateZeroAndVolume) {
    // Mix mode 0 gives no members; mode 2 below takes its members from the conference.
    Stage mix(kIdA, {0});
    std::vector<Event> got = Notify(1374, mix);
    ASSERT_EQ(got.size(), 1u);
    const auto m = As<DCTConfMixStatus>(got[0]);
    EXPECT_EQ(m.m_byMixMode, 0);
    EXPECT_EQ(m.m_byMixMemberNum, 0);
    EXPECT_EQ(Text(m.m_achConfE164, 17), kConfA);
    Stage on(kIdA, {2});
    got = Notify(1374, on);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(As<DCTConfMixStatus>(got[0]).m_byMixMode, 2);
    EXPECT_GT(As<DCTConfMixStatus>(got[0]).m_byMixMemberNum, 0);
    // A peripheral terminal followed by three bytes. The 7-byte record starts with the terminal's
    // id 9, then those three bytes, then three zeros.
    Bytes vol = MtBytes(Mt(0, 9, TYPE_MCUPERI, 10));
    vol.insert(vol.end(), {1, 20, 1});
    Stage v(kIdA, vol);
    got = Notify(1308, v);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].len, 7u);
    EXPECT_EQ(got[0].bytes, Bytes({9, 1, 20, 1, 0, 0, 0}));
}

TEST_F(AdapterNotify, OnlineChangeStoresIntoTheLiveTable) {
    // Terminal 4 starts offline in the scene; the two bytes after it are the online flag and its
    // extension.
    Bytes body = MtBytes(Mt(LOCAL_MCUIDX, 4, TYPE_MT, 0, 1));  // "6004", offline
    body.insert(body.end(), {1, 9});
    Stage s(kIdA, body);
    std::vector<Event> got = Notify(1294, s);
    ASSERT_EQ(got.size(), 1u);
    const auto t = As<DCTMtOnlineInfo>(got[0]);
    EXPECT_EQ(Text(t.tMt.m_achMtAlias, 128), "6004");
    EXPECT_EQ(Text(t.achConfE164, 17), kConfA);
    EXPECT_EQ(t.byOnline, 1);
    EXPECT_EQ(t.byOnlineExt, 9);
    // The conference table is shared with the session, so it is read only between LockData and
    // UnlockData.
    S().LockData();
    EXPECT_EQ((*S().GetConfTable())[kIdA]->GetMt(LOCAL_MCUIDX, 4).IsOnline(), 1);
    S().UnlockData();
    // Unknown conference: the event, and no change anywhere.
    Bytes off = MtBytes(Mt(LOCAL_MCUIDX, 3, TYPE_MT, 0, 1));
    off.insert(off.end(), {1, 0});
    // An unknown conference still produces the event, with an empty number, and terminal 3 stays
    // offline in conference A.
    Stage unknown(Id(0xE0), off);
    got = Notify(1294, unknown);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(As<DCTMtOnlineInfo>(got[0]).achConfE164[0], 0);
    S().LockData();
    EXPECT_EQ((*S().GetConfTable())[kIdA]->GetMt(LOCAL_MCUIDX, 3).IsOnline(), 0);
    S().UnlockData();
}

TEST_F(AdapterNotify, StatusOfThreeTerminalsIsWhatTheStatusQueryAnswers) {
    // The chairman, a mixing terminal and a member of a composition: the notification reads
    // the conference once for all three, the query once per call; both give the same bytes.
    Bytes body;
    // Three 65-byte entries for terminals 2, 12 and 45, whose aliases are "6002", "612" and "645".
    for (u8 id : {2, 12, 45}) {
        Bytes e(65, 0);
        Put(e, 0, MtBytes(Mt(LOCAL_MCUIDX, id, TYPE_MT, 0, 1)));
        body.insert(body.end(), e.begin(), e.end());
    }
    Stage s(kIdA, body);
    std::vector<Event> got = Notify(1307, s);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].len, 3u * 842);
    EXPECT_EQ(Text(As<DCTMtStatus>(got[0], 842 * 2).MtInfo.m_achMtAlias, 128), "645");
    EXPECT_EQ(Text(As<DCTMtStatus>(got[0], 0).confE164, 17), kConfA);
    EXPECT_EQ(As<DCTMtStatus>(got[0], 842).isMix, 1);
    EXPECT_EQ(As<DCTMtStatus>(got[0], 842 * 2).isVmp, 1);
    const char* aliases[] = {"6002", "612", "645"};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(aliases[k]);
        DCTMtInfo info = MtInfo(aliases[k], 0);
        DCTMtStatus one;
        // Each slice of the notification record must equal, byte for byte, the 842-byte status
        // that GetMtStatus returns for the same alias.
        ASSERT_EQ(GetMtStatus(kConfA, &info, one, lib_->index()), 0);
        const auto* b = reinterpret_cast<const uint8_t*>(&one);
        EXPECT_EQ(Bytes(b, b + sizeof one), Bytes(got[0].bytes.begin() + 842 * k, got[0].bytes.begin() + 842 * (k + 1)));
    }
}

// A recorder's peripheral status with channels serving the given terminals.
TPeriEqpStatus Recorder(u8 rec, u8 play, const std::vector<TMt>& served) {
    // The first `rec` served channels are given type 1 and the rest type 2. Channel k has progress
    // 10 + k, total 100 and record name "file<k>". Channels past served.size() stay as Peri left
    // them.
    TPeriEqpStatus p = Peri(3, 1, "rec1", 1);
    TRecStatus& r = p.RecStatus();
    r.m_byRecChnnlNum = rec;
    r.m_byPlayChnnlNum = play;
    r.m_bySupportPublic = 1;
    r.m_dwFreeSpace.Set(1000);
    r.m_dwTotalSpace.Set(2000);
    for (size_t k = 0; k < served.size(); ++k) {
        TRecChnnlStatus& ch = r.m_atChnnlStatus[k];
        ch.m_byType = k < rec ? 1 : 2;
        ch.m_byState = 12;
        ch.m_tProg.m_dwCurProg.Set(static_cast<u32>(10 + k));
        ch.m_tProg.m_dwTotalTime.Set(100);
        ch.m_tSrc = served[k];
        snprintf(ch.m_achRecordName, sizeof ch.m_achRecordName, "file%zu", k);
    }
    return p;
}

// The body is the peripheral status alone, with no conference id in front, like StageFor's 1429
// stage.
Stage PeriStage(const TPeriEqpStatus& p) {
    Stage s(kIdA, {});
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    s.data.assign(b, b + sizeof p);
    s.param.m_pbyMsgBody = s.data.data();
    s.param.m_dwBodyLen = static_cast<u32>(s.data.size());
    return s;
}

TEST_F(AdapterNotify, PeripheralStatusOfRecordersWallsAndMixers) {
    // Channel 0: a member of A; 1: conference A but terminal 200 is not in its bitmap
    // (ids stop at 192: use the lower MCU's unknown terminal); 2: a conference index of none.
    Stage s = PeriStage(Recorder(2, 1,
                                 {Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1), Mt(kLowerMcu, 9, TYPE_MT, 0, 1),
                                  Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 9)}));
    std::vector<Event> got = Notify(1429, s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 6u);
    const DCTRecStatus& r = *reinterpret_cast<const DCTRecStatus*>(got[0].bytes.data());
    EXPECT_EQ(+r.IsOnline, 1u);
    EXPECT_EQ(+r.wEqpId, 1);
    EXPECT_EQ(Text(r.achAlias, 16), "rec1");
    EXPECT_EQ(r.RecChnnlNum, 2);
    EXPECT_EQ(r.PlayChnnlNum, 1);
    EXPECT_EQ(ntohl(r.dwFreeSpace), 1000u);
    EXPECT_EQ(+r.atChnnlStatus[0].CurProg, 10u);
    EXPECT_EQ(+r.atChnnlStatus[0].TotalTime, 100u);
    EXPECT_EQ(Text(r.atChnnlStatus[0].tMt.m_achMtAlias, 128), "6002");
    EXPECT_EQ(Text(r.atChnnlStatus[0].ConfE164Num, 17), kConfA);
    EXPECT_EQ(Text(r.atChnnlStatus[0].RecordName, 64), "file0");
    EXPECT_EQ(r.atChnnlStatus[1].tMt.m_achMtAlias[0], 0);
    EXPECT_EQ(+r.atChnnlStatus[1].tMt.m_wMcuIdx, INVALID_MCUIDX);
    EXPECT_EQ(Text(r.atChnnlStatus[1].ConfE164Num, 17), kConfA);
    EXPECT_EQ(r.atChnnlStatus[2].ConfE164Num[0], 0);
    EXPECT_EQ(+r.atChnnlStatus[2].tMt.m_wMcuIdx, INVALID_MCUIDX);
    // Only the three counted channels are filled in; channel 3 stays zero.
    EXPECT_EQ(+r.atChnnlStatus[3].Type, 0);
    // 20 + 20 channels: counts 0, no channel.
    Stage wide = PeriStage(Recorder(20, 20, {Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1)}));
    got = Notify(1429, wide);
    ASSERT_EQ(got.size(), 1u);
    const DCTRecStatus& w = *reinterpret_cast<const DCTRecStatus*>(got[0].bytes.data());
    EXPECT_EQ(w.RecChnnlNum, 0);
    EXPECT_EQ(w.PlayChnnlNum, 0);
    EXPECT_EQ(+w.atChnnlStatus[0].Type, 0);
    // An HD TV wall showing terminal 2 of A on channel 0.
    TPeriEqpStatus hdu = Peri(10, 4, "hdu4", 1);
    auto* b = reinterpret_cast<uint8_t*>(&hdu);
    const TMt shown = Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1);
    // Bytes 9..14 hold the terminal shown on channel 0, byte 15 the scheme index 5, byte 23 the
    // state 1 and byte 26 the volume 30.
    memcpy(b + 9, &shown, 6);
    b[15] = 5;
    b[23] = 1;
    b[26] = 30;
    b[27] = 4;
    Stage h = PeriStage(hdu);
    got = Notify(1429, h);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 91u);
    EXPECT_EQ(got[0].len, 332u);
    const auto t = As<DCTHduStatusList>(got[0]);
    EXPECT_EQ(Text(t.atMt[0].m_achMtAlias, 128), "6002");
    EXPECT_EQ(Text(t.aachConfE164[0], 17), kConfA);
    EXPECT_EQ(+t.atMt[1].m_wMcuIdx, INVALID_MCUIDX);
    EXPECT_EQ(t.atChnnl[0].byState, 1);
    EXPECT_EQ(t.atChnnl[0].byVolume, 30);
    EXPECT_EQ(t.atChnnl[0].byIsMute, 1);
    EXPECT_EQ(t.atChnnl[0].bySchemeIdx, 5);
    EXPECT_EQ(Text(t.achAlias, 16), "hdu4");
    // A mixer: nothing.
    Stage mixer = PeriStage(Peri(1, 2, "mix", 1));
    EXPECT_TRUE(Notify(1429, mixer).empty());
}

// One recording server, online, with two record units and one play unit.
void AddVrs(CMcuSession& s) {
    // The recorder manager is shared session data, so it is changed only under the data lock.
    s.LockData();
    auto* v = static_cast<CVrs*>(s.GetRecorderMgr()->AddRecDvc(emVrs));
    UDvcTag tag;
    tag.m_tAlias = Alias(mtAliasTypeTransportAddress, "", 0x0A000063);
    v->SetDvcTag(tag);
    v->SetAlias("vrs-one");
    // Only the low byte is kept: 0x1F3 & 0xFF = 0xF3, which is the wEqpId the list tests expect.
    v->SetVrsId(0x1F3 & 0xFF);
    v->SetOnline(1);
    v->SetSupportPulic(1);
    TRecChnnlStatus u;
    ZeroRecord(u);
    u.m_byType = 1;
    u.m_byState = 12;
    u.m_tProg.m_dwCurProg.Set(5);
    u.m_tProg.m_dwTotalTime.Set(99);
    u.m_tSrc = Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1);
    // Two record units and one play unit, all serving terminal 2. The record units carry total 99
    // here, yet the list reports 0 for them.
    v->m_vecRec = {u, u};
    u.m_byType = 2;
    v->m_vecPlay = {u};
    s.UnlockData();
}

TEST_F(AdapterNotify, RecordingServersStatusAndList) {
    // Cleared first, so the only recording server is the one AddVrs adds.
    S().LockData();
    S().GetRecorderMgr()->Clear();
    S().UnlockData();
    AddVrs(S());
    Bytes body;
    const TMtAlias a = Alias(mtAliasTypeTransportAddress, "", 0x0A000063);
    // 17 records of 216 bytes, each starting with the server's alias; the list keeps only 16 of
    // them.
    for (int i = 0; i < 17; ++i) {
        Bytes rec(216, 0);
        memcpy(rec.data(), &a, sizeof a);
        body.insert(body.end(), rec.begin(), rec.end());
    }
    // The records replace the whole buffer, so this stage has no conference id in front.
    Stage s(kIdA, {});
    s.data = body;
    s.param.m_pbyMsgBody = s.data.data();
    s.param.m_dwBodyLen = static_cast<u32>(s.data.size());
    std::vector<Event> got = Notify(1370, s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 128u);
    const DCTRecStatusList& l = *reinterpret_cast<const DCTRecStatusList*>(got[0].bytes.data());
    EXPECT_EQ(+l.dwRecNum, 16u);
    const DCTRecStatus& r = l.atRecStatus[15];
    // Entry 15, the last one kept, still describes the same server.
    EXPECT_EQ(+r.Type, 1u);
    EXPECT_EQ(+r.wEqpId, 0xF3);
    EXPECT_EQ(Text(r.achAlias, 16), "vrs-one");
    EXPECT_EQ(r.RecChnnlNum, 2);
    EXPECT_EQ(r.PlayChnnlNum, 1);
    EXPECT_EQ(+r.atChnnlStatus[0].TotalTime, 0u);  // record units carry no total
    // Channels 0 and 1 are the record units and channel 2 is the play unit, which keeps its total
    // of 99.
    EXPECT_EQ(+r.atChnnlStatus[2].TotalTime, 99u);
    EXPECT_EQ(+r.atChnnlStatus[2].Type, 2);
    EXPECT_EQ(Text(r.atChnnlStatus[2].tMt.m_achMtAlias, 128), "6002");
    // The list through the exported query, and its index checks.
    auto list = std::make_unique<DCTRecStatusList>();
    // The exported query builds the list from the manager, so it holds the one server, not 16
    // copies.
    EXPECT_EQ(GetRecStatusListbyMCS(list.get(), lib_->index()), 0);
    EXPECT_EQ(list->dwRecNum, 1u);
    EXPECT_EQ(Text(list->atRecStatus[0].achAlias, 16), "vrs-one");
    // Indexes -1 and 64 both give 162, and a null list gives 101.
    EXPECT_EQ(CMcsAdp::m_cMcsAdp->GetRecList(list.get(), -1), 162);
    EXPECT_EQ(CMcsAdp::m_cMcsAdp->GetRecList(list.get(), 64), 162);
    EXPECT_EQ(CMcsAdp::m_cMcsAdp->GetRecList(nullptr, lib_->index()), 101);
    // Cleared again, so later tests start without the server.
    S().LockData();
    S().GetRecorderMgr()->Clear();
    S().UnlockData();
}

TEST_F(AdapterNotify, RecorderConfigurationGivesTheListAtOnceAndQueriesEachConference) {
    lib_->mcu().ClearPosts();
    Stage s(kIdA, {});
    // The recorder list is delivered during the call itself, before any query has been answered.
    std::vector<Event> got = Notify(1176, s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 119u);
    EXPECT_EQ(got[0].len, 114836u);
    // Two queries for each of the two conferences reach the MCU after the event.
    for (int i = 0; i < 2000 && lib_->mcu().CountPosts(22565) < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(lib_->mcu().CountPosts(22565), 4u);
}

TEST_F(AdapterNotify, WholeConferenceStatusAndAllWallsByDirectCall) {
    Stage s(kIdA, {});
    // Called directly rather than through McsNotify; it produces events 2, 3, 4 and 5 with the
    // lengths listed below, in that order.
    CMcsAdp::m_cMcsAdp->OnConfStatusNotify(s.Addr(), I());
    std::vector<Event> got = handler_->Take();
    ASSERT_EQ(got.size(), 4u);
    const u32 lens[] = {155, 3345, 1333, 29};
    for (u32 k = 0; k < 4; ++k) {
        EXPECT_EQ(got[k].event, k + 2);
        EXPECT_EQ(got[k].len, lens[k]);
    }
    EXPECT_EQ(Text(reinterpret_cast<const char*>(got[0].bytes.data()) + offsetof(DCTConfGeneralStatus, m_achConfE164),
                   17),
              kConfA);
    S().LockData();
    // Adds 75 walls with ids 100..174.
    for (int i = 0; i < 75; ++i) S().GetPeriTable()->SetAt(Peri(10, static_cast<u8>(100 + i), "hdu", 0));
    S().UnlockData();
    CMcsAdp::m_cMcsAdp->OnHduStatusListNotify(s.Addr(), I());
    got = handler_->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 92u);
    // 70 entries of 332 bytes fill 23240 bytes, and the u32 right after them reads 70, even though
    // 75 walls were added. That gives 23240 + 8 = 23248.
    EXPECT_EQ(got[0].len, 23248u);
    EXPECT_EQ(As<u32>(got[0], 70 * 332), 70u);
}


// ------------------------------------------------ end to end: the test MCU notifies ----

// Events until `count` arrived, at most 10 s (a loaded machine with sanitizers takes
// seconds over the recorder lists).
std::vector<Event> WaitEvents(RecordingHandler& h, size_t count) {
    // Collects up to 2000 rounds of 5 ms. It can return fewer than `count` events on timeout, or
    // more if extra events arrive in one Take, so callers compare the full list of numbers.
    std::vector<Event> all;
    for (int i = 0; i < 2000 && all.size() < count; ++i) {
        std::vector<Event> more = h.Take();
        all.insert(all.end(), more.begin(), more.end());
        // Sleeps only while the list is still short, so the call returns as soon as enough events
        // have arrived.
        if (all.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

// The event numbers in delivery order, so a whole sequence can be compared at once.
std::vector<u32> Numbers(const std::vector<Event>& v) {
    std::vector<u32> out;
    for (const Event& e : v) out.push_back(e.event);
    return out;
}

TEST_F(AdapterNotify, EndToEndConferenceInformationGivesTheTableThenTheConference) {
    CConf a;
    S().GetConf(kIdA, a);
    SetFixedText(a.m_tConfInfo.m_achConfName, "renamed-a");
    const auto* b = reinterpret_cast<const uint8_t*>(&a.m_tConfInfo);
    // The test MCU's Notify must return 1 for each message posted here.
    ASSERT_EQ(lib_->mcu().Notify(22024, Bytes(b, b + sizeof a.m_tConfInfo), McuId(kIdA)), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 2);
    // The conference table (2) comes before the conference record (7), which carries the new name.
    ASSERT_EQ(Numbers(got), (std::vector<u32>{2, 7}));
    const DCTConfInfoInConfTable& t = *reinterpret_cast<const DCTConfInfoInConfTable*>(got[1].bytes.data());
    EXPECT_EQ(Text(t.m_achConfName, 65), "renamed-a");
    EXPECT_EQ(Text(t.m_achConfE164, 17), kConfA);
}

TEST_F(AdapterNotify, EndToEndReleaseOfAConferenceGivesTheNoticeThenTheTable) {
    // Releasing conference B gives event 19 with no payload, followed by the 5256-byte table.
    ASSERT_EQ(lib_->mcu().Notify(22039, {1}, McuId(kIdB)), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 2);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{19, 2}));
    EXPECT_EQ(got[0].len, 0u);
    EXPECT_EQ(got[1].len, 5256u);
}

TEST_F(AdapterNotify, EndToEndOnlineChangeReachesTheLiveTable) {
    Bytes body = MtBytes(Mt(LOCAL_MCUIDX, 4, TYPE_MT, 0, 1));
    body.insert(body.end(), {1, 0});
    // SetUp rebuilt the scene, so terminal 4 is offline again before this change.
    ASSERT_EQ(lib_->mcu().Notify(22369, body, McuId(kIdA)), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 1);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{137}));
    EXPECT_EQ(Text(As<DCTMtOnlineInfo>(got[0]).tMt.m_achMtAlias, 128), "6004");
    S().LockData();
    EXPECT_EQ((*S().GetConfTable())[kIdA]->GetMt(LOCAL_MCUIDX, 4).IsOnline(), 1);
    S().UnlockData();
    // An unknown conference: the event, no change.
    ASSERT_EQ(lib_->mcu().Notify(22369, body, McuId(Id(0xE0))), 1);
    const std::vector<Event> none = WaitEvents(*handler_, 1);
    ASSERT_EQ(Numbers(none), (std::vector<u32>{137}));
    EXPECT_EQ(As<DCTMtOnlineInfo>(none[0]).achConfE164[0], 0);
}

TEST_F(AdapterNotify, EndToEndThreeChangedStatuses) {
    Bytes body;
    for (u8 id : {5, 6, 7}) {
        Bytes e(65, 0);
        Put(e, 0, MtBytes(Mt(LOCAL_MCUIDX, id, TYPE_MT, 0, 1)));
        e[10] = 0x5A;  // differs from the kept status
        e[20] = 0x11;
        body.insert(body.end(), e.begin(), e.end());
    }
    ASSERT_EQ(lib_->mcu().Notify(22415, body, McuId(kIdA)), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 1);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{8}));
    ASSERT_EQ(got[0].len, 3u * 842);
    // The third of three 842-byte records belongs to terminal 7.
    EXPECT_EQ(Text(As<DCTMtStatus>(got[0], 842 * 2).MtInfo.m_achMtAlias, 128), "67");
}

TEST_F(AdapterNotify, EndToEndPollParametersGiveStartThenStatusThenMembers) {
    // The poll record (mode, state 1, poll count, current member "6002" for 30 s), then
    // one member record: the same terminal for 20 s.
    Bytes body(30, 0);
    body[1] = 1;
    PutBe32(body, 2, 3);
    Put(body, 6, MtBytes(Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1)));
    PutBe16(body, 12, 30);
    Put(body, 18, MtBytes(Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1)));
    PutBe16(body, 24, 20);
    ASSERT_EQ(lib_->mcu().Notify(22217, body, McuId(kIdA)), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 3);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{87, 85, 86}));
    // The start event carries no payload; the poll record and the member record follow it.
    EXPECT_EQ(got[0].len, 0u);
    ASSERT_EQ(got[1].len, sizeof(DCTPollInfo));
    const auto st = As<DCTPollInfo>(got[1]);
    EXPECT_EQ(Text(st.m_achConfE164, 17), kConfA);
    EXPECT_EQ(st.m_byPollState, 1);
    EXPECT_EQ(ntohl(st.m_dwPollNum), 3u);
    EXPECT_EQ(Text(st.CurPollMt.m_tMtInfo.m_achMtAlias, 128), "6002");
    EXPECT_EQ(ntohs(st.CurPollMt.m_wKeepTime), 30);
    ASSERT_EQ(got[2].len, sizeof(PollMemberNfy));
    const PollMemberNfy& m = *reinterpret_cast<const PollMemberNfy*>(got[2].bytes.data());
    EXPECT_EQ(+m.m_nMemberNum, 1u);
    EXPECT_EQ(Text(m.m_atMember[0].m_tMtInfo.m_achMtAlias, 128), "6002");
    EXPECT_EQ(ntohs(m.m_atMember[0].m_wKeepTime), 20);
    EXPECT_EQ(Text(m.m_achConfE164, 17), kConfA);
}

// The poll state as the test MCU sends it: the staged poll record goes to the log library
// and the record to the application.  The same report for a session slot without a
// session: the poll record is logged, the conference cannot be looked up, the adapter log
// says so and nothing is delivered.
TEST_F(AdapterNotify, EndToEndPollStateIsLoggedAndAnUnusableSlotDeliversNothing) {
    Bytes body = PollBody(2, 1, 7, 45);  // polling
    const std::string poll_log =
        "\nPollInfo:\nm_byMediaMode: 2\nm_byPollState: 1\nm_dwPollNum: 7\nCurPollMt: 19200,2\n";
    // The adapter log's lines written from here on.
    const std::string adapter_log = dir_->file("pelmosdk.txt");
    // Only lines written after this size are examined; new_lines moves the mark forward after each
    // read.
    size_t mark = testsupport::ReadFile(adapter_log).size();
    auto new_lines = [&] {
        const std::string all = testsupport::ReadFile(adapter_log);
        // std::min keeps substr in range if the log file has become shorter than the mark.
        const std::string lines = all.substr(std::min(mark, all.size()));
        mark = all.size();
        return lines;
    };
    // Clears what the log library captured earlier, so only this test's poll record is searched.
    logcapture::Take();
    ASSERT_EQ(lib_->mcu().Notify(22219, body, McuId(kIdA)), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 1);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{85}));
    ASSERT_EQ(got[0].len, sizeof(DCTPollInfo));
    const auto p = As<DCTPollInfo>(got[0]);
    EXPECT_EQ(Text(p.m_achConfE164, 17), kConfA);
    EXPECT_EQ(p.m_byMediaMode, 2);
    EXPECT_EQ(ntohl(p.m_dwPollNum), 7u);
    EXPECT_EQ(Text(p.CurPollMt.m_tMtInfo.m_achMtAlias, 128), "6002");
    EXPECT_EQ(ntohs(p.CurPollMt.m_wKeepTime), 45);
    EXPECT_NE(logcapture::TakeText().find(poll_log), std::string::npos);
    std::string log = new_lines();
    EXPECT_NE(log.find("[CMcsAdp::OnPollStatusNotify] Get PollStatus from pelmo:\n"), std::string::npos);
    EXPECT_NE(log.find("[CMcsAdp::OnPollStatusNotify] the confe164 = " + std::string(kConfA) + "\n"),
              std::string::npos);
    EXPECT_EQ(log.find("GetConfInfo Failed!"), std::string::npos);

    // Finds a session slot whose instance id is 0. Notifying through it reaches a slot with no
    // session behind it.
    int unused = 0;
    while (unused < MAX_MCU_SESSION && g_ptCtrlData->m_acMcuSession[unused].GetInsId() != 0) ++unused;
    ASSERT_LT(unused, MAX_MCU_SESSION);
    Stage stage(kIdA, body);
    // Called directly with the unused slot's index. The poll record is still logged, but the
    // conference lookup fails and no event is delivered.
    CMcsAdp::McsNotify(static_cast<u32>(unused), 1271, stage.Addr(), 0);
    EXPECT_TRUE(handler_->Take().empty());
    EXPECT_NE(logcapture::TakeText().find(poll_log), std::string::npos);
    log = new_lines();
    EXPECT_NE(log.find("[CMcsAdp::OnPollStatusNotify] GetConfInfo Failed! wRet: 0\n"), std::string::npos);
    // With the lookup failed, the conference number is never logged.
    EXPECT_EQ(log.find("the confe164"), std::string::npos);
}

TEST_F(AdapterNotify, EndToEndAbnormalRecorderGivesTheCodeThenStopped) {
    Bytes body(13, 0);
    Put(body, 0, MtBytes(Mt(0, 1, TYPE_MCUPERI, 3)));
    // The last argument is the error code. The recorder terminal in the 13-byte body refers to a
    // peripheral.
    ASSERT_EQ(lib_->mcu().Notify(22564, body, McuId(kIdA), 0, 20456), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 2);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{129, 43}));
    EXPECT_EQ(got[0].data, 20456u);  // the code itself, not an address
    EXPECT_EQ(got[0].len, 4u);
    EXPECT_EQ(got[1].data, 0u);
    EXPECT_EQ(got[1].len, 0u);
}

// A peripheral status as raw bytes, which is the body the test MCU sends with no conference id.
Bytes PeriBytes(const TPeriEqpStatus& p) {
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    return Bytes(b, b + sizeof p);
}

TEST_F(AdapterNotify, EndToEndPeripheralStatusOfARecorderAWallAndAMixer) {
    TPeriEqpStatus hdu = Peri(10, 4, "hdu4", 1);
    auto* b = reinterpret_cast<uint8_t*>(&hdu);
    const TMt shown = Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1);
    memcpy(b + 9, &shown, 6);
    b[23] = 1;
    // Delivered in order on the session's thread: the mixer's silence shows as the wall's
    // event coming straight after the recorder's.
    ASSERT_EQ(lib_->mcu().Notify(22679, PeriBytes(Recorder(1, 0, {Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 1)}))), 1);
    ASSERT_EQ(lib_->mcu().Notify(22679, PeriBytes(Peri(1, 2, "mix", 1))), 1);
    ASSERT_EQ(lib_->mcu().Notify(22679, PeriBytes(hdu)), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 2);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{6, 91}));
    ASSERT_EQ(got[0].len, sizeof(DCTRecStatus));
    const DCTRecStatus& r = *reinterpret_cast<const DCTRecStatus*>(got[0].bytes.data());
    EXPECT_EQ(Text(r.achAlias, 16), "rec1");
    EXPECT_EQ(r.RecChnnlNum, 1);
    EXPECT_EQ(Text(r.atChnnlStatus[0].tMt.m_achMtAlias, 128), "6002");
    EXPECT_EQ(Text(r.atChnnlStatus[0].ConfE164Num, 17), kConfA);
    ASSERT_EQ(got[1].len, 332u);
    const auto t = As<DCTHduStatusList>(got[1]);
    EXPECT_EQ(Text(t.achAlias, 16), "hdu4");
    EXPECT_EQ(Text(t.atMt[0].m_achMtAlias, 128), "6002");
    EXPECT_EQ(t.atChnnl[0].byState, 1);
    // Nothing more: the mixer gave no event.
    EXPECT_TRUE(handler_->Take().empty());
}

TEST_F(AdapterNotify, EndToEndSeventeenRecordingServerRecordsGiveSixteenEntries) {
    S().LockData();
    S().GetRecorderMgr()->Clear();
    S().UnlockData();
    AddVrs(S());
    const TMtAlias a = Alias(mtAliasTypeTransportAddress, "", 0x0A000063);
    Bytes body;
    // The same 17 records as in the handler-level test, this time sent by the test MCU; 16 list
    // entries come back.
    for (int i = 0; i < 17; ++i) {
        Bytes rec(216, 0);
        memcpy(rec.data(), &a, sizeof a);
        body.insert(body.end(), rec.begin(), rec.end());
    }
    ASSERT_EQ(lib_->mcu().Notify(22566, body, McuId(kIdA)), 1);
    const std::vector<Event> got = WaitEvents(*handler_, 1);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{128}));
    ASSERT_EQ(got[0].len, sizeof(DCTRecStatusList));
    const DCTRecStatusList& l = *reinterpret_cast<const DCTRecStatusList*>(got[0].bytes.data());
    EXPECT_EQ(+l.dwRecNum, 16u);
    for (int i : {0, 15}) {
        EXPECT_EQ(+l.atRecStatus[i].Type, 1u);
        EXPECT_EQ(Text(l.atRecStatus[i].achAlias, 16), "vrs-one");
        EXPECT_EQ(+l.atRecStatus[i].IsOnline, 1u);
    }
    // Cleared, so later tests start without the server.
    S().LockData();
    S().GetRecorderMgr()->Clear();
    S().UnlockData();
}

TEST_F(AdapterNotify, EndToEndRecorderConfigurationGivesTheListBeforeTheQueriesAreAnswered) {
    S().LockData();
    S().GetRecorderMgr()->Clear();
    S().UnlockData();
    AddVrs(S());
    lib_->mcu().ClearPosts();
    // Each status query is answered with the recording server's channel status.
    Bytes answer(216, 0);
    const TMtAlias a = Alias(mtAliasTypeTransportAddress, "", 0x0A000063);
    memcpy(answer.data(), &a, sizeof a);
    // Each query 22565 is answered with 22566 carrying the recording server's record and echoing
    // the query's conference id.
    lib_->mcu().SetFixture(22565, {{.event = 22566, .body = answer, .echo_conf_id = true}});
    // The board configuration with no boards and one recorder: its recorder list is 1176.
    Bytes cfg(14, 0);
    cfg[2] = 1;
    Bytes rec(33, 0);
    memcpy(rec.data(), "rec", 3);
    rec[20] = 1;
    cfg.insert(cfg.begin() + 3, rec.begin(), rec.end());
    ASSERT_EQ(lib_->mcu().Notify(22744, cfg), 1);
    // The list (119) comes first, then one 128 for each of the four answered queries.
    const std::vector<Event> got = WaitEvents(*handler_, 5);
    // The automatic answer is removed so that later tests' queries go unanswered.
    lib_->mcu().ClearFixture(22565);
    ASSERT_EQ(Numbers(got), (std::vector<u32>{119, 128, 128, 128, 128}));
    const DCTRecStatusList& l = *reinterpret_cast<const DCTRecStatusList*>(got[0].bytes.data());
    EXPECT_EQ(+l.dwRecNum, 1u);
    EXPECT_EQ(Text(l.atRecStatus[0].achAlias, 16), "vrs-one");
    // Two queries for each conference, both recorded by the MCU.
    std::map<testsupport::McuConfId, int> per_conf;
    for (const testsupport::McuPost& p : lib_->mcu().Posts()) {
        // Only posts with a header and event 22565 are counted, grouped by conference id.
        if (p.HasHeader() && p.HeaderEvent() == 22565) ++per_conf[p.ConfId()];
    }
    EXPECT_EQ(per_conf, (std::map<testsupport::McuConfId, int>{{McuId(kIdA), 2}, {McuId(kIdB), 2}}));
    // Cleared, so later tests start without the server.
    S().LockData();
    S().GetRecorderMgr()->Clear();
    S().UnlockData();
}

}  // namespace
