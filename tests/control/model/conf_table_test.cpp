// Conference table: serial numbers, replacing and removing, the full table, look-ups by
// id and serial number, id and serial lists, copies, and the serial counter shared by
// tables on different threads.
#include "control/model/conf_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/control/model/conf_test_util.h"

namespace {

using namespace conftest;

// Builds an id that differs from the default CConfId only in byte 0 (set to a) and byte 15 (set to
// b). Most tests vary only a, and IdOf(0xEE) serves as a fill value that no stored id uses.
CConfId IdOf(u8 a, u8 b = 0) {
    CConfId c;
    c.m_abyConfId[0] = a;
    c.m_abyConfId[15] = b;
    return c;
}

// The record is kept by the caller because SetAt writes the assigned serial back into it, and
// tests read m_dwSerial afterwards.
std::unique_ptr<CConf> Conf(const CConfId& id, const char* name = "c") {
    auto c = std::make_unique<CConf>();
    c->m_tConfInfo.m_cConfId = id;
    SetFixedText(c->m_tConfInfo.m_achConfName, name);
    return c;
}

// Sums the per-slot in-use bytes. The tests compare this sum with GetCount to check that every
// flag is 0 or 1.
int InUseFlags(const CConfTable& t) {
    int n = 0;
    for (u8 by : t.m_abyInUse) n += by;
    return n;
}

}  // namespace

TEST(ConfTable, SerialKeptOnReplaceAndNewAfterRemove) {
    auto t = std::make_unique<CConfTable>();
    EXPECT_EQ(0, t->GetCount());
    int n = 0;
    // On an empty table, GetAllConfId with a null buffer still returns 1 and reports 0 ids.
    EXPECT_EQ(1, t->GetAllConfId(nullptr, n));
    EXPECT_EQ(0, n);
    EXPECT_TRUE(t->GetNextNoInitValueConfId().IsNull());

    auto a = Conf(IdOf(1), "first");
    t->SetAt(*a);
    const u32 s = a->m_dwSerial;  // written into the caller's record
    EXPECT_NE(0u, s);
    EXPECT_EQ(1, t->m_abyInUse[0]);

    auto changed = Conf(IdOf(1), "renamed");
    t->SetAt(*changed);
    EXPECT_EQ(s, changed->m_dwSerial);
    EXPECT_EQ(1, t->GetCount());
    EXPECT_STREQ("renamed", (*t)[s]->m_tConfInfo.m_achConfName);
    // Look-up by id returns a pointer into the slot array itself, so later tests can compare
    // addresses and change a stored record in place.
    EXPECT_EQ(&t->m_acConf[0], (*t)[IdOf(1)]);

    auto b = Conf(IdOf(2));
    t->SetAt(*b);
    EXPECT_GT(b->m_dwSerial, s);
    *t -= IdOf(1);
    EXPECT_EQ(1, t->GetCount());
    EXPECT_EQ(0, t->IsExist(s));
    // A missed serial yields the address of the shared g_tNull.m_cConf rather than nullptr.
    // Callers must compare against that address to detect a miss.
    EXPECT_EQ(&g_tNull.m_cConf, (*t)[s]);

    auto again = Conf(IdOf(1));
    t->SetAt(*again);
    // Serials only grow: id 1 comes back with a serial above b's, and s is never reused even
    // though the same slot is taken again.
    EXPECT_GT(again->m_dwSerial, b->m_dwSerial);
    EXPECT_EQ(1, t->m_abyInUse[0]);  // the first free slot
    EXPECT_EQ(again->m_dwSerial, t->m_acConf[0].m_dwSerial);

    // Removing an id that is not stored changes nothing.
    *t -= IdOf(99);
    EXPECT_EQ(2, t->GetCount());
    EXPECT_EQ(2, InUseFlags(*t));
}

TEST(ConfTable, FullTableIgnoresANewIdButReplacesAStoredOne) {
    auto t = std::make_unique<CConfTable>();
    for (int i = 0; i < CConfTable::kMaxConf; ++i) {
        auto c = Conf(IdOf(static_cast<u8>(i + 1)));
        t->SetAt(*c);
    }
    // Here kMaxConf is 64, as this count check shows.
    EXPECT_EQ(64, t->GetCount());
    const u32 s10 = (*t)[IdOf(10)]->m_dwSerial;

    auto extra = Conf(IdOf(200));
    t->SetAt(*extra);
    // A record rejected by a full table keeps serial 0. The caller can read that to tell the
    // insert failed.
    EXPECT_EQ(0u, extra->m_dwSerial);
    EXPECT_EQ(0, t->IsExist(IdOf(200)));
    EXPECT_EQ(64, t->GetCount());

    auto again = Conf(IdOf(10), "new name");
    t->SetAt(*again);
    EXPECT_EQ(s10, again->m_dwSerial);
    // Ids 1 to 64 filled slots 0 to 63 in order, so id 10 sits in slot 9.
    EXPECT_STREQ("new name", t->m_acConf[9].m_tConfInfo.m_achConfName);
    EXPECT_EQ(64, t->GetCount());
}

TEST(ConfTable, ZeroIdAndZeroSerial) {
    auto t = std::make_unique<CConfTable>();
    auto z = Conf(CConfId(), "zero");
    t->SetAt(*z);
    ASSERT_EQ(1, t->GetCount());
    // Only operator[] finds a stored all-zero id.
    EXPECT_EQ(&t->m_acConf[0], (*t)[CConfId()]);
    // IsExist and GetAt by id treat a stored all-zero id as absent. On a miss, GetAt leaves out
    // unchanged, which the "untouched" name confirms.
    EXPECT_EQ(0, t->IsExist(CConfId()));
    CConf out;
    SetFixedText(out.m_tConfInfo.m_achConfName, "untouched");
    EXPECT_EQ(0, t->GetAt(CConfId(), out));
    EXPECT_STREQ("untouched", out.m_tConfInfo.m_achConfName);
    // Every stored record has a serial number: 0 finds nothing.
    EXPECT_EQ(&g_tNull.m_cConf, (*t)[0u]);
    EXPECT_EQ(0, t->IsExist(0u));
    EXPECT_EQ(0, t->GetAt(0u, out));

    EXPECT_EQ(1, t->GetAt(z->m_dwSerial, out));
    EXPECT_STREQ("zero", out.m_tConfInfo.m_achConfName);
}

TEST(ConfTable, GetAtCopiesDeep) {
    auto t = std::make_unique<CConfTable>();
    auto a = Conf(IdOf(3));
    const TMtExtU mts[] = {Ext(LOCAL_MCUIDX, 1), Ext(LOCAL_MCUIDX, 2)};
    a->UpdateMtList(a->m_pcMtTree, mts, 2);
    t->SetAt(*a);
    CConf out;
    ASSERT_EQ(1, t->GetAt(IdOf(3), out));
    EXPECT_EQ(2u, out.m_pcMtTree->GetItemCount());
    // out receives its own terminal tree with the same two items, not the table's pointer.
    EXPECT_NE(out.m_pcMtTree, t->m_acConf[0].m_pcMtTree);
    EXPECT_EQ(0, t->GetAt(IdOf(4), out));
}

TEST(ConfTable, IdAndSerialListsByRoom) {
    auto t = std::make_unique<CConfTable>();
    for (u8 i : {5, 6, 7}) {
        auto c = Conf(IdOf(i));
        t->SetAt(*c);
    }
    *t -= IdOf(6);  // slot 1 free: lists follow slot order
    auto c8 = Conf(IdOf(8));
    t->SetAt(*c8);  // takes slot 1
    const u8 expected_ids[] = {5, 8, 7};

    struct Case {
        int room;
        bool ok;
        int n_after;
    } cases[] = {{0, false, 3}, {2, false, 3}, {3, true, 3}, {10, true, 3}};
    for (const Case& k : cases) {
        std::vector<CConfId> ids(10, IdOf(0xEE));
        int n = k.room;
        EXPECT_EQ(k.ok ? 1 : 0, t->GetAllConfId(ids.data(), n)) << k.room;
        EXPECT_EQ(k.n_after, n) << k.room;
        if (k.ok) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(IdOf(expected_ids[i]), ids[i]);
            EXPECT_EQ(IdOf(0xEE), ids[3]);
        } else {
            EXPECT_EQ(IdOf(0xEE), ids[0]);
        }

        std::vector<u32> sns(10, 0xDEAD);
        // GetAllConfSN takes room by value, so unlike GetAllConfId it reports no count back.
        EXPECT_EQ(k.ok ? 1 : 0, t->GetAllConfSN(sns.data(), k.room)) << k.room;
        if (k.ok) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ((*t)[IdOf(expected_ids[i])]->m_dwSerial, sns[i]);
            EXPECT_EQ(0xDEADu, sns[3]);
        } else {
            EXPECT_EQ(0xDEADu, sns[0]);
        }
    }
}

TEST(ConfTable, ClearContentThenSlotZeroWithAFreshSerial) {
    auto t = std::make_unique<CConfTable>();
    auto a = Conf(IdOf(1));
    auto b = Conf(IdOf(2));
    t->SetAt(*a);
    t->SetAt(*b);
    t->ClearContent();
    EXPECT_EQ(0, t->GetCount());
    EXPECT_EQ(0, InUseFlags(*t));
    auto c = Conf(IdOf(2));
    t->SetAt(*c);
    EXPECT_EQ(1, t->m_abyInUse[0]);
    // ClearContent empties every slot but does not reset the serial counter: c reuses slot 0 with
    // a serial above b's.
    EXPECT_GT(c->m_dwSerial, b->m_dwSerial);
}

TEST(ConfTable, NextConferenceWithoutInitialValues) {
    auto t = std::make_unique<CConfTable>();
    auto a = Conf(IdOf(1));
    for (int k = 0; k <= 5; ++k) a->SetGetInitValue(k);
    auto b = Conf(IdOf(2));
    b->SetGetInitValue(0);
    t->SetAt(*a);
    t->SetAt(*b);
    // a has init values 0 to 5 set and b only value 0, so b is the first conference still lacking
    // one. Once b gets values 1 to 5 through the stored pointer, no conference qualifies and a
    // null id comes back.
    EXPECT_EQ(IdOf(2), t->GetNextNoInitValueConfId());
    for (int k = 1; k <= 5; ++k) (*t)[IdOf(2)]->SetGetInitValue(k);
    EXPECT_TRUE(t->GetNextNoInitValueConfId().IsNull());
}

TEST(ConfTable, CopiesAreDeepAndSelfAssignmentChangesNothing) {
    auto t = std::make_unique<CConfTable>();
    auto a = Conf(IdOf(1));
    const TMtExtU mts[] = {Ext(LOCAL_MCUIDX, 1)};
    a->UpdateMtList(a->m_pcMtTree, mts, 1);
    t->SetAt(*a);

    CConfTable& self = *t;
    // Assigning the table to itself must keep its record and that record's one-item tree intact.
    self = *t;
    EXPECT_EQ(1, t->GetCount());
    EXPECT_EQ(1u, t->m_acConf[0].m_pcMtTree->GetItemCount());

    auto copy = std::make_unique<CConfTable>(*t);
    auto assigned = std::make_unique<CConfTable>();
    *assigned = *t;
    for (CConfTable* c : {copy.get(), assigned.get()}) {
        EXPECT_EQ(1, c->GetCount());
        EXPECT_EQ(a->m_dwSerial, c->m_acConf[0].m_dwSerial);
        // Both the copy-constructed and the assigned table hold their own tree pointer, while the
        // serial is carried over unchanged.
        EXPECT_NE(c->m_acConf[0].m_pcMtTree, t->m_acConf[0].m_pcMtTree);
    }
    *t -= IdOf(1);
    // Removing the conference from the original leaves the copy's conference and tree in place.
    EXPECT_EQ(1, copy->IsExist(IdOf(1)));
    EXPECT_EQ(1u, copy->m_acConf[0].m_pcMtTree->GetItemCount());
}

TEST(ConfTable, TablesOnTwoThreadsNeverShareASerial) {
    constexpr int kRounds = 300;
    std::vector<u32> serials[2];
    // Each thread owns a separate table and re-adds the same id after every removal, so every
    // round draws a new serial.
    auto run = [&](int k) {
        auto t = std::make_unique<CConfTable>();
        auto c = Conf(IdOf(static_cast<u8>(k + 1)));
        for (int i = 0; i < kRounds; ++i) {
            t->SetAt(*c);
            serials[k].push_back(c->m_dwSerial);
            *t -= c->m_tConfInfo.m_cConfId;
        }
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    a.join();
    b.join();
    std::set<u32> all;
    for (const auto& v : serials) all.insert(v.begin(), v.end());
    // The 600 serials from the two threads are all distinct and none is 0. This shows the counter
    // is shared across tables and that concurrent SetAt calls never hand out the same value twice.
    EXPECT_EQ(2u * kRounds, all.size());
    EXPECT_EQ(0u, all.count(0));
}
