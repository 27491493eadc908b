// Finding text in the view: the modes, letter case in several code pages, wrap-around, the filter,
// the order and the budget of a step.
#include <gtest/gtest.h>

#include "common/dbf_builder.h"
#include "engine/error.h"
#include "engine/find.h"
#include "engine/table.h"

using tabvue::engine::FindMode;
using tabvue::engine::FindQuery;
using tabvue::engine::FindStatus;
using tabvue::engine::Finder;
using tabvue::engine::RecordNo;
using tabvue::engine::Table;
using tabvue::testing::DbfBuilder;
using tabvue::testing::TempDir;

namespace {

// The records one find after another reaches from position `from`, until it comes round again.
std::string findAll(Table& t, const FindQuery& q, std::int64_t from = 0) {
    Finder f(t, q, from);
    std::string out;
    while (f.run() == FindStatus::Found)
        out += (out.empty() ? "" : " ") + std::to_string(f.record());
    return out;
}

struct FindCase {
    const char* name;
    int page;              // the text code page
    std::string text;      // in that page
    int field;
    FindMode mode;
    bool caseSensitive;
    const char* expected;  // records, in the order found from position 0
};

// NAME C(12) in code page 1251 bytes, CITY C(10), AMOUNT N(7,2), DAY D.
std::string cyrillicTable(const TempDir& dir) {
    DbfBuilder b(0x03, {{"NAME", 'C', 12}, {"CITY", 'C', 10}, {"AMOUNT", 'N', 7, 2}, {"DAY", 'D', 8}});
    b.row({"\xCF\xE5\xF2\xF0\xEE\xE2", "Paris", "12.50", "20240131"})    // Петров
        .row({"\xEF\xE5\xF2\xF0\xEE\xE2\xE0", "paris", "-3.00", ""})      // петрова
        .row({"Smith", "Parma", "1012.50", "20231224"})
        .row({"smith\xA8son", "Oslo", "", "20240131"}) // Ё in 1251, a diaeresis in 1252
        .row({"Ivan Petrov", "PARIS", "0.50", ""}, true)
        .row({"JONES", "Rome 12", "2.00", "19991231"});
    return dir.write("people.dbf", b.bytes());
}

class FindCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindCases, FindsTheRecordsThatMatch) {
    const FindCase& c = GetParam();
    TempDir dir;
    Table t;
    t.open(cyrillicTable(dir));
    t.setTextCodePage(c.page);
    EXPECT_EQ(findAll(t, {c.text, c.field, c.mode, c.caseSensitive}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FindCases,
    ::testing::Values(
        FindCase{"ContainsAnyCase", 1251, "par", 1, FindMode::Contains, false, "1 2 3"},
        FindCase{"ContainsCaseSensitive", 1251, "Par", 1, FindMode::Contains, true, "1 3"},
        FindCase{"WholeValue", 1251, "paris", 1, FindMode::Whole, false, "1 2"},
        FindCase{"WholeIgnoresTrailingBlanks", 1251, "Paris  ", 1, FindMode::Whole, true, "1"},
        FindCase{"StartsWith", 1251, "smith", 0, FindMode::StartsWith, false, "3 4"},
        FindCase{"CyrillicAnyCase", 1251, "\xEF\xE5\xF2\xF0", 0, FindMode::Contains, false, "1 2"},
        FindCase{"CyrillicCaseSensitive", 1251, "\xEF\xE5\xF2\xF0", 0, FindMode::Contains, true, "2"},
        // The same byte is a letter with a case in one page and a sign without one in another.
        FindCase{"CyrillicYoAnyCase", 1251, "\xB8", 0, FindMode::Contains, false, "4"},
        FindCase{"OtherPageOtherLetters", 1252, "\xB8", 0, FindMode::Contains, false, ""},
        FindCase{"EveryFieldNumbersAndDates", 1251, "12", -1, FindMode::Contains, false, "1 3 6"},
        FindCase{"EveryFieldWholeDate", 1251, "31.01.2024", -1, FindMode::Whole, false, "1 4"},
        FindCase{"EveryFieldStartsWith", 1251, "-3", -1, FindMode::StartsWith, false, "2"},
        FindCase{"EmptyTextFindsNothing", 1251, "", -1, FindMode::Contains, false, ""},
        FindCase{"NoMatch", 1251, "zzz", -1, FindMode::Contains, false, ""}),
    [](const ::testing::TestParamInfo<FindCase>& c) { return std::string(c.param.name); });

TEST(Find, Utf8TextIsComparedByCharacters) {
    TempDir dir;
    DbfBuilder b(0x03, {{"NAME", 'C', 16}});
    b.row({"\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2"})   // Петров
        .row({"\xC3\x84rger"})                                       // Ärger
        .row({"\xC3\xA4rger"})                                       // ärger
        .row({"\xE4\xB8\xAD\xE6\x96\x87"});                          // 中文
    Table t;
    t.open(dir.write("u.dbf", b.bytes()));
    t.setTextCodePage(65001);
    EXPECT_EQ(findAll(t, {"\xD0\xBF\xD0\xB5\xD1\x82", 0, FindMode::StartsWith, false}), "1");
    EXPECT_EQ(findAll(t, {"\xC3\xA4rg", -1, FindMode::Contains, false}), "2 3");
    EXPECT_EQ(findAll(t, {"\xC3\xA4rg", -1, FindMode::Contains, true}), "3");
    EXPECT_EQ(findAll(t, {"\xE6\x96\x87", 0, FindMode::Contains, false}), "4");
}

TEST(Find, WrapsAroundFromTheStartAndFollowsTheView) {
    TempDir dir;
    Table t;
    t.open(cyrillicTable(dir));
    t.setTextCodePage(1251);
    const FindQuery paris{"paris", 1, FindMode::Contains, false};
    // From position 2 (record 3): record 1 and 2 are reached after the wrap.
    EXPECT_EQ(findAll(t, paris, 2), "1 2");
    EXPECT_EQ(findAll(t, paris, 1), "2 1");
    EXPECT_EQ(findAll(t, paris, 99), "1 2"); // past the end: from the start
    // The deleted record 5 is found once deleted records are shown.
    t.setShowDeleted(true);
    EXPECT_EQ(findAll(t, paris, 2), "5 1 2");
    // The filter and the order.
    t.setFilter("AMOUNT > 0");
    t.setFiltered(true);
    EXPECT_EQ(findAll(t, paris), "1 5");
    t.setOrder({{2, false}});
    EXPECT_EQ(findAll(t, paris), "5 1");
    Finder f(t, paris, 0);
    ASSERT_EQ(f.run(), FindStatus::Found);
    EXPECT_EQ(f.position(), 0);
    EXPECT_EQ(f.record(), 5u);
    ASSERT_EQ(f.run(), FindStatus::Found);
    EXPECT_EQ(f.position(), t.viewPosition(1));
}

TEST(Find, AStepLooksAtNoMoreRecordsThanItsBudget) {
    TempDir dir;
    DbfBuilder b(0x03, {{"NAME", 'C', 8}});
    for (int i = 0; i < 100; ++i)
        b.row({i == 90 ? "needle" : "hay"});
    Table t;
    t.open(dir.write("hay.dbf", b.bytes()));
    Finder f(t, {"NEEDLE", -1, FindMode::Whole, false}, 0);
    int steps = 0;
    FindStatus s;
    while ((s = f.step(10)) == FindStatus::Continue)
        ++steps;
    EXPECT_EQ(s, FindStatus::Found);
    EXPECT_EQ(steps, 9);
    EXPECT_EQ(f.record(), 91u);
    EXPECT_EQ(f.examined(), 91u);
    EXPECT_THROW(Finder(t, {"x", 3, FindMode::Whole, false}, 0), tabvue::Error);
}

} // namespace
