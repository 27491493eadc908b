// The dataset export over real engine tables: widths, values, captions, the walk, and the corpus.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/corpus.h"
#include "common/dbf_builder.h"
#include "engine/codepage.h"
#include "engine/table.h"
#include "export/dataset_export.h"
#include "fake_export.h"

namespace tabvue::exporter {
namespace {

using namespace testing;

// Each test gets its own folder, a fresh six-field table of three records, and an export that is
// already wired to that table and to a fake host, with fixed date, time and date-time patterns.
struct DataSetFixture : ::testing::Test {
    TempDir dir;
    engine::Table table;
    DataSetExport d{"dsexport"};
    FakeHost host;

    void SetUp() override {
        const std::string path = dir.file("kinds.dbf");
        // The records are chosen to probe the export: the first fills every kind (its memo holds a
        // CRLF), the second leaves every field blank, and the third has a comma and a negative
        // number so that CSV quoting and number padding show.
        tabvue::testing::DbfBuilder(0x83, {{"NAME", 'C', 8}, {"QTY", 'N', 5, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1},
                                           {"NOTE", 'M', 10}, {"PIC", 'G', 10}})
            .date(124, 1, 1)
            .row({"Ann", "12.5", "20031224", "T", "line one\r\nline two", ""})
            .row({"", "", "", " ", "", ""})
            .row({"Bob, Jr", "-3", "19991212", "F", "", ""})
            .write(path);
        table.open(path);
        // With this pattern the stored date 20031224 reads as "24.12.2003". A BORN width of 10
        // matches the pattern's length.
        d.setDateFormat("dd.MM.yyyy");
        d.setTimeFormat("h:mm");
        d.setDateTimeFormat("h:mm dd.MM.yyyy");
        d.setDataSet(&table);
        d.setHost(&host);
    }
};

TEST_F(DataSetFixture, ColumnsAndNaturalWidths) {
    ASSERT_EQ(d.columnCount(), 6);
    // NAME and NOTE keep their declared lengths of 8 and 10. OK is 5, the length of "False". PIC
    // is 12, the length of the "** BINARY **" marker that a general field always shows.
    const int widths[] = {8, 15, 10, 5, 10, 12};
    const char* names[] = {"NAME", "QTY", "BORN", "OK", "NOTE", "PIC"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.dataWidth(i), widths[i]) << i;
        EXPECT_EQ(d.columnCaption(i), names[i]);
        EXPECT_TRUE(d.isColumnVisible(i));
        EXPECT_EQ(d.columnAlignment(i), 0);
    }
    // Past the last field: invisible, no width, no caption.
    EXPECT_FALSE(d.isColumnVisible(6));
    // Asking for a column past the last field gives neutral answers instead of failing.
    EXPECT_EQ(d.dataWidth(6), 0);
    EXPECT_EQ(d.columnCaption(6), "");
    // A table source counts its rows as selected.
    EXPECT_TRUE(d.isRowSelected(0));
    // Logical width follows the texts; date width the pattern.
    d.messages().trueText = "Yes";
    d.messages().falseText = "No";
    // With "Yes" and "No" as the logical texts, the longest of them is 3, so the width shrinks
    // from 5 to 3.
    EXPECT_EQ(d.dataWidth(3), 3);
    d.setDateFormat("dddd d mmmm yyyy");
    // The expected width is the length of a sample rendering of the long pattern: 23 characters.
    EXPECT_EQ(d.dataWidth(2), static_cast<int>(std::string("Sunday 12 December 1999").size()));
    EXPECT_EQ(d.dateColumnWidth(engine::FieldKind::DateTime), 16);
}

TEST_F(DataSetFixture, RowValuesAndTheWalk) {
    EXPECT_EQ(d.countRecords(), 3u);
    // Each readRow fills the values of the current record and moves on. The third call therefore
    // leaves the walk at eof.
    d.first();
    Values v;
    d.readRow(v);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(std::get<std::string>(v[0]), "Ann");
    // The numeric field has 2 decimals, so the stored "12.5" is padded out to "12.50".
    EXPECT_EQ(std::get<std::string>(v[1]), "12.50");
    EXPECT_EQ(std::get<std::string>(v[2]), "24.12.2003");
    EXPECT_EQ(std::get<std::string>(v[3]), "True");
    EXPECT_EQ(std::get<std::string>(v[4]), "line one\r\nline two");
    // A general field shows the binary marker whatever it holds, even when it is empty.
    EXPECT_EQ(std::get<std::string>(v[5]), "** BINARY **");
    d.readRow(v);
    // Blank text is an empty text (not null); empty date and number are their empty display texts;
    // a logical without a value counts as false.
    EXPECT_EQ(std::get<std::string>(v[0]), "");
    EXPECT_EQ(std::get<std::string>(v[1]), "");
    EXPECT_EQ(std::get<std::string>(v[2]), "");
    // A blank logical byte reads as False, not as a null.
    EXPECT_EQ(std::get<std::string>(v[3]), "False");
    d.readRow(v);
    EXPECT_TRUE(d.eof());
}

// The table's cursor is moved to the second record first. The export must walk every record from
// the top and then put the cursor back where it was.
TEST_F(DataSetFixture, ExportedDocumentAndTheRestoredPosition) {
    table.first();
    table.next();
    const engine::RecordNo before = table.recNo();
    d.setOptions({ExportOption::xoShowHeader});
    d.setExportType(ExportType::xtCSV);
    d.setExportStyle(ExportStyle::xsFile);
    d.setFileName(dir.file("out.csv"));
    d.runExport();
    // The document is read back under the upper-case extension, so the export's own extension
    // replaces the given one. Fields with a space, a comma or a line break are quoted, and -3
    // gains two decimals.
    EXPECT_TRUE(sameBytes(readFile(dir.file("out.CSV")),
                          "NAME,QTY,BORN,OK,NOTE,PIC\r\n"
                          "Ann,12.50,24.12.2003,True,\"line one\r\nline two\",\"** BINARY **\"\r\n"
                          ",,,False,,\"** BINARY **\"\r\n"
                          "\"Bob, Jr\",-3.00,12.12.1999,False,,\"** BINARY **\"\r\n"));
    EXPECT_EQ(table.recNo(), before);
}

TEST_F(DataSetFixture, TextRowsMatchTheValueRows) {
    // Without an OnExport handler the plain-text formats take the record's texts straight from
    // the table; a handler that changes nothing must give the very same bytes.
    const struct {
        ExportType type;
        ExportOptionSet options;
    } cases[] = {
        {ExportType::xtCSV, {ExportOption::xoShowHeader}},
        {ExportType::xtCSV, {ExportOption::xoRowNumbers, ExportOption::xoTruncate}},
        {ExportType::xtTXT, {ExportOption::xoShowHeader, ExportOption::xoUseAlignments}},
        {ExportType::xtTXT, {ExportOption::xoRowNumbers, ExportOption::xoTruncate, ExportOption::xoHeaderLine}},
        {ExportType::xtTAB, {ExportOption::xoShowHeader, ExportOption::xoTruncate}},
    };
    d.setExportStyle(ExportStyle::xsFile);
    // These widths are narrower than the natural ones, so the xoTruncate cases really cut texts.
    d.setColumnWidths({"2", "4", "20", "3", "6", "5"});
    for (const auto& c : cases) {
        d.setExportType(c.type);
        d.setOptions(c.options);
        // With no handler, the run takes the text path. The next run sets a handler that changes
        // nothing, which forces the value path over the same records.
        d.onExport = nullptr;
        d.setFileName(dir.file("texts.out"));
        d.runExport();
        d.onExport = [](CustomExport&, std::uint32_t, std::uint32_t, Values&, bool) {};
        d.setFileName(dir.file("values.out"));
        d.runExport();
        // Both runs wrote under the export type's default extension, so the files are looked up by
        // it.
        const std::string ext = "." + d.defaultExtension();
        const std::string texts = readFile(dir.file("texts" + ext));
        EXPECT_FALSE(texts.empty());
        EXPECT_TRUE(sameBytes(texts, readFile(dir.file("values" + ext)))) << static_cast<int>(c.type);
    }
}

// Text read in the OEM page is written in the ANSI page character by character, in text rows and
// value rows alike; a character the ANSI page lacks fails the run and is named.
TEST(DataSetCodePages, OemTextIsCarriedIntoTheAnsiPage) {
    // The expected bytes hold only for these two code pages, so any other setup skips the test.
    if (engine::oemCodePage() != 437 || engine::ansiCodePage() != 1252)
        GTEST_SKIP() << "needs TABVUE_OEM_CODEPAGE=437 and TABVUE_ANSI_CODEPAGE=1252";
    TempDir dir;
    FakeHost host;
    const struct {
        const char* stored; // cp437 bytes
        const char* csv;    // the document's bytes, or nullptr when the run fails
    } cases[] = {
        {"M\x81ller \x8E", "\"M\xFCller \xC4\"\r\n"},
        {"\xE3r\xFD", nullptr}, // π has no place in 1252
        {"a \xC4\xC4 b", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        const std::string path = dir.file("oem.dbf");
        // One record per case, with a fresh table each time, so that each case is converted on its
        // own.
        tabvue::testing::DbfBuilder(0x03, {{"NAME", 'C', 12}}).row({c.stored}).write(path);
        engine::Table table;
        table.open(path);
        // Turning on OEM translation makes the stored text be read as OEM text before it reaches
        // the export.
        table.setOemTranslate(true);
        DataSetExport d("dsexport");
        d.setDataSet(&table);
        d.setHost(&host);
        // With no options there is no header line, so the whole document is the single quoted row.
        d.setOptions({});
        d.setExportType(ExportType::xtCSV);
        std::vector<ExportError> errors;
        d.onError = [&](CustomExport&, ExportError e) { errors.push_back(e); };
        // The first pass goes through the text path and the second through the value path. Once
        // the handler is set, it stays set.
        for (const bool values : {false, true}) {
            if (values)
                d.onExport = [](CustomExport&, std::uint32_t, std::uint32_t, Values&, bool) {};
            errors.clear();
            const std::string target = dir.file((values ? "values" : "texts") + std::to_string(n) + ".csv");
            d.writeDocument(target);
            if (c.csv) {
                EXPECT_TRUE(errors.empty()) << c.stored;
                EXPECT_TRUE(sameBytes(readFile(target), c.csv)) << c.stored;
            } else {
                EXPECT_EQ(errors, std::vector<ExportError>{ExportError::xeGeneralExportError}) << c.stored;
                EXPECT_NE(d.lastErrorMessage().find("cannot be written in code page 1252"), std::string::npos)
                    << d.lastErrorMessage();
                // A failed run must leave no partial file behind.
                EXPECT_FALSE(std::filesystem::exists(target));
            }
        }
    }
}

TEST_F(DataSetFixture, UnreadyAndRemovedSources) {
    std::vector<ExportError> errors;
    d.onError = [&](CustomExport&, ExportError e) { errors.push_back(e); };
    d.setExportType(ExportType::xtCSV);
    // A closed table and a removed table are both reported as xeComponentIsNull, so the two runs
    // give two equal errors.
    table.close();
    d.runExport();
    d.dataSetRemoved(&table);
    EXPECT_EQ(d.dataSet(), nullptr);
    d.runExport();
    EXPECT_EQ(errors, (std::vector<ExportError>{ExportError::xeComponentIsNull, ExportError::xeComponentIsNull}));
    engine::Table other;
    d.setDataSet(&other);
    // Removal only clears DataSet when the removed table is the one that is currently set.
    d.dataSetRemoved(&table); // another table's removal leaves DataSet alone
    EXPECT_EQ(d.dataSet(), &other);
}

// Every table of the corpus exports as text and CSV, or fails cleanly; none crashes.
TEST(DataSetCorpus, EveryTableExportsOrFailsCleanly) {
    // TABVUE_SHARED_DIR comes from the build. Without a corpus folder there is nothing to run.
    const std::filesystem::path corpus = std::filesystem::path(TABVUE_SHARED_DIR) / "corpus" / "dbf";
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    TempDir dir;
    FakeHost host;
    int exported = 0;
    for (const auto& entry : tabvue::testing::corpusTableFiles(corpus)) {
        engine::Table table;
        try {
            table.open(entry.path().string());
        } catch (const std::exception&) {
            continue; // the engine refuses it; nothing to export
        }
        table.setOemTranslate(true);
        DataSetExport d("dsexport");
        d.setDataSet(&table);
        d.setHost(&host);
        bool failed = false;
        // The flag is never reset, so after a failure the later types of the same table are no
        // longer checked for a file.
        d.onError = [&](CustomExport&, ExportError) { failed = true; };
        for (ExportType type : {ExportType::xtTXT, ExportType::xtCSV}) {
            d.setExportType(type);
            // The target name carries the type's number and no extension, so writeDocument's own
            // naming is what gets checked.
            const std::string target = dir.file("out" + std::to_string(static_cast<int>(type)));
            d.writeDocument(target);
            if (!failed) {
                EXPECT_TRUE(std::filesystem::exists(target)) << entry.path();
                ++exported;
            }
            // A run that reported no error must also leave no error message.
            EXPECT_TRUE(d.lastErrorMessage().empty() || failed) << entry.path();
        }
    }
    // Each successful type counts once, so more than 100 writes, summed over both types, are
    // needed.
    EXPECT_GT(exported, 100);
}

} // namespace
} // namespace tabvue::exporter
