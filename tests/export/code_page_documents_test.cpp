// Documents of a table shown in another code page than the ANSI page keep every character: HTML,
// TXT, CSV and TAB in UTF-8, RTF with Unicode escapes, the sheet in a code page it names. A
// character a format cannot carry fails the run, naming it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/code_pages.h"
#include "common/dbf_builder.h"
#include "engine/codepage.h"
#include "engine/table.h"
#include "export/dataset_export.h"
#include "export/document.h"
#include "fake_export.h"
#include "export/native_excel.h"
#include "office_reader.h"
#include "export/rtf_writer.h"

namespace tabvue::exporter {
namespace {

using namespace testing;

constexpr std::string_view Bom = "\xEF\xBB\xBF";

// A table of one C(40) field NAME holding the texts (UTF-8 here) in code page `page`, named by a
// .cpg file beside it; the window's table shows its own page.
struct PagedTable {
    TempDir dir;
    engine::Table table;
    DataSetExport d{"dsexport"};
    FakeHost host;
    std::vector<ExportError> errors;

    PagedTable(int page, const std::vector<std::string>& texts, int width = 40) {
        const std::string path = dir.file("paged.dbf");
        tabvue::testing::DbfBuilder builder(0x03, {{"NAME", 'C', width}});
        const engine::CodePage& cp = engine::codePage(page);
        for (const std::string& t : texts)
            builder.record({cp.encodeOrThrow(t)});
        builder.write(path);
        std::ofstream(dir.file("paged.cpg")) << page;
        table.open(path);
        table.setTextCodePage(page);
        d.setDataSet(&table);
        d.setHost(&host);
        d.setOptions(ExportOptionSet{ExportOption::xoShowHeader});
        d.onError = [this](CustomExport&, ExportError e) { errors.push_back(e); };
    }
    // Writes the document of a format; empty when the run failed.
    std::string write(ExportType type, const std::string& name) {
        errors.clear();
        d.setExportType(type);
        const std::string target = dir.file(name);
        d.writeDocument(target);
        return std::filesystem::exists(target) ? readFile(target) : std::string();
    }
};

// Every text of a LibreOffice read-back, as one string to search.
std::string officeText(const std::string& path, ExportType type) {
    switch (type) {
    case ExportType::xtRTF:
        return officeConvert(path, "txt:Text (encoded):UTF8", "txt").value_or("");
    case ExportType::xtHTML:
        return officeConvert(path, "csv:Text - txt - csv (StarCalc):44,34,76", "csv", "HTML (StarCalc)").value_or("");
    case ExportType::xtCSV:
        return officeConvert(path, "csv:Text - txt - csv (StarCalc):44,34,76", "csv", "CSV:44,34,76,1").value_or("");
    default:
        return officeConvert(path, "csv:Text - txt - csv (StarCalc):44,34,76", "csv").value_or("");
    }
}

// LibreOffice reads every character back from CSV, HTML, RTF and XLS exports of Cyrillic, UTF-8,
// KOI8-R and GBK tables. UTF-8 text goes to the sheet in the ANSI page (1252 here), so the
// UTF-8 sheet case holds only characters that page has.
TEST(CodePageDocuments, LibreOfficeReadsEveryCharacterBack) {
    if (!officeAvailable())
        GTEST_SKIP() << "soffice is not installed";
    const std::vector<std::string> cyrillic = {"Банк «Ромашка» – филиал", "Ёлка ёж № 5"};
    const std::vector<std::string> world = {"Zürich – 東京 «π» 😀", "Ελλάδα ĄČĘ"};
    const std::vector<std::string> western = {"Zürich – «Ça» € œ", "Ærø ÿ ™"};
    const std::vector<std::string> chinese = {"中文字段 数据库", "北京市"};
    const std::vector<std::string> koi8 = {"Банк Ромашка: филиал", "Ёлка ёж"};
    const struct {
        int page;
        const std::vector<std::string>* texts;
        std::vector<ExportType> types;
    } cases[] = {
        {1251, &cyrillic, {ExportType::xtCSV, ExportType::xtHTML, ExportType::xtRTF, ExportType::xtExcel}},
        {65001, &world, {ExportType::xtCSV, ExportType::xtHTML, ExportType::xtRTF}},
        {65001, &western, {ExportType::xtExcel}},
        {20866, &koi8, {ExportType::xtExcel}},
        {936, &chinese, {ExportType::xtExcel, ExportType::xtRTF}},
    };
    for (const auto& c : cases) {
        PagedTable t(c.page, *c.texts);
        for (const ExportType type : c.types) {
            const std::string name = "p" + std::to_string(c.page) + "_" + std::to_string(static_cast<int>(type)) +
                                     (type == ExportType::xtExcel ? ".xls" : type == ExportType::xtRTF ? ".rtf"
                                                                         : type == ExportType::xtHTML  ? ".html"
                                                                                                       : ".csv");
            ASSERT_FALSE(t.write(type, name).empty()) << name << ": " << t.d.lastErrorMessage();
            const std::string back = officeText(t.dir.file(name), type);
            ASSERT_FALSE(back.empty()) << "LibreOffice could not read " << name;
            for (const std::string& text : *c.texts)
                EXPECT_NE(back.find(text), std::string::npos) << name << " lacks " << text << " in:\n" << back;
        }
    }
}

// What each document says about its encoding, and the bytes of a character beyond the ANSI page.
TEST(CodePageDocuments, EachFormatDeclaresOrCarriesItsEncoding) {
    PagedTable t(1251, {"Ёж"});
    const std::string html = t.write(ExportType::xtHTML, "d.html");
    EXPECT_NE(html.find("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"), std::string::npos);
    EXPECT_NE(html.find("<small>\xD0\x81\xD0\xB6</small>"), std::string::npos); // Ёж in UTF-8
    EXPECT_NE(t.write(ExportType::xtRTF, "d.rtf").find("\\u1025?\\u1078?\\cell"), std::string::npos);
    for (const ExportType type : {ExportType::xtTXT, ExportType::xtCSV, ExportType::xtTAB}) {
        const std::string text = t.write(type, "d" + std::to_string(static_cast<int>(type)) + ".txt");
        EXPECT_EQ(text.substr(0, 3), Bom) << static_cast<int>(type);
        EXPECT_NE(text.find("\xD0\x81\xD0\xB6"), std::string::npos) << static_cast<int>(type);
    }
    // The sheet names its page in a CODEPAGE record (0x42, 1251 = 0x04E3) after its BOF, and holds
    // the table's bytes.
    const std::string xls = t.write(ExportType::xtExcel, "d.xls");
    EXPECT_EQ(xls.substr(10, 6), std::string("\x42\x00\x02\x00\xE3\x04", 6));
    EXPECT_NE(xls.find("\xA8\xE6"), std::string::npos);
    // DIF and SYLK carry no declaration: the table's bytes as they are.
    EXPECT_NE(t.write(ExportType::xtDIF, "d.dif").find("\"\xA8\xE6\""), std::string::npos);
    EXPECT_NE(t.write(ExportType::xtSYLK, "d.slk").find("\xA8\xE6"), std::string::npos);
    // The clipboard is handed UTF-8 and told so.
    t.write(ExportType::xtClipboard, "clip");
    EXPECT_NE(t.host.clipboard.find("\xD0\x81\xD0\xB6"), std::string::npos);
    EXPECT_EQ(t.host.clipboardCodePage, engine::CodePage::kUtf8);
}

// A character the document's page lacks ends the run with xeGeneralExportError naming it, and
// no file is left.
TEST(CodePageDocuments, ACharacterTheFormatCannotCarryIsNamed) {
    const struct {
        int page;
        std::string text;
        ExportType type;
        std::string named; // in the message
    } cases[] = {
        {65001, "Zürich 東京", ExportType::xtExcel, "“東” (U+6771)"},
        {65001, "ok \xFF bad", ExportType::xtExcel, "(U+FFFD)"}, // an invalid byte reads as U+FFFD
        {20866, "a ─ b", ExportType::xtExcel, "“─” (U+2500)"},  // KOI8-R box line, not in 1251
        {54936, "中 😀", ExportType::xtExcel, "“😀” (U+1F600)"},   // beyond GBK
    };
    for (const auto& c : cases) {
        PagedTable t(c.page, {});
        // The text as bytes of the page (an invalid byte kept as it is).
        const std::string path = t.dir.file("bad.dbf");
        std::string bytes = c.text;
        if (c.page != engine::CodePage::kUtf8)
            bytes = engine::codePage(c.page).encodeOrThrow(c.text);
        tabvue::testing::DbfBuilder(0x03, {{"NAME", 'C', 40}}).record({bytes}).write(path);
        std::ofstream(t.dir.file("bad.cpg")) << c.page;
        t.table.open(path);
        t.table.setTextCodePage(c.page);
        EXPECT_TRUE(t.write(c.type, "bad.xls").empty()) << c.text;
        EXPECT_EQ(t.errors, std::vector<ExportError>{ExportError::xeGeneralExportError}) << c.text;
        EXPECT_NE(t.d.lastErrorMessage().find(c.named), std::string::npos) << t.d.lastErrorMessage();
        // Every other format carries it.
        for (const ExportType type : {ExportType::xtHTML, ExportType::xtRTF, ExportType::xtCSV, ExportType::xtTXT}) {
            EXPECT_FALSE(t.write(type, "good" + std::to_string(static_cast<int>(type))).empty())
                << c.text << " " << t.d.lastErrorMessage();
            EXPECT_TRUE(t.errors.empty());
        }
    }
}

// TXT columns are as wide as their characters, and a cut under xoTruncate never splits one.
TEST(CodePageDocuments, TextColumnsCountCharacters) {
    const struct {
        int page;
        std::string text;
        std::string cell; // the padded or cut cell of a C(8) column, in UTF-8
    } cases[] = {
        {65001, "Zürich", "Zürich  "},
        {65001, "東京", "東京      "},
        {65001, "Ελλάδα 東京 x", "Ελλάδ..."},
        {936, "北京市海淀区", "北京市海淀区  "},
        {936, "北京市海淀区上地七", "北京市海淀..."},
        {1251, "Москва-сити", "Москв..."},
    };
    for (const auto& c : cases) {
        PagedTable t(c.page, {c.text}, 24);
        t.d.setOptions(ExportOptionSet{ExportOption::xoTruncate});
        t.d.setColumnWidths({"8"});
        const std::string text = t.write(ExportType::xtTXT, "w.txt");
        EXPECT_EQ(text, std::string(Bom) + c.cell + "\r\n") << c.text;
        // Every format cuts at the same place: HTML shows the cell in UTF-8.
        const std::string cut = c.cell.substr(0, c.cell.find_last_not_of(' ') + 1);
        EXPECT_NE(t.write(ExportType::xtHTML, "w.html").find("<small>" + cut + "</small>"), std::string::npos)
            << c.text;
    }
}

// RTF's Unicode escapes: ASCII escaped as always, each other character as its UTF-16 units, never
// a trail byte taken for a control character.
TEST(CodePageDocuments, RtfUnicodeEscapes) {
    const struct {
        int page;
        std::string text; // UTF-8
        bool escape;
        std::string rtf;
    } cases[] = {
        {1251, "a{b}\\ Ёж\r\nя", true, "a\\{b\\}\\\\ \\u1025?\\u1078?\\line \\u1103?"},
        {1251, "\\b Ёж", false, "\\b \\u1025?\\u1078?"},
        {65001, "😀 €", true, "\\u-10179?\\u-8704? \\u8364?"},
        {932, "表\\", true, "\\u-30616?\\\\"}, // Shift-JIS 表 is 95 5C: its trail byte is no backslash
        {65001, "ÿ", true, "\\u255?"},
        {65001, "\xEF\xBF\xBF", true, "\\u-1?"}, // U+FFFF as a signed unit
    };
    for (const auto& c : cases) {
        const engine::CodePage& page = engine::codePage(c.page);
        std::string out;
        appendRtfUnicode(out, c.page == engine::CodePage::kUtf8 ? c.text : page.encodeOrThrow(c.text), page, c.escape);
        EXPECT_EQ(out, c.rtf) << c.text;
    }
}

// A sheet in a double-byte page cuts a long text at a character's end, and names its page.
TEST(CodePageDocuments, SheetTextsAreCutAtWholeCharacters) {
    EXPECT_TRUE(sheetCanNameCodePage(936));
    EXPECT_FALSE(sheetCanNameCodePage(65001));
    EXPECT_EQ(sheetCodePage(20866), 1251);
    EXPECT_EQ(sheetCodePage(54936), 936);
    EXPECT_EQ(sheetCodePage(65001), engine::ansiCodePage());
    NativeExcel sheet;
    sheet.setCodePage(936);
    EXPECT_THROW(sheet.setCodePage(65001), Error);
    const std::string bytes = sheet.bytes();
    EXPECT_EQ(bytes.substr(10, 6), std::string("\x42\x00\x02\x00\xA8\x03", 6)); // after BOF
    // 200 characters of two bytes: 255 bytes would end inside the 128th.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "\xD6\xD0";
    sheet.writeText(text);
    const std::string& after = sheet.bytes();
    const std::size_t label = bytes.size();
    EXPECT_EQ(static_cast<unsigned char>(after[label + 4 + 7]), 254u); // 127 characters
    EXPECT_EQ(after.size(), label + 4 + 7 + 1 + 254);
}

} // namespace
} // namespace tabvue::exporter
