// Filters installed on tables opened from files: the rewrite, installation, failure handling,
// OEM translation, and agreement with the engine's own reading of every corpus table.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/corpus.h"
#include "engine/codepage.h"
#include "engine/expression.h"
#include "engine/filter_rewrite.h"
#include "engine/filter_test_util.h"

namespace tabvue::engine {
namespace {

using test::FieldDef;
using Recs = std::vector<int>;

Recs view(Table& t) {
    while (!t.advanceView(1 << 20)) {
    }
    Recs out;
    for (std::int64_t i = 0; i < t.viewCount(); ++i)
        out.push_back(static_cast<int>(t.viewRecord(i)));
    return out;
}

class FilterOnTable : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<FieldDef> defs = {
            {"NAME", 'C', 10}, {"CITY", 'C', 10}, {"AGE", 'N', 3}, {"BDATE", 'D', 8}};
        testing::DbfBuilder(0x03, defs)
            .date(126, 12, 11)
            .row({"Smith", "Paris", "30", "20030201"})
            .row({"Smithson", "Rome", "45", "19991231"})
            .row({"", "Rome", "50", ""})
            .row({"Jones", "Paris", "31", "20031231"})
            .row({"NULL", "Berlin", "20", "20030615"})
            .row({"Smith", "Rome", "60", "20030301"}, true)
            .write(dir.file("people.dbf"));
        table.open(dir.file("people.dbf"));
    }
    testing::TempDir dir;
    Table table;
};

TEST_F(FilterOnTable, WorkedExamplesSelectTheirRecords) {
    const std::pair<const char*, Recs> cases[] = {
        {"(NAME = 'Smith')", {1}}, // record 6 is deleted
        {"(NAME = NULL)", {3}},
        {"(NAME <> NULL)", {1, 2, 4, 5}},
        {"(AGE > 30) AND (NAME = NULL)", {3}},
        {"(BDATE = '\\yy\\01.02.2003\\xx\\')", {1}},
        {"((BDATE >= '\\yy\\01.01.2003\\xx\\') AND (BDATE <= '\\yy\\31.12.2003\\xx\\'))", {1, 4, 5}},
        {"((CITY = 'Paris') OR (CITY = 'Rome'))", {1, 2, 3, 4}},
        {"( NOT (NAME LIKE 'Sm%'))", {3, 4, 5}},
        {"((NAME = NULL) OR (CITY = 'Rome')) AND (AGE > 30)", {2, 3}},
        {"(BDATE = NULL) OR (NAME <> NULL)", {1, 2, 3, 4, 5}},
        {"", {1, 2, 3, 4, 5}},
    };
    for (const auto& [grid, expected] : cases) {
        installFilter(table, rewriteGridFilter(grid));
        EXPECT_TRUE(table.filtered()) << grid;
        EXPECT_EQ(view(table), expected) << grid;
    }
}

TEST_F(FilterOnTable, InstallingTheSameTextTwiceChangesNothing) {
    int changes = 0;
    table.addViewListener([&] { ++changes; });
    installFilter(table, rewriteGridFilter("(CITY = 'Rome')"));
    EXPECT_EQ(view(table), (Recs{2, 3}));
    const int afterFirst = changes;
    EXPECT_GT(afterFirst, 0);
    installFilter(table, rewriteGridFilter("(CITY = 'Rome')"));
    EXPECT_EQ(changes, afterFirst);
    EXPECT_EQ(view(table), (Recs{2, 3}));
}

TEST_F(FilterOnTable, ClearingLeavesAnEmptyFilterSwitchedOn) {
    installFilter(table, rewriteGridFilter("(CITY = 'Rome')"));
    installFilter(table, rewriteGridFilter(""));
    EXPECT_EQ(table.filter(), "");
    EXPECT_TRUE(table.filtered());
    EXPECT_EQ(view(table), (Recs{1, 2, 3, 4, 5}));
}

TEST_F(FilterOnTable, RejectedTextStaysWithAllRecordsShown) {
    installFilter(table, "(CITY = 'Rome')");
    // A value spelled NULL(1) stops the rewrite; the engine then refuses the text.
    const std::string text = rewriteGridFilter("(NAME = 'NULL(1)') AND (AGE = NULL)");
    try {
        installFilter(table, text);
        FAIL() << "accepted: " << text;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 25), "Invalid Query Expression\n");
    }
    EXPECT_EQ(table.filter(), text);
    EXPECT_TRUE(table.filtered());
    EXPECT_EQ(view(table), (Recs{1, 2, 3, 4, 5}));
    // The same text again is no change, so no second error.
    EXPECT_NO_THROW(installFilter(table, text));
    // A good filter afterwards works as usual.
    installFilter(table, rewriteGridFilter("(AGE >= 45)"));
    EXPECT_EQ(view(table), (Recs{2, 3}));
}

TEST(FilterTranslation, OemModeComparesInTheOemPage) {
    testing::TempDir dir;
    // "Müller" and "ÄRGER" as code page 437 stores them.
    testing::DbfBuilder(0x03, {{"NAME", 'C', 8}})
        .date(126, 12, 11)
        .row({"M\x81ller"})
        .row({"\x8eRGER"})
        .row({"Muller"})
        .write(dir.file("oem.dbf"));
    Table table;
    table.open(dir.file("oem.dbf"));
    if (oemCodePage() != 437 || ansiCodePage() != 1252)
        GTEST_SKIP() << "needs TABVUE_OEM_CODEPAGE=437 and TABVUE_ANSI_CODEPAGE=1252";
    table.setOemTranslate(true);
    EXPECT_EQ(table.textCodePage(), 437);
    // Literals are bytes of the table's text page, now 437 (Ü 0x9A, ä 0x84), and letter case is
    // that page's.
    installFilter(table, "NAME = 'M\x81ller'");
    EXPECT_EQ(view(table), Recs{1});
    installFilter(table, "NAME LIKE 'm\x9aL%' OR NAME LIKE '\x84r%'");
    EXPECT_EQ(view(table), (Recs{1, 2}));
    installFilter(table, "UPPER(NAME) = 'M\x9aLLER' OR LOWER(NAME) = '\x84rger'");
    EXPECT_EQ(view(table), (Recs{1, 2}));
    // In the ANSI page the same bytes are other letters (0x81 none, 0x8E Ž): the filter in force
    // is compiled again for that page.
    table.setOemTranslate(false);
    EXPECT_EQ(view(table), Recs{});
}

// Text functions, LIKE and $ count whole characters in UTF-8 and double-byte tables, and letter
// case reaches beyond ASCII; a single-byte page keeps its byte paths with the same answers.
TEST(FilterCharacters, MultiByteTextIsCountedInCharacters) {
    struct Page {
        int page;
        std::vector<std::string> rows; // the stored bytes of NAME, one record each
    };
    // Records: 1 "Привет мир", 2 "中文字符", 3 "Ärger", 4 "abc". Pages that cannot hold a
    // text leave its record ASCII.
    const Page pages[] = {
        {65001, {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80",
                 "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6", "\xC3\x84rger", "abc"}},
        {936, {"\xA7\xB1\xA7\xE2\xA7\xDA\xA7\xD3\xA7\xD6\xA7\xE4 \xA7\xDE\xA7\xDA\xA7\xE2",
               "\xD6\xD0\xCE\xC4\xD7\xD6\xB7\xFB", "xrger", "abc"}},
        {1251, {"\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", "x", "xrger", "abc"}},
    };
    struct Case {
        const char* utf8; // the condition, encoded into each page
        Recs utf8Recs, gbkRecs, cp1251Recs;
    };
    const Case cases[] = {
        {"LEN(TRIM(NAME)) = 10", {1}, {1}, {1}},
        {"LEN(TRIM(NAME)) = 4", {2}, {2}, {}},
        {"SUBSTR(NAME, 2, 2) = '\xD1\x80\xD0\xB8'", {1}, {1}, {1}},                // "ри"
        {"SUBSTR(NAME, 3, 1) = '\xE5\xAD\x97'", {2}, {2}, {}},                     // "字"
        {"LEFT(NAME, 1) = '\xD0\x9F' OR RIGHT(TRIM(NAME), 1) = '\xE7\xAC\xA6'", {1, 2}, {1, 2}, {1}},
        {"AT('\xD0\xBC', NAME) = 8 AND AT('\xE6\x96\x87', NAME) = 0", {1}, {1}, {1}},
        {"NAME LIKE '\xD0\xBF_\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 %'", {1}, {1}, {1}}, // "п_ивет %"
        {"NAME LIKE '\xE4\xB8\xAD_\xE5\xAD\x97%'", {2}, {2}, {}},                   // "中_字%"
        {"NAME LIKE '__GER' OR NAME LIKE '_BC'", {3, 4}, {3, 4}, {3, 4}},
        {"NAME LIKE '\xC3\xA4RG%' OR NAME LIKE 'abcd%' OR NAME LIKE 'ab' OR NAME LIKE '%'", {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"NAME LIKE '\xC3\xA4RG%' OR NAME LIKE 'abcd%' OR NAME LIKE 'ab'", {3}, {}, {}},      // "äRG%"
        {"NAME LIKE 'ABC' OR NAME LIKE 'AB%C' OR NAME LIKE '\xD0\x9F\xD1\x80\xD0\x98%'", {1, 4}, {1, 4}, {1, 4}},
        {"UPPER(NAME) = '\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x9C\xD0\x98\xD0\xA0'", {1}, {1}, {1}},
        {"LOWER(NAME) = '\xC3\xA4rger'", {3}, {}, {}},
        {"'\xD0\xB8\xD0\xB2' $ NAME", {1}, {1}, {1}},                               // "ив"
    };
    testing::TempDir dir;
    int checked = 0;
    for (const Page& p : pages) {
        testing::DbfBuilder b(0x03, {{"NAME", 'C', 24}});
        for (const std::string& row : p.rows)
            b.row({row});
        const std::string path = dir.file("t" + std::to_string(p.page) + ".dbf");
        b.write(path);
        Table table;
        table.open(path);
        table.setTextCodePage(p.page);
        const CodePage& page = codePage(p.page);
        for (const Case& c : cases) {
            const Recs& expected = p.page == 65001 ? c.utf8Recs : p.page == 936 ? c.gbkRecs : c.cp1251Recs;
            std::string condition;
            if (!page.tryEncode(c.utf8, condition))
                continue; // the page cannot even write the condition
            installFilter(table, condition);
            EXPECT_EQ(view(table), expected) << p.page << ": " << c.utf8;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 35);
    // A double-byte character is never found across the boundary of two others: in GBK,
    // "中文" is D6 D0 CE C4, and D0 CE (another character) lies across them.
    testing::DbfBuilder(0x03, {{"NAME", 'C', 8}}).row({"\xD6\xD0\xCE\xC4"}).write(dir.file("gbk.dbf"));
    Table gbk;
    gbk.open(dir.file("gbk.dbf"));
    gbk.setTextCodePage(936);
    installFilter(gbk, "'\xD0\xCE' $ NAME OR AT('\xD0\xCE', NAME) > 0 OR NAME LIKE '%\xD0\xCE%'");
    EXPECT_EQ(view(gbk), Recs{});
    installFilter(gbk, "'\xCE\xC4' $ NAME AND AT('\xCE\xC4', NAME) = 2");
    EXPECT_EQ(view(gbk), Recs{1});
}

// Every field of the first records of every corpus table: the condition "field equals the value
// the engine reads" must hold, in both translation modes. This keeps the filter's own decoding of
// record bytes in step with the engine's.
std::string textLiteral(const std::string& s) {
    if (s.find('\'') == std::string::npos)
        return "'" + s + "'";
    if (s.find('"') == std::string::npos)
        return "\"" + s + "\"";
    if (s.find(']') == std::string::npos)
        return "[" + s + "]";
    return {};
}

std::string conditionFor(const std::string& name, const Value& v) {
    char buf[64];
    if (isNull(v))
        return "EMPTY(" + name + ")";
    if (auto* s = std::get_if<std::string>(&v)) {
        std::string lit = textLiteral(*s);
        if (lit.empty() || s->size() > 100000 || s->find('\0') != std::string::npos)
            return "";
        return name + " == " + lit;
    }
    if (auto* i = std::get_if<std::int64_t>(&v))
        return name + " = " + std::to_string(*i);
    if (auto* x = std::get_if<double>(&v)) {
        if (!std::isfinite(*x))
            return "";
        std::snprintf(buf, sizeof buf, "%.17g", *x);
        std::string cond = "ABS(" + name + " - (" + buf + ")) <= ";
        std::snprintf(buf, sizeof buf, "%.17g", std::fabs(*x) * 1e-12 + 1e-300);
        return cond + buf;
    }
    if (auto* y = std::get_if<Currency>(&v))
        return "ROUND(" + name + " * 10000, 0) = " + std::to_string(y->scaled);
    if (auto* d = std::get_if<Date>(&v)) {
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->year, d->month, d->day);
        return d->empty() ? "EMPTY(" + name + ")" : "DTOS(" + name + ") = '" + buf + "'";
    }
    if (auto* t = std::get_if<DateTime>(&v)) {
        if (t->date.empty())
            return "EMPTY(" + name + ")";
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", t->date.year, t->date.month, t->date.day);
        return "DTOS(" + name + ") = '" + buf + "'";
    }
    if (auto* b = std::get_if<bool>(&v))
        return name + (*b ? " = .T." : " = .F.");
    return "";
}

TEST(FilterOnCorpus, ConditionsAgreeWithTheEnginesValues) {
    const std::filesystem::path root = std::filesystem::path(TABVUE_SHARED_DIR) / "corpus" / "dbf";
    if (!std::filesystem::exists(root))
        GTEST_SKIP() << "corpus not found";
    int checked = 0;
    for (const auto& entry : tabvue::testing::corpusTableFiles(root)) {
        Table table;
        try {
            table.open(entry.path().string());
        } catch (const Error&) {
            continue; // unreadable files are the reader's tests
        }
        const auto& fields = table.fields();
        const RecordNo last = std::min<RecordNo>(table.recCount(), 20);
        for (bool oem : {false, true}) {
            table.setOemTranslate(oem);
            for (std::size_t f = 0; f < fields.size(); ++f) {
                const std::string& name = fields[f].name;
                bool plainName = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
                for (char ch : name)
                    plainName = plainName && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
                if (!plainName || fields[f].kind == FieldKind::Blob)
                    continue;
                for (RecordNo rec = 1; rec <= last; ++rec) {
                    std::string bytes;
                    if (!table.readRecord(rec, bytes))
                        break;
                    const auto& d = table.descriptors()[static_cast<std::size_t>(fields[f].descriptor)];
                    const std::string raw = bytes.substr(static_cast<std::size_t>(d.offset),
                                                         static_cast<std::size_t>(d.width));
                    const std::string cond = conditionFor(name, table.value(rec, static_cast<int>(f)));
                    // A number written with a thousands separator has no agreed reading.
                    if (cond.empty() || ((d.type == 'N' || d.type == 'F') && raw.find(',') != std::string::npos))
                        continue;
                    RecordPredicate p;
                    try {
                        p = compileFilter(cond, table);
                    } catch (const Error& e) {
                        ADD_FAILURE() << entry.path() << " " << cond << ": " << e.what();
                        continue;
                    }
                    EXPECT_TRUE(p(table, rec, reinterpret_cast<const unsigned char*>(bytes.data())))
                        << entry.path() << " record " << rec << " oem " << oem << ": " << cond;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

} // namespace
} // namespace tabvue::engine
