// Keys computed from a table for a tag: key and FOR expressions, the tag's order, unique tags,
// and the comparison of an index file with its table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/dbf_builder.h"
#include "common/run_command.h"
#include "engine/error.h"
#include "engine/index/index_check.h"
#include "engine/index/tag_keys.h"
#include "engine/table.h"
#include "fake_index.h"

using tabvue::Error;
using tabvue::engine::Table;
using tabvue::engine::index::checkIndex;
using tabvue::engine::index::computeEntries;
using tabvue::engine::index::IndexEntry;
using tabvue::engine::index::TagInfo;
using tabvue::engine::index::TagKeys;
using tabvue::testing::DbfBuilder;
using tabvue::testing::FakeIndex;
using tabvue::testing::fakeTag;
using tabvue::testing::TempDir;

namespace {

// NAME C(8), AMOUNT N(7,2), BORN D, OK L; record 3 is deleted.
std::string people(const TempDir& dir) {
    // Record 3 repeats record 1 with a capital B and no date and is marked deleted by the row's
    // true flag; record 4 has a blank AMOUNT.
    DbfBuilder b(0x03, {{"NAME", 'C', 8}, {"AMOUNT", 'N', 7, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}});
    b.row({"bob", "12.50", "19800105", "T"})
        .row({"alice", "-3.00", "19751231", "F"})
        .row({"Bob", "12.50", "", "T"}, true)
        .row({"carol", "", "19800105", "F"})
        .row({"alice", "100.00", "20010101", "T"});
    return dir.write("people.dbf", b.bytes());
}

std::vector<std::uint32_t> recordsOf(const std::vector<IndexEntry>& entries) {
    std::vector<std::uint32_t> r;
    for (const IndexEntry& e : entries)
        r.push_back(e.record);
    return r;
}

} // namespace

TEST(TagKeys, EntriesInTheTagsOrder) {
    TempDir dir;
    Table table;
    table.open(people(dir));
    struct Case {
        TagInfo tag;
        std::vector<std::uint32_t> records;
    };
    // UPPER(NAME) gives ALICE for 2 and 5, BOB for 1 and 3 and CAROL for 4, while the plain NAME
    // tag compares bytes, so Bob sorts before the lower-case names. The blank AMOUNT of record 4
    // sorts between 12.50 and -3.00. Record 3's blank date sorts first in both date tags. Unique
    // tags keep record 1 for BOB because it comes before record 3.
    const Case cases[] = {
        {fakeTag("UNAME", "UPPER(NAME)", 'C', 8), {2, 5, 1, 3, 4}},
        {fakeTag("NAME", "name", 'C', 8), {3, 2, 5, 1, 4}},
        // Equal keys by record number in a descending tag too.
        {fakeTag("AMOUNT", "AMOUNT", 'N', 8, "", false, true), {5, 1, 3, 4, 2}},
        {fakeTag("BORNNAME", "DTOS(BORN)+NAME", 'C', 16), {3, 2, 1, 4, 5}},
        {fakeTag("BORN", "BORN", 'D', 8), {3, 2, 1, 4, 5}},
        {fakeTag("OKNAME", "NAME", 'C', 8, "OK"), {3, 5, 1}},
        {fakeTag("GONE", "NAME", 'C', 8, "DELETED()"), {3}},
        // Unique: the first record of each key, the deleted one included.
        {fakeTag("UUNAME", "UPPER(NAME)", 'C', 8, "", true), {2, 1, 4}},
        {fakeTag("UAMOUNT", "AMOUNT", 'N', 8, "", true, true), {5, 1, 4, 2}},
        {fakeTag("UNAME5", "NAME", 'C', 8, "RECNO() > 2", true), {3, 5, 4}},
    };
    std::vector<TagInfo> tags;
    for (const Case& c : cases)
        tags.push_back(c.tag);
    // The index holds all ten tags, and computeEntries takes a tag by its position, so case i is
    // tag i.
    const FakeIndex index(tags);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].tag.name);
        EXPECT_EQ(recordsOf(computeEntries(table, index, static_cast<int>(i))), cases[i].records);
    }
    const std::vector<IndexEntry> upper = computeEntries(table, index, 0);
    // Keys are padded with spaces to the tag's length of 8.
    EXPECT_EQ(upper.front().key, "ALICE   ");
    // Tag 3's first key is record 3's blank date as eight spaces followed by its padded name.
    EXPECT_EQ(computeEntries(table, index, 3).front().key, std::string(8, ' ') + "Bob     ");
}

TEST(TagKeys, KeyOfOneRecord) {
    TempDir dir;
    Table table;
    table.open(people(dir));
    const FakeIndex index({fakeTag("OKNAME", "UPPER(NAME)", 'C', 4, "OK")});
    // TagKeys is built once for tag 0 and then asked for the keys of single records.
    const TagKeys keys(table, index, 0);
    std::string bytes;
    ASSERT_TRUE(table.readRecord(1, bytes));
    // UPPER(NAME) is cut to the tag's length of 4, so bob gives BOB and a space.
    EXPECT_EQ(keys.key(1, reinterpret_cast<const unsigned char*>(bytes.data())), "BOB ");
    ASSERT_TRUE(table.readRecord(2, bytes));
    // Record 2 fails the FOR condition OK, so it has no key.
    EXPECT_EQ(keys.key(2, reinterpret_cast<const unsigned char*>(bytes.data())), std::nullopt);
    // The record's bytes as given, not as the file holds them: an edit not yet written.
    bytes[1] = 'z';
    // bytes[1] is the first NAME byte after the deletion flag and the last byte is OK, so alice
    // now gives ZLIC and passes the FOR condition.
    bytes.back() = 'T';
    EXPECT_EQ(keys.key(2, reinterpret_cast<const unsigned char*>(bytes.data())), "ZLIC");
}

// Two lower-case hex digits per byte, the same form as Python's bytes.hex, so both outputs compare
// as plain strings.
std::string hexOf(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// The owner computed the keys in the table's own code page: UPPER() of non-Latin letters is that
// page's, whatever page the text is shown in; a table that names no page is the ANSI page's.
// The expected keys come from python3's codecs.
TEST(TagKeys, KeysAreComputedInTheTablesOwnCodePage) {
    // The test is skipped rather than failed where python3 is absent.
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed";
    struct Case {
        unsigned char mark; // the header's language driver
        const char* codec;  // python's name of the page
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0x65, "cp866", {"\xA8\xA2\xA0\xAD", "\xEF\xE8\xEB", "\xF1\xAB\xAA\xA0"}}, // иван, яшы, ёлка
        {0xC9, "cp1251", {"\xE8\xE2\xE0\xED", "\xFF\xF8\xFB", "\xB8\xEB\xEA\xE0"}}, // the same
        {0x00, "cp1252", {"\xE9t\xE9", "\xE7" "a", "\xFEorn"}},                                   // été, ça, þorn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        TempDir dir;
        DbfBuilder b(0x03, {{"NAME", 'C', 6}});
        b.codePageMark(c.mark);
        std::string args;
        for (const std::string& name : c.names) {
            b.record({name});
            args += " " + hexOf(name);
        }
        // Python decodes each name in the codec, upper-cases it, encodes it back, pads it to 6
        // bytes with spaces and prints all keys as one hex line ending in a newline.
        const std::string expected = tabvue::testing::run(
            "/usr/bin/python3 -c \"import sys\nprint(''.join(bytes.fromhex(h).decode(sys.argv[1]).upper()"
            ".encode(sys.argv[1]).ljust(6).hex() for h in sys.argv[2:]))\" " + std::string(c.codec) + args);
        Table table;
        table.open(dir.write("t.dbf", b.bytes()));
        // A FOR condition is evaluated in the same page: every name has lower-case letters.
        const FakeIndex index({fakeTag("UNAME", "UPPER(NAME)", 'C', 6), fakeTag("LOW", "NAME", 'C', 6, "NAME <> UPPER(NAME)")});
        // 0 keeps the page the table opened with, 1252 sets a text page and 437 turns on OEM
        // translation; the keys must be the same each time.
        for (const int shown : {0, 1252, 437}) {
            SCOPED_TRACE("shown in " + std::to_string(shown));
            if (shown == 437)
                table.setOemTranslate(true);
            else if (shown != 0)
                table.setTextCodePage(shown);
            std::vector<IndexEntry> entries = computeEntries(table, index, 0);
            // Entries come in key order; sorting by record number restores the order in which the
            // names were passed to Python.
            std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.record < y.record; });
            std::string keys;
            for (const IndexEntry& e : entries)
                keys += hexOf(e.key);
            EXPECT_EQ(keys + "\n", expected);
            EXPECT_EQ(computeEntries(table, index, 1).size(), c.names.size());
        }
    }
}

TEST(TagKeys, ExpressionsThatCannotBeEvaluatedNameTheTag) {
    TempDir dir;
    Table table;
    table.open(people(dir));
    // NOFIELD names a field the table lacks, BADFOR has an unfinished FOR expression and WRONGTYPE
    // gives a character key to a numeric tag.
    const FakeIndex index({fakeTag("NOFIELD", "UPPER(NOSUCH)", 'C', 8), fakeTag("BADFOR", "NAME", 'C', 8, "OK AND"),
                           fakeTag("WRONGTYPE", "NAME", 'N', 8)});
    struct Case {
        int tag;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {0, {"Tag NOFIELD: the key expression UPPER(NOSUCH) cannot be evaluated: ", "NOSUCH"}},
        {1, {"Tag BADFOR: the FOR expression OK AND cannot be evaluated: "}},
        {2, {"Tag WRONGTYPE: the key of record 1 (NAME) cannot be stored: "}},
    };
    for (const Case& c : cases) {
        try {
            computeEntries(table, index, c.tag);
            ADD_FAILURE() << "tag " << c.tag << " computed";
        } catch (const Error& e) {
            for (const std::string& part : c.parts)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }
}

TEST(IndexCheck, CountsMissingExtraAndOutOfOrderEntries) {
    TempDir dir;
    Table table;
    table.open(people(dir));
    struct Case {
        const char* what;
        std::function<void(std::vector<IndexEntry>&)> change;
        std::uint64_t missing, extra, outOfOrder;
    };
    // A stale key counts twice: the right key is missing and the wrong one is extra. Swapping
    // entries 0 and 2 puts two out of order. A second copy of one record counts as extra, not
    // missing.
    const Case cases[] = {
        {"in step", [](std::vector<IndexEntry>&) {}, 0, 0, 0},
        {"one missing", [](std::vector<IndexEntry>& v) { v.erase(v.begin() + 1); }, 1, 0, 0},
        {"one extra", [](std::vector<IndexEntry>& v) { v.push_back({"ZZZ     ", 9}); }, 0, 1, 0},
        {"a stale key", [](std::vector<IndexEntry>& v) { v.back().key = "CAROLINE"; }, 1, 1, 0},
        {"two swapped", [](std::vector<IndexEntry>& v) { std::swap(v[0], v[2]); }, 0, 0, 2},
        {"a record twice", [](std::vector<IndexEntry>& v) { v.insert(v.begin(), v.front()); }, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The index is rebuilt for each case, so every change starts from freshly computed
        // entries.
        FakeIndex index({fakeTag("UNAME", "UPPER(NAME)", 'C', 8), fakeTag("BAD", "NOSUCH", 'C', 8)});
        // stored(0) is what the index file holds for tag 0; it starts equal to the computed
        // entries, so the in-step case finds nothing.
        index.stored(0) = computeEntries(table, index, 0);
        c.change(index.stored(0));
        const auto result = checkIndex(table, index);
        ASSERT_EQ(result.tags.size(), 2u);
        const auto& tag = result.tags[0];
        EXPECT_EQ(tag.tag, "UNAME");
        // The tag has no FOR condition and the deleted record 3 is indexed too, so 5 entries are
        // expected.
        EXPECT_EQ(tag.expected, 5u);
        EXPECT_EQ(tag.missing, c.missing);
        EXPECT_EQ(tag.extra, c.extra);
        EXPECT_EQ(tag.outOfOrder, c.outOfOrder);
        EXPECT_EQ(tag.ok(), c.missing + c.extra + c.outOfOrder == 0);
        // At most five examples are kept, however many faults are counted.
        EXPECT_EQ(tag.examples.size(), std::min<std::size_t>(5, c.missing + c.extra + c.outOfOrder));
        // A tag that cannot be checked says why and fails the file; the others are checked.
        EXPECT_NE(result.tags[1].error.find("Tag BAD"), std::string::npos);
        EXPECT_FALSE(result.ok());
    }
}
