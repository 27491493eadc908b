// The workbook export: cells typed by their fields, read back by openpyxl and LibreOffice; text in
// its code page; a table beyond one sheet's rows.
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
#include "office_reader.h"

namespace tabvue::exporter {
using tabvue::testing::run;

namespace {

using namespace testing;
using tabvue::testing::DbfBuilder;
using tabvue::testing::le32;
using tabvue::testing::le64;

bool openpyxlAvailable() {
    return tabvue::testing::havePythonModule("openpyxl");
}

// Every non-empty cell of every sheet as openpyxl reads it: sheet, coordinate, type, value, format.
std::string openpyxlCells(const std::string& path) {
    // Prints one line per sheet (title, frozen cell, filter range), then one line per non-empty
    // cell, so the tests search the output for whole lines; Python errors land in the same output
    // through 2>&1 and show up in the failure text.
    return run("/usr/bin/python3 -c \"import openpyxl\n"
               "wb = openpyxl.load_workbook('" + path + "')\n"
               "for ws in wb.worksheets:\n"
               "    print(ws.title, ws.freeze_panes, ws.auto_filter.ref)\n"
               "    for row in ws.iter_rows():\n"
               "        for c in row:\n"
               "            if c.value is not None: print(c.coordinate, c.data_type, repr(c.value), c.number_format, c.font.b)\" 2>&1");
}

// Sets the export type to the workbook, so each test only names its table file.
struct XlsxExport : TableExport {
    void openTable(const std::string& name) { TableExport::openTable(name, ExportType::xtXLSX); }
};

TEST_F(XlsxExport, CellsAreTypedByTheirFields) {
    if (!openpyxlAvailable())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    // Nine fields are exported, A to I; _NullFlags becomes no column, which is why the expected
    // filter range ends at I.
    DbfBuilder b(0x30, {{"NAME", 'C', 6, 0, 0x02},
                        {"CODE", 'C', 4},
                        {"QTY", 'N', 6, 2},
                        {"I", 'I', 4, 0, 0x02},
                        {"Y", 'Y', 8, 4},
                        {"B", 'B', 8, 3},
                        {"BORN", 'D', 8},
                        {"T", 'T', 8},
                        {"OK", 'L', 1},
                        {"_NullFlags", '0', 1, 0, 0x05}});
    // B is stored as the raw bytes of a native double, 2.5, which both F cells expect back.
    std::string dbl(8, '\0');
    const double v = 2.5;
    std::memcpy(dbl.data(), &v, 8);
    // Bits: NAME null 0, I null 1.
    b.record({"E5", "0123", " 12.50", le32(-7), le64(123456), dbl, "20240309", le32(2459581) + le32(30600000), "T",
              std::string(1, '\0')});
    b.record({"", "", "", "", le64(0), dbl, "", std::string(8, '\0'), " ", std::string(1, '\x03')});
    dir.write("kinds.dbf", b.bytes());
    openTable("kinds.dbf");
    const std::string path = dir.file("kinds.xlsx");
    d.writeDocument(path);
    ASSERT_TRUE(d.lastErrorMessage().empty()) << d.lastErrorMessage();
    const std::string cells = openpyxlCells(path);
    // The first line is the sheet: the caption row frozen at A2 and the filter over A1:I3. Y's
    // 123456 with 4 decimals gives 12.3456, and each number format carries its field's decimals.
    const char* expected[] = {
        "Sheet1 A2 A1:I3\n",
        "A1 s 'NAME' General True\n",
        "A2 s 'E5' General False\n",             // a text that looks like a number stays text
        "B2 s '0123' General False\n",           // leading zeros kept
        "C2 n 12.5 0.00 False\n",
        "D2 n -7 0 False\n",
        "E2 n 12.3456 0.0000 False\n",
        "F2 n 2.5 0.000 False\n",
        "G2 d datetime.datetime(2024, 3, 9, 0, 0) dd.mm.yyyy False\n",
        "H2 d datetime.datetime(2022, 1, 1, 8, 30) dd.mm.yyyy hh:mm:ss False\n",
        "I2 b True General False\n",
        "E3 n 0 0.0000 False\n",
        "F3 n 2.5 0.000 False\n",
    };
    // These are substring matches, so the order of the lines and the extra lines, such as the
    // caption cells B1 to I1, do not matter.
    for (const char* line : expected)
        EXPECT_NE(cells.find(line), std::string::npos) << line << "\n" << cells;
    // The second row's nulls and blanks are empty cells.
    for (const char* empty : {"A3 ", "B3 ", "C3 ", "D3 ", "G3 ", "H3 ", "I3 "})
        EXPECT_EQ(cells.find(std::string("\n") + empty), std::string::npos) << empty << "\n" << cells;
}

TEST_F(XlsxExport, TextInItsCodePageKeepsEveryCharacterAndLibreOfficeReadsIt) {
    const bool python = openpyxlAvailable();
    const bool office = officeAvailable();
    // The test skips only when neither reader exists; each reader that is present checks on its
    // own.
    if (!python && !office)
        GTEST_SKIP() << "neither openpyxl nor LibreOffice is installed";
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const struct {
        int page;
        std::string bytes;
    } cases[] = {{1251, "\xCF\xF0\xE8\xE2\xE5\xF2"}, {65001, privet}};
    // Both cases hold the same text, once as code-page 1251 bytes and once as UTF-8 (page 65001);
    // each must come out as the bytes in privet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        DbfBuilder b(0x03, {{"NAME", 'C', 12}, {"NOTE", 'C', 20}});
        // NOTE holds a comma, quotes and a line break, so the CSV round trip through LibreOffice
        // also tests quoting.
        b.record({c.bytes, "a,\"b\"\nc"});
        dir.write("page.dbf", b.bytes());
        openTable("page.dbf");
        // The page is set after opening and before writing; the expected text shows that it
        // decides how NAME's bytes are read.
        table.setTextCodePage(c.page);
        const std::string path = dir.file("page.xlsx");
        d.writeDocument(path);
        ASSERT_TRUE(d.lastErrorMessage().empty()) << d.lastErrorMessage();
        if (python) {
            const std::string cells = openpyxlCells(path);
            EXPECT_NE(cells.find("A2 s '" + privet + "'"), std::string::npos) << cells;
        }
        if (office) {
            const std::optional<std::string> back = officeConvert(path, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv");
            ASSERT_TRUE(back.has_value()) << "LibreOffice produced nothing";
            // Row 0 is the caption row and row 1 the single record.
            const auto rows = parseCsv(*back);
            ASSERT_EQ(rows.size(), 2u) << *back;
            EXPECT_EQ(rows[1], (std::vector<std::string>{privet, "a,\"b\"\nc"})) << *back;
        }
        // The table is closed so the next case can rewrite page.dbf and open it afresh.
        table.close();
    }
}

TEST_F(XlsxExport, MoreRowsThanASheetHoldsGoOnTheNextSheet) {
    if (!openpyxlAvailable())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    // 1,048,577 records: one sheet holds the caption row and 1,048,575 of them.
    constexpr int records = 1048577;
    DbfBuilder b(0x03, {{"N", 'N', 7}});
    for (int i = 1; i <= records; ++i)
        b.record({std::to_string(i)});
    dir.write("big.dbf", b.bytes());
    openTable("big.dbf");
    const std::string path = dir.file("big.xlsx");
    d.writeDocument(path);
    ASSERT_TRUE(d.lastErrorMessage().empty()) << d.lastErrorMessage();
    // Sheet1 holds 1,048,576 rows in all (1 + 1,048,575), and Sheet2 repeats the caption before
    // records 1,048,576 and 1,048,577.
    EXPECT_EQ(run("/usr/bin/python3 -c \"import openpyxl\n"
                  "wb = openpyxl.load_workbook('" + path + "', read_only=True)\n"
                  "print(wb.sheetnames, wb['Sheet1'].max_row)\n"
                  "print(list(wb['Sheet2'].values))\" 2>&1"),
              "['Sheet1', 'Sheet2'] 1048576\n[('N',), (1048576,), (1048577,)]\n");
}

TEST(XlsxRun, ATextLongerThanACellFailsTheRunAndLeavesNoFile) {
    // Row 1 is the caption, so the 40,000-character value sits in row 3 of Sheet1, past the
    // 32,767-character limit that the message names.
    FakeExport e({{"A", 10}}, {{std::string("short")}, {std::string(40000, 'x')}});
    TempDir dir;
    e.setExportType(ExportType::xtXLSX);
    e.writeDocument(dir.file("long.xlsx"));
    EXPECT_NE(e.lastErrorMessage().find("row 3 of Sheet1"), std::string::npos) << e.lastErrorMessage();
    EXPECT_NE(e.lastErrorMessage().find("32,767"), std::string::npos) << e.lastErrorMessage();
    // The failed run must leave nothing at all in the directory, not even a partial workbook.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace
} // namespace tabvue::exporter
