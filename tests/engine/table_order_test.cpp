// The view in an order of fields, against python's sorted() over what dbfread reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <filesystem>
#include <fstream>

#include "common/dbf_builder.h"
#include "common/run_command.h"
#include "engine/error.h"
#include "engine/table.h"

using tabvue::Error;
using tabvue::engine::OrderKey;
using tabvue::engine::RecordNo;
using tabvue::engine::Table;
using tabvue::testing::DbfBuilder;
using tabvue::testing::TempDir;

using tabvue::testing::run;

namespace {

bool haveDbfread() {
    return tabvue::testing::havePythonModule("dbfread");
}

// The record numbers of the view, in its order.
std::vector<RecordNo> viewOf(Table& t) {
    std::vector<RecordNo> out;
    for (std::int64_t pos = 0;; ++pos) {
        const RecordNo rec = t.viewRecord(pos);
        if (rec == 0)
            break;
        out.push_back(rec);
    }
    return out;
}

std::string join(const std::vector<RecordNo>& recs) {
    std::string s;
    for (RecordNo r : recs)
        s += (s.empty() ? "" : " ") + std::to_string(r);
    return s;
}

// The order python's stable sorted() gives over dbfread's values: one pass per key from the last
// to the first, nulls first, text compared lower-cased (str.lower), descending with reverse=True.
std::string pythonOrder(const std::string& file, const std::string& encoding,
                        const std::vector<std::pair<std::string, bool>>& keys, bool withDeleted) {
    std::string keyList;
    for (const auto& [name, desc] : keys)
        keyList += "('" + name + "', " + (desc ? "True" : "False") + "),";
    const std::string script =
        "import dbfread\n"
        "t = dbfread.DBF('" + file + "', encoding='" + encoding + "', char_decode_errors='strict')\n"
        // Record numbers from the deletion flags of the file (dbfread numbers none).
        "raw = open('" + file + "', 'rb').read()\n"
        "h = t.header\n"
        "flags = [raw[h.headerlen + i * h.recordlen] for i in range(h.numrecords)]\n"
        "rows = list(zip([i + 1 for i, f in enumerate(flags) if f != 42], t))\n"
        + std::string(withDeleted ? "rows = sorted(rows + list(zip([i + 1 for i, f in enumerate(flags) if f == 42], t.deleted)), key=lambda r: r[0])\n" : "") +
        "def k(v):\n"
        "    return v.lower() if isinstance(v, str) else v\n"
        "for name, desc in reversed([" + keyList + "]):\n"
        "    nulls = [r for r in rows if r[1][name] is None]\n"
        "    vals = [r for r in rows if r[1][name] is not None]\n"
        "    rows = nulls + sorted(vals, key=lambda r: k(r[1][name]), reverse=desc)\n"
        "print(' '.join(str(n) for n, r in rows))\n";
    std::ofstream(file + ".py") << script;
    std::string out = run("/usr/bin/python3 " + file + ".py 2>&1");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// 400 records of every kind of key: text with letters of code page 1252 in both cases, leading
// blanks and blank values; numbers with negatives, decimals and blanks; dates with blanks;
// logicals with no value. Values repeat, so ties are common.
std::string mixedTable(const TempDir& dir) {
    DbfBuilder b(0x03, {{"NAME", 'C', 10}, {"AMOUNT", 'N', 9, 2}, {"DAY", 'D', 8}, {"OK", 'L', 1}, {"QTY", 'N', 4}});
    const char* names[] = {"apple", "Apple", "APPLE", "\xC4pfel", "\xE4pfel", "zebra", "Zoo", "  lead", "",
                           "\xE9t\xE9", "Etat", "b", "B", "ab", "a b", "a", "\xC9T\xC9", "x_y", "x[y"};
    const char* amounts[] = {"-12.50", "0.00", "3.25", "", "1000.00", "-0.01", "3.25", "12.5", ""};
    const char* days[] = {"20240101", "", "19991231", "20240101", "18000228", "20000229", "00000000"};
    const char* oks[] = {"T", "F", "?", " ", "t", "y", "N"};
    const char* qtys[] = {"1", "-3", "", "20", "7", "1"};
    unsigned seed = 7;
    auto pick = [&](std::size_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 400; ++i)
        b.row({names[pick(std::size(names))], amounts[pick(std::size(amounts))], days[pick(std::size(days))],
               oks[pick(std::size(oks))], qtys[pick(std::size(qtys))]},
              i % 37 == 5);
    return dir.write("mixed.dbf", b.bytes());
}

struct OrderCase {
    const char* name;
    std::vector<std::pair<std::string, bool>> keys; // field, descending
};

class OrderAgainstPython : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderAgainstPython, SameRecordsInTheSameOrder) {
    if (!haveDbfread())
        GTEST_SKIP() << "python3-dbfread not installed";
    TempDir dir;
    const std::string path = mixedTable(dir);
    for (const bool external : {false, true}) {
        Table t;
        t.open(path);
        t.setTextCodePage(1252);
        if (external)
            t.setOrderMemoryBudget(2000); // a few dozen keys per run
        std::vector<OrderKey> keys;
        for (const auto& [name, desc] : GetParam().keys)
            keys.push_back({t.fieldIndex(name), desc});
        t.setOrder(keys);
        EXPECT_EQ(join(viewOf(t)), pythonOrder(path, "cp1252", GetParam().keys, false))
            << (external ? "external sort" : "in memory");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OrderAgainstPython,
    ::testing::Values(OrderCase{"Text", {{"NAME", false}}}, OrderCase{"TextDescending", {{"NAME", true}}},
                      OrderCase{"Number", {{"AMOUNT", false}}}, OrderCase{"NumberDescending", {{"AMOUNT", true}}},
                      OrderCase{"Date", {{"DAY", false}}}, OrderCase{"DateDescending", {{"DAY", true}}},
                      OrderCase{"Logical", {{"OK", false}}}, OrderCase{"Integer", {{"QTY", false}}},
                      OrderCase{"LogicalThenTextDescending", {{"OK", false}, {"NAME", true}}},
                      OrderCase{"DateDescendingThenNumber", {{"DAY", true}, {"AMOUNT", false}}}),
    [](const ::testing::TestParamInfo<OrderCase>& c) { return std::string(c.param.name); });

TEST(TableOrder, Utf8TextAndDeletedRecordsAgainstPython) {
    if (!haveDbfread())
        GTEST_SKIP() << "python3-dbfread not installed";
    TempDir dir;
    DbfBuilder b(0x03, {{"NAME", 'C', 12}});
    const char* names[] = {"\xD0\xAF\xD0\xBA\xD0\xBE\xD0\xB2", "\xD1\x8F\xD0\xBA", "abc", "ABD", "\xC3\x84rger",
                           "\xC3\xA4rger", "", "\xE4\xB8\xAD\xE6\x96\x87", "\xD0\x81\xD0\xB6", "\xD0\xB5\xD0\xB6"};
    for (int i = 0; i < 40; ++i)
        b.row({names[(i * 7) % 10]}, i % 5 == 0);
    const std::string path = dir.write("utf.dbf", b.bytes());
    Table t;
    t.open(path);
    t.setTextCodePage(65001);
    t.setShowDeleted(true);
    t.setOrder({{0, false}});
    const std::vector<RecordNo> ours = viewOf(t);
    EXPECT_EQ(join(ours), pythonOrder(path, "utf-8", {{"NAME", false}}, true));
    EXPECT_EQ(ours.size(), 40u);
    t.setShowDeleted(false);
    EXPECT_EQ(viewOf(t).size(), 32u);
}

// ID N(3), NAME C(8): a small table whose order the test knows.
std::string smallTable(const TempDir& dir) {
    DbfBuilder b(0x03, {{"ID", 'N', 3}, {"NAME", 'C', 8}});
    b.row({"1", "pear"}).row({"2", "Apple"}).row({"3", "fig"}).row({"4", "apple"}, true).row({"5", ""}).row({"6", "Fig"});
    return dir.write("small.dbf", b.bytes());
}

TEST(TableOrder, FilterCursorAndPositionsFollowTheOrder) {
    TempDir dir;
    Table t;
    t.open(smallTable(dir));
    t.setOrder({{1, false}});
    EXPECT_EQ(join(viewOf(t)), "5 2 3 6 1"); // blank first, ties in record order, deleted left out
    EXPECT_EQ(t.viewPosition(3), 2);
    EXPECT_EQ(t.viewPosition(4), -1);
    t.setShowDeleted(true);
    EXPECT_EQ(join(viewOf(t)), "5 2 4 3 6 1");
    t.setFilter("ID > 2");
    t.setFiltered(true);
    EXPECT_EQ(join(viewOf(t)), "5 4 3 6");
    std::string walked;
    for (t.first(); !t.eof(); t.next())
        walked += std::to_string(t.recNo());
    EXPECT_EQ(walked, "5436");
    t.setOrder({{1, true}, {0, true}});
    EXPECT_EQ(join(viewOf(t)), "6 3 4 5");
    t.setOrder({{1, false, true}}); // case by case: capitals first
    EXPECT_EQ(join(viewOf(t)), "5 6 4 3");
    t.setOrder({});
    EXPECT_FALSE(t.ordered());
    EXPECT_EQ(join(viewOf(t)), "3 4 5 6");
}

TEST(TableOrder, EditedRecordsKeepTheirPlaceUntilOrderedAgain) {
    TempDir dir;
    Table t;
    t.open(smallTable(dir));
    int changes = 0;
    t.addViewListener([&] { ++changes; });
    t.setOrder({{1, false}});
    EXPECT_EQ(changes, 1);
    t.beginEdit(1);
    t.setFieldText(1, "aaa");
    t.post();
    EXPECT_EQ(join(viewOf(t)), "5 2 3 6 1");
    EXPECT_EQ(t.displayText(t.viewRecord(4), 1), "aaa");
    t.beginAppend();
    t.setFieldText(1, "0");
    const RecordNo added = t.post();
    EXPECT_EQ(join(viewOf(t)), "5 2 3 6 1 " + std::to_string(added));
    t.setOrder(t.order());
    EXPECT_EQ(join(viewOf(t)), "5 7 1 2 3 6");
    t.deleteRecord(1);
    EXPECT_EQ(join(viewOf(t)), "5 7 2 3 6");
    t.recallRecord(1);
    EXPECT_EQ(join(viewOf(t)), "5 7 1 2 3 6");
}

// An order given as records (an index tag's entries): only those records, in that order.
TEST(TableOrder, AnOrderOfRecordsShowsThoseRecordsOnly) {
    TempDir dir;
    Table t;
    t.open(smallTable(dir));
    t.setRecordOrder({6, 4, 2, 6, 99, 0, 1}); // a repeat, a number past the end and 0 are skipped
    EXPECT_TRUE(t.recordOrdered());
    EXPECT_FALSE(t.ordered());
    EXPECT_EQ(join(viewOf(t)), "6 2 1"); // 4 is deleted; 3 and 5 are not in the list
    EXPECT_EQ(t.viewPosition(3), -1);
    EXPECT_EQ(t.viewPosition(1), 2);
    t.setShowDeleted(true);
    EXPECT_EQ(join(viewOf(t)), "6 4 2 1");
    t.setFilter("ID < 5");
    t.setFiltered(true);
    EXPECT_EQ(join(viewOf(t)), "4 2 1");
    t.setFiltered(false);
    // An edit that would show a left-out record keeps it out; an appended record follows.
    t.beginEdit(3);
    t.setFieldText(1, "zzz");
    t.post();
    t.beginAppend();
    t.setFieldText(0, "7");
    const RecordNo added = t.post();
    EXPECT_EQ(join(viewOf(t)), "6 4 2 1 " + std::to_string(added));
    t.setTextCodePage(1252);
    EXPECT_TRUE(t.recordOrdered());
    EXPECT_EQ(join(viewOf(t)), "6 4 2 1 " + std::to_string(added));
    t.setOrder({{0, true}});
    EXPECT_FALSE(t.recordOrdered());
    EXPECT_EQ(join(viewOf(t)), "7 6 5 4 3 2 1");
    t.setRecordOrder({});
    EXPECT_EQ(join(viewOf(t)), ""); // an empty tag shows nothing
    t.setOrder({});
    EXPECT_FALSE(t.recordOrdered());
    EXPECT_EQ(viewOf(t).size(), 7u);
}

TEST(TableOrder, RefusedFieldsCancellingAndTheExternalSortLeaveNoTrace) {
    TempDir dir;
    DbfBuilder b(0x83, {{"NAME", 'C', 8}, {"NOTE", 'M', 10}});
    b.row({"b", "memo"}).row({"a", ""});
    b.write(dir.file("memo.dbf"));
    Table t;
    t.open(dir.file("memo.dbf"));
    t.setOrder({{0, false}});
    EXPECT_THROW(t.setOrder({{1, false}}), Error);
    EXPECT_THROW(t.setOrder({{7, false}}), Error);
    EXPECT_EQ(join(viewOf(t)), "2 1"); // the order in force stays

    // Cancelled while the runs are merged: the old order stays, the temporary file is gone.
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    Table big;
    big.open(mixedTable(dir));
    big.setOrderMemoryBudget(1000);
    std::uint64_t lastTotal = 0;
    try {
        big.setOrder({{0, false}}, [&](std::uint64_t done, std::uint64_t total) {
            lastTotal = total;
            return done < 400;
        });
        ADD_FAILURE() << "not cancelled";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Ordering was cancelled.");
    }
    EXPECT_EQ(lastTotal, 800u); // two passes: keys, then the merge
    EXPECT_FALSE(big.ordered());
    big.setOrder({{1, false}});
    EXPECT_EQ(viewOf(big).size(), 389u);
    ::unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(TableOrder, TextIsComparedInThePageItIsShownIn) {
    TempDir dir;
    DbfBuilder b(0x03, {{"NAME", 'C', 8}});
    b.row({"\x81" "ber"}).row({"\xE1" "b"}).row({"apple"});
    Table t;
    t.open(dir.write("pages.dbf", b.bytes()));
    t.setOemTranslate(true); // page 437: 0x81 is "ü", 0xE1 is "ß", which comes before it
    t.setOrder({{0, false}});
    EXPECT_EQ(join(viewOf(t)), "3 2 1");
    t.setTextCodePage(1252); // 0x81 is the control character U+0081, 0xE1 is "á"; the order follows
    EXPECT_EQ(join(viewOf(t)), "3 1 2");
}

} // namespace
