// tabvue-cli export: formats, options by name, view-style names, errors and code pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/fake_export.h"

namespace {

using tabvue::exporter::testing::readFile;
using tabvue::exporter::testing::sameBytes;
using tabvue::exporter::testing::TempDir;
using tabvue::exporter::testing::writeFile;

// A dBase III table with character fields only.
std::string makeDbf(const std::vector<tabvue::testing::FieldSpec>& fields,
                    const std::vector<std::vector<std::string>>& records) {
    // Each record's values are given in field order as strings.
    tabvue::testing::DbfBuilder b(0x03, fields);
    b.date(124, 1, 1);
    for (const auto& r : records)
        b.record(r);
    return b.bytes();
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the export subcommand through the shell with the ANSI page from the argument and OEM page
// 437 set in the environment, capturing stdout and stderr in files that each call overwrites; the
// arguments are pasted in unquoted, so callers quote paths with q.
Result cli(const TempDir& dir, const std::string& arguments, const std::string& ansi = "1252") {
    const std::string out = dir.file("stdout");
    const std::string err = dir.file("stderr");
    const std::string command = "TABVUE_ANSI_CODEPAGE=" + ansi + " TABVUE_OEM_CODEPAGE=437 '" TABVUE_CLI_PATH "' export " +
                                arguments + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    return {WEXITSTATUS(raw), readFile(out), readFile(err)};
}

// SetUp writes people.dbf in a fresh TempDir for each test: "Bob Lee" fills 7 of NAME's 8
// characters and "Rome, Lazio" 11 of CITY's 12.
struct CliExport : ::testing::Test {
    TempDir dir;
    std::string table;
    void SetUp() override {
        table = dir.file("people.dbf");
        writeFile(table, makeDbf({{"NAME", 'C', 8}, {"CITY", 'C', 12}}, {{"Ann", "Oslo"}, {"Bob Lee", "Rome, Lazio"}}));
    }
    // Single quotes keep spaces and commas in paths from splitting shell arguments.
    std::string q(const std::string& s) const { return "'" + s + "'"; }
};

// txt pads each column to its field width plus a space (9 + 12 = 21 dashes); csv quotes values
// holding a space or comma; row numbers add an unnamed first column; with ColumnWidths 5,8 and
// truncation "Bob Lee" becomes "Bo..." and "Rome, Lazio" becomes "Rome,...", and Captions renames
// the first column only.
TEST_F(CliExport, WritesTheTextFormats) {
    const struct {
        const char* format;
        const char* options;
        const char* file;
        std::string expected;
    } cases[] = {
        {"txt", "--no-date", "out.dat",
         "NAME     CITY        \r\n---------------------\r\nAnn      Oslo        \r\nBob Lee  Rome, Lazio \r\n"
         "---------------------\r\n"},
        {"csv", "", "out.dat", "NAME,CITY\r\nAnn,Oslo\r\n\"Bob Lee\",\"Rome, Lazio\"\r\n"},
        {"csv", "--set Options+=xoRowNumbers", "out.dat",
         ",NAME,CITY\r\n1,Ann,Oslo\r\n2,\"Bob Lee\",\"Rome, Lazio\"\r\n"},
        {"tab", "--no-date --header Customers --footer 'End\nof list'", "out.dat",
         "Customers\r\nNAME\tCITY\r\nAnn\tOslo\r\nBob Lee\tRome, Lazio\r\nEnd\r\nof list\r\n"},
        {"txt", "--no-date --set Options=xoShowHeader,xoTruncate --set ColumnWidths=5,8 --set Captions=Who",
         "out.dat", "Who   CITY    \r\nAnn   Oslo    \r\nBo... Rome,...\r\n"},
    };
    for (const auto& c : cases) {
        // The target is removed first so a file from an earlier case cannot pass.
        std::filesystem::remove(dir.file(c.file));
        const Result r = cli(dir, std::string(c.format) + " " + q(table) + " " + q(dir.file("out.dat")) + " " + c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, dir.file("out.dat") + "\n"); // exactly the target given, named
        EXPECT_TRUE(sameBytes(readFile(dir.file(c.file)), c.expected)) << c.format << " " << c.options;
    }
}

// With --ansi the RTF font charset follows the ANSI page: 204 for 1251, 0 for 1252.
TEST_F(CliExport, RtfFontCharsetFollowsTheAnsiCodePage) {
    for (const auto& [ansi, charset] : {std::pair{"1251", "\\fcharset204"}, std::pair{"1252", "\\fcharset0"}}) {
        const Result r = cli(dir, "rtf " + q(table) + " " + q(dir.file("t.rtf")) + " --ansi", ansi);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(readFile(dir.file("t.rtf")).find(charset), std::string::npos) << ansi;
    }
}

// The number 1 formatted as <{1}> is escaped as a cell is: HTML gets entities, RTF backslashes
// before the braces.
TEST_F(CliExport, RowNumberTextsAreEscapedLikeCells) {
    const std::string options = " --set Options+=xoRowNumbers --set 'RowNumberFormat=<{%d}>'";
    Result r = cli(dir, "html " + q(table) + " " + q(dir.file("t.htm")) + options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(dir.file("t.htm")).find("&lt;{1}&gt;"), std::string::npos);
    r = cli(dir, "rtf " + q(table) + " " + q(dir.file("t.rtf")) + options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(dir.file("t.rtf")).find("<\\{1\\}>"), std::string::npos);
}

// A target with an extension is kept as written; one without gets the format's extension in
// capitals.
TEST_F(CliExport, TargetKeepsItsExtensionOrGetsTheFormats) {
    Result r = cli(dir, "csv " + q(table) + " " + q(dir.file("t.csv")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.file("t.csv") + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("t.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.CSV")));
    r = cli(dir, "csv " + q(table) + " " + q(dir.file("plain")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.file("plain.CSV") + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("plain.CSV")));
}

// With no target the export writes a file named LUM1.CSV in TempDir and prints its path.
TEST_F(CliExport, WithoutTargetWritesAViewFileAndNamesIt) {
    const Result r = cli(dir, "csv " + q(table) + " --set TempDir=" + q(dir.path() + "/"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.path() + "/LUM1.CSV\n");
    EXPECT_EQ(readFile(dir.file("LUM1.CSV")).substr(0, 11), "NAME,CITY\r\n");
}

// Clipboard text goes to stdout with the notice on stderr; removing the header and footer line
// options drops the dash lines.
TEST_F(CliExport, ClipboardTextGoesToStandardOutput) {
    const Result r = cli(dir, "clipboard " + q(table) + " --no-date --set Options-=xoHeaderLine,xoFooterLine");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "NAME     CITY        \r\nAnn      Oslo        \r\nBob Lee  Rome, Lazio \r\n");
    EXPECT_EQ(r.err, "Data was copied to clipboard!\n");
}

// Each case expects status 1 with the fragment on stderr; an empty message marks the one case that
// must succeed.
TEST_F(CliExport, ErrorsGoToStandardErrorWithExitStatusOne) {
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"csv " + q(table) + " " + q(dir.file("missing/x.csv")), "xeGeneralExportError"},
        {"csv " + q(table) + " --set Bogus=1", "Unknown export property: Bogus"},
        {"csv " + q(table) + " --set Options=xoNothing", "Options"},
        {"csv " + q(table) + " --set RowNumberFormat=abc", "The format has to contain %d string."},
        {"csv " + q(table) + " --set TempDir=" + q(dir.path() + "/") + " --set Messages.CreatedText=100% --set Options=xoShowExportDate",
         ""},
        {"pdf " + q(table), "unknown format 'pdf'"},
        {"csv " + q(dir.file("absent.dbf")), "Unable to open table"},
        {"csv", "expected FORMAT FILE"},
        {"txt " + q(table) + " " + q(dir.file("t.txt")) + " --set Messages.CreatedText=100%",
         "xeGeneralExportError: Format '100% %s' invalid"},
        {"xls " + q(table) + " " + q(dir.file("t.xls")) + " --set Messages.CreatedText=100%",
         "xeGeneralExportError: Format '100% %s' invalid"},
    };
    for (const auto& c : cases) {
        const Result r = cli(dir, c.arguments);
        if (c.message.empty()) {
            // CSV has no date line: the bad pattern is never used.
            EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    }
    // The txt export failed on the date pattern, so its target must not have been created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.txt")));
}

// --ansi reads 1252 text and --utf8 writes a byte-order mark and UTF-8; the tab-holding value is
// quoted in both formats, the comma value in csv only.
TEST_F(CliExport, Utf8ForCsvAndTab) {
    // 0xE9 is e-acute in code page 1252.
    writeFile(table, makeDbf({{"NAME", 'C', 8}, {"CITY", 'C', 12}}, {{"Ren\xE9", "a\tb"}, {"Bob Lee", "Rome, Lazio"}}));
    const struct {
        const char* format;
        std::string expected;
    } cases[] = {
        {"csv", "\xEF\xBB\xBFNAME,CITY\r\nRen\xC3\xA9,\"a\tb\"\r\nBob Lee,\"Rome, Lazio\"\r\n"},
        {"tab", "\xEF\xBB\xBFNAME\tCITY\r\nRen\xC3\xA9\t\"a\tb\"\r\nBob Lee\tRome, Lazio\r\n"},
    };
    for (const auto& c : cases) {
        const Result r = cli(dir, std::string(c.format) + " " + q(table) + " " + q(dir.file("u.txt")) + " --no-date --ansi --utf8");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(sameBytes(readFile(dir.file("u.txt")), c.expected)) << c.format;
    }
    // --utf8 with another format is refused before any file is written.
    const Result refused = cli(dir, "xls " + q(table) + " " + q(dir.file("u.xls")) + " --utf8");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--utf8 applies to csv and tab only"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("u.xls")));
}

// The database table is named after the source table, as the query for people shows.
TEST_F(CliExport, SqliteDatabaseAndWorkbook) {
    const std::string db = dir.file("people.sqlite");
    Result r = cli(dir, "sqlite " + q(table) + " " + q(db));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, db + "\n");
    if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
        ASSERT_EQ(std::system(("sqlite3 " + q(db) + " 'SELECT * FROM people' >" + q(dir.file("rows"))).c_str()), 0);
        EXPECT_EQ(readFile(dir.file("rows")), "Ann|Oslo\nBob Lee|Rome, Lazio\n");
    }
    // Without a desktop to ask, an existing table stays as it is.
    const std::string before = readFile(db);
    // A second export into the same database is refused and leaves it unchanged.
    r = cli(dir, "sqlite " + q(table) + " " + q(db));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already holds a table named"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(db), before);

    r = cli(dir, "xlsx " + q(table) + " " + q(dir.file("people.xlsx")));
    EXPECT_EQ(r.status, 0) << r.err;
    // An xlsx file is a zip archive, which begins with "PK".
    EXPECT_EQ(readFile(dir.file("people.xlsx")).substr(0, 2), "PK");
}

TEST_F(CliExport, CodePageChoices) {
    // 0x82 is e-acute in code page 437 and a Cyrillic capital VE in 866; 0xC4 a box line in 437.
    // The document is in the ANSI page for text read in the ANSI or the OEM page, else (TAB being
    // a text document) in UTF-8 with a byte-order mark; nothing is ever replaced by "?".
    const struct {
        const char* stored;
        const char* cpg; // a .cpg beside the table, or nullptr
        const char* option;
        const char* cell; // nullptr: the export fails, naming the character
    } cases[] = {
        {"\x82", nullptr, "", "\xE9"},            // no page known: OEM translation
        {"\x82", nullptr, "--oem", "\xE9"},
        {"\x82", nullptr, "--ansi", "\x82"},
        {"\x82", nullptr, "--codepage 866", "\xEF\xBB\xBF\xD0\x92"}, // the table's text, in UTF-8
        {"\x82", nullptr, "--codepage 437", "\xE9"},  // 437 is the OEM page
        {"\x82", "866", "", "\xEF\xBB\xBF\xD0\x92"},  // the table's own page by default
        {"\x82", "866", "--oem", "\xE9"},
        {"\xC4", nullptr, "--oem", nullptr},       // "─" has no place in 1252
    };
    // Each case rewrites the table and removes the .cpg and the output, so nothing leaks from the
    // case before.
    for (const auto& c : cases) {
        writeFile(table, makeDbf({{"NAME", 'C', 4}}, {{c.stored}}));
        // The .cpg path swaps the table path's last three characters, "dbf", for "cpg".
        const std::string cpg = table.substr(0, table.size() - 3) + "cpg";
        std::filesystem::remove(cpg);
        if (c.cpg)
            writeFile(cpg, c.cpg);
        std::filesystem::remove(dir.file("o.txt"));
        const Result r = cli(dir, "tab " + q(table) + " " + q(dir.file("o.txt")) + " --no-date " + c.option);
        if (!c.cell) {
            EXPECT_EQ(r.status, 1) << c.option;
            // The refused character is named in the message between typographic quotes, and no
            // file is left.
            EXPECT_NE(r.err.find("\xE2\x80\x9C\xE2\x94\x80\xE2\x80\x9D"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("o.txt")));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        // A byte-order mark comes first, before the caption row.
        std::string cell = c.cell;
        // A byte-order mark in the expected cell belongs at the start of the file, before the
        // caption row, so it is split off.
        const std::string bom = cell.rfind("\xEF\xBB\xBF", 0) == 0 ? cell.substr(0, 3) : std::string();
        cell.erase(0, bom.size());
        EXPECT_EQ(readFile(dir.file("o.txt")), bom + "NAME\r\n" + cell + "\r\n") << c.stored << " " << c.option;
    }
    // An unknown page name makes the export fail.
    EXPECT_EQ(cli(dir, "tab " + q(table) + " --codepage x").status, 1);
}

} // namespace
