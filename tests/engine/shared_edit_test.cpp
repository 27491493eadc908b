// Two editors of one table: record locks held through an edit, waits that end, no lost update,
// and tables whose index files would go stale.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "common/code_pages.h"
#include "common/dbf_builder.h"
#include "common/lock_holder.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::LockHolder;
using tabvue::testing::readFile;
using tabvue::testing::TempDir;

namespace {

// 32 bytes of file header, 32 bytes for each of the two field descriptors, and 1 terminator byte:
// 97.
constexpr std::uint64_t kHeader = 32 + 2 * 32 + 1; // NAME C(6), QTY N(5)
// One deletion-flag byte plus NAME's 6 bytes plus QTY's 5 bytes.
constexpr std::uint64_t kRecord = 12;

// flags is written into the header's table-flags byte; the returned value is the table's path.
std::string twoRecords(const TempDir& dir, unsigned char version = 0x03, unsigned char flags = 0) {
    DbfBuilder b(version, {{"NAME", 'C', 6}, {"QTY", 'N', 5}});
    b.tableFlags(flags);
    b.row({"apple", "1"}).row({"pear", "2"});
    return dir.write("t.dbf", b.bytes());
}

// Record bytes of the two-field table.
std::string rec(char flag, const std::string& name, int qty) {
    std::string q = std::to_string(qty);
    // rec(' ', "kiwi", 7) gives " " + "kiwi  " + "    7", 12 bytes: the name padded on the right
    // and the quantity right-aligned.
    return std::string(1, flag) + name + std::string(6 - name.size(), ' ') + std::string(5 - q.size(), ' ') + q;
}

void openWithWait(Table& t, const std::string& path, int ms) {
    t.open(path);
    // The timeout is set only after the table is open.
    t.setLockTimeout(std::chrono::milliseconds(ms));
}

std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    // An empty string means fn completed, which is what non-refused steps compare against.
    return "";
}

// Another program writing without locks: bytes straight into the file.
void pokeFile(const std::string& path, std::uint64_t at, const std::string& bytes) {
    // No lock is taken: the bytes land in place, as from a program that ignores locking.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(SharedEdit, InterleavedEditorsLoseNothing) {
    enum Op { AEdit, ASetName, APost, BEdit, BSetQty, BPost, BDelete, AEditFindsDeleted };
    struct Step {
        Op op;
        bool refused = false; // fails with the record in use
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string record1; // record 1 as the file holds it at the end
    };
    // record1 is record 1's final bytes; for example, in edit/delete, a posts "kiwi" and b's later
    // delete only sets the flag, giving '*' kiwi 1.
    const Case cases[] = {
        {"edit/edit, one after the other", {{AEdit}, {ASetName}, {APost}, {BEdit}, {BSetQty}, {BPost}}, rec(' ', "kiwi", 7)},
        {"edit/edit, the second waits",
         {{AEdit}, {ASetName}, {BEdit, true}, {APost}, {BEdit}, {BSetQty}, {BPost}},
         rec(' ', "kiwi", 7)},
        {"edit/delete, the delete waits", {{AEdit}, {ASetName}, {BDelete, true}, {APost}, {BDelete}}, rec('*', "kiwi", 1)},
        {"delete/edit, the edit finds it deleted", {{BDelete}, {AEditFindsDeleted}}, rec('*', "apple", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = twoRecords(dir);
        Table a, b;
        openWithWait(a, path, 100);
        openWithWait(b, path, 100);
        // Reading record 1 through b before a changes it is what makes b's later beginEdit report
        // Changed.
        EXPECT_EQ(b.displayText(1, 0), "apple"); // b has shown the record
        for (const Step& s : c.steps) {
            const std::string error = errorOf([&] {
                switch (s.op) {
                case AEdit: EXPECT_EQ(a.beginEdit(1), EditStart::Current); break;
                case ASetName: a.setFieldText(0, "kiwi"); break;
                case APost: a.post(); break;
                // b showed the record before a changed it: it is told so.
                case BEdit: EXPECT_EQ(b.beginEdit(1), EditStart::Changed); break;
                case BSetQty: b.setFieldText(1, "7"); break;
                case BPost: b.post(); break;
                case BDelete: EXPECT_TRUE(b.deleteRecord(1)); break;
                case AEditFindsDeleted:
                    EXPECT_EQ(a.beginEdit(1), EditStart::Deleted);
                    EXPECT_FALSE(a.editing());
                    break;
                }
            });
            // A refused step must fail with exactly the in-use message; every other step must not
            // throw.
            EXPECT_EQ(error, s.refused ? "The record is in use by another program" : "") << "step " << s.op;
        }
        // Record 1 starts right after the header, at byte 97, and spans 12 bytes.
        EXPECT_EQ(readFile(path).substr(kHeader, kRecord), c.record1);
    }
}

TEST(SharedEdit, AnEditThatFindsTheRecordChangedSaysSoAndShowsItsCurrentValues) {
    TempDir dir;
    const std::string path = twoRecords(dir);
    Table t;
    t.open(path);
    EXPECT_EQ(t.displayText(1, 1), "1");
    // kHeader + 7 skips the flag byte and the 6 NAME bytes, landing on QTY.
    pokeFile(path, kHeader + 7, "    9");
    EXPECT_EQ(t.beginEdit(1), EditStart::Changed);
    // beginEdit rereads the record, so the display shows the other program's 9 rather than the
    // cached 1.
    EXPECT_EQ(t.displayText(1, 1), "9");
    t.cancel();
}

TEST(SharedEdit, PostWritesOnlyTheChangedFieldsAndKeepsTheDeletionFlag) {
    TempDir dir;
    const std::string path = twoRecords(dir);
    Table t;
    t.open(path);
    t.beginEdit(1);
    t.setFieldText(0, "kiwi");
    // A program that takes no locks deletes the record and changes its other field meanwhile.
    pokeFile(path, kHeader, "*");
    pokeFile(path, kHeader + 7, "   42");
    t.post();
    // post wrote only NAME, so the '*' and the 42 written by the other program survive.
    EXPECT_EQ(readFile(path).substr(kHeader, kRecord), rec('*', "kiwi", 42));
}

TEST(SharedEdit, AppendsWriteWholeRecordsOneAfterTheOther) {
    TempDir dir;
    const std::string path = twoRecords(dir);
    Table a, b;
    a.open(path);
    b.open(path);
    a.beginAppend();
    a.setFieldText(0, "fig");
    b.beginAppend();
    b.setFieldText(0, "lime");
    b.setFieldText(1, "5");
    // b posts first and gets record 3, even though a began appending earlier.
    EXPECT_EQ(b.post(), 3u);
    EXPECT_EQ(a.post(), 4u);
    const std::string bytes = readFile(path);
    // Byte 4 is the low byte of the header's little-endian record count, now 4.
    EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 4);
    // Header, four records, and one 0x1A end-of-file byte.
    EXPECT_EQ(bytes.size(), kHeader + 4 * kRecord + 1);
    // a's record is ' ' + "fig   " + five blank QTY bytes, which reads as " fig" followed by 8
    // spaces.
    EXPECT_EQ(bytes.substr(kHeader + 2 * kRecord), rec(' ', "lime", 5) + " fig" + std::string(8, ' ') + "\x1A");
    // A cancelled append writes nothing.
    const std::string before = readFile(path);
    a.beginAppend();
    a.setFieldText(0, "none");
    a.cancel();
    // The file is byte for byte unchanged, with no record added and no count updated.
    EXPECT_EQ(readFile(path), before);
}

TEST(SharedEdit, LocksAnotherProgramHoldsAreWaitedForABoundedTime) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        unsigned char version, flags;
        std::uint64_t start, length; // what the other program holds
        double holdSeconds;
        bool append;                 // append rather than edit record 1
        const char* error;           // "" when the operation goes through after the wait
    };
    const Case cases[] = {
        {"record, Clipper scheme", 0x03, 0, 1000000001, 1, 60, false, "The record is in use by another program"},
        {"record, FoxPro scheme", 0x30, 0, 0x40000000 + 32 + 2 * 32 + 1 + 263, 1, 60, false,
         "The record is in use by another program"},
        {"record, FoxPro with index", 0xF5, 1, 0x7FFFFFFE - 1, 1, 60, false, "The record is in use by another program"},
        {"record bytes", 0x03, 0, kHeader + 3, 1, 60, false, "The record is in use by another program"},
        {"table", 0x03, 0, 0, 0, 60, false, "The record is in use by another program"},
        {"header, Clipper scheme", 0x03, 0, 1000000000, 1, 60, true, "The table is in use by another program"},
        {"record, released in time", 0x03, 0, 1000000001, 1, 0.3, false, ""},
        {"header, released in time", 0x03, 0, 1000000000, 1, 0.3, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DbfBuilder builder(c.version, {{"NAME", 'C', 6}, {"QTY", 'N', 5}});
        builder.tableFlags(c.flags).row({"apple", "1"});
        const std::string path = dir.write("t.dbf", builder.bytes());
        const std::string before = readFile(path);
        LockHolder other(path, c.start, c.length, c.holdSeconds);
        ASSERT_TRUE(other.ready());
        Table t;
        // 300 ms when a refusal is expected keeps the test short; 5000 ms outlasts the 0.3 s hold,
        // so the release comes during the wait.
        openWithWait(t, path, *c.error ? 300 : 5000);
        const auto start = Clock::now();
        const std::string error = errorOf([&] {
            if (c.append)
                t.beginAppend();
            else
                t.beginEdit(1);
            t.setFieldText(0, "kiwi");
            t.post();
        });
        EXPECT_EQ(error, c.error);
        if (*c.error) {
            // A refused edit never began; a refused append stays open for another try.
            EXPECT_EQ(t.editing(), c.append);
            t.cancel();
            EXPECT_EQ(readFile(path), before);
            // The holder keeps its lock for 60 s, so finishing within 3 s shows the wait gave up
            // on its timeout.
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        }
    }
}

TEST(SharedEdit, TheWaitHandlerCanCutAWaitShort) {
    TempDir dir;
    const std::string path = twoRecords(dir);
    LockHolder other(path, 1000000001, 1);
    ASSERT_TRUE(other.ready());
    Table t;
    // With a 60 s timeout, only the handler can end this wait quickly.
    openWithWait(t, path, 60000);
    int calls = 0;
    // The handler returns true on calls 1 to 4 and false on call 5, which ends the wait, so calls
    // ends at 5.
    t.setLockWaitHandler([&] { return ++calls < 5; });
    EXPECT_EQ(errorOf([&] { t.beginEdit(1); }), "The record is in use by another program");
    EXPECT_EQ(calls, 5);
}

TEST(SharedEdit, IndexFilesThatWouldGoStaleKeepTheTableReadOnlyUntilAllowed) {
    struct Case {
        const char* name;
        unsigned char version, flags;
        const char* indexFile; // written beside the table; "" for none
        bool guarded;
    };
    const Case cases[] = {
        {"production .cdx", 0x30, 0x01, "T.CDX", true},
        {"sibling .ntx", 0x03, 0x00, "t.ntx", true},
        {"flag without its file", 0x03, 0x01, "", false},
        {"no index", 0x03, 0x00, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = twoRecords(dir, c.version, c.flags);
        if (*c.indexFile)
            dir.write(c.indexFile, "index");
        Table t;
        t.open(path);
        EXPECT_EQ(t.readOnly(), c.guarded);
        EXPECT_EQ(t.staleIndexGuard(), c.guarded);
        // productionMissing holds only when the flag is set and no index file was written.
        EXPECT_EQ(t.indexFiles().productionMissing(), c.flags == 1 && !*c.indexFile);
        if (c.guarded) {
            // The reason names the index file that would go stale.
            EXPECT_NE(t.readOnlyReason().find(c.indexFile), std::string::npos) << t.readOnlyReason();
            EXPECT_THROW(t.beginEdit(1), Error);
            // After allowStaleIndexes, editing proceeds exactly as it does for the unguarded
            // cases.
            t.allowStaleIndexes();
        }
        EXPECT_FALSE(t.readOnly());
        EXPECT_EQ(t.readOnlyReason(), "");
        t.beginEdit(1);
        t.setFieldText(0, "kiwi");
        t.post();
        EXPECT_EQ(t.displayText(1, 0), "kiwi");
    }
}

} // namespace
