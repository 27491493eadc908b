/*
 * Exercises editing through Table: beginEdit or beginAppend opens a pending record, setFieldText
 * and setFieldValue check each value into it, and post writes it or cancel drops it, always in
 * that order. After a post the checks look at raw file bytes: the record's layout, the header's
 * date and count, and the end mark. Two Table objects open on one file act as rival writers, to
 * show that edits and appends start from the file rather than from a cached copy. Further tests
 * cover memo files, read-only files and copyTo, and external readers confirm that the written
 * files are readable.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "common/code_pages.h"
#include "common/dbf_builder.h"
#include "common/run_command.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::le32;
using tabvue::testing::readFile;
using tabvue::testing::TempDir;

using tabvue::testing::run;

namespace {

// NAME C(6), PRICE N(6,2), DAY D, OK L, NOTE M, QTY I (dBase III with memo, 2 records).
std::string editableTable(const TempDir& dir, unsigned char version = 0x83) {
    // Each record takes 32 bytes: 1 delete flag plus 6+6+8+1+10. The header takes 32 + 5*32 + 1 =
    // 193 bytes, so record n starts at 193 + (n-1)*32. The later tests hard-code these offsets.
    DbfBuilder b(version, {{"NAME", 'C', 6}, {"PRICE", 'N', 6, 2}, {"DAY", 'D', 8}, {"OK", 'L', 1}, {"NOTE", 'M', 10}});
    // The memo field holds block number 1 right-aligned in 10 characters, which points at "old
    // memo" in shop.dbt. Record 2's blank memo field means it has no memo.
    b.record({"apple", "  1.50", "20200101", "T", "         1"});
    b.record({"pear", "  2.00", "20200202", "F", ""});
    dir.write("shop.dbt", tabvue::testing::dbase3Memo({"old memo"}));
    return dir.write("shop.dbf", b.bytes());
}

// A C field holds bytes: in a UTF-8 table its width counts bytes, and the refusal says how many
// bytes the characters take.
TEST(TableEdit, MultiByteTextFitsTheFieldsBytes) {
    TempDir dir;
    const std::string path = editableTable(dir); // NAME is C(6)
    Table t;
    t.open(path);
    t.setTextCodePage(65001);
    t.beginEdit(1);
    // Exactly 6 bytes, so it fills C(6) with nothing left over, even though it is only 3
    // characters.
    EXPECT_NO_THROW(t.setFieldText(0, "\xD0\x9F\xD1\x80\xD0\xB8")); // "При": 3 characters, 6 bytes
    try {
        t.setFieldText(0, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2"); // "Прив": 8 bytes
        ADD_FAILURE() << "an over-long text was taken";
    } catch (const Error& e) {
        // The refusal reports both the encoded byte count and the character count, so a user can
        // see why 4 characters do not fit 6.
        EXPECT_NE(std::string(e.what()).find("takes 8 bytes in code page 65001"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("(4 characters), more than the field's 6"), std::string::npos) << e.what();
    }
    // The earlier 6-byte value is still pending after the refused one, so post writes it.
    t.post();
    EXPECT_EQ(t.displayText(1, 0), "\xD0\x9F\xD1\x80\xD0\xB8");
}

TEST(TableEdit, TypedTextIsValidatedAndNothingIsWrittenOnError) {
    TempDir dir;
    const std::string path = editableTable(dir);
    const std::string before = readFile(path);
    Table t;
    t.open(path);
    struct Case {
        const char* field;
        const char* text;
        bool ok;
    };
    // PRICE is N(6,2), so its stored text must fit 6 characters after rounding to 2 decimals.
    // "1234.5" becomes "1234.50", which is 7 characters and is refused. Dates are taken as
    // dd.mm.yyyy; 30.02 is not a real day and the ISO spelling is refused. An empty text is
    // accepted for N and D.
    const Case cases[] = {
        {"NAME", "abcdef", true},    {"NAME", "abcdefg", false}, // longer than the field
        {"PRICE", "12.5", true},     {"PRICE", "-12.5", true},
        {"PRICE", "1234.5", false},  {"PRICE", "12.345", true}, // more decimals than the field: rounded
        {"PRICE", "12.340", true},   {"PRICE", "abc", false},
        {"PRICE", "", true},         {"DAY", "29.02.2024", true},
        {"DAY", "30.02.2024", false}, {"DAY", "2024-01-01", false},
        {"DAY", "", true},           {"OK", "N", true},
        {"OK", "maybe", false},
    };
    for (const Case& c : cases) {
        t.beginEdit(1);
        if (c.ok) {
            EXPECT_NO_THROW(t.setFieldText(t.fieldIndex(c.field), c.text)) << c.field << " " << c.text;
        } else {
            EXPECT_THROW(t.setFieldText(t.fieldIndex(c.field), c.text), Error) << c.field << " " << c.text;
        }
        // cancel drops the pending values, so each case starts from the stored record and nothing
        // reaches the file.
        t.cancel();
    }
    EXPECT_EQ(readFile(path), before);
    // A failed assignment leaves the other pending changes of the edit as they were.
    t.beginEdit(1);
    t.setFieldText(0, "kiwi");
    // "99999" would be stored as "99999.00", 8 characters against the width of 6. The throw must
    // not undo the pending "kiwi".
    EXPECT_THROW(t.setFieldText(1, "99999"), Error);
    t.post();
    EXPECT_EQ(t.displayText(1, 0), "kiwi");
    EXPECT_EQ(t.displayText(1, 1), "1.50");
}

TEST(TableEdit, NumbersAreRoundedToTheFieldsDecimalsHalfAwayFromZero) {
    TempDir dir;
    Table t;
    t.open(editableTable(dir)); // PRICE is N(6,2)
    // Halves round away from zero on either sign: 9.995 gives 10.00, still within 6 characters.
    // ".125" gives 0.13, and a comma is taken as the decimal point, so "1,005" gives 1.01.
    const std::pair<const char*, const char*> cases[] = {
        {"12.345", "12.35"}, {"-12.345", "-12.35"}, {"12.344", "12.34"}, {"9.995", "10.00"},
        {"-0.999", "-1.00"}, {".125", "0.13"},      {"999.994", "999.99"}, {"1,005", "1.01"},
    };
    for (const auto& [typed, stored] : cases) {
        t.beginEdit(1);
        t.setFieldText(1, typed);
        t.post();
        EXPECT_EQ(t.displayText(1, 1), stored) << typed;
    }
    // Only what does not fit before the point is refused.
    t.beginEdit(1);
    // 999.995 rounds up to 1000.00, which is 7 characters, so it is refused even though 999.994
    // was accepted.
    EXPECT_THROW(t.setFieldText(1, "999.995"), Error);
    t.cancel();
}

TEST(TableEdit, PostWritesTheRecordInPlaceAndStampsTheHeader) {
    TempDir dir;
    const std::string path = editableTable(dir);
    const std::string before = readFile(path);
    {
        Table t;
        t.open(path);
        t.beginEdit(2);
        EXPECT_TRUE(t.editing());
        t.setFieldText(0, "plum");
        t.setFieldText(1, "3.5");
        t.setFieldText(2, "01.03.2021");
        t.setFieldValue(3, true);
        t.post();
        EXPECT_FALSE(t.editing());
        EXPECT_EQ(t.displayText(2, 1), "3.50");
    }
    const std::string after = readFile(path);
    ASSERT_EQ(after.size(), before.size());
    // rec2 = 193 + 32 = 225. The expected bytes are the blank delete flag, "plum  ", "  3.50",
    // "20210301", "T", and the 10 blank memo characters left as they were.
    const std::size_t rec2 = 32 + 5 * 32 + 1 + 32;
    EXPECT_EQ(after.substr(rec2, 32), std::string(" plum    3.5020210301T") + std::string(10, ' '));
    EXPECT_EQ(after.substr(32, rec2 - 32), before.substr(32, rec2 - 32)); // first record untouched
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Header byte 1 holds the year since 1900 modulo 256 and byte 2 the month, both stamped by
    // post from local time.
    EXPECT_EQ(static_cast<unsigned char>(after[1]), tm.tm_year % 256);
    EXPECT_EQ(static_cast<unsigned char>(after[2]), tm.tm_mon + 1);
}

TEST(TableEdit, TypedValuesOfEveryKind) {
    TempDir dir;
    DbfBuilder b(0x30, {{"I", 'I', 4, 0, 0x02}, {"Y", 'Y', 8, 4}, {"T", 'T', 8}, {"B", 'B', 8}, {"V", 'V', 5, 0, 0x02},
                        {"_NullFlags", '0', 1, 0, 0x05}});
    b.record({le32(1), std::string(8, '\0'), std::string(8, '\0'), std::string(8, '\0'), "abcde",
              std::string(1, '\x04')}); // V null
    Table t;
    t.open(dir.write("v.dbf", b.bytes()));
    t.beginEdit(1);
    t.setFieldText(0, "-42");
    t.setFieldText(1, "12.3456");
    t.setFieldText(2, "31.12.1999 23:59:58");
    // B takes a double directly, and it displays as "0.1".
    t.setFieldValue(3, 0.1);
    t.setFieldText(4, "xy");
    EXPECT_THROW(t.setFieldText(0, "2147483648"), Error);
    // Y keeps 4 decimals. Unlike N, a fifth decimal is refused here rather than rounded.
    EXPECT_THROW(t.setFieldText(1, "1.23456"), Error);
    t.post();
    EXPECT_EQ(t.displayText(1, 0), "-42");
    EXPECT_EQ(t.displayText(1, 1), "12.3456");
    EXPECT_EQ(t.displayText(1, 2), "31.12.1999 23:59:58");
    EXPECT_EQ(t.displayText(1, 3), "0.1");
    EXPECT_EQ(t.displayText(1, 4), "xy"); // short value: length bit set, null bit cleared
    EXPECT_FALSE(t.isNull(1, 4));
    t.beginEdit(1);
    // Assigning std::monostate sets the field's null flag.
    t.setFieldValue(0, std::monostate{});
    t.post();
    EXPECT_TRUE(t.isNull(1, 0));
    EXPECT_EQ(t.displayText(1, 4), "xy"); // other flags kept
}

TEST(TableEdit, AppendKeepsCountDateAndEndMarkerRight) {
    TempDir dir;
    const std::string path = editableTable(dir);
    Table a, b;
    a.open(path);
    b.open(path);
    // Both appends are pending before either is posted, so both start from the same count of 2.
    a.beginAppend();
    a.setFieldText(0, "lime");
    b.beginAppend();
    b.setFieldText(0, "fig");
    EXPECT_EQ(a.post(), 3u);
    // The second writer re-reads the count, so it never overwrites the first one's record.
    EXPECT_EQ(b.post(), 4u);
    const std::string bytes = readFile(path);
    // The header is 193 bytes and the file holds 4 records of 32 bytes, then the single 0x1A end
    // mark. Byte 4 is the low byte of the little-endian record count.
    const std::size_t header = 32 + 5 * 32 + 1;
    EXPECT_EQ(bytes.size(), header + 4 * 32 + 1);
    EXPECT_EQ(bytes.back(), '\x1A');
    EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 4);
    Table c;
    c.open(path);
    EXPECT_EQ(c.recCount(), 4u);
    EXPECT_EQ(c.displayText(3, 0), "lime");
    EXPECT_EQ(c.displayText(4, 0), "fig");
    // PRICE was never set for "fig", so the appended record holds blanks, which display as empty.
    EXPECT_EQ(c.displayText(4, 1), "");
}

TEST(TableEdit, EditsStartFromTheFileAndRefreshShowsOtherWriters) {
    TempDir dir;
    const std::string path = editableTable(dir);
    Table a, b;
    a.open(path);
    b.open(path);
    // The cache primed here must not leak into b's edit, because beginEdit reads the record again
    // from the file.
    EXPECT_EQ(b.displayText(1, 0), "apple"); // b has the record cached
    a.beginEdit(1);
    a.setFieldText(0, "grape");
    a.post();
    // b's edit of another field must not put back the old name.
    b.beginEdit(1);
    b.setFieldText(1, "9.99");
    b.post();
    Table c;
    c.open(path);
    EXPECT_EQ(c.displayText(1, 0), "grape");
    EXPECT_EQ(c.displayText(1, 1), "9.99");
    int changes = 0;
    // The listener fires when refresh finds the count changed by a's append. The check requires
    // exactly one call.
    b.addViewListener([&] { ++changes; });
    a.beginAppend();
    a.post();
    b.refresh();
    EXPECT_EQ(b.recCount(), 3u);
    EXPECT_EQ(changes, 1);
}

TEST(TableEdit, AppendNumbersAutoIncrementFields) {
    TempDir dir;
    // '+' is a 4-byte auto-increment field. With 41 stored, the appended record gets 42 without
    // any value being typed.
    DbfBuilder b(0x03, {{"N", '+', 4}, {"S", 'C', 2}});
    b.record({le32(41), "a"});
    const std::string path = dir.write("auto.dbf", b.bytes());
    Table t;
    t.open(path);
    t.beginAppend();
    EXPECT_EQ(t.post(), 2u);
    EXPECT_EQ(t.displayText(2, 0), "42");
    t.beginEdit(2);
    // Record 2 now holds the largest signed 32-bit value, so no next number fits the field.
    t.setFieldValue(0, std::int64_t{2147483647});
    t.post();
    const std::string before = readFile(path);
    t.beginAppend();
    EXPECT_THROW(t.post(), Error); // the counter has run out: nothing is written
    t.cancel();
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(t.recCount(), 2u);
}

TEST(TableEdit, DeleteMarksTheRecord) {
    TempDir dir;
    const std::string path = editableTable(dir);
    Table t;
    t.open(path);
    // The delete mark '*' is written at once at record 1's first byte (offset 193), with no post.
    // The record count does not change, but the view skips the record, so view position 0 maps to
    // record 2.
    t.deleteRecord(1);
    EXPECT_EQ(readFile(path)[32 + 5 * 32 + 1], '*');
    EXPECT_EQ(t.recCount(), 2u);
    EXPECT_EQ(t.viewRecord(0), 2u);
    EXPECT_THROW(t.deleteRecord(3), Error);
}

TEST(TableEdit, MemoWritesAppendABlock) {
    // Both memo formats are tested. The 700-byte text is longer than the 64-byte FPT blocks given
    // here. The texts are read back through a fresh Table, so only what reached the files counts.
    for (const char* kind : {"dbt", "fpt"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::string path;
        if (std::string(kind) == "dbt") {
            path = editableTable(dir);
        } else {
            DbfBuilder b(0x30, {{"NAME", 'C', 6}, {"NOTE", 'M', 4}});
            std::vector<std::uint32_t> blocks;
            dir.write("shop.fpt", tabvue::testing::foxMemo({"old memo"}, 64, &blocks));
            // In this FoxPro layout the memo field is a 4-byte binary block number taken from
            // foxMemo. Record 2's 0 means no memo.
            b.record({"apple", le32(static_cast<std::int32_t>(blocks[0]))});
            b.record({"pear", le32(0)});
            path = dir.write("shop.dbf", b.bytes());
        }
        {
            Table t;
            t.open(path);
            const int note = t.fieldIndex("NOTE");
            t.beginEdit(2);
            t.setFieldText(note, std::string(700, 'x') + "\r\nend");
            t.post();
            t.beginEdit(1);
            t.setFieldText(note, "replaced");
            t.post();
        }
        Table t;
        t.open(path);
        const int note = t.fieldIndex("NOTE");
        EXPECT_EQ(t.displayText(2, note), std::string(700, 'x') + "\r\nend");
        EXPECT_EQ(t.displayText(1, note), "replaced");
    }
}

TEST(TableEdit, WritingAMemoWithoutItsFileFailsClearly) {
    TempDir dir;
    const std::string path = editableTable(dir);
    ::unlink(dir.file("shop.dbt").c_str());
    Table t;
    t.open(path);
    t.beginEdit(1);
    try {
        t.setFieldText(4, "text");
        FAIL() << "memo written without a memo file";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("memo file"), std::string::npos);
    }
}

// Runs the checks as an ordinary user when the tests run as root, where file modes do not bind.
template <class Checks>
void asOrdinaryUser(Checks checks) {
    if (::geteuid() != 0) {
        checks();
        return;
    }
    // Forking keeps the privilege drop out of the test process. The child reports its gtest
    // failures through its exit status, because the parent's gtest never sees them.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        // Groups and gid are dropped before uid, since they can no longer be changed once the uid
        // is not root. Exit code 3 marks a failed drop.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(3);
        checks();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the checks failed as an ordinary user (wait status " << status << ")";
}

TEST(TableEdit, ReadOnlyFileOpensButRefusesEdits) {
    TempDir dir;
    const std::string path = editableTable(dir);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(path.c_str(), 0444);
    const std::string before = readFile(path);
    asOrdinaryUser([&] {
        Table t;
        t.open(path);
        EXPECT_TRUE(t.readOnly());
        EXPECT_EQ(t.displayText(1, 0), "apple");
        EXPECT_THROW(t.beginEdit(1), Error);
        EXPECT_THROW(t.beginAppend(), Error);
        EXPECT_THROW(t.deleteRecord(1), Error);
    });
    EXPECT_EQ(readFile(path), before);
}

TEST(TableCopy, CopiesTableAndMemoUnderTheNewName) {
    TempDir dir;
    const std::string path = editableTable(dir);
    Table t;
    // copyTo returns 0 when no table is open and 1 after a copy. The memo copy follows the new
    // name's case, giving Copy.DBT.
    EXPECT_EQ(t.copyTo(dir.file("none.dbf")), 0); // nothing open
    t.open(path);
    EXPECT_EQ(t.copyTo(dir.file("Copy.DBF")), 1);
    EXPECT_EQ(readFile(dir.file("Copy.DBF")), readFile(path));
    EXPECT_EQ(readFile(dir.file("Copy.DBT")), readFile(dir.file("shop.dbt")));
    Table c;
    c.open(dir.file("Copy.DBF"));
    EXPECT_EQ(c.displayText(1, 4), "old memo");
    // No temporary files are left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // Four files means shop.dbf, shop.dbt, Copy.DBF and Copy.DBT, with nothing else left behind.
    EXPECT_EQ(files, 4);
}

TEST(TableCopy, OntoItselfIsRefused) {
    TempDir dir;
    const std::string path = editableTable(dir);
    const std::string before = readFile(path);
    Table t;
    t.open(path);
    EXPECT_THROW(t.copyTo(path), Error);
    // A different spelling of the same path is also refused, and so is a target in a directory
    // that does not exist.
    EXPECT_THROW(t.copyTo(dir.path() + "/./shop.dbf"), Error);
    EXPECT_EQ(readFile(path), before);
    EXPECT_THROW(t.copyTo(dir.file("missing-dir/x.dbf")), Error);
}

TEST(TableRoundTrip, PeersReadWhatWeWrote) {
    if (!tabvue::testing::havePythonModule("dbfread"))
        GTEST_SKIP() << "python3-dbfread not installed";
    TempDir dir;
    const std::string path = editableTable(dir);
    {
        Table t;
        t.open(path);
        t.beginEdit(1);
        t.setFieldText(4, "new memo");
        t.post();
        t.beginAppend();
        t.setFieldText(0, "cherry");
        t.setFieldText(1, "-0.25");
        t.setFieldText(2, "24.12.2023");
        t.setFieldText(3, "T");
        t.post();
        t.deleteRecord(2);
        t.setOemTranslate(true); // text is taken in the OEM code page (437: 0x8E is Ä)
        t.beginEdit(1);
        t.setFieldText(0, "\x8Epfel");
        t.post();
        ASSERT_EQ(t.copyTo(dir.file("copy.dbf")), 1);
    }
    for (const std::string& file : {path, dir.file("copy.dbf")}) {
        const std::string py =
            "/usr/bin/python3 -c \"import dbfread\n"
            "t = dbfread.DBF('" + file + "', encoding='cp437')\n"
            "for r in t: print(repr(list(r.values())))\n"
            "for r in t.deleted: print('*', repr(list(r.values())))\" 2>&1";
        // Read as cp437, byte 0x8E comes out as "Ä", whose UTF-8 bytes are C3 84. The two records
        // without memos read as None, and the deleted pear is listed only under t.deleted.
        EXPECT_EQ(run(py),
                  "['\xC3\x84pfel', 1.5, datetime.date(2020, 1, 1), True, 'new memo']\n"
                  "['cherry', -0.25, datetime.date(2023, 12, 24), True, None]\n"
                  "* ['pear', 2.0, datetime.date(2020, 2, 2), False, None]\n")
            << file;
    }
    if (::access("/usr/bin/pgdbf", X_OK) == 0) {
        const std::string pg = run("/usr/bin/pgdbf -s cp437 -m " + dir.file("copy.dbt") + " " + dir.file("copy.dbf") + " 2>&1");
        EXPECT_NE(pg.find("cherry\t-0.25\t2023-12-24\tt\t"), std::string::npos) << pg;
        EXPECT_NE(pg.find("new memo"), std::string::npos) << pg;
        EXPECT_EQ(pg.find("pear"), std::string::npos) << pg; // deleted records are left out
    }
}

} // namespace
