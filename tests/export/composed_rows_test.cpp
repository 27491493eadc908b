// The plain-text rows a table composes itself in their final form (DataSetExport::composeRows) are
// the bytes the general way builds cell by cell: on every corpus table and on generated tables,
// for each format and each setting that changes the text. Every format's document is the same
// bytes whatever the threads its rows are read (and composed or encoded) on, and the chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/corpus.h"
#include "common/dbf_builder.h"
#include "engine/order.h"
#include "engine/scan.h"
#include "engine/table.h"
#include "export/dataset_export.h"
#include "fake_export.h"

namespace tabvue::exporter {
namespace {

using namespace testing;
using tabvue::testing::DbfBuilder;
using tabvue::testing::le32;
using tabvue::testing::le64;

// The dataset export, counting the rows the table composed itself and the counts of the records.
class CountingExport : public DataSetExport {
public:
    int composed = 0;
    int counted = 0;
    int hidden = -1; // a column the source does not show
    bool isColumnVisible(int index) override { return index != hidden && DataSetExport::isColumnVisible(index); }
    void composeRows(const std::function<void(std::string_view text, std::uint32_t rows)>& rows,
                     const std::function<void()>& general) override {
        DataSetExport::composeRows(
            [&](std::string_view text, std::uint32_t n) {
                composed += static_cast<int>(n);
                rows(text, n);
            },
            general);
    }
    std::uint32_t countRecords() override {
        ++counted;
        return DataSetExport::countRecords();
    }
};

// One way of exporting: what it sets on the table and on the component.
struct Setting {
    const char* name;
    std::function<void(engine::Table&, CountingExport&)> apply;
};

const std::vector<Setting>& settings() {
    static const std::vector<Setting> all = {
        {"as opened", [](engine::Table&, DataSetExport&) {}},
        {"OEM", [](engine::Table& t, DataSetExport&) { t.setOemTranslate(true); }},
        {"page 866", [](engine::Table& t, DataSetExport&) { t.setTextCodePage(866); }},
        {"page 850, UTF-8 CSV", [](engine::Table& t, DataSetExport& d) {
             t.setTextCodePage(850);
             d.setUtf8Text(true);
         }},
        {"UTF-8 CSV", [](engine::Table&, DataSetExport& d) { d.setUtf8Text(true); }},
        {"truncated", [](engine::Table&, DataSetExport& d) {
             d.setOptions(d.options() | ExportOptionSet{ExportOption::xoTruncate});
             d.setColumnWidths({"4", "3", "6", "0", "-2", "7", "5"});
             d.setTruncateSymbol("~");
         }},
        {"no caption row, own logical texts", [](engine::Table&, DataSetExport& d) {
             d.setOptions(d.options() - ExportOptionSet{ExportOption::xoShowHeader});
             d.messages().trueText = "Yes, \"sure\"";
             d.messages().falseText = "no";
         }},
    };
    return all;
}

// The settings that change what the other formats write: the text's page, the view (a filter, an
// order, deleted records shown), the row numbers, the cells cut, an OnExport handler that changes
// values, a column left out, the choice of rows, and the options that colour rows and make links.
const std::vector<Setting>& documentSettings() {
    static const std::vector<Setting> all = {
        settings()[0],
        settings()[1],
        settings()[2],
        {"filter, order, row numbers", [](engine::Table& t, CountingExport& d) {
             t.setFilter("INT(RECNO() / 3) * 3 <> RECNO()");
             t.setOrder({engine::OrderKey{0, true}});
             d.setOptions(d.options() | ExportOptionSet{ExportOption::xoRowNumbers});
             d.setRowNumberFormat("No. %d");
         }},
        {"deleted shown, truncated, odd rows coloured, links", [](engine::Table& t, CountingExport& d) {
             t.setShowDeleted(true);
             settings()[5].apply(t, d);
             d.html().options.insert(HtmlOption::hoAutoLink);
             d.html().options.insert(HtmlOption::hoOddRowColoring);
             d.docRtf().options.insert(RtfOption::roOddRowColoring);
         }},
        {"OnExport changing values, a column left out, selected rows, no caption row", [](engine::Table&, CountingExport& d) {
             d.onExport = [](CustomExport&, std::uint32_t current, std::uint32_t, Values& values, bool) {
                 if (current % 2 == 0)
                     values[0] = "row " + std::to_string(current) + " http://x";
             };
             d.hidden = 1;
             d.setOptions((d.options() | ExportOptionSet{ExportOption::xoSelectedRowsOnly}) -
                          ExportOptionSet{ExportOption::xoShowHeader});
         }},
    };
    return all;
}

struct Run {
    std::string bytes;
    std::string error;
    int composed = 0;
};

// What a workbook holds: each part's name, checksum, size and compressed bytes, read from the zip's
// central directory; all but the document properties, which hold the time the workbook was made.
std::string workbookParts(const std::string& zip) {
    auto u16 = [&](std::size_t at) { return at + 2 <= zip.size() ? std::size_t(std::uint8_t(zip[at])) | std::size_t(std::uint8_t(zip[at + 1])) << 8 : 0; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (zip.size() < 22 || u32(zip.size() - 22) != 0x06054b50)
        return "not a zip: " + zip;
    std::string parts;
    std::size_t at = u32(zip.size() - 22 + 16);
    for (std::size_t n = u16(zip.size() - 22 + 10); n > 0 && u32(at) == 0x02014b50; --n) {
        const std::size_t nameLength = u16(at + 28);
        const std::string name = zip.substr(at + 46, nameLength);
        const std::size_t packed = u32(at + 20);
        const std::size_t local = u32(at + 42);
        const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
        if (name != "docProps/core.xml")
            parts += name + " " + std::to_string(u32(at + 16)) + " " + std::to_string(u32(at + 24)) + "\n" +
                     zip.substr(std::min(data, zip.size()), packed) + "\n";
        at += 46 + nameLength + u16(at + 30) + u16(at + 32);
    }
    return parts;
}

// The document of one run: the file's bytes (a workbook's parts) or the clipboard's text. Written on
// /dev/shm where it can be: every document is synced, and a test writes thousands.
std::string documentBytes(CustomExport& d, ExportType type, FakeHost& host) {
    const TempDir dir("/dev/shm");
    const std::string path = dir.file("out");
    d.setExportType(type);
    d.writeDocument(path);
    const std::string bytes = std::filesystem::exists(path) ? readFile(path) : std::string();
    return (type == ExportType::xtXLSX && !bytes.empty() ? workbookParts(bytes) : bytes) + host.clipboard;
}

// One export of the table, by composed rows or (general) by the cells of every row; an OnExport
// handler that changes nothing keeps a run to the cells.
Run exportTable(const std::string& path, ExportType type, const Setting& setting, bool general) {
    engine::Table table;
    table.open(path);
    CountingExport d;
    setting.apply(table, d);
    d.setDataSet(&table);
    FakeHost host;
    d.setHost(&host);
    d.setOptions(d.options() - ExportOptionSet{ExportOption::xoShowProgress});
    if (general)
        d.onExport = [](CustomExport&, std::uint32_t, std::uint32_t, Values&, bool) {};
    Run run;
    run.bytes = documentBytes(d, type, host);
    run.error = d.lastErrorMessage();
    run.composed = d.composed;
    return run;
}

const std::vector<ExportType> AllFormats = {ExportType::xtTXT, ExportType::xtCSV, ExportType::xtTAB,
                                            ExportType::xtClipboard};

// The formats and settings given (all of them by default) on one table: the same bytes (or the
// same refusal) both ways. Answers the rows composed.
int expectSameBothWays(const std::string& path, const std::vector<ExportType>& formats = AllFormats,
                       std::size_t settingCount = SIZE_MAX) {
    int composed = 0;
    for (const ExportType type : formats) {
        for (std::size_t k = 0; k < settings().size() && k < settingCount; ++k) {
            const Setting& setting = settings()[k];
            const Run fast = exportTable(path, type, setting, false);
            const Run general = exportTable(path, type, setting, true);
            EXPECT_EQ(general.composed, 0);
            EXPECT_TRUE(sameBytes(fast.bytes, general.bytes)) << path << ", " << exportTypeName(type) << ", " << setting.name;
            EXPECT_EQ(fast.error, general.error) << path << ", " << exportTypeName(type) << ", " << setting.name;
            composed += fast.composed;
        }
    }
    return composed;
}

// Tables whose texts hold every byte a format treats specially, numbers and dates as stored and
// as typed wrongly, every kind of logical, memos with line breaks, records marked deleted; and a
// Visual FoxPro table with nullable text, number, logical and integer fields, date-times and
// currency. `rounds` repeats the records of the first.
std::vector<std::string> generatedTables(const TempDir& dir, int rounds) {
    const std::string plain = dir.file("plain.dbf");
    DbfBuilder b(0x83, {{"NAME", 'C', 12}, {"NOTE", 'C', 20}, {"QTY", 'N', 8, 2}, {"ID", 'N', 5}, {"BORN", 'D', 8},
                        {"OK", 'L', 1}, {"MEMO", 'M', 10}});
    const std::vector<std::vector<std::string>> rows = {
        {"Ann", "plain words", "12.50", "1", "20031224", "T", "line one\r\nline two"},
        {"", "", "", "", "", " ", ""},
        {"Bob, Jr", "say \"hi\"", "-3.00", "-42", "19991232", "F", "a \"quoted\" memo"},
        {"J\x81rgen", "caf\x82 \xE9t\x82", "  1 2", "abc", "2000 101", "?", "\x84\x94\x81, \r lone CR"},
        {"tab\there", "CR\rLF\nboth\r\n", "-0.00", "007", "00000000", "y", "\n"},
        {"\xB3\xC4 box", "back\\slash", "1e3", "+5", "20240229", "n", "ends with a break\n"},
        {"longer name!", "x,y", "99999.99", "99999", "19000101", "t", ""},
    };
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < rows.size(); ++i)
            b.row(rows[i], (i + static_cast<std::size_t>(round)) % 5 == 4);
    EXPECT_TRUE(b.write(plain));

    const std::string fox = dir.file("fox.dbf");
    DbfBuilder v(0x30, {{"C", 'C', 6, 0, 0x02},
                        {"N", 'N', 6, 1, 0x02},
                        {"L", 'L', 1, 0, 0x02},
                        {"I", 'I', 4, 0, 0x02},
                        {"T", 'T', 8},
                        {"Y", 'Y', 8, 4},
                        {"V", 'V', 6, 0, 0x02},
                        {"_NullFlags", '0', 1, 0, 0x05}});
    // Bits: C 0, N 1, L 2, I 3, V length 4, V null 5.
    v.record({"a b", "  12.5", "T", le32(-7), le32(2459581) + le32(30600000), le64(123456), "x\"y", std::string(1, '\0')});
    v.record({"", "", "", le32(0), std::string(8, '\0'), le64(0), "", std::string(1, '\x2F')});
    v.record({"\x8E,", "-1.0", "F", le32(5), le32(2459581) + le32(0), le64(-5), std::string("ab\0\0\0\x02", 6),
              std::string(1, '\x10')});
    EXPECT_TRUE(v.write(fox));
    return {plain, fox};
}

TEST(ComposedRows, GeneratedTablesBothWays) {
    TempDir dir;
    const std::vector<std::string> tables = generatedTables(dir, 3);
    EXPECT_GT(expectSameBothWays(tables[0]), 300);
    EXPECT_GT(expectSameBothWays(tables[1]), 20);
}

// The records are counted before the first row only when the format, the header text or the row
// numbers need the number; the footer always hears the number of rows.
TEST(ComposedRows, CountedFirstOnlyWhenNeeded) {
    TempDir dir;
    const std::string path = dir.file("five.dbf");
    DbfBuilder b(0x03, {{"NAME", 'C', 8}});
    for (int i = 0; i < 5; ++i)
        b.row({"row " + std::to_string(i)}, i % 2 == 1);
    ASSERT_TRUE(b.write(path));
    struct Case {
        ExportType type;
        bool header;
        bool rowNumbers;
        int counted;
    };
    for (const Case c : {Case{ExportType::xtCSV, false, false, 0}, Case{ExportType::xtTXT, false, false, 0},
                         Case{ExportType::xtTAB, false, false, 0}, Case{ExportType::xtHTML, false, false, 0},
                         Case{ExportType::xtDIF, false, false, 1}, Case{ExportType::xtCSV, true, false, 1},
                         Case{ExportType::xtTXT, false, true, 1}}) {
        engine::Table table;
        table.open(path);
        CountingExport d;
        d.setDataSet(&table);
        FakeHost host;
        d.setHost(&host);
        std::uint32_t footerCount = 0;
        d.onGetFooter = [&](CustomExport&, std::uint32_t n, std::string&) { footerCount = n; };
        if (c.header)
            d.onGetHeader = [](CustomExport&, std::uint32_t, std::string&) {};
        if (c.rowNumbers)
            d.setOptions(d.options() | ExportOptionSet{ExportOption::xoRowNumbers});
        exportToBytes(d, c.type, &host);
        EXPECT_EQ(d.counted, c.counted) << exportTypeName(c.type);
        EXPECT_EQ(footerCount, 3u) << exportTypeName(c.type);
        // The progress window starts from the records in the file when they were not counted.
        EXPECT_EQ(host.log.front(), c.counted ? "showProgress 3" : "showProgress 5") << exportTypeName(c.type);
    }
}

// The corpus tables the engine opens.
std::vector<std::string> corpusTables(const std::filesystem::path& corpus) {
    std::vector<std::string> tables;
    for (const auto& entry : tabvue::testing::corpusTableFiles(corpus)) {
        try {
            engine::Table table;
            table.open(entry.path().string());
        } catch (const std::exception&) {
            continue; // the engine refuses it; nothing to export
        }
        tables.push_back(entry.path().string());
    }
    return tables;
}

TEST(ComposedRows, CorpusBothWays) {
    const std::filesystem::path corpus = std::filesystem::path(TABVUE_SHARED_DIR) / "corpus" / "dbf";
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    const std::vector<std::string> tables = corpusTables(corpus);
    int composed = 0;
    for (const std::string& path : tables) {
        // Every setting for CSV and for the clipboard's text (TXT, held in memory: quicker than
        // its file, which is written safely, synced); TAB as opened.
        composed += expectSameBothWays(path, {ExportType::xtCSV, ExportType::xtClipboard});
        composed += expectSameBothWays(path, {ExportType::xtTAB}, 1);
    }
    EXPECT_GT(tables.size(), 100u);
    EXPECT_GT(composed, 10000);
}

// The engine's scan setting for one test: threads, records a chunk, and every table scanned in
// chunks however small.
struct ScanSetting {
    ScanSetting(unsigned threads, std::uint64_t chunk) {
        engine::setScanThreads(threads);
        engine::setScanTuning({chunk, 0});
    }
    ~ScanSetting() {
        engine::setScanThreads(0);
        engine::setScanTuning({});
    }
};

struct Scan {
    unsigned threads;
    std::uint64_t chunk;
};
// 1, 2 and 3 threads; chunks of 1, 2 and 7 records.
const std::vector<Scan> EveryScan = {{1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}, {2, 7}, {3, 7}};
// Each of those at least once.
const std::vector<Scan> SomeScans = {{1, 2}, {2, 1}, {3, 7}};

// Every setting given on every scan given gives the bytes of one thread (or the same refusal): the
// rows the general way builds (characters the page lacks, cells cut) in their places.
void expectSameOnEveryThreadCount(const std::string& path, const std::vector<ExportType>& formats,
                                  const std::vector<Setting>& given = settings(), std::size_t settingCount = SIZE_MAX,
                                  const std::vector<Scan>& scans = EveryScan) {
    for (const ExportType type : formats) {
        for (std::size_t k = 0; k < given.size() && k < settingCount; ++k) {
            const Setting& setting = given[k];
            Run one;
            {
                const ScanSetting single(1, 0);
                one = exportTable(path, type, setting, false);
            }
            for (const Scan scan : scans) {
                const ScanSetting chunks(scan.threads, scan.chunk);
                const Run many = exportTable(path, type, setting, false);
                EXPECT_TRUE(sameBytes(many.bytes, one.bytes)) << path << ", " << exportTypeName(type) << ", "
                                                              << setting.name << ", " << scan.threads << " threads, chunks of "
                                                              << scan.chunk;
                EXPECT_EQ(many.error, one.error) << path << ", " << exportTypeName(type) << ", " << setting.name;
            }
        }
    }
}

// The formats whose rows are read (and their cells encoded) ahead on the scan's workers. Word is
// the RTF writer's bytes under another name.
const std::vector<ExportType> DocumentFormats = {ExportType::xtHTML, ExportType::xtRTF,  ExportType::xtDIF,
                                                 ExportType::xtSYLK, ExportType::xtExcel, ExportType::xtXLSX,
                                                 ExportType::xtSQLite};

TEST(ComposedRows, GeneratedTablesOnEveryThreadCount) {
    TempDir dir;
    for (const std::string& path : generatedTables(dir, 20))
        expectSameOnEveryThreadCount(path, {ExportType::xtCSV, ExportType::xtTAB, ExportType::xtClipboard});
}

// The corpus through the clipboard's text (held in memory), as opened and in the OEM page.
TEST(ComposedRows, CorpusOnEveryThreadCount) {
    const std::filesystem::path corpus = std::filesystem::path(TABVUE_SHARED_DIR) / "corpus" / "dbf";
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    for (const std::string& path : corpusTables(corpus))
        expectSameOnEveryThreadCount(path, {ExportType::xtClipboard}, settings(), 2);
}

TEST(DocumentRows, GeneratedTablesOnEveryThreadCount) {
    TempDir dir;
    for (const std::string& path : generatedTables(dir, 10))
        expectSameOnEveryThreadCount(path, DocumentFormats, documentSettings());
}

// The corpus in every format, as opened.
TEST(DocumentRows, CorpusOnEveryThreadCount) {
    const std::filesystem::path corpus = std::filesystem::path(TABVUE_SHARED_DIR) / "corpus" / "dbf";
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    for (const std::string& path : corpusTables(corpus))
        expectSameOnEveryThreadCount(path, DocumentFormats, documentSettings(), 1, SomeScans);
}

} // namespace
} // namespace tabvue::exporter
