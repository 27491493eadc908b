// The SQLite export: column types and values per field kind read back by Python's sqlite3, nulls,
// an existing database that gains a table, and the refusal to replace a table unasked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/dbf_builder.h"
#include "common/run_command.h"
#include "engine/table.h"
#include "export/dataset_export.h"
#include "export/document.h"
#include "fake_export.h"
#include "table_export_fixture.h"

namespace tabvue::exporter {
using tabvue::testing::run;

namespace {

using namespace testing;
using tabvue::testing::DbfBuilder;
using tabvue::testing::le32;
using tabvue::testing::le64;

// The SQLite tests read results through Python's sqlite3 module at this fixed path. Tests that
// need it skip themselves when it is missing.
bool pythonAvailable() { return ::access("/usr/bin/python3", X_OK) == 0; }

// Every row of a table as Python sees it: typeof() and repr() of each column.
std::string pythonRows(const std::string& db, const std::string& table) {
    return run("/usr/bin/python3 -c \"import sqlite3\n"
               "c = sqlite3.connect('" + db + "')\n"
               "cols = [r[1] for r in c.execute('PRAGMA table_info(" + table + ")')]\n"
               "print([(r[1], r[2]) for r in c.execute('PRAGMA table_info(" + table + ")')])\n"
               "q = 'SELECT ' + ', '.join('typeof(\\\"%s\\\"), \\\"%s\\\"' % (n, n) for n in cols) + ' FROM " + table + "'\n"
               "for r in c.execute(q): print(list(r))\" 2>&1");
}

struct SqliteExport : TableExport {
    // Every test in this fixture exports the opened table to SQLite.
    void openTable(const std::string& name) { TableExport::openTable(name, ExportType::xtSQLite); }
    // A Visual FoxPro table with every kind of field, a second row of nulls and blanks.
    void everyKind() {
        DbfBuilder b(0x30, {{"NAME", 'C', 8, 0, 0x02},
                            {"CODE", 'C', 4},
                            {"QTY", 'N', 6, 2},
                            {"COUNT", 'N', 8},
                            {"SMALL", 'N', 3},
                            {"I", 'I', 4, 0, 0x02},
                            {"Y", 'Y', 8, 4},
                            {"B", 'B', 8, 2},
                            {"BORN", 'D', 8},
                            {"T", 'T', 8},
                            {"OK", 'L', 1},
                            {"_NullFlags", '0', 1, 0, 0x05}});
        // The raw in-memory bytes of 2.5, used for the B field.
        std::string dbl(8, '\0');
        const double v = 2.5;
        std::memcpy(dbl.data(), &v, 8);
        // Bits: NAME null 0, I null 1. 0xCF 0xF0 is Cyrillic in code page 1251.
        b.record({"\xCF\xF0\xE8 \"x\"", "0123", " 12.50", "   12345", " -7", le32(-7), le64(123456), dbl, "20240309",
                  le32(2459581) + le32(30600250), "T", std::string(1, '\0')});
        b.record({"", "", "", "", "", "", le64(0), std::string(8, '\0'), "", std::string(8, '\0'), " ",
                  std::string(1, '\x03')});
        b.codePageMark(0xC9); // 1251
        dir.write("kinds.dbf", b.bytes());
        openTable("kinds.dbf");
        // Needed so the Cyrillic bytes of NAME come back as the UTF-8 text in the expected output.
        table.setTextCodePage(1251);
    }
};

TEST_F(SqliteExport, TypesAndValuesPerFieldKind) {
    if (!pythonAvailable())
        GTEST_SKIP() << "python3 is not installed";
    everyKind();
    const std::string db = dir.file("out.sqlite");
    d.writeDocument(db);
    ASSERT_TRUE(d.lastErrorMessage().empty()) << d.lastErrorMessage();
    // N fields with decimals become REAL and those without become INTEGER. Y's 123456 with 4
    // decimals gives 12.3456. T's 30600250 milliseconds is 08:30:00.250. In the second row, blank
    // fields become null, CODE stays empty text, and Y and B give 0.0 from their zero bytes.
    EXPECT_EQ(pythonRows(db, "kinds"),
              "[('NAME', 'TEXT'), ('CODE', 'TEXT'), ('QTY', 'REAL'), ('COUNT', 'INTEGER'), ('SMALL', 'INTEGER'), "
              "('I', 'INTEGER'), ('Y', 'REAL'), ('B', 'REAL'), ('BORN', 'TEXT'), ('T', 'TEXT'), ('OK', 'INTEGER')]\n"
              "['text', '\xD0\x9F\xD1\x80\xD0\xB8 \"x\"', 'text', '0123', 'real', 12.5, 'integer', 12345, 'integer', -7, "
              "'integer', -7, 'real', 12.3456, 'real', 2.5, 'text', '2024-03-09', 'text', '2022-01-01 08:30:00.250', "
              "'integer', 1]\n"
              "['null', None, 'text', '', 'null', None, 'null', None, 'null', None, 'null', None, 'real', 0.0, "
              "'real', 0.0, 'null', None, 'null', None, 'null', None]\n");
}

TEST_F(SqliteExport, AnExistingDatabaseGainsTheTableAndKeepsItsOwn) {
    if (!pythonAvailable())
        GTEST_SKIP() << "python3 is not installed";
    everyKind();
    const std::string db = dir.file("shared.sqlite");
    // Creates another table holding 42 before the export; afterwards both tables exist, other
    // keeps its row and kinds has its 2 rows.
    run("/usr/bin/python3 -c \"import sqlite3\nc = sqlite3.connect('" + db +
        "')\nc.execute('CREATE TABLE other (a)')\nc.execute('INSERT INTO other VALUES (42)')\nc.commit()\"");
    d.writeDocument(db);
    ASSERT_TRUE(d.lastErrorMessage().empty()) << d.lastErrorMessage();
    EXPECT_EQ(run("/usr/bin/python3 -c \"import sqlite3\nc = sqlite3.connect('" + db +
                  "')\nprint(sorted(r[0] for r in c.execute('SELECT name FROM sqlite_master')))\n"
                  "print(c.execute('SELECT a FROM other').fetchall(), c.execute('SELECT count(*) FROM kinds').fetchall())\""),
              "['kinds', 'other']\n[(42,)] [(2,)]\n");
}

TEST_F(SqliteExport, AnExistingTableIsReplacedOnlyWhenTheUserSaysSo) {
    if (!pythonAvailable())
        GTEST_SKIP() << "python3 is not installed";
    everyKind();
    const std::string db = dir.file("again.sqlite");
    // The existing table is named KINDS, and SQLite table names ignore case, so it clashes with
    // the exported kinds.
    run("/usr/bin/python3 -c \"import sqlite3\nc = sqlite3.connect('" + db +
        "')\nc.execute('CREATE TABLE KINDS (a)')\nc.execute('INSERT INTO KINDS VALUES (1)')\nc.commit()\"");
    // Kept to show that the refused run leaves the file exactly as it was.
    const std::string before = readFile(db);
    // The fake host answers No to every question.
    std::vector<ExportError> errors;
    d.onError = [&](CustomExport&, ExportError e) { errors.push_back(e); };
    d.writeDocument(db);
    // The clash raises only a general error, and its message names the table.
    EXPECT_EQ(errors, std::vector<ExportError>{ExportError::xeGeneralExportError});
    EXPECT_NE(d.lastErrorMessage().find("already holds a table named \xE2\x80\x9Ckinds\xE2\x80\x9D"), std::string::npos)
        << d.lastErrorMessage();
    EXPECT_EQ(readFile(db), before);

    // Answers yes to every question and records each one, so the test can check that exactly one
    // was asked.
    struct YesHost : FakeHost {
        std::vector<std::string> questions;
        bool askYesNo(const std::string& q) override {
            questions.push_back(q);
            return true;
        }
    } yes;
    d.setHost(&yes);
    errors.clear();
    d.writeDocument(db);
    EXPECT_TRUE(errors.empty()) << d.lastErrorMessage();
    ASSERT_EQ(yes.questions.size(), 1u);
    EXPECT_NE(yes.questions[0].find("Replace it?"), std::string::npos);
    // The old one-column table is gone. Its two rows come from the export, and the blank second
    // row gives min(CODE) ''.
    EXPECT_EQ(run("/usr/bin/python3 -c \"import sqlite3\nc = sqlite3.connect('" + db +
                  "')\nprint(c.execute('SELECT count(*), min(CODE) FROM kinds').fetchall())\""),
              "[(2, '')]\n");
}

TEST_F(SqliteExport, AFailedRunLeavesNoNewFile) {
    everyKind();
    // Two columns of one name: the table cannot be made.
    d.setCaptions({"SAME", "SAME"});
    const std::string db = dir.file("failed.sqlite");
    d.writeDocument(db);
    EXPECT_NE(d.lastErrorMessage().find("duplicate column name"), std::string::npos) << d.lastErrorMessage();
    // The failed run leaves no database file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(db));
}

} // namespace
} // namespace tabvue::exporter
