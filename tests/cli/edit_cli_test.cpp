// The editing commands: replace, append, delete and recall, read back by other programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/cli_run.h"
#include "common/dbf_builder.h"
#include "common/lock_holder.h"
#include "common/run_command.h"

using tabvue::testing::cli;
using tabvue::testing::CliRun;
using tabvue::testing::DbfBuilder;
using tabvue::testing::LockHolder;
using tabvue::testing::quote;
using tabvue::testing::readFile;
using tabvue::testing::TempDir;

using tabvue::testing::run;

namespace {

// NAME C(8), AMOUNT N(8,2), DUE D: three records, the second deleted.
std::string shopTable(const TempDir& dir, const std::string& name = "shop.dbf") {
    // These field widths fix the record layout that the offset arithmetic in the replaced-table
    // test depends on: each record is one flag byte plus 8 + 8 + 8 field bytes.
    DbfBuilder b(0x03, {{"NAME", 'C', 8}, {"AMOUNT", 'N', 8, 2}, {"DUE", 'D', 8}});
    // The true on the pear row marks it deleted, so edits that skip deleted records count only
    // apple and plum; plum's empty date later reads back as None in dbfread.
    b.row({"apple", "10.00", "20240101"}).row({"pear", "20.00", "20240102"}, true).row({"plum", "0.50", ""});
    return dir.write(name, b.bytes());
}

// Checks that need dbfread are skipped or dropped when the module is missing, so the rest still
// runs.
bool havePython() { return tabvue::testing::havePythonModule("dbfread"); }

// Every record as dbfread reads it, deleted ones included: "*" + values joined by "|".
std::string dbfreadRecords(const std::string& path) {
    // Live records are printed with a leading space, deleted ones after them with "*", then the
    // header's record count, so one string comparison checks values, deletion state and count at
    // once; stderr is merged so a Python error shows in the mismatch.
    return run("/usr/bin/python3 -c \"import dbfread\n"
               "t = dbfread.DBF('" + path + "', load=True)\n"
               "for r in t.records: print(' ' + '|'.join(str(v) for v in r.values()))\n"
               "for r in t.deleted: print('*' + '|'.join(str(v) for v in r.values()))\n"
               "print(t.header.numrecords)\" 2>&1");
}

// The steps run in order on one file, each seeing the writes before it: apple (10.00 > 1) becomes
// APPLE at 11.00 while plum (0.50) is left; the date replace touches only the two live records;
// append adds record 4; delete marks plum and recall unmarks pear.
TEST(EditCli, ReplaceAppendDeleteRecallAsOtherProgramsReadThem) {
    if (!havePython())
        GTEST_SKIP() << "python3-dbfread not installed";
    TempDir dir;
    const std::string path = shopTable(dir);
    struct Step {
        std::vector<std::string> args;
        const char* out;
    };
    const Step steps[] = {
        {{"replace", path, "AMOUNT=AMOUNT*1.1", "NAME=UPPER(NAME)", "--for", "AMOUNT>1"}, "1 records replaced\n"},
        {{"replace", path, "DUE=STOD('20240301')+30"}, "2 records replaced\n"},
        {{"append", path, "NAME=fig", "AMOUNT=2.5", "DUE=01.02.2024"}, "Record 4 appended\n"},
        {{"delete", path, "--for", "NAME='plum'"}, "1 records deleted\n"},
        {{"recall", path, "--for", "NAME='pear'"}, "1 records recalled\n"},
    };
    // Each step's exit status and stdout are checked, with stderr shown when the status is wrong.
    for (const Step& s : steps) {
        const CliRun r = cli(dir, s.args);
        EXPECT_EQ(r.status, 0) << s.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, s.out) << s.args[0];
    }
    // dbfread re-reads AMOUNT as a float, so 11.00 prints as 11.0, and the header count of 4 shows
    // append grew the record count.
    EXPECT_EQ(dbfreadRecords(path),
              " APPLE|11.0|2024-03-31\n"
              " pear|20.0|2024-01-02\n"
              " fig|2.5|2024-02-01\n"
              "*plum|0.5|2024-03-31\n"
              "4\n");
    // pgdbf is checked only when installed; it prints tab-separated values with the field's two
    // decimals and leaves deleted records out.
    if (::access("/usr/bin/pgdbf", X_OK) == 0) {
        const std::string pg = run("/usr/bin/pgdbf " + path + " 2>&1");
        EXPECT_NE(pg.find("APPLE\t11.00\t2024-03-31"), std::string::npos) << pg;
        EXPECT_NE(pg.find("fig\t2.50\t2024-02-01"), std::string::npos) << pg;
        EXPECT_EQ(pg.find("plum"), std::string::npos) << pg; // deleted records are left out
    }
}

// Each case must exit with 1, print nothing on stdout, put the given fragment on stderr and leave
// the file byte for byte as before. Worked sizes: AMOUNT*100000 gives 1000000.00, ten characters
// for an N(8,2) field; "apple-long" and "much too long" exceed C(8); 31.02.2024 is no real day.
TEST(EditCli, ErrorsLeaveTheFileAsItWas) {
    TempDir dir;
    const std::string path = shopTable(dir);
    const std::string before = readFile(path);
    struct Case {
        std::vector<std::string> args;
        const char* error; // a part of the message
    };
    const Case cases[] = {
        {{"replace", path, "AMOUNT=AMOUNT*100000"}, "Record 1: Invalid value for field AMOUNT"},
        {{"replace", path, "NAME=NAME+'-long'"}, "Record 1: Invalid value for field NAME"},
        {{"replace", path, "NAME=AMOUNT"}, "Record 1: Invalid value for field NAME"},
        {{"replace", path, "NOPE=1"}, "Unknown field NOPE"},
        {{"replace", path, "AMOUNT=AMOUNT*"}, "Invalid Query Expression"},
        {{"replace", path}, "no FIELD=VALUE given"},
        {{"replace", path, "AMOUNT=1", "--for", "NAME"}, "Condition expected"},
        {{"append", path, "NAME=much too long"}, "New record: Invalid value for field NAME"},
        {{"append", path, "DUE=31.02.2024"}, "New record: Invalid value for field DUE"},
        {{"delete", path}, "--for EXPR is required"},
        {{"recall", path, "--for", "X>1"}, "Invalid Query Expression"},
        {{"delete", path, "--for", "1=1", "--bogus"}, "unexpected argument '--bogus'"},
        {{"delete", path, "--for", "1=1", "--lock-timeout", "soon"}, "--lock-timeout needs a number of seconds"},
        {{"append", dir.file("missing.dbf"), "NAME=x"}, "Unable to open table"},
    };
    for (const Case& c : cases) {
        const CliRun r = cli(dir, c.args);
        // The last argument identifies the case in failure messages.
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.args.back();
        // Every case compares with the copy taken before the first case, so each also proves the
        // earlier ones left nothing behind.
        EXPECT_EQ(readFile(path), before) << c.args.back();
    }
}

// What the command line types is UTF-8; it goes into the table in the table's own page, and a
// character that page lacks is refused before anything is written.
TEST(EditCli, TypedTextIsWrittenInTheTablesOwnPage) {
    TempDir dir;
    DbfBuilder b(0x03, {{"NAME", 'C', 8}, {"QTY", 'N', 4}});
    b.row({"\x80", "1"}); // "А" in code page 866
    std::string bytes = b.bytes();
    bytes[29] = '\x26'; // language driver: code page 866
    const std::string path = dir.write("ru.dbf", bytes);

    // The condition literal and the new value arrive as UTF-8 and must be converted to the table's
    // page to match the record stored as 0x80 and to be written; "Привет" is six letters and fits
    // C(8).
    CliRun r = cli(dir, {"replace", path, "NAME='Привет'", "--for", "NAME = 'А'"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = cli(dir, {"append", path, "NAME=Ёлка", "QTY=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string written = readFile(path);
    // Finding the bytes in the page's encoding, not the UTF-8 ones, proves the text was converted
    // before writing.
    EXPECT_NE(written.find("\x8F\xE0\xA8\xA2\xA5\xE2"), std::string::npos); // Привет in 866
    EXPECT_NE(written.find("\xF0\xAB\xAA\xA0"), std::string::npos);         // Ёлка in 866

    // A character outside the page is refused in a replaced value, an appended value and even a
    // delete condition's literal, each with status 1 and the file still equal to what the
    // successful edits wrote.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"replace", path, "NAME='€'"},
                                                std::vector<std::string>{"append", path, "NAME=«x»"},
                                                std::vector<std::string>{"delete", path, "--for", "NAME = '€'"}}) {
        r = cli(dir, args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_NE(r.err.find("cannot be written in code page 866"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(path), written) << args.back();
    }
}

TEST(EditCli, PackRemovesDeletedRecordsAsOtherProgramsReadIt) {
    TempDir dir;
    const std::string path = shopTable(dir);
    CliRun r = cli(dir, {"pack", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 records removed\n");
    // count --deleted includes deleted records, so 2 here shows the deleted one is physically gone
    // rather than hidden.
    EXPECT_EQ(cli(dir, {"count", path, "--deleted"}).out, "2\n");
    if (havePython()) {
        EXPECT_EQ(dbfreadRecords(path), " apple|10.0|2024-01-01\n plum|0.5|None\n2\n");
    }
    // Packing an already packed table is allowed and reports 0.
    r = cli(dir, {"pack", path});
    EXPECT_EQ(r.out, "0 records removed\n");

    // The same refusals as every edit: index files, and another program's lock.
    const std::string indexed = shopTable(dir, "idx.dbf");
    const std::string before = readFile(indexed);
    // An .ntx file named after the table makes pack refuse, as it does for every edit, until
    // --allow-stale-index is given.
    dir.write("idx.ntx", "index");
    r = cli(dir, {"pack", indexed});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--allow-stale-index"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(indexed), before);
    {
        // The lock is held only for this block; it ends when the holder is destroyed, before the
        // final pack.
        LockHolder other(indexed, 1000000000, 1); // another program appends
        ASSERT_TRUE(other.ready());
        // --allow-stale-index clears the index refusal, so the failure left is the other program's
        // lock, reached after the 0.2 second wait.
        r = cli(dir, {"pack", indexed, "--allow-stale-index", "--lock-timeout", "0.2"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("The table is in use by another program"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(indexed), before);
    }
    // With the holder gone the same pack succeeds and removes the one deleted record.
    r = cli(dir, {"pack", indexed, "--allow-stale-index"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 records removed\n");
}

TEST(EditCli, RefusesTablesItMayNotOrShouldNotWrite) {
    TempDir dir;
    const std::string path = shopTable(dir);
    const std::string before = readFile(path);
    // An index file beside the table would go stale.
    dir.write("SHOP.NTX", "index");
    // info names the index file found for shop.dbf even though its name is in capitals.
    CliRun r = cli(dir, {"info", path});
    EXPECT_NE(r.out.find("\nIndex files: SHOP.NTX\n"), std::string::npos) << r.out;
    r = cli(dir, {"replace", path, "AMOUNT=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SHOP.NTX"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--allow-stale-index"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(path), before);
    r = cli(dir, {"replace", path, "AMOUNT=1", "--allow-stale-index"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Two, not three: the deleted pear record is not replaced.
    EXPECT_EQ(r.out, "2 records replaced\n");

    // A lock that another program holds past the wait.
    const std::string locked = shopTable(dir, "locked.dbf");
    const std::string lockedBefore = readFile(locked);
    {
        LockHolder other(locked, 1000000001, 1);
        ASSERT_TRUE(other.ready());
        r = cli(dir, {"replace", locked, "AMOUNT=1", "--lock-timeout", "0.2"});
        EXPECT_EQ(r.status, 1);
        // Replace reports the record lock, and the whole stderr must be exactly this one line.
        EXPECT_EQ(r.err, "The record is in use by another program\n");
        EXPECT_EQ(readFile(locked), lockedBefore);
    }

    // A file the user may not write, as an ordinary user (root writes anything).
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv not installed";
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(locked.c_str(), 0444);
    // The prefix runs the program as user 65534 with no groups, so the 0444 mode applies; the
    // directory was opened to 0777 so that user can reach the file.
    r = cli(dir, {"append", locked, "NAME=x"}, "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(locked), lockedBefore);
}

} // namespace

// The table is replaced on disk while the command waits on record 3's lock; afterwards the old
// file, still reachable through a hard link, must show what was written before the wait and
// nothing after. For delete, apple (10 < 15) is marked before the wait, hence 1 deleted and '*' on
// record 1; plum, record 3, is never reached.
TEST(EditCli, ATableReplacedWhileACommandWaitsStopsItWithNothingMoreWritten) {
    // The command waits for record 3's lock (another program's); meanwhile the table is replaced
    // by another file of another layout. When the lock comes free the command must not go on.
    struct Case {
        std::vector<std::string> args;
        std::string stopped; // the last line of the message
        char firstFlag;      // record 1's deletion flag in the old file afterwards
    };
    const Case cases[] = {
        {{"replace", "AMOUNT=1"}, "Stopped with 0 records replaced; nothing more was written.\n", ' '},
        {{"delete", "--for", "AMOUNT<15"}, "Stopped with 1 records deleted; nothing more was written.\n", '*'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        const std::string path = shopTable(dir);
        const std::string held = dir.file("held.dbf");
        // The hard link keeps the old file's contents reachable as held.dbf after the rename swaps
        // path to another file.
        std::filesystem::create_hard_link(path, held);
        DbfBuilder other(0x03, {{"CODE", 'N', 4}});
        other.row({"1"});
        const std::string replacement = other.bytes();
        LockHolder holder(path, 1000000003, 1, 1.0);
        ASSERT_TRUE(holder.ready());
        std::vector<std::string> args{c.args[0], path};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        // A 20 second wait is far longer than the hold, so the wait ends with the lock's release,
        // not with the timeout.
        args.insert(args.end(), {"--lock-timeout", "20"});
        CliRun r;
        std::thread command([&] { r = cli(dir, args); });
        // The sleep lets the command start waiting before the rename; if it starts late it may
        // open the new file instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The rename puts a one-field CODE table in place of path while the command still has the
        // old file open.
        std::filesystem::rename(dir.write("new.dbf", replacement), path);
        holder.join();
        command.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("was replaced on disk"), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.stopped)) << r.err;
        // The new file must be byte for byte as written, so nothing went into it.
        EXPECT_EQ(readFile(path), replacement);
        const std::string old = readFile(held);
        // Header is 32 bytes, one 32-byte descriptor per field and one terminator: 32 + 96 + 1 =
        // 129; a record is 1 + 8 + 8 + 8 = 25 bytes.
        const std::size_t header = 32 + 3 * 32 + 1, record = 1 + 8 + 8 + 8;
        EXPECT_EQ(old[header], c.firstFlag);
        // Record 3's AMOUNT starts at 129 + 2 × 25 + 1 + 8 = 188, past its flag byte and NAME.
        EXPECT_EQ(old.substr(header + 2 * record + 9, 8), "    0.50"); // record 3 untouched
    }
}
