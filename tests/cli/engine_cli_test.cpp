/*
 * Runs the command-line program's read-only commands (structure, dump, count, info) against tables
 * built in a fresh temporary directory and compares exact stdout, stderr and exit status. Most
 * tests share sampleTable, whose four records, one of them deleted, cover escaping, code-page
 * translation, memos, binary fields and blank values; each test makes its own TempDir, so nothing
 * carries over. dump prints one tab-separated line per record, and the order, filter and
 * deleted-record options change which lines appear and in what order. Errors always go to stderr
 * with status 1.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "common/cli_run.h"
#include "common/dbf_builder.h"

using tabvue::testing::cli;
using tabvue::testing::CliRun;
using tabvue::testing::DbfBuilder;
using tabvue::testing::le32;
using tabvue::testing::quote;
using tabvue::testing::readFile;
using tabvue::testing::TempDir;

namespace {

// Text with every character the dump escapes, an OEM letter, a memo, a blob and a deleted record.
std::string sampleTable(const TempDir& dir) {
    // Record length is 1 + 12 + 8 + 8 + 1 + 10 + 10 + 2 = 52 bytes, the figure info later reports;
    // the M field makes the memo file beside the table needed.
    DbfBuilder b(0x83, {{"NAME", 'C', 12},
                        {"PRICE", 'N', 8, 2},
                        {"SOLD", 'D', 8},
                        {"OK", 'L', 1},
                        {"NOTE", 'M', 10},
                        {"PIC", 'G', 10},
                        {"X", 'X', 2}});
    // NOTE holds a right-aligned block number pointing at the memo written into sample.dbt; X's
    // "zz" dumps as its hex bytes 7A7A.
    b.record({"a\tb\\c", "3.5", "19991231", "T", "         1", "", "zz"});
    b.record({"\x8E" "rger", "", "", "F", "", "", ""});
    // The '*' flag deletes this record, so plain dump and count skip it.
    b.record({"gone", "1", "20000101", " ", "", "", ""}, '*');
    // OK's "?" dumps as an empty column, and blank X bytes are spaces, so they dump as 2020.
    b.record({"", "-2", "20200101", "?", "", "", ""});
    dir.write("sample.dbt", tabvue::testing::dbase3Memo({"line1\r\nline2"}));
    return dir.write("sample.dbf", b.bytes());
}

TEST(EngineCli, Structure) {
    TempDir dir;
    const CliRun r = cli(dir, {"structure", sampleTable(dir)});
    EXPECT_EQ(r.status, 0) << r.err;
    // G and X have no type name, so their Type column is empty.
    EXPECT_EQ(r.out,
              "Name\tLetter\tType\tLen\tDec\n"
              "NAME\tC\tCharacter\t12\t0\n"
              "PRICE\tN\tNumeric\t8\t2\n"
              "SOLD\tD\tDate\t8\t0\n"
              "OK\tL\tBoolean\t1\t0\n"
              "NOTE\tM\tMemo\t10\t0\n"
              "PIC\tG\t\t10\t0\n"
              "X\tX\t\t2\t0\n");
}

TEST(EngineCli, DumpEscapesAndTranslates) {
    TempDir dir;
    const std::string table = sampleTable(dir);
    const CliRun r = cli(dir, {"dump", table});
    EXPECT_EQ(r.status, 0) << r.err;
    // The X field, of a type nobody knows, shows its bytes; the OEM letter 0x8E becomes U+00C4.
    EXPECT_EQ(r.out,
              "a\\tb\\\\c\t3.50\t31.12.1999\tT\tline1\\r\\nline2\t** BINARY **\t7A7A\n"
              "\xC3\x84rger\t\t\tF\t\t** BINARY **\t2020\n"
              "\t-2.00\t01.01.2020\t\t\t** BINARY **\t2020\n");
    const CliRun ansi = cli(dir, {"dump", table, "--ansi", "--limit", "2"});
    // The text after the first newline is the second record, whose first byte is 0x8E.
    EXPECT_EQ(ansi.out.substr(ansi.out.find('\n') + 1, 7), "\xC5\xBDrger\t"); // 0x8E in 1252
    const CliRun cp = cli(dir, {"dump", table, "--codepage", "866", "--limit", "2"});
    EXPECT_EQ(cp.out.substr(cp.out.find('\n') + 1, 6), "\xD0\x9Erger"); // 0x8E in 866
    const CliRun limited = cli(dir, {"dump", table, "--limit", "1"});
    EXPECT_EQ(std::count(limited.out.begin(), limited.out.end(), '\n'), 1);
}

TEST(EngineCli, DumpDeletedMarksThem) {
    TempDir dir;
    const CliRun r = cli(dir, {"dump", sampleTable(dir), "--deleted"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only deleted lines gain a leading "*" and tab; all four records appear.
    EXPECT_NE(r.out.find("\n*\tgone\t1.00\t01.01.2000\t\t\t** BINARY **\t2020\n"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
}

TEST(EngineCli, DumpWritesNullsAsBackslashN) {
    TempDir dir;
    DbfBuilder b(0x30, {{"I", 'I', 4, 0, 0x02}, {"_NullFlags", '0', 1, 0, 0x05}});
    b.record({le32(4), std::string(1, '\0')});
    b.record({le32(0), std::string(1, '\x01')});
    const CliRun r = cli(dir, {"dump", dir.write("n.dbf", b.bytes())});
    EXPECT_EQ(r.out, "4\n\\N\n");
}

TEST(EngineCli, CountAndFilters) {
    TempDir dir;
    const std::string table = sampleTable(dir);
    // Three: the deleted record is not counted; only the 3.50 price passes PRICE > 0, since blank,
    // -2 and the deleted 1 do not.
    EXPECT_EQ(cli(dir, {"count", table}).out, "3\n");
    EXPECT_EQ(cli(dir, {"count", table, "--filter", "PRICE > 0"}).out, "1\n");
    EXPECT_EQ(cli(dir, {"dump", table, "--filter", "PRICE > 0"}).out.substr(0, 2), "a\\");
    const CliRun grid = cli(dir, {"count", table, "--grid-filter", "PRICE > 0"});
    EXPECT_EQ(grid.status, 0) << grid.err;
    EXPECT_EQ(grid.out, "1\n");
}

// Descending price with deleted records: blank price, then 3.50, then the deleted 1.00, then
// -2.00, which the first characters of the lines spell out.
TEST(EngineCli, DumpInAnOrderAndCountDeletedOnes) {
    TempDir dir;
    const std::string table = sampleTable(dir);
    CliRun r = cli(dir, {"dump", table, "--order", "price:desc", "--deleted"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A blank number first, then descending; the deleted record among them, marked.
    EXPECT_EQ(r.out.substr(0, 7), "\xC3\x84rger\t");
    EXPECT_NE(r.out.find("\n*\tgone\t1.00\t"), std::string::npos) << r.out;
    std::string firsts;
    // The loop steps to the character after each newline; without the break, find's npos plus one
    // wraps to 0 and the loop would start over.
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
        firsts += r.out[at] == '\t' ? '_' : r.out[at];
        if (r.out.find('\n', at) == std::string::npos)
            break;
    }
    EXPECT_EQ(firsts, "\xC3" "a*_");
    // The record whose logical is "?" sorts first; the limit keeps two lines.
    r = cli(dir, {"dump", table, "--order", "OK,NAME:DESC", "--limit", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 3), "\t-2"); // the logical without value first
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    r = cli(dir, {"dump", table, "--order", "NOPE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no field 'NOPE'"), std::string::npos) << r.err;
    // Memo and binary fields cannot be sort keys.
    r = cli(dir, {"dump", table, "--order", "NOTE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("memo or binary"), std::string::npos) << r.err;
    r = cli(dir, {"dump", table, "--order", "NAME:up"});
    EXPECT_EQ(r.status, 1);

    // Only the deleted record counts, and its price 1 fails PRICE > 5; --deleted and
    // --deleted-only together are refused.
    EXPECT_EQ(cli(dir, {"count", table, "--deleted-only"}).out, "1\n");
    EXPECT_EQ(cli(dir, {"count", table, "--deleted-only", "--filter", "PRICE > 5"}).out, "0\n");
    EXPECT_EQ(cli(dir, {"count", table, "--deleted"}).out, "4\n");
    EXPECT_EQ(cli(dir, {"dump", table, "--deleted-only"}).out.substr(0, 7), "*\tgone\t");
    EXPECT_EQ(cli(dir, {"count", table, "--deleted", "--deleted-only"}).status, 1);
}

TEST(EngineCli, ErrorsGoToStderrWithStatusOne) {
    TempDir dir;
    const std::string table = sampleTable(dir);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case needs status 1 and the message fragment on stderr; --tag is refused without an
    // index file, with --order, and by count and structure.
    const Case cases[] = {
        {{"dump", dir.file("missing.dbf")}, "Unable to open table: "},
        {{"count", dir.write("junk.dbf", "not a table")}, "Unable to open table: "},
        {{"structure"}, "no table file"},
        {{"dump", table, "--limit"}, "needs a value"},
        {{"dump", table, "--limit", "x"}, "invalid limit"},
        {{"dump", table, "--bogus"}, "unknown option"},
        {{"dump", table, "--codepage", "12345"}, "code page"},
        {{"count", table, "--filter", "PRICE >"}, "Invalid Query Expression"},
        {{"dump", table, "--tag", "NAME"}, "no index files; name one with --index"},
        {{"dump", table, "--tag", "NAME", "--order", "NAME"}, "--tag and --order exclude each other"},
        {{"count", table, "--tag", "NAME"}, "unknown option"},
        {{"structure", table, "--index", "x.ntx"}, "unknown option"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        const CliRun r = cli(dir, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace

namespace {

TEST(EngineCli, InfoDescribesTheHeader) {
    TempDir dir;
    const std::string path = sampleTable(dir);
    CliRun r = cli(dir, {"info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // Header length 257 is 32 + 7 × 32 + 1; no language driver is set, so the code page is
    // unknown.
    EXPECT_EQ(r.out, "Version: 0x83 dBase III with memo\n"
                     "Records: 4\n"
                     "Fields: 7\n"
                     "Header length: 257\n"
                     "Record length: 52\n"
                     "Last update: 17.05.2024\n"
                     "Code page: unknown\n"
                     "Memo file: " + dir.file("sample.dbt") + "\n"
                     "Index files: none\n");

    // The code page line says where the page came from.
    DbfBuilder b(0x30, {{"NAME", 'C', 10}});
    // The table is given language driver mark 0xC9, which info reports as page 1251 along with
    // where it came from.
    b.codePageMark(0xC9).record({"\xC1\xE0\xED\xEA"});
    b.write(dir.file("ru.dbf"));
    r = cli(dir, {"info", dir.file("ru.dbf")});
    EXPECT_NE(r.out.find("Code page: 1251 (language driver 0xC9)\nMemo file: none\n"), std::string::npos) << r.out;
    // A .cpg file beside the table wins over the language driver mark.
    dir.write("ru.cpg", "UTF-8\n");
    r = cli(dir, {"info", dir.file("ru.dbf")});
    EXPECT_NE(r.out.find("Code page: 65001 (.cpg)\n"), std::string::npos) << r.out;
    EXPECT_EQ(cli(dir, {"info", dir.file("missing.dbf")}).status, 1);
}

// An index file that cannot be read is listed with the reason; a tag asked for that no readable
// file has is an error that names the files' trouble.
TEST(EngineCli, IndexFilesThatCannotBeRead) {
    TempDir dir;
    const std::string table = sampleTable(dir);
    // Both index files are unreadable: sample.ndx is found by name beside the table, other.mdx is
    // named with --index; info still succeeds and lists each with a reason.
    dir.write("sample.ndx", std::string(100, '\x01'));
    const std::string other = dir.write("other.mdx", std::string(600, '\0'));
    CliRun r = cli(dir, {"info", table, "--index", other});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Index files: sample.ndx\nIndex tags (file, tag, expression, FOR, flags):\n"
                         "\tsample.ndx\t("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tother.mdx\t(Index files of this kind are not read.)\n"), std::string::npos) << r.out;
    // With no readable index the tag search fails, lists no tags and names the unreadable file
    // found beside the table, writing nothing to stdout.
    r = cli(dir, {"dump", table, "--tag", "NAME", "--index", other});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no tag 'NAME'; the tags are: none\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir.file("sample.ndx")), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace

namespace {

// dump and count read a table in its own code page, whatever the process's pair is.
TEST(EngineCli, DumpReadsTheTablesOwnCodePage) {
    // Each case builds a table with a language driver mark and an optional .cpg, stores raw bytes
    // and expects dump to print them as UTF-8 with backslashes escaped.
    struct Case {
        unsigned char mark;
        const char* cpg;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {0xC9, nullptr, "\xC1\xE0\xED\xEA \xAB\xD0\xEE\xEC\xE0\xF8\xEA\xE0\xBB", "Банк «Ромашка»"},
        {0x00, "KOI8-R", "\xE2\xC1\xCE\xCB", "Банк"},
        {0xC8, nullptr, "\x8A\xE8\x9E", "Ščž"},
        {0x03, "UTF-8", "M\xC3\xA1laga \\ \xE4\xB8\xAD", "Málaga \\\\ 中"},
        {0x00, nullptr, "M\xC3\xA1laga", "Málaga"},          // UTF-8 found in the content
        {0x4D, nullptr, "\xD6\xD0\xCE\xC4\x5C", "中文\\\\"},
        {0x78, nullptr, "\xA5\x5C\xA4\xA4", "功中"},          // a Big5 trail byte that reads as '\'
        {0x01, nullptr, "\xE3\xC4\xC4", "π──"},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string name = "t" + std::to_string(n++);
        DbfBuilder b(0x03, {{"NAME", 'C', 20}});
        b.codePageMark(c.mark).record({c.bytes});
        b.write(dir.file(name + ".dbf"));
        if (c.cpg)
            dir.write(name + ".cpg", c.cpg);
        const CliRun r = cli(dir, {"dump", dir.file(name + ".dbf")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.text + "\n");
    }
    // The same table in pages chosen on the command line; a filter in the table's own page.
    EXPECT_EQ(cli(dir, {"dump", dir.file("t0.dbf"), "--codepage", "866"}).out.substr(0, 5), "┴р");
    // The filter literal is typed in UTF-8 and matched against the table's text read in its own
    // page.
    EXPECT_EQ(cli(dir, {"count", dir.file("t0.dbf"), "--filter", "'Ром' $ NAME"}).out, "1\n");
    // Letter case is that of the table's page: Cyrillic on a Western machine.
    EXPECT_EQ(cli(dir, {"count", dir.file("t0.dbf"), "--filter", "UPPER(NAME) LIKE 'БАНК «РОМАШКА»'"}).out, "1\n");
    EXPECT_EQ(cli(dir, {"count", dir.file("t1.dbf"), "--filter", "NAME LIKE 'бАНК'"}).out, "1\n");
    EXPECT_EQ(cli(dir, {"count", dir.file("t5.dbf"), "--filter", "'文' $ NAME"}).out, "1\n");
    // An unknown page name is an error.
    EXPECT_EQ(cli(dir, {"dump", dir.file("t0.dbf"), "--codepage", "nonsense"}).status, 1);
}

} // namespace
