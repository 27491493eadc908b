// Deleted records: showing, counting and recalling them, and packing a table with its memo file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/dbf_builder.h"
#include "common/lock_holder.h"
#include "common/run_command.h"
#include "engine/error.h"
#include "engine/safe_file.h"
#include "engine/table.h"

using tabvue::Error;
using tabvue::engine::RecordNo;
using tabvue::engine::SafeFile;
using tabvue::engine::Table;
using tabvue::testing::DbfBuilder;
using tabvue::testing::LockHolder;
using tabvue::testing::readFile;
using tabvue::testing::TempDir;

using tabvue::testing::run;

namespace {

// Walks the view from position 0 until viewRecord returns 0 and joins each record's text in the
// given field with single spaces; an empty view gives an empty string.
std::string viewText(Table& t, int field = 0) {
    std::string s;
    for (std::int64_t pos = 0;; ++pos) {
        const RecordNo rec = t.viewRecord(pos);
        if (rec == 0)
            break;
        s += (s.empty() ? "" : " ") + t.displayText(rec, field);
    }
    return s;
}

// NAME C(8), NOTE M: six records, the 2nd, 4th and 5th deleted; memos of one and several blocks.
struct MemoTable {
    // Version byte of the table; 0x30 switches memoTable to binary block numbers in a 4-byte NOTE
    // field.
    unsigned char version;
    // Extension of the memo file, so "t." + memoName names the memo beside t.dbf.
    const char* memoName;
};

// Builds t.dbf with six records, deleting 2, 4 and 5 and leaving record 5 without a memo; the
// 1500-byte memo spans several blocks in every format.
std::string memoTable(const TempDir& dir, const MemoTable& kind) {
    DbfBuilder b(kind.version, {{"NAME", 'C', 8}, {"NOTE", 'M', kind.version == 0x30 ? 4 : 10}});
    b.tableFlags(kind.version == 0x30 ? 0x02 : 0);
    const std::string longMemo(1500, 'x');
    if (kind.version == 0x30) {
        // Visual FoxPro: binary block numbers, given as bytes.
        const std::string memo = tabvue::testing::foxMemo({"first", "gone", longMemo, "gone too", "last"}, 64);
        // Gives the field the four little-endian bytes of block number n.
        auto block = [](int n) { return tabvue::testing::le32(n); };
        // foxMemo: header 512 bytes (8 blocks); "first" block 8, "gone" 9, the long one 10..33,
        // "gone too" 34, "last" 35.
        b.row({"one", block(8)}).row({"two", block(9)}, true).row({"three", block(10)}).row({"four", block(34)}, true)
            .row({"five", ""}, true).row({"six", block(35)});
        dir.write(std::string("t.") + kind.memoName, memo);
        return dir.write("t.dbf", b.bytes());
    }
    b.row({"one", "first"}).row({"two", "gone"}, true).row({"three", longMemo}).row({"four", "gone too"}, true)
        .row({"five", ""}, true).row({"six", "last"});
    // For the other versions the builder writes the file itself, and the path is taken from
    // dir.file.
    b.write(dir.file("t.dbf"));
    return dir.file("t.dbf");
}

TEST(DeletedRecords, ShownCountedAndRecalledWithTheFilter) {
    TempDir dir;
    Table t;
    t.open(memoTable(dir, {0x83, "dbt"}));
    int changes = 0;
    // Counts view notifications; turning on deleted records must fire exactly one.
    t.addViewListener([&] { ++changes; });
    EXPECT_FALSE(t.showDeleted());
    EXPECT_EQ(viewText(t), "one three six");
    t.setShowDeleted(true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(viewText(t), "one two three four five six");
    // With deleted records shown, record 4 ("four") is at zero-based position 3.
    EXPECT_EQ(t.viewPosition(4), 3);
    EXPECT_EQ(t.countDeleted(), 3u);
    t.setFilter("NAME LIKE 'f%'");
    t.setFiltered(true);
    // With the filter on, only the deleted records matching it count: "four" and "five" but not
    // "two", and recallAll recalls just those two.
    EXPECT_EQ(t.countDeleted(), 2u);
    EXPECT_EQ(t.recallAll(), 2u);
    EXPECT_EQ(t.countDeleted(), 0u);
    t.setFiltered(false);
    t.setShowDeleted(false);
    // Record 2 is still deleted, so it stays hidden once the filter and deleted records are off.
    EXPECT_EQ(viewText(t), "one three four five six");
    EXPECT_EQ(t.countDeleted(), 1u);
    // Another opening sees it in the file.
    Table other;
    // A second Table over the same path shows that the recalls reached the file.
    other.open(t.path());
    EXPECT_TRUE(other.isDeleted(2));
    EXPECT_FALSE(other.isDeleted(4));
    EXPECT_FALSE(other.isDeleted(5));
}

TEST(DeletedRecords, RecallAllWaitsForALockedRecordAndStopsWithAnError) {
    TempDir dir;
    const std::string path = memoTable(dir, {0x83, "dbt"});
    Table t;
    t.open(path);
    t.setLockTimeout(std::chrono::milliseconds(100));
    // Another program edits record 4 (its bytes locked).
    const std::uint64_t recordLength = 19, headerLength = 32 + 2 * 32 + 1;
    LockHolder holder(path, headerLength + 3 * recordLength, recordLength);
    ASSERT_TRUE(holder.ready());
    // Records are recalled in order: record 2 is done, record 4 waits the 100 ms timeout and the
    // call throws, leaving 4 and later records deleted.
    EXPECT_THROW(t.recallAll(), Error);
    EXPECT_FALSE(t.isDeleted(2)); // recalled before the locked one
    EXPECT_TRUE(t.isDeleted(4));
    holder.stop();
    // Once the lock is gone, records 4 and 5 are recalled.
    EXPECT_EQ(t.recallAll(), 2u);
}

class Pack : public ::testing::TestWithParam<MemoTable> {};

TEST_P(Pack, KeepsTheLiveRecordsAndCompactsTheirMemos) {
    TempDir dir;
    const std::string path = memoTable(dir, GetParam());
    const std::string memoPath = dir.file(std::string("t.") + GetParam().memoName);
    const auto memoBefore = std::filesystem::file_size(memoPath);
    Table t;
    t.open(path);
    t.setShowDeleted(true);
    // Deleted records shown and a descending name order are set before packing to check that pack
    // keeps both.
    t.setOrder({{0, true}});
    int changes = 0;
    t.addViewListener([&] { ++changes; });
    // Three of the six records are removed; the survivors are renumbered 1 to 3 as one, three,
    // six.
    EXPECT_EQ(t.pack(), 3u);
    EXPECT_GE(changes, 1);
    EXPECT_EQ(t.recCount(), 3u);
    EXPECT_TRUE(t.ordered());
    EXPECT_TRUE(t.showDeleted());
    // Descending by name: three, six, one.
    EXPECT_EQ(viewText(t), "three six one");
    EXPECT_EQ(t.memoText(1, 1), "first");
    EXPECT_EQ(t.memoText(2, 1), std::string(1500, 'x'));
    EXPECT_EQ(t.memoText(3, 1), "last");
    EXPECT_LT(std::filesystem::file_size(memoPath), memoBefore);
    EXPECT_EQ(t.header().recordCount, 3u);
    // Header, three records and one byte more after them.
    EXPECT_EQ(std::filesystem::file_size(path), t.header().headerLength + 3u * t.header().recordLength + 1);
    // The memo file holds the three memos one after another, and its header points past them.
    const std::string memo = readFile(memoPath);
    const bool fox = GetParam().memoName == std::string("fpt");
    const unsigned block = fox ? 64 : 512;
    const auto* m = reinterpret_cast<const unsigned char*>(memo.data());
    // The next free block from the memo header: big-endian in FoxPro files, little-endian in dBase
    // III files.
    const std::uint32_t next = fox ? (m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3]) : (m[0] | m[1] << 8 | m[2] << 16 | m[3] << 24);
    EXPECT_EQ(next * block, memo.size());
    // Memos start after the 512-byte header: block 1 with 512-byte blocks, block 8 with 64-byte
    // blocks.
    const unsigned firstBlock = 512 / block;
    // FoxPro adds 8 header bytes, 1508 rounding up to 24 blocks; dBase III is counted as 1502
    // bytes, 3 blocks. Total: FoxPro (8+1+24+1)*64 = 2176, dBase (1+1+3+1)*512 = 3072.
    const unsigned longBlocks = fox ? (1508 + 63) / 64 : (1502 + 511) / 512;
    EXPECT_EQ(memo.size(), (firstBlock + 1 + longBlocks + 1) * block);
    // Appending after the pack continues the memo file where it ends.
    t.beginAppend();
    t.setFieldText(0, "seven");
    t.setFieldText(1, "new");
    const RecordNo added = t.post();
    EXPECT_EQ(t.memoText(added, 1), "new");
    // The new memo goes after the packed ones and leaves the long memo intact.
    EXPECT_EQ(t.memoText(2, 1), std::string(1500, 'x'));
}

TEST_P(Pack, PeersReadThePackedTable) {
    if (!tabvue::testing::havePythonModule("dbfread"))
        GTEST_SKIP() << "python3-dbfread not installed";
    TempDir dir;
    const std::string path = memoTable(dir, GetParam());
    {
        Table t;
        t.open(path);
        t.pack();
    }
    // Prints name, memo length and first five memo characters of each live record, then the number
    // of deleted records, which must be 0.
    const std::string py = "/usr/bin/python3 -c \"import dbfread\n"
                           "t = dbfread.DBF('" + path + "')\n"
                           "for r in t: print(r['NAME'], len(r['NOTE'] or ''), (r['NOTE'] or '')[:5])\n"
                           "print(len(t.deleted))\" 2>&1";
    EXPECT_EQ(run(py), "one 5 first\nthree 1500 xxxxx\nsix 4 last\n0\n");
    // pgdbf is checked only where installed, and not for the Visual FoxPro table.
    if (::access("/usr/bin/pgdbf", X_OK) == 0 && GetParam().version != 0x30) {
        const std::string memoPath = dir.file(std::string("t.") + GetParam().memoName);
        const std::string pg = run("/usr/bin/pgdbf -m " + memoPath + " " + path + " 2>&1");
        EXPECT_NE(pg.find("one\tfirst\n"), std::string::npos) << pg;
        EXPECT_NE(pg.find("six\tlast\n"), std::string::npos) << pg;
        EXPECT_NE(pg.find("three\t" + std::string(1500, 'x') + "\n"), std::string::npos) << pg;
        // No deleted record's memo text survives in the packed memo file.
        EXPECT_EQ(pg.find("gone"), std::string::npos) << pg;
    }
}

TEST_P(Pack, AFailureAtAnyStepLeavesTheOldPairWhole) {
    TempDir dir;
    const std::string path = memoTable(dir, GetParam());
    const std::string memoPath = dir.file(std::string("t.") + GetParam().memoName);
    const std::string table = readFile(path), memo = readFile(memoPath);
    // Every step the pack takes, counted once without failing.
    int steps = 0;
    // Counts the steps of a pack that succeeds, run on a copy so the original pair stays unpacked
    // for the loop.
    SafeFile::setStepHook([&](std::string_view, const std::string&) { ++steps; });
    {
        TempDir copy;
        std::filesystem::copy(dir.path(), copy.path(), std::filesystem::copy_options::recursive);
        Table t;
        t.open(copy.file("t.dbf"));
        t.pack();
    }
    ASSERT_GT(steps, 4);
    // Fails each step in turn by throwing from the hook; every time, both files must remain byte
    // for byte as before.
    for (int failAt = 0; failAt < steps; ++failAt) {
        int step = 0;
        std::string failed;
        SafeFile::setStepHook([&](std::string_view name, const std::string& file) {
            if (step++ == failAt) {
                failed = std::string(name) + " " + file;
                throw Error("injected failure");
            }
        });
        Table t;
        t.open(path);
        EXPECT_THROW(t.pack(), Error) << failed;
        // Cleared right after the failure so the checks on the same Table run without injected
        // errors.
        SafeFile::setStepHook(nullptr);
        EXPECT_EQ(readFile(path), table) << failed;
        EXPECT_EQ(readFile(memoPath), memo) << failed;
        // The table is still usable, and nothing is left beside it.
        EXPECT_EQ(t.recCount(), 6u) << failed;
        EXPECT_EQ(t.memoText(3, 1), std::string(1500, 'x')) << failed;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
            ++files;
        // Only t.dbf and its memo file remain: no temporary or half-written file.
        EXPECT_EQ(files, 2u) << failed;
    }
    SafeFile::setStepHook(nullptr);
}

INSTANTIATE_TEST_SUITE_P(MemoFormats, Pack,
                         ::testing::Values(MemoTable{0x83, "dbt"}, MemoTable{0xF5, "fpt"}, MemoTable{0x30, "fpt"}),
                         [](const ::testing::TestParamInfo<MemoTable>& c) {
                             // Names each instance after the memo format its version byte selects.
                             return std::string(c.param.version == 0x83   ? "DbaseIII"
                                                : c.param.version == 0xF5 ? "FoxPro"
                                                                             : "VisualFoxPro");
                         });

TEST(PackRefusal, AnotherProgramsLockIndexFilesAndAnOpenEdit) {
    TempDir dir;
    const std::string path = memoTable(dir, {0x83, "dbt"});
    const std::string before = readFile(path);
    {
        Table t;
        t.open(path);
        t.setLockTimeout(std::chrono::milliseconds(100));
        // Locks record 2: 97 header bytes plus one 19-byte record.
        LockHolder holder(path, 32 + 2 * 32 + 1 + 19, 19); // another program edits record 2
        ASSERT_TRUE(holder.ready());
        try {
            t.pack();
            ADD_FAILURE() << "packed under another program's lock";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("in use by another program"), std::string::npos) << e.what();
        }
        // An edit in progress also blocks the pack; cancel ends it so the Table closes normally.
        t.beginEdit(1);
        EXPECT_THROW(t.pack(), Error);
        t.cancel();
    }
    EXPECT_EQ(readFile(path), before);
    // The table replaced on disk by another program since it was opened: nothing is written.
    {
        Table t;
        t.open(path);
        // Same bytes but the last one set to 0x1A, renamed over the path so the opened file is no
        // longer the one on disk.
        const std::string replacement = before.substr(0, before.size() - 1) + "\x1A";
        dir.write("other.dbf", replacement);
        std::filesystem::rename(dir.file("other.dbf"), path);
        // The pack notices the replacement and throws without touching the new file, and diskState
        // then reports it.
        EXPECT_THROW(t.pack(), tabvue::engine::TableChangedError);
        EXPECT_EQ(readFile(path), replacement);
        EXPECT_EQ(t.diskState(), tabvue::engine::DiskState::Replaced);
    }
    // An index file the engine does not keep in step: refused until allowed.
    dir.write("t.ntx", std::string(1024, '\0'));
    Table t;
    t.open(path);
    EXPECT_THROW(t.pack(), Error);
    EXPECT_EQ(readFile(path), before);
    t.allowStaleIndexes();
    EXPECT_EQ(t.pack(), 3u);
    // After the pack the guard stays off, so the allowance carries over to the rewritten file.
    EXPECT_FALSE(t.staleIndexGuard()); // the allowance holds for the packed file too
}

} // namespace
