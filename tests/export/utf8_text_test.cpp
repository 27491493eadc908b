// CSV and TAB in UTF-8: the bytes, the read-back by Python's csv module, and the save dialog's choice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/run_command.h"
#include "export/document.h"
#include "fake_export.h"

namespace tabvue::exporter {
using tabvue::testing::run;

namespace {

using namespace testing;

// A source whose texts are in a given code page.
class PagedExport : public FakeExport {
public:
    explicit PagedExport(int page) : page_(page) {}
    int documentCodePage() override { return page_; }

private:
    int page_;
};

// Values that break a naive reader: separators, quotes, tabs, every kind of line break, blanks,
// Cyrillic text in code page 1251, and a null.
void awkwardRows(FakeExport& e) {
    e.columns = {{"NAME", 10}, {"NOTE", 10}};
    e.rows = {
        {std::string("a,b"), std::string("say \"hi\"")},
        {std::string("tab\there"), std::string("one\ntwo")},
        {std::string("cr\r\nlf"), std::string("  padded  ")},
        {std::string("\xCF\xF0\xE8\xE2\xE5\xF2"), std::monostate{}},
    };
}

TEST(Utf8Text, BytesOfCsvAndTab) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"; // the 1251 text in UTF-8
    const struct {
        ExportType type;
        std::string expected;
    } cases[] = {
        // CSV: no header or footer text; blanks alone are no reason to quote.
        {ExportType::xtCSV, bom + ",NAME,NOTE\r\n"
                                  "1,\"a,b\",\"say \"\"hi\"\"\"\r\n"
                                  "2,\"tab\there\",\"one\ntwo\"\r\n"
                                  "3,\"cr\r\nlf\",  padded  \r\n"
                                  "4," + privet + ",** NULL **\r\n"},
        // TAB: the header and footer texts and the date line stay; a comma needs no quotes.
        {ExportType::xtTAB, bom + "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82\r\n"
                                  "\tNAME\tNOTE\r\n"
                                  "1\ta,b\t\"say \"\"hi\"\"\"\r\n"
                                  "2\t\"tab\there\"\t\"one\ntwo\"\r\n"
                                  "3\t\"cr\r\nlf\"\t  padded  \r\n"
                                  "4\t" + privet + "\t** NULL **\r\n"
                                  "end\r\nCreated: D\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        PagedExport e(1251);
        awkwardRows(e);
        e.setUtf8Text(true);
        e.setOptions(e.options() | ExportOptionSet{ExportOption::xoRowNumbers});
        e.onGetHeader = [](CustomExport&, std::uint32_t, std::string& h) { h = "\xCE\xF2\xF7\xB8\xF2"; };
        e.onGetFooter = [](CustomExport&, std::uint32_t, std::string& f) { f = "end"; };
        FakeHost host;
        EXPECT_TRUE(sameBytes(exportToBytes(e, c.type, &host), c.expected));
    }
}

// Text in the ANSI page keeps its classic bytes unless UTF-8 is asked for (text in any other page
// is written in UTF-8 anyway).
TEST(Utf8Text, OffOrForAnotherFormatChangesNothing) {
    for (ExportType type : {ExportType::xtCSV, ExportType::xtTAB, ExportType::xtTXT, ExportType::xtHTML}) {
        SCOPED_TRACE(static_cast<int>(type));
        PagedExport plain(1252);
        awkwardRows(plain);
        FakeHost host;
        const std::string part = exportToBytes(plain, type, &host);
        PagedExport utf8(1252);
        awkwardRows(utf8);
        utf8.setUtf8Text(true);
        const std::string written = exportToBytes(utf8, type, &host);
        if (type == ExportType::xtCSV || type == ExportType::xtTAB)
            EXPECT_NE(written, part);
        else
            EXPECT_TRUE(sameBytes(written, part));
    }
}

std::string hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : s) {
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out;
}

TEST(Utf8Text, PythonCsvReadsEveryValueBack) {
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed";
    for (ExportType type : {ExportType::xtCSV, ExportType::xtTAB}) {
        SCOPED_TRACE(static_cast<int>(type));
        PagedExport e(1251);
        awkwardRows(e);
        e.setUtf8Text(true);
        e.setOptions(e.options() - ExportOptionSet{ExportOption::xoShowExportDate});
        TempDir dir;
        const std::string path = dir.file("back.csv");
        e.setExportType(type);
        e.writeDocument(path);
        // Python's own defaults: the byte-order mark is taken off by utf-8-sig, nothing else is set
        // but the delimiter. Every field comes back as the hex of its UTF-8 bytes.
        const std::string delimiter = type == ExportType::xtCSV ? "," : "\\t";
        const std::string out = run("/usr/bin/python3 -c \"import csv\n"
                                    "with open('" + path + "', encoding='utf-8-sig', newline='') as f:\n"
                                    "    for row in csv.reader(f, delimiter='" + delimiter + "'):\n"
                                    "        print(' '.join(v.encode().hex() for v in row))\" 2>&1");
        std::string expected = hex("NAME") + " " + hex("NOTE") + "\n";
        expected += hex("a,b") + " " + hex("say \"hi\"") + "\n";
        expected += hex("tab\there") + " " + hex("one\ntwo") + "\n";
        expected += hex("cr\r\nlf") + " " + hex("  padded  ") + "\n";
        expected += hex("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82") + " " + hex("** NULL **") + "\n";
        EXPECT_EQ(out, expected);
    }
}

// A host whose save dialog answers with a chosen file type.
class ChoosingHost : public FakeHost {
public:
    int filterAnswer = 0;
    std::optional<SaveDialogAnswer> saveFileChoice(const SaveDialogRequest& r) override {
        std::optional<std::string> name = saveFileName(r);
        if (!name)
            return std::nullopt;
        return SaveDialogAnswer{*name, filterAnswer};
    }
};

TEST(Utf8Text, SaveDialogOffersCsvInUtf8) {
    TempDir dir;
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        PagedExport e(1252); // the ANSI page, whose classic CSV has no byte-order mark
        awkwardRows(e);
        e.setExportType(ExportType::xtCSV);
        e.setExportStyle(ExportStyle::xsFile);
        e.setUtf8Text(answer == 0); // the dialog's choice wins over what was set
        ChoosingHost host;
        host.filterAnswer = answer;
        const std::string path = dir.file("chosen" + std::to_string(answer));
        host.saveAnswer = path;
        e.execute(host);
        ASSERT_EQ(host.saveRequests.size(), 1u);
        const SaveDialogRequest& r = host.saveRequests[0];
        EXPECT_EQ(r.filter, "CSV (Comma delimited) (*.csv)|*.CSV");
        EXPECT_EQ(r.moreFilters, std::vector<std::string>{"CSV UTF-8 (*.csv)|*.CSV"});
        EXPECT_EQ(r.selectedFilter, answer == 0 ? 1 : 0); // the current setting is shown first
        EXPECT_EQ(e.utf8Text(), answer == 1);
        EXPECT_EQ(readFile(path + ".CSV").rfind("\xEF\xBB\xBF", 0) == 0, answer == 1);
    }
    // Other formats offer no second choice.
    PagedExport e(1251);
    awkwardRows(e);
    e.setExportType(ExportType::xtTAB);
    e.setExportStyle(ExportStyle::xsFile);
    ChoosingHost host;
    host.saveAnswer = dir.file("t");
    e.execute(host);
    ASSERT_EQ(host.saveRequests.size(), 1u);
    EXPECT_TRUE(host.saveRequests[0].moreFilters.empty());
}

} // namespace
} // namespace tabvue::exporter
