/*
 * Tests of the record view that Table keeps over a file: visible-record positions, the partial
 * scan that fills them, the cursor, filters and listener notices. A view leaves out deleted
 * records and, once a filter predicate or filter text is active, the records that fail it.
 * viewRecord maps a 0-based position to a record number, giving 0 for a miss, and viewPosition
 * maps back, giving -1. advanceView scans the rest of the file in steps, and tests loop on it
 * until it returns true before counting. Deletes and posted edits must leave an already settled
 * view exact.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/dbf_builder.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::TempDir;

namespace {

// Records 1..n with ID = the record number; every third record deleted.
std::string numberedTable(const TempDir& dir, int n) {
    // ID is N(7) at bytes 1 to 7 after the deletion flag, where evenId reads it back; NAME is odd
    // or even by record number.
    DbfBuilder b(0x03, {{"ID", 'N', 7}, {"NAME", 'C', 8}});
    for (int i = 1; i <= n; ++i)
        b.record({std::to_string(i), i % 2 ? "odd" : "even"}, i % 3 == 0 ? '*' : ' ');
    return dir.write("numbers.dbf", b.bytes());
}

// The view a plain pass over the file gives.
std::vector<RecordNo> expectedView(Table& t, const std::function<bool(RecordNo)>& keep) {
    // A reference view built by a plain loop over every record, for comparison with the Table's
    // own view.
    std::vector<RecordNo> v;
    for (RecordNo r = 1; r <= t.recCount(); ++r)
        if (!t.isDeleted(r) && keep(r))
            v.push_back(r);
    return v;
}

bool evenId(const Table&, RecordNo, const unsigned char* rec) {
    // Offset 1 skips the deletion flag, and stoi skips the leading spaces of the right-aligned
    // number.
    std::string id(reinterpret_cast<const char*>(rec) + 1, 7);
    return std::stoi(id) % 2 == 0;
}

TEST(TableView, RandomAccessMatchesAPlainPass) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 3000));
    for (bool filtered : {false, true}) {
        if (filtered)
            t.setFilterPredicate(evenId);
        const auto expected = expectedView(t, [&](RecordNo r) { return !filtered || r % 2 == 0; });
        // The fixed seed gives the same jumps on every run.
        std::mt19937 rng(7);
        // Positions run up to five past the last one, where the view must give record 0.
        std::uniform_int_distribution<std::int64_t> pick(0, static_cast<std::int64_t>(expected.size()) + 5);
        // Random jumps, then a sequential walk backwards over a checkpoint boundary.
        for (int i = 0; i < 500; ++i) {
            const std::int64_t pos = pick(rng);
            const RecordNo want = pos < static_cast<std::int64_t>(expected.size()) ? expected[static_cast<std::size_t>(pos)] : 0;
            ASSERT_EQ(t.viewRecord(pos), want) << "position " << pos;
            if (want) {
                ASSERT_EQ(t.viewPosition(want), pos);
            }
        }
        for (std::int64_t pos = 300; pos >= 200; --pos)
            ASSERT_EQ(t.viewRecord(pos), expected[static_cast<std::size_t>(pos)]);
        EXPECT_TRUE(t.viewComplete());
        EXPECT_EQ(t.viewCount(), static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(t.viewPosition(3), -1);    // deleted
        EXPECT_EQ(t.viewPosition(9999), -1); // past the end
        EXPECT_EQ(t.viewRecord(-1), 0u);
    }
}

TEST(TableView, FirstScreenWithoutAPassOverTheTable) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 50000));
    // The first 50 positions are answered from a partial scan: the view is not complete and its
    // count is below the final 33334.
    for (std::int64_t pos = 0; pos < 50; ++pos)
        ASSERT_NE(t.viewRecord(pos), 0u);
    EXPECT_FALSE(t.viewComplete());
    EXPECT_LT(t.viewCount(), 50000 * 2 / 3);
    std::int64_t steps = 0;
    // advanceView(1000) needs more than 10 calls, so the reads above did not scan the whole file;
    // the final count is 50000 minus 16666 deleted records.
    while (!t.advanceView(1000))
        ++steps;
    EXPECT_GT(steps, 10);
    EXPECT_EQ(t.viewCount(), 50000 - 50000 / 3);
}

TEST(TableView, CursorWalksTheView) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 20));
    t.setFilterPredicate(evenId);
    std::vector<RecordNo> walked;
    // With evenId, records 6, 12 and 18 are even but deleted, so the walk gives seven records.
    for (t.first(); !t.eof(); t.next())
        walked.push_back(t.recNo());
    EXPECT_EQ(walked, (std::vector<RecordNo>{2, 4, 8, 10, 14, 16, 20}));
    // Once eof is reached, recNo is 0.
    EXPECT_EQ(t.recNo(), 0u);
    t.gotoRecord(10);
    EXPECT_EQ(t.recNo(), 10u);
    t.next();
    EXPECT_EQ(t.recNo(), 14u);
    // Record 11 is odd and 12 is deleted, so the cursor lands on 14.
    t.gotoRecord(11); // not in the view: the next record that is
    EXPECT_EQ(t.recNo(), 14u);
    t.gotoRecord(0);
    EXPECT_TRUE(t.eof());
    t.setFilterPredicate(nullptr);
    t.first();
    EXPECT_EQ(t.recNo(), 1u);
}

TEST(TableView, ListenersAndSuspendedNotifications) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 10));
    int a = 0, b = 0;
    const int ida = t.addViewListener([&] { ++a; });
    t.addViewListener([&] { ++b; });
    t.setFilterPredicate(evenId);
    EXPECT_EQ(a, 1);
    t.setOemTranslate(true);
    EXPECT_EQ(a, 2);
    t.setOemTranslate(true); // no change, no notice
    EXPECT_EQ(a, 2);
    // disableControls nests: only the second enableControls ends the suspension, and it sends one
    // notice for both the filter removal and the delete.
    t.disableControls();
    t.disableControls();
    t.setFilterPredicate(nullptr);
    t.deleteRecord(1);
    t.enableControls();
    EXPECT_EQ(a, 2);
    t.enableControls();
    EXPECT_EQ(a, 3); // one notice for everything that happened while suspended
    // With ida removed, the append notice reaches only b, which gets its fourth notice.
    t.removeViewListener(ida);
    t.beginAppend();
    t.post();
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
}

TEST(TableView, FilterTextAndSwitch) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 10));
    int changes = 0;
    t.addViewListener([&] { ++changes; });
    // While the switch is off, assigning text only stores it.
    t.setFilter("NAME = 'odd'");
    EXPECT_EQ(t.filter(), "NAME = 'odd'");
    EXPECT_FALSE(t.filtered());
    EXPECT_EQ(changes, 0);
    t.setFiltered(true);
    while (!t.advanceView(100)) {
    }
    EXPECT_EQ(t.viewCount(), 3); // 1, 5, 7; the deleted 3 and 9 left out
    t.setFiltered(false);
    while (!t.advanceView(100)) {
    }
    EXPECT_EQ(t.viewCount(), 7);
    // Empty text lifts the restriction even with the switch on.
    t.setFiltered(true);
    t.setFilter("");
    EXPECT_TRUE(t.filtered());
    while (!t.advanceView(100)) {
    }
    EXPECT_EQ(t.viewCount(), 7);
}

TEST(TableView, SwitchingTranslationRefiltersTheView) {
    TempDir dir;
    DbfBuilder b(0x03, {{"NAME", 'C', 8}});
    b.record({"\x82t\x82"}); // "été" in the OEM code page (437)
    b.record({"ete"});
    Table t;
    t.open(dir.write("accents.dbf", b.bytes()));
    t.setOemTranslate(true);
    t.setFilter("NAME LIKE '\x90T\x90'"); // "ÉTÉ" in the OEM code page: letter case is that page's
    t.setFiltered(true);
    while (!t.advanceView(100)) {
    }
    EXPECT_EQ(t.viewCount(), 1);
    // Read in the ANSI page, the same bytes no longer match the pattern, so the refiltered view is
    // empty.
    t.setOemTranslate(false);
    while (!t.advanceView(100)) {
    }
    EXPECT_EQ(t.viewCount(), 0);
}

TEST(TableView, FailedFilterKeepsTextAndShowsEverything) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 10));
    t.setFilterPredicate(evenId);
    t.setFilter("NAME = = 'odd'");
    // The failed compile keeps the switch on and the text stored. Yet the count of 7 is every
    // non-deleted record, so even the evenId predicate no longer restricts the view.
    EXPECT_THROW(t.setFiltered(true), Error);
    EXPECT_TRUE(t.filtered());
    EXPECT_EQ(t.filter(), "NAME = = 'odd'");
    while (!t.advanceView(100)) {
    }
    EXPECT_EQ(t.viewCount(), 7);
    // Assigning bad text while the switch is on fails the same way.
    EXPECT_THROW(t.setFilter("((("), Error);
    EXPECT_EQ(t.filter(), "(((");
    EXPECT_EQ(t.viewCount(), 7);
}

TEST(TableView, DeletesAndEditsKeepASettledViewExact) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 3000));
    t.setFilterPredicate(evenId);
    while (!t.advanceView(100000)) {
    }
    // The record at position 256 is deleted along with the first and last visible records and
    // others.
    const RecordNo checkpointRecord = t.viewRecord(256);
    for (RecordNo r : {RecordNo(2), checkpointRecord, RecordNo(1502), RecordNo(3000), RecordNo(1)})
        t.deleteRecord(r);
    // An edit that takes a record out of the filter, and one that brings another in.
    t.beginEdit(1000);
    // Record 1000's ID becomes 1001, which is odd, so it leaves the view; record 1001's becomes
    // 1002, so it joins.
    t.setFieldText(0, "1001");
    t.post();
    t.beginEdit(1001);
    t.setFieldText(0, "1002");
    t.post();
    // The view is still complete after the changes, with no further advanceView call.
    EXPECT_TRUE(t.viewComplete());
    // The expected view is taken from the records' current bytes, so it sees the two posted edits.
    const auto expected = expectedView(t, [&](RecordNo r) {
        std::string raw;
        t.readRecord(r, raw);
        return evenId(t, r, reinterpret_cast<const unsigned char*>(raw.data()));
    });
    ASSERT_EQ(t.viewCount(), static_cast<std::int64_t>(expected.size()));
    // Every seventh position is checked in both directions.
    for (std::size_t pos = 0; pos < expected.size(); pos += 7) {
        ASSERT_EQ(t.viewRecord(static_cast<std::int64_t>(pos)), expected[pos]) << pos;
        ASSERT_EQ(t.viewPosition(expected[pos]), static_cast<std::int64_t>(pos));
    }
    EXPECT_EQ(t.viewRecord(static_cast<std::int64_t>(expected.size())), 0u);
}

TEST(TableView, RecordJoiningBeforeTheFirstVisibleOne) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 10));
    t.setFilterPredicate(evenId);
    // Position 0 is read before the scan is complete.
    EXPECT_EQ(t.viewRecord(0), 2u);
    while (!t.advanceView(100)) {
    }
    t.beginEdit(1);
    // Record 1's ID becomes 0, which is even, so it joins ahead of record 2. The view grows from
    // 2, 4, 8 and 10 to five records, and every position shifts by one.
    t.setFieldText(0, "0");
    t.post();
    EXPECT_EQ(t.viewCount(), 5);
    EXPECT_EQ(t.viewRecord(0), 1u);
    EXPECT_EQ(t.viewRecord(1), 2u);
    EXPECT_EQ(t.viewPosition(1), 0);
    EXPECT_EQ(t.viewPosition(2), 1);
}

TEST(TableView, MatchesFilterSeesDeletedRecords) {
    TempDir dir;
    Table t;
    t.open(numberedTable(dir, 6));
    t.setFilterPredicate(evenId);
    EXPECT_TRUE(t.matchesFilter(6)); // deleted, but even
    EXPECT_FALSE(t.matchesFilter(5));
    // There is no record 7 among the six, so it does not match.
    EXPECT_FALSE(t.matchesFilter(7));
}

} // namespace
