// FoxPro index files (.cdx, .idx): the corpus files their owners wrote, read tag by tag and
// checked against the table's values and against Perl's XBase reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "common/dbf_builder.h"
#include "common/run_command.h"
#include "engine/error.h"
#include "engine/index/fox_index.h"
#include "engine/index/index_file.h"
#include "engine/index/tag_keys.h"
#include "engine/table.h"

namespace fs = std::filesystem;
using namespace tabvue;
using namespace tabvue::engine;
using namespace tabvue::engine::index;
namespace tvt = tabvue::testing;

namespace {

const fs::path kCorpus = fs::path(TABVUE_SHARED_DIR) / "corpus" / "index";

bool haveCorpus() { return fs::exists(kCorpus / "dbd-xbase" / "rooms.cdx"); }

bool havePerlXBase() { return tvt::run("perl -MXBase::Index -e 'print 1' 2>/dev/null") == "1"; }

// A tag's keys and records as Perl's XBase lists them, each key as hex.
const char* const kPerlLister = R"(use XBase::Index;
my ($file, $tag) = @ARGV;
my $idx = XBase::Index->new($file, tag => $tag, type => 'C') or die XBase::Index->errstr;
$idx->prepare_select;
while (my ($k, $r) = $idx->fetch) { print unpack('H*', $k), ' ', $r, "\n"; }
)";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Keys compared as both readers give them: XBase fills the bytes a key shares with the previous
// key's trailing filler with zeros, where the file means blanks.
std::string normalKey(std::string key) {
    // Zeros become blanks before trailing blanks are cut, so "ab\0\0" and "ab  " both become "ab".
    // Binary keys of other types are changed the same way on both sides, so comparisons between
    // the two readers still hold.
    std::replace(key.begin(), key.end(), '\0', ' ');
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    return key;
}

// Returns the tag's entries in the order XBase walks them, each key decoded from hex and passed
// through normalKey so that it compares with this reader's entries.
std::vector<std::pair<std::string, std::uint32_t>> perlEntries(const tvt::TempDir& dir, const std::string& file,
                                                                const std::string& tag) {
    // The script is written into the directory again on each call, overwriting list.pl, so calls
    // for different files and tags share one script.
    const std::string script = dir.write("list.pl", kPerlLister);
    // Errors are merged into the output, so a failing script yields text that stops the parse
    // early and shows up as a mismatch rather than as a crash.
    std::istringstream out(tvt::run("perl " + quoted(script) + " " + quoted(file) + " " + quoted(tag) + " 2>&1"));
    std::vector<std::pair<std::string, std::uint32_t>> result;
    std::string hex;
    std::uint32_t rec = 0;
    // Reading stops at the first pair that is not a hex key followed by a record number.
    while (out >> hex >> rec) {
        std::string key;
        // Two hex digits per byte; a trailing odd digit is ignored.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        result.emplace_back(normalKey(key), rec);
    }
    return result;
}

// What a corpus tag must show when read: its name, its entry count and how many of its entries
// break byte order.
struct CorpusTag {
    const char* name;
    std::size_t keys;
    // Keys out of byte order: the runtime that wrote TEST10K.CDX sorts its text keys by a
    // language's rules (case and hyphens ignored) though the header names no collation.
    std::size_t outOfByteOrder = 0;
};

struct CorpusIndex {
    const char* file;
    std::vector<CorpusTag> tags; // in file order
};

// Tags are listed in the order the file holds them; the tests index both this list and the file's
// tags by the same position.
const std::vector<CorpusIndex> kCorpusIndexes = {
    {"dbd-xbase/rooms.cdx", {{"AUDIO", 13}, {"FACILITY", 42}, {"FILM", 6}, {"MAIN", 21}, {"ROOMNAME", 42}}},
    {"dbfdatareader/calls.CDX", {{"CALL_ID", 16}, {"CONTACT_ID", 16}}},
    {"dbfdatareader/contacts.CDX", {{"CONTACT_ID", 5}, {"TYPE_ID", 5}}},
    {"dbfdatareader/setup.CDX", {{"KEY_NAME", 3}}},
    {"dbfdatareader/types.CDX", {{"TYPE_ID", 2}}},
    {"go-dbase/employees.CDX", {{"DEPARTMENT", 3}, {"EMAILNAME", 3}, {"LASTNAME", 3}, {"POSTALCODE", 3}, {"PRIMARYKEY", 3}}},
    {"go-dbase/expense categories.CDX", {{"PRIMARYKEY", 5}}},
    {"go-dbase/expense details.CDX", {{"EXPENSECAT", 6}, {"EXPREPID", 6}, {"PRIMARYKEY", 6}}},
    {"go-dbase/expense reports.CDX", {{"DATESUBMIT", 3}, {"EMPLOYEEID", 3}, {"PRIMARYKEY", 3}}},
    {"xsharp/TEST10K.CDX",
     {{"AGE", 10000},
      {"CITY", 10000, 1},
      {"FIRST", 10000, 1},
      {"HIREDATE", 10000},
      {"LAST", 10000, 3},
      {"SALARY", 10000},
      {"STATE", 10000}}},
};

// How many entries come before their predecessor in a tag's order: ascending by key, then record
// (reversed for a descending tag).
std::size_t outOfOrder(const IndexFile& index, int tag, std::vector<IndexEntry> entries) {
    // Reversing a descending tag lets one ascending check serve both directions.
    if (index.tags()[static_cast<std::size_t>(tag)].descending)
        std::reverse(entries.begin(), entries.end());
    std::size_t n = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const int c = index.compareKeys(tag, entries[i - 1].key, entries[i].key);
        // An entry counts when its key sorts above the previous one, or ties it with an equal or
        // lower record. For example, keys "b","a","a" with records 1,3,2 count two.
        if (c > 0 || (c == 0 && entries[i - 1].record >= entries[i].record))
            ++n;
    }
    return n;
}

// The field a tag's key expression names (a database's long name matches its first ten characters).
int fieldOfExpression(const Table& table, const std::string& expression) {
    // Returns a negative index when neither name matches. For example, "datesubmitted" (thirteen
    // characters) is looked up again as "datesubmit".
    int f = table.fieldIndex(expression);
    if (f < 0 && expression.size() > 10)
        f = table.fieldIndex(expression.substr(0, 10));
    return f;
}

// For every corpus tag, checks its name, collation, entry count and ordering, and that each stored
// key equals the key encoded from the table's value in that record.
TEST(FoxIndexCorpus, EveryTagReadsWithItsKeysInOrderAndMatchesTheTable) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
    for (const CorpusIndex& c : kCorpusIndexes) {
        SCOPED_TRACE(c.file);
        const auto index = IndexFile::open((kCorpus / c.file).string());
        // Every corpus file is a compound index.
        EXPECT_EQ(index->format(), IndexFormat::Cdx);
        ASSERT_EQ(index->tags().size(), c.tags.size());
        Table table;
        // Dropping the extension leaves the table's directory and base name, which Table::open
        // takes separately.
        const fs::path base = fs::path(kCorpus / c.file).replace_extension("");
        table.open(base.parent_path().string(), base.filename().string());
        for (std::size_t t = 0; t < c.tags.size(); ++t) {
            const TagInfo& tag = index->tags()[t];
            SCOPED_TRACE(tag.name);
            EXPECT_EQ(tag.name, c.tags[t].name);
            EXPECT_EQ(tag.collation, "MACHINE");
            const auto entries = index->entries(static_cast<int>(t));
            EXPECT_EQ(entries.size(), c.tags[t].keys);
            EXPECT_EQ(outOfOrder(*index, static_cast<int>(t), entries), c.tags[t].outOfByteOrder);
            // Each key is what encodeKey makes of the record's value.
            const int field = fieldOfExpression(table, tag.keyExpression);
            // Fails the tag when its key expression is not a plain field name, since only a
            // field's value can be encoded here.
            ASSERT_GE(field, 0) << tag.keyExpression;
            for (const IndexEntry& e : entries) {
                // The entry's record number is used directly as the table row to read.
                ASSERT_EQ(index->encodeKey(static_cast<int>(t), table.value(e.record, field)), e.key)
                    << "record " << e.record;
            }
        }
    }
}

TEST(FoxIndexCorpus, TagHeadersKeepExpressionsConditionsFlagsAndKeyTypes) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
    // Checks header fields read from three corpus files: FOR conditions, key expressions, key
    // types and lengths, and the unique, candidate and descending flags.
    const auto rooms = IndexFile::open((kCorpus / "dbd-xbase/rooms.cdx").string());
    std::map<std::string, TagInfo> byName;
    for (const TagInfo& t : rooms->tags())
        byName[t.name] = t;
    EXPECT_EQ(byName["AUDIO"].forExpression, "TRIM(UPPER(facility))==\"AUDIO\"");
    EXPECT_EQ(byName["FILM"].forExpression, "TRIM(UPPER(facility))==\"FILM\"");
    EXPECT_EQ(byName["MAIN"].forExpression, "TRIM(UPPER(facility))==\"MAIN\"");
    EXPECT_EQ(byName["MAIN"].keyExpression, "roomname");
    EXPECT_EQ(byName["FACILITY"].forExpression, "");
    EXPECT_EQ(byName["ROOMNAME"].keyType, 'C');
    EXPECT_EQ(byName["ROOMNAME"].keyLength, 10);
    // No tag of rooms.cdx carries any of the three flags.
    for (const auto& [name, tag] : byName)
        EXPECT_FALSE(tag.unique || tag.candidate || tag.descending) << name;

    const auto details = IndexFile::open((kCorpus / "go-dbase/expense details.CDX").string());
    for (const TagInfo& t : details->tags()) {
        // In this file only PRIMARYKEY is a candidate tag, and every tag has four-byte integer
        // keys.
        EXPECT_EQ(t.candidate, t.name == "PRIMARYKEY") << t.name;
        EXPECT_EQ(t.keyType, 'I') << t.name;
        EXPECT_EQ(t.keyLength, 4);
    }
    const auto reports = IndexFile::open((kCorpus / "go-dbase/expense reports.CDX").string());
    EXPECT_EQ(reports->tags()[0].keyExpression, "datesubmitted");
    EXPECT_EQ(reports->tags()[0].keyType, 'T');
    const auto big = IndexFile::open((kCorpus / "xsharp/TEST10K.CDX").string());
    // One expected key type per tag of TEST10K.CDX, in file order.
    const std::string types = "NCCDCNC";
    for (std::size_t t = 0; t < types.size(); ++t)
        EXPECT_EQ(big->tags()[t].keyType, types[t]) << big->tags()[t].name;
}

// Compares every corpus tag entry for entry with Perl's XBase, skipping when either the corpus or
// the module is absent.
TEST(FoxIndexCorpus, PerlXBaseListsTheSameKeysAndRecords) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
    if (!havePerlXBase())
        GTEST_SKIP() << "perl with XBase not installed";
    tvt::TempDir dir;
    for (const CorpusIndex& c : kCorpusIndexes) {
        const std::string path = (kCorpus / c.file).string();
        const auto index = IndexFile::open(path);
        for (std::size_t t = 0; t < index->tags().size(); ++t) {
            SCOPED_TRACE(std::string(c.file) + " " + index->tags()[t].name);
            std::vector<std::pair<std::string, std::uint32_t>> ours;
            // Our keys get the same normalization as Perl's, so trailing filler on either side
            // makes no difference.
            for (const IndexEntry& e : index->entries(static_cast<int>(t)))
                ours.emplace_back(normalKey(e.key), e.record);
            // XBase misreads a key that is all filler (rooms.cdx has blank ones): such tags are not compared.
            if (std::any_of(ours.begin(), ours.end(), [](const auto& e) { return e.first.empty(); }))
                continue;
            EXPECT_EQ(perlEntries(dir, path, index->tags()[t].name), ours);
        }
    }
}

} // namespace

namespace {

// Field-by-field comparison of two tag headers, so a failure names the field that differs.
void expectSameTags(const TagInfo& a, const TagInfo& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.keyExpression, b.keyExpression);
    EXPECT_EQ(a.forExpression, b.forExpression);
    EXPECT_EQ(a.unique, b.unique);
    EXPECT_EQ(a.descending, b.descending);
    EXPECT_EQ(a.candidate, b.candidate);
    EXPECT_EQ(a.collation, b.collation);
    EXPECT_EQ(a.keyType, b.keyType);
    EXPECT_EQ(a.keyLength, b.keyLength);
}

// Rewrites each corpus file from the tags and entries read from it, then checks that it reads back
// the same, and when Perl is present that XBase reads it too.
TEST(FoxIndexWrite, CorpusFilesWrittenAnewReadBackEqual) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
    const bool perl = havePerlXBase();
    tvt::TempDir dir;
    for (const CorpusIndex& c : kCorpusIndexes) {
        SCOPED_TRACE(c.file);
        const fs::path source = kCorpus / c.file;
        const auto original = IndexFile::open(source.string());
        // One entry list per tag, in the file's tag order, passed unchanged to writeIndexFile.
        std::vector<std::vector<IndexEntry>> entries;
        for (std::size_t t = 0; t < original->tags().size(); ++t) {
            entries.push_back(original->entries(static_cast<int>(t)));
            // Keys the owner sorted by other rules are written in byte order (the writer refuses others).
            if (c.tags[t].outOfByteOrder)
                std::sort(entries.back().begin(), entries.back().end(), [](const IndexEntry& a, const IndexEntry& b) {
                    // Byte order of the key, with the record breaking ties.
                    return std::tie(a.key, a.record) < std::tie(b.key, b.record);
                });
        }
        // Beside a copy of the table, so that the key types are found again.
        const fs::path copyDir = fs::path(dir.path()) / fs::path(c.file).parent_path();
        fs::create_directories(copyDir);
        // Copies only the table whose stem matches the index, in either case of extension.
        for (const auto& f : fs::directory_iterator(source.parent_path()))
            if (f.path().stem() == source.stem() && (f.path().extension() == ".dbf" || f.path().extension() == ".DBF"))
                fs::copy_file(f.path(), copyDir / f.path().filename(), fs::copy_options::overwrite_existing);
        const std::string written = (copyDir / source.filename()).string();
        // The entries list holds the sorted order for the out-of-order tags, so the read-back
        // check at the next steps compares against that order and not the owner's.
        writeIndexFile(written, IndexFormat::Cdx, original->tags(), entries);
        const auto back = IndexFile::open(written);
        ASSERT_EQ(back->tags().size(), original->tags().size());
        for (std::size_t t = 0; t < entries.size(); ++t) {
            SCOPED_TRACE(original->tags()[t].name);
            expectSameTags(back->tags()[t], original->tags()[t]);
            EXPECT_EQ(back->entries(static_cast<int>(t)), entries[t]);
            // These two rooms.cdx tags are never compared with XBase.
            if (perl && original->tags()[t].name != "FACILITY" && original->tags()[t].name != "ROOMNAME") {
                std::vector<std::pair<std::string, std::uint32_t>> ours;
                for (const IndexEntry& e : entries[t])
                    ours.emplace_back(normalKey(e.key), e.record);
                EXPECT_EQ(perlEntries(dir, written, original->tags()[t].name), ours);
            }
        }
    }
}

} // namespace

namespace {

// Hex to bytes, two digits per byte, the same decoding perlEntries uses.
std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Tags built here have no FOR condition and no flags set, and their collation is MACHINE unless a
// test changes it.
TagInfo makeTag(const std::string& name, const std::string& expression, char type, int length) {
    TagInfo t;
    t.name = name;
    t.keyExpression = expression;
    t.keyType = type;
    t.keyLength = length;
    t.collation = "MACHINE";
    return t;
}

// A Visual FoxPro table with a field of every key type (one nullable) and an empty index over
// each of them, opened again so that the key types come from the table.
struct KeyFixture {
    tvt::TempDir dir;
    std::unique_ptr<IndexFile> index;

    // The nullable field MAYBE gets a tag one byte longer than ID's, though both are four-byte
    // integers.
    KeyFixture() {
        tvt::DbfBuilder(0x30, {{"NAME", 'C', 6},
                               {"AMOUNT", 'N', 10, 2},
                               {"RATE", 'B', 8},
                               {"BORN", 'D', 8},
                               {"SEEN", 'T', 8},
                               {"ID", 'I', 4},
                               {"PRICE", 'Y', 8},
                               {"OK", 'L', 1},
                               {"MAYBE", 'I', 4, 0, 0x02},
                               {"_NullFlags", '0', 1, 0, 0x05}})
            .write(dir.file("keys.dbf"));
        const std::vector<TagInfo> tags = {makeTag("NAME", "name", 'C', 6),   makeTag("AMOUNT", "amount", 'N', 8),
                                           makeTag("RATE", "rate", 'N', 8),   makeTag("BORN", "born", 'D', 8),
                                           makeTag("SEEN", "seen", 'T', 8),   makeTag("ID", "id", 'I', 4),
                                           makeTag("PRICE", "price", 'Y', 8), makeTag("OK", "ok", 'L', 1),
                                           makeTag("MAYBE", "maybe", 'I', 5), makeTag("UPNAME", "UPPER(name)", 'C', 6)};
        // Each tag starts with no entries; only the headers matter to the key tests.
        writeIndexFile(dir.file("keys.cdx"), IndexFormat::Cdx, tags, std::vector<std::vector<IndexEntry>>(tags.size()));
        // Opened with one argument, which the read-only test shows refuses changes; encodeKey and
        // compareKeys need no more.
        index = IndexFile::open(dir.file("keys.cdx"));
    }
    // Returns -1 for an unknown tag name; callers assert the result is not negative before they
    // use it.
    int tag(const std::string& name) const {
        for (std::size_t i = 0; i < index->tags().size(); ++i)
            if (index->tags()[i].name == name)
                return static_cast<int>(i);
        return -1;
    }
};

// Pins the exact bytes encodeKey makes for each key type. The cases include text cut or padded to
// the key length, numbers, dates, datetimes, integers, currency, logicals, and a nullable integer
// holding a value or null.
TEST(FoxIndexKeys, ValuesEncodeAsTheOwnersStoreThem) {
    KeyFixture f;
    struct Case {
        const char* tag;
        Value value;
        const char* hex;
    };
    const std::vector<Case> cases = {
        {"NAME", std::string("ab"), "616220202020"},
        {"NAME", std::string("abcdefgh"), "616263646566"},
        {"UPNAME", std::string("Zz"), "5a7a20202020"},
        {"AMOUNT", 1.0, "bff0000000000000"},
        {"AMOUNT", -1.0, "400fffffffffffff"},
        {"AMOUNT", 0.0, "8000000000000000"},
        {"AMOUNT", -0.0, "8000000000000000"},
        {"AMOUNT", std::int64_t{2}, "c000000000000000"},
        {"RATE", 0.5, "bfe0000000000000"},
        {"BORN", Date{1970, 1, 1}, "c1429ec600000000"}, // Julian day 2440588
        {"BORN", Date{}, "8000000000000000"},
        {"SEEN", DateTime{Date{1970, 1, 1}, 43200000}, "c1429ec640000000"},  // and a half
        {"ID", std::int64_t{1}, "80000001"},
        {"ID", std::int64_t{-1}, "7fffffff"},
        {"ID", std::int64_t{0}, "80000000"},
        {"PRICE", Currency{15000}, "bff8000000000000"},
        {"OK", true, "54"},
        {"OK", false, "46"},
        {"MAYBE", std::int64_t{1}, "8080000001"},
        {"MAYBE", Value{}, "0000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ASSERT_GE(f.tag(c.tag), 0);
        // Both sides are turned to hex so that a mismatch prints readable bytes.
        EXPECT_EQ(tvt::toHex(f.index->encodeKey(f.tag(c.tag), c.value)), tvt::toHex(unhex(c.hex)));
    }
    // The key types below are the ones found from the table, and they agree with the types the
    // tags were written with.
    EXPECT_EQ(f.index->tags()[static_cast<std::size_t>(f.tag("MAYBE"))].keyType, 'I');
    EXPECT_EQ(f.index->tags()[static_cast<std::size_t>(f.tag("UPNAME"))].keyType, 'C');
}

TEST(FoxIndexKeys, ValuesThatCannotBeKeysAreRefusedNamingTheTag) {
    KeyFixture f;
    // Each value has the wrong kind or range for its tag: text for a number, an integer past 32
    // bits, a fraction for an integer, a number for a date or text, and an infinite number.
    const std::vector<std::pair<const char*, Value>> bad = {
        {"AMOUNT", std::string("12")}, {"ID", std::int64_t{1} << 40}, {"ID", 1.5}, {"BORN", 3.0}, {"NAME", 1.0},
        {"AMOUNT", std::numeric_limits<double>::infinity()}};
    for (const auto& [tag, value] : bad) {
        try {
            f.index->encodeKey(f.tag(tag), value);
            ADD_FAILURE() << tag << " took a value it cannot hold";
        } catch (const Error& e) {
            // The message must contain "Tag " followed by the tag's name, so a caller can tell
            // which tag refused the value.
            EXPECT_NE(std::string(e.what()).find(std::string("Tag ") + tag), std::string::npos) << e.what();
        }
    }
}

// Encoded keys must sort as their values do, so the tag orders them correctly.
TEST(FoxIndexKeys, EncodedNumbersDatesAndIntegersCompareAsTheirValues) {
    KeyFixture f;
    const std::vector<double> numbers = {-1e300, -12345.5, -1, -0.25, -1e-300, 0, 1e-300, 0.25, 1, 2, 12345.5, 1e300};
    const std::vector<std::int64_t> integers = {-2147483648LL, -70000, -1, 0, 1, 255, 256, 70000, 2147483647LL};
    const std::vector<Date> dates = {Date{}, Date{1, 1, 1}, Date{1899, 12, 30}, Date{1970, 1, 1}, Date{2024, 2, 29}, Date{9999, 12, 31}};
    // Each value must encode below the next one in its list, so every list must be given in
    // ascending order. The empty Date{} comes first in the date list.
    auto ascending = [&](const char* tag, const auto& values) {
        for (std::size_t i = 1; i < values.size(); ++i)
            EXPECT_LT(f.index->compareKeys(f.tag(tag), f.index->encodeKey(f.tag(tag), Value(values[i - 1])),
                                           f.index->encodeKey(f.tag(tag), Value(values[i]))),
                      0)
                << tag << " " << i;
    };
    ascending("AMOUNT", numbers);
    ascending("ID", integers);
    ascending("BORN", dates);
    // compareKeys also takes raw padded bytes directly, not only encoded values.
    EXPECT_EQ(f.index->compareKeys(f.tag("NAME"), "ab    ", "ab    "), 0);
    EXPECT_GT(f.index->compareKeys(f.tag("NAME"), "b     ", "a     "), 0);
}

// Single-tag files, compact and plain, and the flags of a tag, written and read back.
TEST(FoxIndexWrite, TagFlagsAndSingleTagFilesRoundTrip) {
    // A table giving the tags a text field CODE and an integer field QTY, which the FOR condition
    // uses.
    tvt::TempDir dir;
    tvt::DbfBuilder(0x30, {{"CODE", 'C', 8}, {"QTY", 'I', 4}}).write(dir.file("t.dbf"));
    std::vector<IndexEntry> asc;
    for (std::uint32_t r = 1; r <= 3000; ++r) {
        char key[9];
        // 7919 and 1000 share no factor, so records r, r+1000 and r+2000 get the same key. That
        // makes 1000 keys, each appearing three times. For example, record 1 gets "K0000919".
        std::snprintf(key, sizeof key, "K%07u", (r * 7919u) % 1000u); // many duplicates
        asc.push_back(IndexEntry{key, r});
    }
    // Ascending order is by key bytes, then by record.
    std::sort(asc.begin(), asc.end(), [](const IndexEntry& a, const IndexEntry& b) { return std::tie(a.key, a.record) < std::tie(b.key, b.record); });
    // The descending list is the exact reverse, with records also descending within a key.
    std::vector<IndexEntry> desc(asc.rbegin(), asc.rend());
    // Keeps the first entry of each key in ascending order, the lowest record: 1000 entries.
    std::vector<IndexEntry> unique;
    for (const IndexEntry& e : asc)
        if (unique.empty() || unique.back().key != e.key)
            unique.push_back(e);

    // The three tags between them cover descending, FOR condition, unique, GENERAL collation and
    // candidate, each checked after reading back.
    TagInfo down = makeTag("DOWN", "code", 'C', 8);
    down.descending = true;
    down.forExpression = "qty > 0";
    TagInfo once = makeTag("ONCE", "code", 'C', 8);
    once.unique = true;
    once.collation = "GENERAL";
    TagInfo primary = makeTag("PRIMARY", "code", 'C', 8);
    primary.candidate = true;
    const std::vector<TagInfo> tags = {down, once, primary};
    const std::vector<std::vector<IndexEntry>> entries = {desc, unique, unique};
    writeIndexFile(dir.file("t.cdx"), IndexFormat::Cdx, tags, entries);
    const auto cdx = IndexFile::open(dir.file("t.cdx"));
    ASSERT_EQ(cdx->tags().size(), 3u);
    for (std::size_t t = 0; t < tags.size(); ++t) {
        expectSameTags(cdx->tags()[t], tags[t]);
        EXPECT_EQ(cdx->entries(static_cast<int>(t)), entries[t]);
    }

    // Both single-tag headers are named T. Each is written to the same t.idx in turn, overwriting
    // the last.
    TagInfo compact = makeTag("T", "code", 'C', 8);
    compact.descending = true;
    TagInfo plain = makeTag("T", "code", 'C', 8);
    // With an empty collation, writeIndexFile makes the plain kind of .idx, which the refusal test
    // shows cannot be descending.
    plain.collation = ""; // the older plain files know no collation
    plain.unique = true;
    plain.forExpression = "qty > 0";
    // The descending compact file gets the descending list; the unique plain file gets one entry
    // per key.
    for (const auto& [tag, list] : {std::pair{compact, desc}, std::pair{plain, unique}}) {
        writeIndexFile(dir.file("t.idx"), IndexFormat::Idx, {tag}, {list});
        const auto idx = IndexFile::open(dir.file("t.idx"));
        ASSERT_EQ(idx->tags().size(), 1u);
        expectSameTags(idx->tags()[0], tag);
        EXPECT_EQ(idx->entries(0), list);
        if (tag.collation.empty() && havePerlXBase()) { // XBase reads the plain kind
            std::vector<std::pair<std::string, std::uint32_t>> ours;
            for (const IndexEntry& e : list)
                ours.emplace_back(e.key, e.record);
            EXPECT_EQ(perlEntries(dir, dir.file("t.idx"), "T"), ours);
        }
    }
}

// writeIndexFile throws Error for keys out of order, keys longer than the tag's key length, a tag
// name of eleven characters, and a descending plain .idx tag.
TEST(FoxIndexWrite, EntriesOutOfOrderOrOfTheWrongLengthAreRefused) {
    tvt::TempDir dir;
    const TagInfo tag = makeTag("T", "code", 'C', 2);
    // "bb" before "aa" breaks ascending order.
    const std::vector<std::vector<IndexEntry>> badOrder = {{{"bb", 1}, {"aa", 2}}};
    // Three bytes for a two-byte key.
    const std::vector<std::vector<IndexEntry>> badLength = {{{"abc", 1}}};
    EXPECT_THROW(writeIndexFile(dir.file("x.cdx"), IndexFormat::Cdx, {tag}, badOrder), Error);
    EXPECT_THROW(writeIndexFile(dir.file("x.cdx"), IndexFormat::Cdx, {tag}, badLength), Error);
    TagInfo longName = tag;
    longName.name = "ELEVENCHARS";
    EXPECT_THROW(writeIndexFile(dir.file("x.cdx"), IndexFormat::Cdx, {longName}, {{}}), Error);
    TagInfo plainDescending = tag;
    plainDescending.collation = "";
    plainDescending.descending = true;
    EXPECT_THROW(writeIndexFile(dir.file("x.idx"), IndexFormat::Idx, {plainDescending}, {{}}), Error);
}

} // namespace


namespace {

using Model = std::set<std::pair<std::string, std::uint32_t>>;

// A set of (key, record) is already in ascending byte order by key, then record. Reversing it
// gives a descending tag's order.
std::vector<IndexEntry> modelEntries(const Model& model, bool descending) {
    std::vector<IndexEntry> out;
    for (const auto& [key, record] : model)
        out.push_back(IndexEntry{key, record});
    if (descending)
        std::reverse(out.begin(), out.end());
    return out;
}

// Keys long enough that a page holds a handful, so that a few thousand changes split and merge
// pages on every level.
struct ChangeFixture {
    // tags holds the headers in the order they were written, which need not be the order the file
    // reports them in.
    tvt::TempDir dir;
    std::vector<TagInfo> tags;
    std::string path;

    // NAME keys are 100 bytes. A compound file adds a descending numeric tag and an integer tag;
    // the plain file has a single text tag.
    explicit ChangeFixture(IndexFormat format) {
        tvt::DbfBuilder(0x30, {{"NAME", 'C', 100}, {"AMOUNT", 'N', 12, 2}, {"ID", 'I', 4}}).write(dir.file("t.dbf"));
        if (format == IndexFormat::Cdx) {
            TagInfo amount = makeTag("AMOUNT", "amount", 'N', 8);
            amount.descending = true;
            tags = {makeTag("NAME", "name", 'C', 100), amount, makeTag("ID", "id", 'I', 4)};
            path = dir.file("t.cdx");
        } else {
            TagInfo name = makeTag("T", "name", 'C', 100);
            name.collation = ""; // plain pages
            tags = {name};
            path = dir.file("t.idx");
        }
        // Starts with every tag empty, so the test's models start as empty sets.
        writeIndexFile(path, format, tags, std::vector<std::vector<IndexEntry>>(tags.size()));
    }
};

// A random key of a tag: text with shared prefixes and trailing blanks, numbers of both signs.
std::string randomKey(const IndexFile& index, int tag, std::mt19937& rng) {
    const char type = index.tags()[static_cast<std::size_t>(tag)].keyType;
    std::uniform_int_distribution<int> small(0, 40);
    // The prefix takes one of 41 values and the tail 20 to 60 letters, so many keys share leading
    // bytes.
    if (type == 'C') {
        std::string s = "prefix-" + std::to_string(small(rng)) + "-";
        for (int n = small(rng) + 20; n > 0; --n)
            s += static_cast<char>('a' + small(rng) % 26);
        return index.encodeKey(tag, s);
    }
    // Integers from -20 to 20: few values, many duplicates.
    if (type == 'I')
        return index.encodeKey(tag, std::int64_t{small(rng) - 20});
    // Numbers from -25 to 25 in steps of 1.25, either sign.
    return index.encodeKey(tag, (small(rng) - 20) * 1.25);
}

// Checks one open index against the models: entries in order, compareEntries agreeing with that
// order, and findKey results. When perl is set, it also checks what XBase lists.
void expectSameAsModel(const IndexFile& index, const std::vector<Model>& models, bool perl, const tvt::TempDir& dir) {
    for (std::size_t t = 0; t < models.size(); ++t) {
        const TagInfo& tag = index.tags()[t];
        SCOPED_TRACE(tag.name);
        // Model index t is taken as the file's tag t, so models follow the order the file reports.
        const std::vector<IndexEntry> expected = modelEntries(models[t], tag.descending);
        ASSERT_EQ(index.entries(static_cast<int>(t)), expected);
        // The tag's order as compareEntries gives it, and the first record of a key as findKey does.
        for (std::size_t i = 1; i < expected.size(); ++i)
            ASSERT_LT(index.compareEntries(static_cast<int>(t), expected[i - 1], expected[i]), 0) << i;
        // Samples about 25 positions; the step is one more than a twenty-fifth of the size.
        for (std::size_t i = 0; i < expected.size(); i += 1 + expected.size() / 25) {
            const auto first = std::find_if(expected.begin(), expected.end(),
                                            [&](const IndexEntry& e) { return e.key == expected[i].key; });
            // findKey must give the record of the key's first entry in the tag's order. For a
            // descending tag that is the highest record holding the key.
            EXPECT_EQ(index.findKey(static_cast<int>(t), expected[i].key), first->record);
        }
        // A key made entirely of 0x01 bytes, which none of the random keys equals, must find
        // record 0.
        EXPECT_EQ(index.findKey(static_cast<int>(t), std::string(static_cast<std::size_t>(tag.keyLength), '\x01')), 0u);
        if (perl && !models[t].empty()) { // XBase walks the pages as stored, ascending
            std::vector<std::pair<std::string, std::uint32_t>> stored;
            for (const auto& [key, record] : models[t])
                stored.emplace_back(normalKey(key), record);
            // A plain file's single tag is always listed under the name T.
            EXPECT_EQ(perlEntries(dir, index.path(), index.format() == IndexFormat::Cdx ? tag.name : "T"), stored);
        }
    }
}

// Applies 3000 random changes to each format in six batches of 500. After each batch it checks
// both the open writer and a fresh reader against sorted sets.
TEST(FoxIndexChange, RandomInsertsAndRemovesMatchASortedModel) {
    const bool perl = havePerlXBase();
    for (const IndexFormat format : {IndexFormat::Cdx, IndexFormat::Idx}) {
        SCOPED_TRACE(format == IndexFormat::Cdx ? "cdx" : "plain idx");
        ChangeFixture f(format);
        // false opens for writing; the default open is read-only and refuses changes.
        auto index = IndexFile::open(f.path, false);
        std::vector<Model> models(f.tags.size());
        // A fixed seed makes every run apply the same changes.
        std::mt19937 rng(20261213);
        std::uniform_int_distribution<std::uint32_t> recordOf(1, 100000);
        for (int batch = 0; batch < 6; ++batch) {
            for (int i = 0; i < 500; ++i) {
                // Each change goes to a random tag, so tags grow and shrink unevenly.
                const int tag = static_cast<int>(rng() % models.size());
                Model& model = models[static_cast<std::size_t>(tag)];
                // Grow for the first half, shrink for the second: pages split, then merge.
                const bool grow = model.empty() || (rng() % 100) < (batch < 3 ? 70u : 25u);
                if (grow) {
                    const IndexEntry e{randomKey(*index, tag, rng), recordOf(rng)};
                    index->insert(tag, e);
                    model.insert({e.key, e.record});
                } else {
                    auto it = model.begin();
                    std::advance(it, static_cast<long>(rng() % model.size()));
                    // Removes an entry picked at random from those the model holds; the index must
                    // report that it found it.
                    ASSERT_TRUE(index->remove(tag, IndexEntry{it->first, it->second}));
                    model.erase(it);
                    EXPECT_FALSE(index->remove(tag, IndexEntry{it == model.end() ? "" : randomKey(*index, tag, rng), 0}));
                }
            }
            // Writes the changes out before any reader checks the file.
            index->flush();
            SCOPED_TRACE("batch " + std::to_string(batch));
            expectSameAsModel(*index, models, perl, f.dir);
            // What another process opening the file reads.
            expectSameAsModel(*IndexFile::open(f.path), models, false, f.dir);
        }
        // Emptied and filled again, the file reuses its freed pages.
        for (std::size_t t = 0; t < models.size(); ++t)
            for (const auto& [key, record] : models[t])
                ASSERT_TRUE(index->remove(static_cast<int>(t), IndexEntry{key, record}));
        // Size of the file once every tag holds no entries.
        const auto emptied = fs::file_size(f.path);
        for (std::size_t t = 0; t < models.size(); ++t)
            for (const auto& [key, record] : models[t])
                index->insert(static_cast<int>(t), IndexEntry{key, record});
        index->flush();
        expectSameAsModel(*index, models, false, f.dir);
        // Putting every entry back may grow the file by at most 4096 bytes.
        EXPECT_LE(fs::file_size(f.path), emptied + 8 * 512);
    }
}

// Text of at least 90 characters built from n, so that distinct n in these tests give distinct,
// long and little-shared keys.
std::string longText(std::uint32_t n) {
    std::string s;
    while (s.size() < 90)
        s += std::to_string(n * 7919u + s.size()) + "/";
    return s;
}

// Two writers of one file in turn (two programs, each under the file's lock, reading the file
// again when its turn begins): each sees what the other wrote, nothing is lost, though each
// keeps the pages it read from one turn to the next.
TEST(FoxIndexChange, TwoWritersTakingTurnsLoseNothing) {
    // A compact file proves by its change counter that it is unchanged; a plain one is read again.
    for (const IndexFormat format : {IndexFormat::Cdx, IndexFormat::Idx}) {
        // Two writers over one file, 600 inserts in all and a removal after every fifth.
        SCOPED_TRACE(format == IndexFormat::Cdx ? "compact" : "plain");
        ChangeFixture f(format);
        // The index reports its tags in name order, so position 2 of the compound file is NAME.
        const int tag = format == IndexFormat::Cdx ? 2 : 0; // NAME, long keys: many splits
        auto first = IndexFile::open(f.path, false);
        auto second = IndexFile::open(f.path, false);
        std::vector<Model> models(f.tags.size());
        std::mt19937 rng(99);
        for (std::uint32_t r = 1; r <= 600; ++r) {
            // Turns are runs of seven records. Records 1 to 6 go to second, 7 to 13 to first, 14
            // to 20 to second, and so on.
            IndexFile& writer = (r / 7) % 2 ? *first : *second;
            // Each turn after the first begins with a refresh, so the writer sees what the other
            // one flushed.
            if (r % 7 == 0)
                writer.refresh(); // the turn begins
            const IndexEntry e{randomKey(writer, tag, rng), r};
            writer.insert(tag, e);
            models[static_cast<std::size_t>(tag)].insert({e.key, e.record});
            if (r % 5 == 0) {
                Model& model = models[static_cast<std::size_t>(tag)];
                const auto victim = std::next(model.begin(), static_cast<long>(rng() % model.size()));
                ASSERT_TRUE(writer.remove(tag, IndexEntry{victim->first, victim->second}));
                model.erase(victim);
            }
            // The last record of each run flushes, so the next writer's refresh finds the changes
            // on disk.
            if (r % 7 == 6)
                writer.flush(); // the turn ends
        }
        // The final run is cut off at record 600 before its flush, so both writers flush here.
        first->flush();
        second->flush();
        expectSameAsModel(*IndexFile::open(f.path), models, false, f.dir);
    }
}

// Stops a change at every one of its page writes in turn, as a crash would: the file stays one
// our reader reads, holding no entry that was never there.
TEST(FoxIndexChange, AChangeStoppedBetweenPageWritesLeavesAReadableFile) {
    // Thrown from the write hook to stop a change partway through, as a crash would.
    struct Stop {};
    ChangeFixture f(IndexFormat::Cdx);
    // Position, not name, picks the tag, and the next assert confirms it.
    const int name = 2; // tags come in name order: AMOUNT, ID, NAME
    {
        auto index = IndexFile::open(f.path, false);
        ASSERT_EQ(index->tags()[name].name, "NAME");
        // Keys that hardly compress: four to a leaf page, four children to an interior one.
        for (std::uint32_t r = 1; r <= 60; ++r)
            index->insert(name, IndexEntry{index->encodeKey(name, longText(r * 37 % 61)), r});
        index->flush();
    }
    // Every run starts from these exact bytes.
    const std::string original = tvt::readFile(f.path);
    // The tag's entries before any change; records from 1 to 60.
    const auto before = IndexFile::open(f.path)->entries(name);
    std::vector<IndexEntry> added;
    for (std::uint32_t i = 0; i < 12; ++i)
        added.push_back(IndexEntry{IndexFile::open(f.path)->encodeKey(name, longText(1000 + i * 7)), 100 + i});
    // The removing pass takes out twelve entries in a row from position 20 of the 60.
    const std::size_t firstRemoved = before.size() / 3;
    for (const bool adding : {true, false}) {
        int completed = 0;
        // stopAt counts up until a run finishes without reaching the hook. When that happens,
        // stopAt equals the number of page writes the whole change made, and completed records it.
        for (int stopAt = 0;; ++stopAt) {
            // A fresh copy of table and index for each stop point, so one stopped run cannot
            // affect the next.
            tvt::TempDir copy;
            fs::copy_file(f.dir.file("t.dbf"), copy.file("t.dbf"));
            const std::string path = copy.write("t.cdx", original);
            int writes = 0;
            // The hook counts every page write and throws at write number stopAt, counting from 0.
            fox::setPageWriteHook([&](std::uint32_t) {
                if (writes++ == stopAt)
                    throw Stop{};
            });
            bool stopped = false;
            try {
                auto index = IndexFile::open(path, false);
                // Enough changes in one place that pages split, or merge and leave the tree.
                for (std::uint32_t i = 0; i < 12; ++i) {
                    if (adding)
                        index->insert(name, added[i]);
                    else
                        index->remove(name, before[firstRemoved + i]);
                }
            } catch (const Stop&) {
                stopped = true;
            }
            // Clears the hook before reading, so the check itself is never stopped.
            fox::setPageWriteHook({});
            std::vector<IndexEntry> after;
            // Whatever write the change stopped at, the file must open and list its entries
            // without an Error.
            ASSERT_NO_THROW(after = IndexFile::open(path)->entries(name)) << "stopped at write " << stopAt;
            for (const IndexEntry& e : after) {
                const bool known = std::find(before.begin(), before.end(), e) != before.end() ||
                                   (adding && std::find(added.begin(), added.end(), e) != added.end());
                EXPECT_TRUE(known) << "stopped at write " << stopAt << ": record " << e.record;
            }
            // Nor does it lose one that no change took out (a page split halfway loses none).
            for (std::size_t i = 0; i < before.size(); ++i) {
                // Only the twelve entries this pass removes may be missing from the result.
                const bool takenOut = !adding && i >= firstRemoved && i < firstRemoved + 12;
                if (!takenOut) {
                    EXPECT_NE(std::find(after.begin(), after.end(), before[i]), after.end())
                        << "stopped at write " << stopAt << ": record " << before[i].record << " lost";
                }
            }
            if (!stopped) {
                completed = stopAt;
                break;
            }
        }
        // One write per change would mean no page split, merged or left the tree.
        EXPECT_GT(completed, 16) << "the changes wrote too few pages";
    }
}

// A read-only open refuses insert and remove. A writable open refuses a key shorter than the tag's
// 100-byte key length.
TEST(FoxIndexChange, AFileOpenReadOnlyRefusesChanges) {
    ChangeFixture f(IndexFormat::Cdx);
    const auto index = IndexFile::open(f.path);
    EXPECT_THROW(index->insert(2, IndexEntry{std::string(100, 'a'), 1}), Error);
    EXPECT_THROW(index->remove(2, IndexEntry{std::string(100, 'a'), 1}), Error);
    const auto writable = IndexFile::open(f.path, false);
    EXPECT_THROW(writable->insert(2, IndexEntry{"short", 1}), Error);
}

} // namespace

namespace {

// Writes v as four little-endian bytes at offset at, overwriting what is there.
void putLe32At(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Reads every tag; true when the file was read, false when it was refused with an Error.
bool readsWhole(const std::string& path) {
    try {
        const auto index = IndexFile::open(path);
        for (std::size_t t = 0; t < index->tags().size(); ++t)
            index->entries(static_cast<int>(t));
        return true;
    } catch (const Error&) {
        return false;
    }
}

// Hand-made damage to TEST10K.CDX must be refused with an Error. Then 200 randomly damaged copies
// must each read or fail with an Error, and the ones that read must also take changes or fail with
// an Error.
TEST(FoxIndexDamage, DamagedFilesAreRefusedWithAnErrorNeverACrashOrAHang) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
    tvt::TempDir dir;
    const std::string original = tvt::readFile(kCorpus / "xsharp/TEST10K.CDX");
    // Offsets within TEST10K.CDX that the damage cases below write to.
    const std::uint32_t ageHeader = 0x600, ageRoot = 0xA00;
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"cut short", [](std::string& b) { b.resize(700); }},
        {"root beyond the end", [&](std::string& b) { putLe32At(b, ageHeader, 0x7FFFFE00); }},
        {"root off a page boundary", [&](std::string& b) { putLe32At(b, ageHeader, ageRoot + 3); }},
        {"child linking its parent",
         [&](std::string& b) { // the root's first child pointer (big-endian, after key and record)
             const std::size_t at = ageRoot + 12 + 8 + 4;
             for (int i = 0; i < 4; ++i)
                 b[at + static_cast<std::size_t>(i)] = static_cast<char>(ageRoot >> (8 * (3 - i)));
         }},
        {"impossible key length", [&](std::string& b) { b[ageHeader + 12] = char(0xFF); }},
        {"not a compound file", [](std::string& b) { b[14] = 0x20; }},
    };
    for (const Case& c : cases) {
        std::string bytes = original;
        c.damage(bytes);
        // Every hand-made case must be refused, not read.
        EXPECT_FALSE(readsWhole(dir.write("TEST10K.CDX", bytes))) << c.what;
    }
    // Random bytes over the pages: every outcome is a read or an Error, and so is a change.
    std::mt19937 rng(7);
    // Counts the damaged copies that still read whole, each of which then has changes tried on it.
    int changed = 0;
    for (int round = 0; round < 200; ++round) {
        std::string bytes = original;
        // Round n changes n%8+1 random bytes, all within the first 0x12000 bytes.
        for (int i = 0; i <= round % 8; ++i)
            bytes[rng() % 0x12000] = static_cast<char>(rng());
        const std::string path = dir.write("TEST10K.CDX", bytes);
        // A refused file has nothing more to try.
        if (!readsWhole(path))
            continue;
        ++changed;
        try {
            const auto index = IndexFile::open(path, false);
            // Tries changes on the first three tags at most, in case the damage left fewer tags.
            for (int tag = 0; tag < 3 && tag < static_cast<int>(index->tags().size()); ++tag) {
                // A key of the tag's length, all 'M', inserted under 40 records from 250 to 10000.
                // The same key repeated forces many duplicate entries.
                const std::string key(static_cast<std::size_t>(index->tags()[static_cast<std::size_t>(tag)].keyLength), 'M');
                for (std::uint32_t r = 1; r <= 40; ++r)
                    index->insert(tag, IndexEntry{key, r * 250});
                const auto entries = index->entries(tag);
                for (std::size_t i = 0; i < entries.size(); i += 97)
                    index->remove(tag, entries[i]);
                // Also searches the damaged pages after the changes made to them.
                index->findKey(tag, key);
            }
        } catch (const Error&) {
        }
    }
    // More than 20 of the 200 damaged copies must still read, so the change path is tested on
    // enough of them.
    EXPECT_GT(changed, 20) << "too few damaged files were read to change them";
}

} // namespace

namespace {

// The keys computed from each corpus table with its tags' expressions are the owner's, record for
// record, in the owner's order (but for the text tags the runtime that wrote TEST10K.CDX sorted by
// a language's rules).
TEST(FoxIndexCorpus, KeysComputedFromTheTableAreTheOwners) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
    for (const CorpusIndex& c : kCorpusIndexes) {
        SCOPED_TRACE(c.file);
        const auto index = IndexFile::open((kCorpus / c.file).string());
        Table table;
        const fs::path base = fs::path(kCorpus / c.file).replace_extension("");
        table.open(base.parent_path().string(), base.filename().string());
        for (std::size_t t = 0; t < index->tags().size(); ++t) {
            SCOPED_TRACE(index->tags()[t].name);
            // Keys computed from the table's records with the tag's expression, in the tag's
            // order.
            std::vector<IndexEntry> computed = computeEntries(table, *index, static_cast<int>(t));
            std::vector<IndexEntry> stored = index->entries(static_cast<int>(t));
            // For the tags the owner sorted by language rules, both lists are put in byte order
            // first, so only their contents are compared.
            if (c.tags[t].outOfByteOrder) {
                auto byKey = [](const IndexEntry& a, const IndexEntry& b) { return std::tie(a.key, a.record) < std::tie(b.key, b.record); };
                std::sort(computed.begin(), computed.end(), byKey);
                std::sort(stored.begin(), stored.end(), byKey);
            }
            // Equal lists means same keys, same records and the same order for every tag that
            // follows byte order.
            EXPECT_EQ(computed, stored);
        }
    }
}

} // namespace
