#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/corpus.h"
#include "common/code_pages.h"
#include "common/dbf_builder.h"
#include "engine/byte_table.h"
#include "engine/codepage.h"
#include "engine/table.h"

using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::FieldSpec;
using tabvue::testing::TempDir;

namespace {

// A whole line of display texts is built by copying the common field kinds straight from the
// record; every stored spelling must give the same text as the field on its own, and a line
// appended after existing output must leave that output alone.
TEST(TableDisplayLine, LineMatchesFieldTextsForEveryStoredSpelling) {
    struct Row {
        std::vector<std::string> values;
        std::vector<std::string> texts;
        std::vector<bool> plain; // C fields only
    };
    const std::vector<Row> rows = {
        {{"Hello", "  12345.50", "   42", "20240229", "T", "x"}, {"Hello", "12345.50", "42", "29.02.2024", "T", "x"}, {true, true}},
        {{"", "", "", "", " ", ""}, {"", "", "", "", "", ""}, {true, true}},
        {{"a\\b", "     -0.00", "   -0", "20230230", "?", "tab\there"}, {"a\\b", "0.00", "0", "", "", "tab\there"}, {false, false}},
        {{"  lead", "      +1.5", "  007", "20001301", "y", "long text with trailing"}, {"  lead", "1.50", "7", "", "T", "long text with trailing"}, {true, true}},
        {{"\x8E\x99", "     1,25 ", "   1.", "2024010 ", "n", std::string("nul\0x", 5)}, {"\x8E\x99", "1.25", "1", "", "F", std::string("nul\0x", 5)}, {false, false}},
        {{"abcdefghij", "**********", "12345", "00000101", "F", "0123456789abcdef"}, {"abcdefghij", "", "12345", "", "F", "0123456789abcdef"}, {true, true}},
        {{"-", "   -12.345", "  -12", "99991231", "t", "\x7F"}, {"-", "-12.35", "-12", "31.12.9999", "T", "\x7F"}, {true, false}},
        {{"", "       .50", "    0", "        ", "N", "caf\xE9"}, {"", "0.50", "0", "", "F", "caf\xE9"}, {true, false}},
    };
    TempDir dir;
    DbfBuilder b(0x03, {{"NAME", 'C', 10},
                        {"AMOUNT", 'N', 10, 2},
                        {"QTY", 'N', 5},
                        {"BORN", 'D', 8},
                        {"OK", 'L', 1},
                        {"NOTE", 'C', 23}});
    for (const Row& r : rows)
        b.record(r.values);
    dir.write("t.dbf", b.bytes());
    Table t;
    t.open(dir.file("t.dbf"));
    for (const bool oem : {false, true}) {
        t.setOemTranslate(oem);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto rec = static_cast<RecordNo>(r + 1);
            std::string line = "kept";
            std::vector<TextSpan> spans;
            ASSERT_TRUE(t.appendDisplayTexts(rec, line, '|', spans));
            std::string expected = "kept";
            for (std::size_t f = 0; f < t.fields().size(); ++f) {
                const std::string text = t.displayText(rec, static_cast<int>(f));
                EXPECT_EQ(text, rows[r].texts[f]) << "record " << rec << " field " << f << " oem " << oem;
                EXPECT_EQ(line.substr(spans[f].start, spans[f].end - spans[f].start), text)
                    << "record " << rec << " field " << f << " oem " << oem;
                expected += (f ? "|" : "") + text;
            }
            EXPECT_EQ(line, expected) << "record " << rec;
            EXPECT_EQ(spans[0].plain, rows[r].plain[0]) << "record " << rec;
            EXPECT_EQ(spans[5].plain, rows[r].plain[1]) << "record " << rec;
        }
    }
}

// Checks every record's line written through table against the plain line with its text fields
// translated a byte at a time afterwards; returns the null fields seen.
int expectTranslatedLines(const Table& t, const ByteTable& table) {
    int nulls = 0;
    const LineStyle style{&table, "\\N", "*|"};
    std::vector<char> isText;
    for (const Field& f : t.fields())
        isText.push_back(f.kind == FieldKind::String || f.kind == FieldKind::Memo);
    for (RecordNo rec = 1; rec <= t.recCount(); ++rec) {
        std::string stored;
        std::vector<TextSpan> spans;
        EXPECT_TRUE(t.appendDisplayTexts(rec, stored, '|', spans));
        std::string expected = t.isDeleted(rec) ? "kept*|" : "kept";
        for (std::size_t f = 0; f < spans.size(); ++f) {
            const std::string_view s = std::string_view(stored).substr(spans[f].start, spans[f].end - spans[f].start);
            expected += f ? "|" : "";
            if (spans[f].null) {
                expected += "\\N";
                ++nulls;
            } else if (isText[f]) {
                for (const char c : s)
                    expected += table.of(static_cast<unsigned char>(c));
            } else {
                expected += s;
            }
        }
        std::string line = "kept";
        EXPECT_TRUE(t.appendDisplayTexts(rec, line, '|', spans, style));
        EXPECT_EQ(line, expected) << "record " << rec;
        if (line != expected)
            break;
    }
    return nulls;
}

// A code page's characters in UTF-8 with a tab and a backslash escaped, as an output would ask.
ByteTable utf8Escaped(int page) {
    ByteTable table;
    const CodePage& cp = codePage(page);
    for (int c = 0; c < 256; ++c)
        table.set(static_cast<unsigned char>(c), cp.decode(std::string(1, static_cast<char>(c))));
    table.set('\t', "\\t");
    table.set('\\', "\\\\");
    return table;
}

// A line written through a byte table as it is copied must equal the plain line with each text
// field's bytes translated afterwards, nulls and deleted marks written in place: for every byte
// value, text of every length around the 8-byte words, null and short-valued fields, and for tables
// that keep plain bytes or not.
TEST(TableDisplayLine, TranslatedLineMatchesTranslatingTheStoredLine) {
    TempDir dir;
    const std::vector<FieldSpec> fields = {{"NAME", 'C', 30, 0, 0x02}, {"CITY", 'C', 9},
                                           {"AMOUNT", 'N', 8, 2, 0x02}, {"BORN", 'D', 8},
                                           {"OK", 'L', 1, 0, 0x02}, {"NOTE", 'V', 17, 0, 0x02},
                                           {"_NullFlags", '0', 1, 0, 0x05}};
    DbfBuilder b(0x30, fields);
    std::mt19937 rng(23);
    auto text = [&](int width) {
        std::string s(std::uniform_int_distribution<int>(0, width)(rng), ' ');
        const int mix = std::uniform_int_distribution<int>(0, 3)(rng); // 0: plain ASCII .. 3: any byte
        for (char& c : s)
            c = static_cast<char>(mix == 3 || std::uniform_int_distribution<int>(0, 9)(rng) < mix
                                      ? std::uniform_int_distribution<int>(0, 255)(rng)
                                      : std::uniform_int_distribution<int>(0x20, 0x7E)(rng));
        return s;
    };
    const std::vector<std::string> numbers = {"   12.50", "  -0.00", "abc", "", "1,5"};
    const std::vector<std::string> dates = {"20240229", "20230230", "", "2024 101"};
    for (int r = 0; r < 400; ++r) {
        std::string note = text(17);
        if (note.size() < 17 && r % 3 == 0) {
            note.resize(17, '\0');
            note[16] = static_cast<char>(std::uniform_int_distribution<int>(0, 20)(rng));
        }
        const auto flags = static_cast<char>(std::uniform_int_distribution<int>(0, 63)(rng));
        b.record({text(30), text(9), numbers[r % numbers.size()], dates[r % dates.size()], r % 2 ? "T" : "?",
                  note, std::string(1, flags)},
                 r % 7 == 0 ? '*' : ' ');
    }
    dir.write("t.dbf", b.bytes());
    Table t;
    t.open(dir.file("t.dbf"));

    const ByteTable oem = utf8Escaped(850);
    ByteTable odd;
    odd.set('a', "AAAA"); // a plain byte that does not stand for itself, looked for in each word
    odd.set(0xE9, "");
    ByteTable odder = odd; // more such bytes than are looked for: every byte on its own
    odder.set('b', "B");
    odder.set('c', "cc");
    ASSERT_TRUE(oem.keepsPlain());
    ASSERT_TRUE(odd.keepsPlain());
    ASSERT_FALSE(odder.keepsPlain());

    int nulls = 0;
    for (const ByteTable* table : {&oem, static_cast<const ByteTable*>(&odd), static_cast<const ByteTable*>(&odder)})
        nulls += expectTranslatedLines(t, *table);
    EXPECT_GT(nulls, 100);
    std::string line;
    std::vector<TextSpan> spans;
    EXPECT_FALSE(t.appendDisplayTexts(t.recCount() + 1, line, '|', spans, LineStyle{&oem, "", ""}));
    EXPECT_EQ(line, "");
}

} // namespace

namespace {

// The same on every table of the corpus, read in its own page, the ANSI page and the OEM page.
TEST(TableDisplayLine, TranslatedLinesOfTheCorpus) {
    const std::filesystem::path corpus = std::string(TABVUE_SHARED_DIR) + "/corpus/dbf";
    if (!std::filesystem::exists(corpus / "MANIFEST.tsv"))
        GTEST_SKIP() << "corpus not present";
    int tables = 0;
    for (const auto& entry : tabvue::testing::corpusTableFiles(corpus)) {
        SCOPED_TRACE(entry.path().string());
        Table t;
        try {
            t.open(entry.path().string());
        } catch (const std::exception&) {
            continue; // the damaged ones; their message is tested elsewhere
        }
        ++tables;
        std::vector<int> pages = {t.textCodePage(), oemCodePage()};
        if (t.tableCodePage().known())
            pages.push_back(t.tableCodePage().number);
        for (const int page : pages) {
            if (!codePage(page).singleByte())
                continue;
            t.setTextCodePage(page);
            expectTranslatedLines(t, utf8Escaped(page));
        }
    }
    EXPECT_GT(tables, 250);
}

} // namespace
