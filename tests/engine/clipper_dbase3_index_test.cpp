// Clipper (.ntx) and dBase III (.ndx) index files: read as their owners wrote them, keys encoded
// as the owners encode them, written anew, and changed in place entry by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "common/dbf_builder.h"
#include "common/run_command.h"
#include "engine/error.h"
#include "engine/index/clipper_keys.h"
#include "engine/index/clipper_tree.h"
#include "engine/index/index_file.h"
#include "engine/table.h"

using namespace tabvue::engine;
using namespace tabvue::engine::index;
using tabvue::testing::run;
using tabvue::testing::TempDir;

namespace {

const std::string kCorpus = std::string(TABVUE_SHARED_DIR) + "/corpus/index/";

// Only one corpus file is checked, as a sign that the corpus is present; every corpus test calls
// this first and skips without it.
bool haveCorpus() { return std::filesystem::exists(kCorpus + "xsharp/Custnum.ntx"); }

// Runs a one-line Perl script that loads XBase::Index and prints 1. Any other output counts as
// unavailable: an error text (which 2>/dev/null discards) or no output when perl is absent.
bool havePerlXBase() { return run("perl -MXBase::Index -e 'print 1' 2>/dev/null") == "1"; }

// The keys and record numbers of a file as Perl's XBase lists them: "key<TAB>record" lines.
// Keys are read as text (numbers of a .ndx file come decoded).
std::string perlEntries(const TempDir& dir, const std::string& path) {
    // The script opens the index with type 'C', so that every key prints as text. It walks the
    // entries with prepare_select and fetch, where fetch yields the key and then the record
    // number, and dies on any reported error. dir.write stores the script in the temporary
    // directory and returns its path.
    const std::string script = dir.write("list.pl", R"(use strict; use XBase::Index;
my $i = XBase::Index->new($ARGV[0], type => 'C') or die XBase::Index->errstr;
$i->prepare_select or die $i->errstr;
while (my @d = $i->fetch) { print "$d[0]\t$d[1]\n"; }
die $i->errstr if $i->errstr;
)");
    // The path is single-quoted for the shell. Standard error is merged into the result, so a Perl
    // failure shows up as a mismatching listing rather than as silence.
    return run("perl " + script + " '" + path + "' 2>&1");
}

// Reads the first eight bytes of a .ndx numeric key as a double in host byte order. The key must
// hold at least eight bytes, as the 8-byte 'N' tags used here do.
double ndxNumber(const std::string& key) {
    double v = 0;
    std::memcpy(&v, key.data(), sizeof v);
    return v;
}

// Renders the first tag in the same key<TAB>record form as perlEntries, so that the two can be
// compared as plain strings.
std::string listing(const IndexFile& file) {
    std::string out;
    // Only .ndx tags of a type other than 'C' hold binary doubles. These are printed with %.15g so
    // that they can equal Perl's decoded numbers. Keys of .ntx files of every type are already
    // text and go out as they are.
    const bool numeric = file.format() == IndexFormat::Ndx && file.tags().front().keyType != 'C';
    for (const IndexEntry& e : file.entries(0)) {
        if (numeric) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15g", ndxNumber(e.key));
            out += buf;
        } else {
            out += e.key;
        }
        out += "\t" + std::to_string(e.record) + "\n";
    }
    return out;
}

// Entries in the tag's order: by compareKeys (reversed for a descending tag), then by record.
void expectInTagOrder(const IndexFile& file, const std::vector<IndexEntry>& entries) {
    const bool descending = file.tags().front().descending;
    // Checks adjacent pairs only; if each pair is strictly ordered, the whole sequence is.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        int c = file.compareKeys(0, entries[i - 1].key, entries[i].key);
        // A descending tag reverses the key order only: equal keys still go by ascending record
        // number, because the record test below is not flipped.
        if (descending)
            c = -c;
        // Equal keys with equal records fail too, so a duplicated entry is caught.
        ASSERT_TRUE(c < 0 || (c == 0 && entries[i - 1].record < entries[i].record))
            << "entry " << i << " (record " << entries[i].record << ") is out of order";
    }
}

// A tag kept in memory beside the file: the entries in the tag's order.
struct Model {
    // The model reads only the file's compareKeys and its first tag's descending flag; it copies
    // no entries from the file.
    const IndexFile* file;
    std::vector<IndexEntry> entries;
    // lower_bound puts the new entry before the first one not ordered before it, so entries stay
    // sorted by the same rule expectInTagOrder checks. The vector must already be in that order.
    void insert(const IndexEntry& e) {
        entries.insert(std::lower_bound(entries.begin(), entries.end(), e,
                                        [&](const IndexEntry& a, const IndexEntry& b) { return before(a, b); }),
                       e);
    }
    // Removes the first entry equal in both key and record, found by a linear search, and returns
    // false when there is none.
    bool remove(const IndexEntry& e) {
        const auto it = std::find(entries.begin(), entries.end(), e);
        if (it == entries.end())
            return false;
        entries.erase(it);
        return true;
    }
    // The key comparison is negated for a descending tag, while record numbers still ascend among
    // equal keys, matching expectInTagOrder.
    bool before(const IndexEntry& a, const IndexEntry& b) const {
        int c = file->compareKeys(0, a.key, b.key);
        if (file->tags().front().descending)
            c = -c;
        return c < 0 || (c == 0 && a.record < b.record);
    }
};

// findKey gives the first record of each key as the listing has it, and 0 for keys in between.
void expectFoundAsListed(const IndexFile& file, const std::vector<IndexEntry>& entries) {
    // Samples about forty positions. For example, 10000 entries give a step of 250; any list under
    // 80 entries gives a step of 1, so every entry is probed.
    const std::size_t step = std::max<std::size_t>(1, entries.size() / 40);
    for (std::size_t i = 0; i < entries.size(); i += step) {
        std::size_t first = i;
        // Walks back to the start of the run of equal keys, because findKey must answer with that
        // run's first record, not the sampled one.
        while (first > 0 && file.compareKeys(0, entries[first - 1].key, entries[i].key) == 0)
            --first;
        EXPECT_EQ(file.findKey(0, entries[i].key), entries[first].record) << i;
        std::string between = entries[i].key;
        // Raising the last byte gives a key just above this one in byte terms. It is checked only
        // when no entry compares equal to it, since the raised key can coincide with a real one.
        between.back() = static_cast<char>(between.back() + 1); // no key of these files
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const IndexEntry& e) { return file.compareKeys(0, e.key, between) == 0; })) {
            // findKey signals "not found" with 0, so 0 must never be a real record; records here
            // start at 1.
            EXPECT_EQ(file.findKey(0, between), 0u) << i;
        }
    }
}

// Expected header values for one corpus file; keys is the entry count of its only tag.
struct CorpusIndex {
    const char* file;
    const char* name;
    const char* expression;
    char keyType;
    int keyLength;
    int decimals;
    std::size_t keys;
};

// The dBase III .ndx files report type 'N' with eight-byte keys even for the date field, matching
// the doubles that ndxNumber and listing read.
const CorpusIndex kCorpusIndexes[] = {
    {"dbd-xbase/ndx-char.ndx", "NDX-CHAR", "v1", 'C', 78, 0, 28},
    {"dbd-xbase/ndx-date.ndx", "NDX-DATE", "field1", 'N', 8, 0, 297},
    {"dbd-xbase/ndx-num.ndx", "NDX-NUM", "field1", 'N', 8, 0, 594},
    {"dbd-xbase/ntx-char.ntx", "NTX-CHAR", "ntx_char->v1", 'C', 78, 0, 68},
    {"xsharp/10kDate.ntx", "10KDATE", "Hiredate", 'D', 8, 0, 10000},
    {"xsharp/10kSalary.ntx", "10KSALARY", "-Salary", 'N', 13, 2, 10000},
    {"xsharp/10kState.ntx", "10KSTATE", "State", 'C', 2, 0, 10000},
    {"xsharp/Custname.ntx", "CUSTNAME", "lastname + firstname", 'C', 20, 0, 20},
    {"xsharp/Custnum.ntx", "CUSTNUM", "custnum", 'N', 5, 0, 20},
    {"xsharp/Ordcust.ntx", "ORDCUST", "custnum", 'N', 5, 0, 93},
    {"xsharp/Ordernum.ntx", "ORDERNUM", "ordernum", 'N', 5, 0, 93},
    {"xsharp/TESTNTX2.NTX", "TESTNTX2", "ID", 'N', 5, 0, 5},
};

TEST(ClipperDbase3Index, CorpusFilesReadAsTheirOwnersWroteThem) {
    if (!haveCorpus())
        GTEST_SKIP() << "corpus not present";
    // Perl is probed once for the whole loop. Without it, only the comparison with XBase is
    // skipped; the structural checks still run for every file.
    const bool perl = havePerlXBase();
    TempDir dir;
    for (const CorpusIndex& c : kCorpusIndexes) {
        SCOPED_TRACE(c.file);
        const auto file = IndexFile::open(kCorpus + c.file);
        ASSERT_EQ(file->tags().size(), 1u);
        const TagInfo& tag = file->tags().front();
        EXPECT_EQ(tag.name, c.name);
        EXPECT_EQ(tag.keyExpression, c.expression);
        EXPECT_EQ(tag.forExpression, "");
        EXPECT_FALSE(tag.unique);
        EXPECT_FALSE(tag.descending);
        EXPECT_EQ(tag.keyType, c.keyType);
        EXPECT_EQ(tag.keyLength, c.keyLength);
        EXPECT_EQ(tag.decimals, c.decimals);
        // One copy of the entries serves the count, order and findKey checks below.
        const std::vector<IndexEntry> entries = file->entries(0);
        EXPECT_EQ(entries.size(), c.keys);
        expectInTagOrder(*file, entries);
        expectFoundAsListed(*file, entries);
        if (perl) {
            // Our listing of the file must match Perl's text exactly, key for key and record for
            // record.
            EXPECT_EQ(listing(*file), perlEntries(dir, kCorpus + c.file));
        }
    }
}

// The keys encodeKey makes from the tables' values are the owners' keys, record for record.
TEST(ClipperDbase3Index, KeysFromTheTablesValuesAreTheOwnersKeys) {
    if (!haveCorpus())
        GTEST_SKIP() << "corpus not present";
    struct Case {
        const char* index;
        const char* table;
        const char* field;
        bool negated;           // the key expression is -field
        std::set<std::uint32_t> missing; // records the owner's file lacks
    };
    const Case cases[] = {
        {"dbd-xbase/ndx-char.ndx", "dbd-xbase/ndx-char.dbf", "V1", false, {}},
        {"dbd-xbase/ndx-date.ndx", "dbd-xbase/ndx-date.dbf", "FIELD1", false, {}},
        {"dbd-xbase/ndx-num.ndx", "dbd-xbase/ndx-num.dbf", "FIELD1", false, {}},
        {"dbd-xbase/ntx-char.ntx", "dbd-xbase/ntx-char.dbf", "V1", false, {}},
        {"xsharp/10kDate.ntx", "xsharp/TEST10K.DBF", "HIREDATE", false, {}},
        {"xsharp/10kSalary.ntx", "xsharp/TEST10K.DBF", "SALARY", true, {}},
        {"xsharp/Custnum.ntx", "xsharp/Customer.dbf", "CUSTNUM", false, {}},
        {"xsharp/TESTNTX2.NTX", "xsharp/TESTNTX2.DBF", "ID", false, {}},
        // The last two records are blank and were appended without the index open: stale.
        {"xsharp/Ordernum.ntx", "xsharp/Orders.dbf", "ORDERNUM", false, {94, 95}},
    };
    // The expected tag is built from the table itself: each record's field value goes through
    // encodeKey, the list is sorted by the model's order, and the result must equal the file's
    // entries, record numbers included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const auto file = IndexFile::open(kCorpus + c.index);
        Table table;
        table.open(kCorpus + c.table);
        const int field = table.fieldIndex(c.field);
        ASSERT_GE(field, 0);
        Model model{file.get(), {}};
        for (RecordNo r = 1; r <= table.recCount(); ++r) {
            // Records listed as missing are left out of the model, since the owner's file has no
            // entries for them.
            if (c.missing.count(static_cast<std::uint32_t>(r)))
                continue;
            Value v = table.value(r, field);
            // The key expression's negation is applied in the test, since only the raw field is
            // read; std::get throws if the field's value is not a double.
            if (c.negated)
                v = -std::get<double>(v);
            model.entries.push_back(IndexEntry{file->encodeKey(0, v), static_cast<std::uint32_t>(r)});
        }
        // std::sort is not stable, but the order also compares records among equal keys, so the
        // sorted result is unique.
        std::sort(model.entries.begin(), model.entries.end(),
                  [&](const IndexEntry& a, const IndexEntry& b) { return model.before(a, b); });
        EXPECT_EQ(file->entries(0), model.entries);
    }
}

TEST(ClipperDbase3Index, NumbersDatesAndLogicalsEncodeAsTheOwnersDo) {
    struct NumberCase {
        double value;
        int length;
        int decimals;
        const char* key;
    };
    // Width and decimals differ from row to row. For example, 499 with width 13 and two decimals
    // must pad to 0000000499.00: ten characters before the point and two after it, thirteen in
    // all.
    const NumberCase numbers[] = {
        {5, 5, 0, "00005"},
        {0, 5, 0, "00000"},
        {-5, 5, 0, ",,,,'"},
        {-1234, 5, 0, ",+*)("},
        {499, 13, 2, "0000000499.00"},
        {-499, 13, 2, ",,,,,,,(##.,,"}, // as 10kSalary.ntx stores -Salary
        {1.25, 6, 1, "0001.3"}, // halves away from zero, as STR() rounds
        {-0.001, 6, 2, "000.00"}, // rounds to zero: no sign
        {12345, 5, 0, "12345"},
        {123456, 5, 0, "*****"}, // too wide, as STR() shows it
        {-12345, 5, 0, "*****"}, // the sign does not fit either
    };
    for (const NumberCase& n : numbers)
        EXPECT_EQ(ntxNumberKey(n.value, n.length, n.decimals), n.key) << n.value;

    // Keys of ascending numbers ascend byte by byte.
    const double ascending[] = {-1000, -99.5, -10, -1, -0.5, 0, 0.5, 1, 9.5, 10, 99.5, 1000};
    // Compared with std::string's operator<, i.e. byte by byte, the keys must rise strictly across
    // the change of sign. Width 7 with one decimal holds each value listed; -1000.0 takes exactly
    // seven characters.
    for (std::size_t i = 1; i < std::size(ascending); ++i)
        EXPECT_LT(ntxNumberKey(ascending[i - 1], 7, 1), ntxNumberKey(ascending[i], 7, 1)) << ascending[i];

    TempDir dir;
    TagInfo tag;
    tag.name = "T";
    tag.keyExpression = "X";
    struct Case {
        IndexFormat format;
        char keyType;
        int length;
        int decimals;
        Value value;
        std::string key;
    };
    // The key expected for a date in a .ndx tag is its day number stored as a raw double in host
    // byte order.
    std::string jd2000(8, '\0');
    const double day2000 = 2451545; // 1 January 2000
    std::memcpy(jd2000.data(), &day2000, 8);
    // A .ndx number key is the value's own double bytes, so -0.5 must come back unchanged.
    std::string minusHalf(8, '\0');
    const double half = -0.5;
    std::memcpy(minusHalf.data(), &half, 8);
    const Case cases[] = {
        {IndexFormat::Ntx, 'C', 4, 0, std::string("ab"), "ab  "},
        {IndexFormat::Ntx, 'C', 2, 0, std::string("abcd"), "ab"},
        {IndexFormat::Ntx, 'C', 3, 0, Value{}, "   "},
        {IndexFormat::Ntx, 'N', 5, 0, std::int64_t{42}, "00042"},
        {IndexFormat::Ntx, 'N', 7, 2, -3.5, ",,,).',"},
        {IndexFormat::Ntx, 'N', 7, 2, Currency{12345}, "0001.23"},
        {IndexFormat::Ntx, 'N', 5, 1, Value{}, "000.0"}, // a blank number reads as zero
        {IndexFormat::Ntx, 'D', 8, 0, Date{2024, 3, 9}, "20240309"},
        {IndexFormat::Ntx, 'D', 8, 0, Date{}, "        "},
        {IndexFormat::Ntx, 'L', 1, 0, true, "T"},
        {IndexFormat::Ntx, 'L', 1, 0, false, "F"},
        {IndexFormat::Ndx, 'C', 5, 0, std::string("ab"), "ab   "},
        {IndexFormat::Ndx, 'N', 8, 0, Date{2000, 1, 1}, jd2000},
        {IndexFormat::Ndx, 'N', 8, 0, -0.5, minusHalf},
    };
    // Each case rewrites an empty file with the reshaped tag and reopens it, because encodeKey
    // works from the opened file's tag (type, length and decimals), not from the local TagInfo.
    for (const Case& c : cases) {
        tag.keyType = c.keyType;
        tag.keyLength = c.length;
        tag.decimals = c.decimals;
        const std::string path = dir.file(c.format == IndexFormat::Ntx ? "k.ntx" : "k.ndx");
        // The braces give one empty entry list, for the single tag.
        writeIndexFile(path, c.format, {tag}, {{}});
        const auto file = IndexFile::open(path);
        EXPECT_EQ(file->encodeKey(0, c.value), c.key) << c.key;
    }

    // .ndx numbers and dates compare as numbers, not as their bytes.
    tag.keyType = 'N';
    tag.keyLength = 8;
    writeIndexFile(dir.file("n.ndx"), IndexFormat::Ndx, {tag}, {{}});
    const auto ndx = IndexFile::open(dir.file("n.ndx"));
    // Doubles, integers and a date are mixed. All are encoded as numbers, so they must sort
    // numerically; the date is placed between 2 and 1e9.
    const Value sorted[] = {-100.0, -1.5, std::int64_t{0}, 0.25, std::int64_t{2}, Date{1900, 1, 1}, 1e9};
    for (std::size_t i = 1; i < std::size(sorted); ++i)
        EXPECT_LT(ndx->compareKeys(0, ndx->encodeKey(0, sorted[i - 1]), ndx->encodeKey(0, sorted[i])), 0) << i;
    // 0.0 and -0.0 differ in their sign bit, so a plain byte comparison would not find them equal;
    // compareKeys must.
    EXPECT_EQ(ndx->compareKeys(0, ndx->encodeKey(0, 0.0), ndx->encodeKey(0, -0.0)), 0);

    // A value no key of the tag can hold is refused, naming the tag.
    tag.keyType = 'C';
    tag.keyLength = 4;
    writeIndexFile(dir.file("names.ndx"), IndexFormat::Ndx, {tag}, {{}});
    try {
        // A number offered to a 'C' tag must throw a tabvue::Error whose message contains the
        // tag's name. If the call returns instead, ADD_FAILURE records it.
        IndexFile::open(dir.file("names.ndx"))->encodeKey(0, 5.0);
        ADD_FAILURE() << "a number became a text key";
    } catch (const tabvue::Error& e) {
        EXPECT_NE(std::string(e.what()).find("NAMES"), std::string::npos) << e.what();
    }
    // k.ntx still holds the last .ntx case of the loop above, an 'L' tag, and a DateTime must be
    // refused for it.
    EXPECT_THROW(IndexFile::open(dir.file("k.ntx"))->encodeKey(0, DateTime{}), tabvue::Error);
}

TEST(ClipperDbase3Index, CorpusFilesWrittenAnewReadBackEqual) {
    if (!haveCorpus())
        GTEST_SKIP() << "corpus not present";
    const bool perl = havePerlXBase();
    TempDir dir;
    for (const CorpusIndex& c : kCorpusIndexes) {
        SCOPED_TRACE(c.file);
        const auto owner = IndexFile::open(kCorpus + c.file);
        // The copy keeps the corpus file's name, inside the temporary directory.
        const std::string copy = dir.file(std::filesystem::path(c.file).filename().string());
        // The copy is written only from what our reader got from the owner's file. Reading it
        // again checks writer and reader against each other, and Perl then checks that other
        // software reads our copy as it read the original.
        writeIndexFile(copy, owner->format(), owner->tags(), {owner->entries(0)});
        const auto ours = IndexFile::open(copy);
        const TagInfo& a = owner->tags().front();
        const TagInfo& b = ours->tags().front();
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.keyExpression, a.keyExpression);
        EXPECT_EQ(b.keyType, a.keyType);
        EXPECT_EQ(b.keyLength, a.keyLength);
        EXPECT_EQ(b.decimals, a.decimals);
        EXPECT_EQ(ours->entries(0), owner->entries(0));
        if (perl) {
            EXPECT_EQ(perlEntries(dir, copy), perlEntries(dir, kCorpus + c.file));
        }
    }
}

// Unique, descending and a FOR condition are set together. The .ntx copy must keep all three; the
// .ndx copy is checked for its key expression and unique flag only.
TEST(ClipperDbase3Index, FlagsAndConditionsAreKept) {
    TempDir dir;
    TagInfo tag;
    tag.name = "BYNAME";
    tag.keyExpression = "UPPER(NAME)";
    tag.forExpression = "!DELETED()";
    tag.unique = true;
    tag.descending = true;
    tag.keyLength = 6;
    writeIndexFile(dir.file("byname.ntx"), IndexFormat::Ntx, {tag}, {{}});
    const TagInfo ntx = IndexFile::open(dir.file("byname.ntx"))->tags().front();
    EXPECT_EQ(ntx.forExpression, "!DELETED()");
    EXPECT_TRUE(ntx.unique);
    EXPECT_TRUE(ntx.descending);
    writeIndexFile(dir.file("byname.ndx"), IndexFormat::Ndx, {tag}, {{}});
    const TagInfo ndx = IndexFile::open(dir.file("byname.ndx"))->tags().front();
    EXPECT_EQ(ndx.keyExpression, "UPPER(NAME)");
    EXPECT_TRUE(ndx.unique);
}

struct ChangeCase {
    const char* name;
    IndexFormat format;
    char keyType;
    int keyLength;
    bool descending;
};

// Small pages (long keys) so that pages split and merge often.
const ChangeCase kChangeCases[] = {
    {"c.ntx", IndexFormat::Ntx, 'C', 100, false},
    {"d.ntx", IndexFormat::Ntx, 'N', 7, true},
    {"c.ndx", IndexFormat::Ndx, 'C', 100, false},
    {"n.ndx", IndexFormat::Ndx, 'N', 8, false},
};

// Draws from 601 values, -300 to 300, so keys repeat often and equal keys with different records
// get exercised. Text keys are k followed by n+300 in four digits (-300 gives k0000); numbers are
// n/4 (-7 gives -1.75).
Value randomValue(std::mt19937& rng, char keyType) {
    const int n = std::uniform_int_distribution<int>(-300, 300)(rng);
    if (keyType == 'C') {
        char buf[16];
        std::snprintf(buf, sizeof buf, "k%04d", n + 300);
        return std::string(buf);
    }
    return n / 4.0;
}

TEST(ClipperDbase3Index, ThousandsOfChangesKeepTheTagEqualToAModel) {
    const bool perl = havePerlXBase();
    for (const ChangeCase& c : kChangeCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TagInfo tag;
        tag.name = "T";
        tag.keyExpression = "K";
        tag.keyType = c.keyType;
        tag.keyLength = c.keyLength;
        // Two decimals hold every quarter that randomValue yields exactly, and width 7 fits the
        // widest of them, -75.00.
        tag.decimals = c.format == IndexFormat::Ntx && c.keyType == 'N' ? 2 : 0;
        tag.descending = c.descending;
        const std::string path = dir.file(c.name);
        writeIndexFile(path, c.format, {tag}, {{}});
        auto file = IndexFile::open(path, false);
        Model model{file.get(), {}};
        // A fixed seed replays the same changes on every run, so a failure reproduces.
        std::mt19937 rng(7);
        std::uint32_t nextRecord = 1;
        for (int step = 1; step <= 3000; ++step) {
            // Below 40 entries the step always inserts. Above that, about 55% of steps insert and
            // 45% remove, so the tag keeps growing while pages split and merge.
            const bool grow = model.entries.size() < 40 || std::uniform_int_distribution<int>(0, 99)(rng) < 55;
            if (grow) {
                // Record numbers count up from 1 and are never reused, so each entry is distinct
                // even when its key repeats.
                const IndexEntry e{file->encodeKey(0, randomValue(rng, c.keyType)), nextRecord++};
                file->insert(0, e);
                model.insert(e);
            } else {
                const std::size_t at =
                    std::uniform_int_distribution<std::size_t>(0, model.entries.size() - 1)(rng);
                const IndexEntry e = model.entries[at];
                // Removing a present entry must succeed, and removing the same entry again must
                // fail, since each key and record pair is held once.
                ASSERT_TRUE(file->remove(0, e));
                model.remove(e);
                ASSERT_FALSE(file->remove(0, e));
            }
            // Every 300 steps the whole tag is compared with the model and probed with findKey.
            if (step % 300 == 0) {
                ASSERT_EQ(file->entries(0), model.entries) << "after step " << step;
                expectFoundAsListed(*file, model.entries);
                // At step 1500 every entry is removed, so the tag must work from empty and then
                // grow again through the later steps.
                if (step == 1500) { // shrink to nothing and grow again
                    for (const IndexEntry& e : std::vector<IndexEntry>(model.entries))
                        ASSERT_TRUE(file->remove(0, e));
                    model.entries.clear();
                    ASSERT_TRUE(file->entries(0).empty());
                }
            }
        }
        // The changed file is flushed and released before it is reopened, so the reread shows what
        // reached the disk.
        file->flush();
        file.reset();
        const auto reread = IndexFile::open(path);
        EXPECT_EQ(reread->entries(0), model.entries);
        // Perl is consulted only for ascending 'C' tags.
        if (perl && !c.descending && c.keyType == 'C') {
            EXPECT_EQ(perlEntries(dir, path), listing(*reread));
        }
    }
}

TEST(ClipperDbase3Index, AFailureBetweenPageWritesLeavesAReadableFile) {
    for (const ChangeCase& c : kChangeCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TagInfo tag;
        tag.name = "T";
        tag.keyExpression = "K";
        tag.keyType = c.keyType;
        tag.keyLength = c.keyLength;
        tag.descending = c.descending;
        const std::string path = dir.file(c.name);
        writeIndexFile(path, c.format, {tag}, {{}});
        std::mt19937 rng(11);
        std::uint32_t nextRecord = 1;
        std::vector<IndexEntry> current;
        // The first 80 operations always insert; the remaining 40 insert or remove at random.
        for (int op = 0; op < 120; ++op) {
            // State is read fresh from disk before each operation, since earlier changes may have
            // been interrupted part-way.
            std::vector<IndexEntry> before = IndexFile::open(path)->entries(0);
            const bool grow = op < 80 || rng() % 2 == 0;
            IndexEntry e;
            if (grow) {
                // The open here only encodes the key; the change itself is made below.
                e = IndexEntry{IndexFile::open(path)->encodeKey(0, randomValue(rng, c.keyType)), nextRecord++};
            } else {
                // before cannot be empty here: 80 inserts come first and at most 40 removals
                // follow, leaving at least 40 entries.
                e = before[rng() % before.size()];
            }
            // Fail the first, second, ... write of the change until it goes through.
            for (int failAt = 1;; ++failAt) {
                int writes = 0;
                // The hook runs on each page write and throws on write number failAt. So round n
                // lets n-1 writes through, then fails.
                PageFile::setWriteHook([&](const std::string&) {
                    if (++writes == failAt)
                        throw tabvue::Error("injected failure");
                });
                bool failed = false;
                try {
                    // The file object lives inside the try, so it is destroyed as the injected
                    // error leaves the block, before the file is reopened.
                    auto file = IndexFile::open(path, false);
                    if (grow)
                        file->insert(0, e);
                    else
                        file->remove(0, e);
                } catch (const tabvue::Error&) {
                    failed = true;
                }
                // The hook is static, so it is cleared before any further open in this round or in
                // the rest of the tests.
                PageFile::setWriteHook({});
                const auto after = IndexFile::open(path);
                const std::vector<IndexEntry> now = after->entries(0); // readable
                expectInTagOrder(*after, now);
                if (!failed) {
                    // A change that went through must change the count by exactly one, up for an
                    // insert and down for a removal.
                    ASSERT_EQ(now.size(), before.size() + (grow ? 1 : 0) - (grow ? 0 : 1));
                    break;
                }
                // Either untouched or the whole change; then the change is made again from there.
                const bool done = now.size() != before.size();
                ASSERT_TRUE(done || now == before) << "failure at write " << failAt;
                if (done)
                    break;
                // Caps the retries at 64 rounds for a single change.
                ASSERT_LT(failAt, 64);
            }
        }
    }
}

TEST(ClipperDbase3Index, DamagedFilesAreRefusedWithAClearError) {
    TempDir dir;
    TagInfo tag;
    tag.name = "T";
    tag.keyExpression = "K";
    tag.keyLength = 10;
    std::vector<IndexEntry> entries;
    // 200 zero-padded ten-digit keys; for example, record 7 gives 0000000007. The damage cases
    // below rely on the root page having a first child.
    for (std::uint32_t r = 1; r <= 200; ++r) {
        char key[16];
        std::snprintf(key, sizeof key, "%010u", r);
        entries.push_back(IndexEntry{key, r});
    }
    writeIndexFile(dir.file("good.ntx"), IndexFormat::Ntx, {tag}, {entries});
    writeIndexFile(dir.file("good.ndx"), IndexFormat::Ndx, {tag}, {entries});
    auto bytes = [&](const std::string& name) {
        std::ifstream in(dir.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string ntx = bytes("good.ntx");
    const std::string ndx = bytes("good.ndx");
    // Overwrites with.size() bytes at offset at in a copy of the file's bytes.
    auto patched = [](std::string b, std::size_t at, std::string_view with) {
        b.replace(at, with.size(), with);
        return b;
    };
    // Reads the .ntx root page's offset from three bytes at offset 4, little-endian.
    const std::uint32_t ntxRoot = static_cast<unsigned char>(ntx[4]) | static_cast<unsigned char>(ntx[5]) << 8 |
                                  static_cast<unsigned char>(ntx[6]) << 16;
    // The .ndx root is a page number in the first two bytes, little-endian; the loop patch below
    // multiplies it by 512 to reach its offset.
    const std::uint32_t ndxRoot = static_cast<unsigned char>(ndx[0]) | static_cast<unsigned char>(ndx[1]) << 8;
    struct Case {
        const char* name;
        std::string content;
        bool opens; // the header is sound; reading the entries fails
    };
    std::string ntxLoop = ntx;
    {
        // the root's first child is the root itself
        const std::size_t slot = static_cast<unsigned char>(ntx[ntxRoot + 2]) |
                                 static_cast<unsigned char>(ntx[ntxRoot + 3]) << 8;
        // The two bytes at root+2 give the offset of the root's first item within the page. That
        // item's first four bytes are overwritten with the root offset copied from the header.
        ntxLoop.replace(ntxRoot + slot, 4, ntx.substr(4, 4));
    }
    // Starts from the loop copy and overwrites the same four bytes again, so the first child
    // points to another page instead of the root.
    std::string ntxChild = ntxLoop;
    ntxChild.replace(ntxRoot + (static_cast<unsigned char>(ntx[ntxRoot + 2]) | static_cast<unsigned char>(ntx[ntxRoot + 3]) << 8), 4,
                     std::string("\0\0\x10\0", 4));
    std::string ndxLoop = ndx;
    // Four bytes at offset 4 of the .ndx root page are overwritten with the header's first four
    // bytes, which begin with the root page number.
    ndxLoop.replace(std::size_t{ndxRoot} * 512 + 4, 4, ndx.substr(0, 4));
    const Case cases[] = {
        {"empty.ntx", "", false},
        {"short.ntx", ntx.substr(0, 600), false},
        {"signature.ntx", patched(ntx, 0, std::string("\x09\0", 2)), false},
        {"layout.ntx", patched(ntx, 18, std::string("\xFF\x00", 2)), false},
        {"root.ntx", patched(ntx, 4, std::string("\0\0\x10\0", 4)), false},
        {"cut.ntx", ntx.substr(0, ntx.size() - 1024), false}, // the root is written last
        {"child.ntx", ntxChild, true},
        {"loop.ntx", ntxLoop, true},
        {"count.ntx", patched(ntx, ntxRoot, std::string("\xFF\x00", 2)), true},
        {"empty.ndx", "", false},
        {"keylength.ndx", patched(ndx, 12, std::string("\0\x10", 2)), false},
        {"root.ndx", patched(ndx, 0, std::string("\0\0\x10\0", 4)), false},
        {"loop.ndx", ndxLoop, true},
        {"count.ndx", patched(ndx, std::size_t{ndxRoot} * 512, std::string("\xFF\x00", 2)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, c.content);
        try {
            const auto file = IndexFile::open(path);
            // A case marked as refused at open fails here if open succeeds. For the others,
            // entries(0) must throw, or ADD_FAILURE records that it did not.
            EXPECT_TRUE(c.opens);
            file->entries(0);
            ADD_FAILURE() << "read without complaint";
        } catch (const tabvue::Error& e) {
            // Every refusal, at open or while reading, must name the file's path.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        if (!c.opens)
            continue;
        // Changes refuse too, and leave the file as it was. The blank key sorts first, so that
        // the search goes through the damaged first child.
        const auto file = IndexFile::open(path, false);
        // Record 999 is not in the file, and the key is ten blanks, the tag's key length.
        const IndexEntry blank{std::string(10, ' '), 999};
        EXPECT_THROW(file->insert(0, blank), tabvue::Error);
        EXPECT_THROW(file->remove(0, blank), tabvue::Error);
        // The bytes on disk must still equal the damaged content, so a refused change wrote
        // nothing.
        EXPECT_EQ(bytes(c.name), c.content);
    }
}

// A branch page left with no items (as a damaged file or another writer may leave one) gives its
// underfull children no neighbour to balance with: removals go on, the tree stays readable.
TEST(ClipperDbase3Index, RemovalsBelowAnEmptiedBranchPageKeepTheTreeReadable) {
    TempDir dir;
    TagInfo tag;
    tag.name = "T";
    tag.keyExpression = "K";
    tag.keyLength = 250; // two items a page: four levels for 30 entries
    std::vector<IndexEntry> entries;
    for (std::uint32_t r = 1; r <= 30; ++r)
        entries.push_back(IndexEntry{std::string(249, 'k') + static_cast<char>('A' + r), r});
    const std::string path = dir.file("t.ntx");
    writeIndexFile(path, IndexFormat::Ntx, {tag}, {entries});
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Reads three bytes little-endian, as the header's root offset is read in the test above.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                          static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                          static_cast<unsigned char>(bytes[at + 2]) << 16);
    };
    const std::uint32_t root = u32(4);
    const std::uint32_t firstSlot = static_cast<unsigned char>(bytes[root + 2]);
    const std::uint32_t branch = u32(root + firstSlot); // the root's first child, itself a branch
    bytes[branch] = 0; // its item count
    bytes[branch + 1] = 0;
    // The emptied count is written back before the file is opened for the removals.
    dir.write("t.ntx", bytes);
    const auto file = IndexFile::open(path, false);
    // A removal may throw near the emptied page. The error is swallowed; what must hold after each
    // attempt is a listing that can still be read and stays in tag order.
    for (const IndexEntry& e : entries) {
        try {
            file->remove(0, e);
        } catch (const tabvue::Error&) {
        }
        const std::vector<IndexEntry> now = file->entries(0);
        expectInTagOrder(*file, now);
    }
}

} // namespace
