// FoxPro index files (.cdx, .idx): the corpus files their owners wrote, read tag by tag and
// checked against the table's values and against Perl's XBase reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "common/dbf_builder.h"
#include "common/run_command.h"
#include "engine/error.h"
#include "engine/index/index_file.h"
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
    std::replace(key.begin(), key.end(), '\0', ' ');
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    return key;
}

std::vector<std::pair<std::string, std::uint32_t>> perlEntries(const tvt::TempDir& dir, const std::string& file,
                                                                const std::string& tag) {
    const std::string script = dir.write("list.pl", kPerlLister);
    std::istringstream out(tvt::run("perl " + quoted(script) + " " + quoted(file) + " " + quoted(tag) + " 2>&1"));
    std::vector<std::pair<std::string, std::uint32_t>> result;
    std::string hex;
    std::uint32_t rec = 0;
    while (out >> hex >> rec) {
        std::string key;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        result.emplace_back(normalKey(key), rec);
    }
    return result;
}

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
    if (index.tags()[static_cast<std::size_t>(tag)].descending)
        std::reverse(entries.begin(), entries.end());
    std::size_t n = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const int c = index.compareKeys(tag, entries[i - 1].key, entries[i].key);
        if (c > 0 || (c == 0 && entries[i - 1].record >= entries[i].record))
            ++n;
    }
    return n;
}

// The field a tag's key expression names (a database's long name matches its first ten characters).
int fieldOfExpression(const Table& table, const std::string& expression) {
    int f = table.fieldIndex(expression);
    if (f < 0 && expression.size() > 10)
        f = table.fieldIndex(expression.substr(0, 10));
    return f;
}

TEST(FoxIndexCorpus, EveryTagReadsWithItsKeysInOrderAndMatchesTheTable) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
    for (const CorpusIndex& c : kCorpusIndexes) {
        SCOPED_TRACE(c.file);
        const auto index = IndexFile::open((kCorpus / c.file).string());
        EXPECT_EQ(index->format(), IndexFormat::Cdx);
        ASSERT_EQ(index->tags().size(), c.tags.size());
        Table table;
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
            ASSERT_GE(field, 0) << tag.keyExpression;
            for (const IndexEntry& e : entries) {
                ASSERT_EQ(index->encodeKey(static_cast<int>(t), table.value(e.record, field)), e.key)
                    << "record " << e.record;
            }
        }
    }
}

TEST(FoxIndexCorpus, TagHeadersKeepExpressionsConditionsFlagsAndKeyTypes) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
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
    for (const auto& [name, tag] : byName)
        EXPECT_FALSE(tag.unique || tag.candidate || tag.descending) << name;

    const auto details = IndexFile::open((kCorpus / "go-dbase/expense details.CDX").string());
    for (const TagInfo& t : details->tags()) {
        EXPECT_EQ(t.candidate, t.name == "PRIMARYKEY") << t.name;
        EXPECT_EQ(t.keyType, 'I') << t.name;
        EXPECT_EQ(t.keyLength, 4);
    }
    const auto reports = IndexFile::open((kCorpus / "go-dbase/expense reports.CDX").string());
    EXPECT_EQ(reports->tags()[0].keyExpression, "datesubmitted");
    EXPECT_EQ(reports->tags()[0].keyType, 'T');
    const auto big = IndexFile::open((kCorpus / "xsharp/TEST10K.CDX").string());
    const std::string types = "NCCDCNC";
    for (std::size_t t = 0; t < types.size(); ++t)
        EXPECT_EQ(big->tags()[t].keyType, types[t]) << big->tags()[t].name;
}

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

TEST(FoxIndexWrite, CorpusFilesWrittenAnewReadBackEqual) {
    if (!haveCorpus())
        GTEST_SKIP() << "index corpus not present";
    const bool perl = havePerlXBase();
    tvt::TempDir dir;
    for (const CorpusIndex& c : kCorpusIndexes) {
        SCOPED_TRACE(c.file);
        const fs::path source = kCorpus / c.file;
        const auto original = IndexFile::open(source.string());
        std::vector<std::vector<IndexEntry>> entries;
        for (std::size_t t = 0; t < original->tags().size(); ++t) {
            entries.push_back(original->entries(static_cast<int>(t)));
            // Keys the owner sorted by other rules are written in byte order (the writer refuses others).
            if (c.tags[t].outOfByteOrder)
                std::sort(entries.back().begin(), entries.back().end(), [](const IndexEntry& a, const IndexEntry& b) {
                    return std::tie(a.key, a.record) < std::tie(b.key, b.record);
                });
        }
        // Beside a copy of the table, so that the key types are found again.
        const fs::path copyDir = fs::path(dir.path()) / fs::path(c.file).parent_path();
        fs::create_directories(copyDir);
        for (const auto& f : fs::directory_iterator(source.parent_path()))
            if (f.path().stem() == source.stem() && (f.path().extension() == ".dbf" || f.path().extension() == ".DBF"))
                fs::copy_file(f.path(), copyDir / f.path().filename(), fs::copy_options::overwrite_existing);
        const std::string written = (copyDir / source.filename()).string();
        writeIndexFile(written, IndexFormat::Cdx, original->tags(), entries);
        const auto back = IndexFile::open(written);
        ASSERT_EQ(back->tags().size(), original->tags().size());
        for (std::size_t t = 0; t < entries.size(); ++t) {
            SCOPED_TRACE(original->tags()[t].name);
            expectSameTags(back->tags()[t], original->tags()[t]);
            EXPECT_EQ(back->entries(static_cast<int>(t)), entries[t]);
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
