// The owners' index files of the corpus against the keys computed from their tables: every tag
// agrees with its table, and a rebuild gives the owner's keys and records in the owner's order.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/dbf_builder.h"
#include "engine/error.h"
#include "engine/index/index_check.h"
#include "engine/index/index_file.h"
#include "engine/table.h"

using tabvue::Error;
using tabvue::engine::Table;
using namespace tabvue::engine::index;
using tabvue::testing::TempDir;

namespace {

const std::string kCorpus = std::string(TABVUE_SHARED_DIR) + "/corpus/index/";

// How a tag of an owner's file differs from its table (all zero: it agrees).
struct Differs {
    const char* tag;
    std::uint64_t missing = 0, extra = 0, outOfOrder = 0;
};

struct CorpusIndex {
    const char* folder;
    const char* table;
    const char* index;
    std::vector<Differs> differs; // the tags that do not agree with the table, as found out
};

const CorpusIndex kIndexes[] = {
    {"dbd-xbase", "rooms.dbf", "rooms.cdx", {}},
    {"dbd-xbase", "ndx-char.dbf", "ndx-char.ndx", {}},
    {"dbd-xbase", "ndx-date.dbf", "ndx-date.ndx", {}},
    {"dbd-xbase", "ndx-num.dbf", "ndx-num.ndx", {}},
    {"dbd-xbase", "ntx-char.dbf", "ntx-char.ntx", {}},
    {"dbfdatareader", "calls.dbf", "calls.CDX", {}},
    {"dbfdatareader", "contacts.dbf", "contacts.CDX", {}},
    {"dbfdatareader", "setup.dbf", "setup.CDX", {}},
    {"dbfdatareader", "types.dbf", "types.CDX", {}},
    {"go-dbase", "employees.dbf", "employees.CDX", {}},
    {"go-dbase", "expense categories.dbf", "expense categories.CDX", {}},
    {"go-dbase", "expense details.dbf", "expense details.CDX", {}},
    {"go-dbase", "expense reports.dbf", "expense reports.CDX", {}},
    // The program that wrote these three tags sorted them without regard to letter case
    // ("Macedon" before "MacLeod"), though they say MACHINE, which orders by the bytes.
    {"xsharp", "TEST10K.DBF", "TEST10K.CDX", {{"CITY", 0, 0, 1}, {"FIRST", 0, 0, 1}, {"LAST", 0, 0, 3}}},
    {"xsharp", "TEST10K.DBF", "10kDate.ntx", {}},
    {"xsharp", "TEST10K.DBF", "10kSalary.ntx", {}},
    // Every key is "IL": the file was made for a copy of the table whose states were all IL.
    {"xsharp", "TEST10K.DBF", "10kState.ntx", {{"10KSTATE", 9780, 9780, 0}}},
    {"xsharp", "Customer.dbf", "Custname.ntx", {}},
    {"xsharp", "Customer.dbf", "Custnum.ntx", {}},
    // The two blank records at the end were appended without updating the indexes.
    {"xsharp", "Orders.dbf", "Ordcust.ntx", {{"ORDCUST", 2, 0, 0}}},
    {"xsharp", "Orders.dbf", "Ordernum.ntx", {{"ORDERNUM", 2, 0, 0}}},
    {"xsharp", "TESTNTX2.DBF", "TESTNTX2.NTX", {}},
};

Differs differsOf(const CorpusIndex& c, const std::string& tag) {
    for (const Differs& d : c.differs)
        if (tag == d.tag)
            return d;
    return {tag.c_str()};
}

bool haveCorpus() { return std::filesystem::exists(kCorpus + "xsharp/TEST10K.CDX"); }

} // namespace

TEST(IndexKeysCorpus, EveryTagAgreesWithItsTableAndIsRebuiltAsTheOwnerWroteIt) {
    if (!haveCorpus())
        GTEST_SKIP() << "no index corpus at " << kCorpus;
    for (const CorpusIndex& c : kIndexes) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.index);
        const std::string folder = kCorpus + c.folder + "/";
        Table table;
        table.open(folder + c.table);
        const std::unique_ptr<IndexFile> owner = IndexFile::open(folder + c.index, true, folder + c.table);
        const IndexCheck check = checkIndex(table, *owner);
        for (const TagCheck& tag : check.tags) {
            SCOPED_TRACE(tag.tag);
            const Differs want = differsOf(c, tag.tag);
            EXPECT_EQ(tag.error, "");
            EXPECT_EQ(tag.missing, want.missing);
            EXPECT_EQ(tag.extra, want.extra);
            EXPECT_EQ(tag.outOfOrder, want.outOfOrder);
            if (tag.ok() != (want.missing + want.extra + want.outOfOrder == 0))
                for (const std::string& e : tag.examples)
                    ADD_FAILURE() << e;
        }

        // Rebuilt in a copy of the folder: the owner's entries, and the stale ones' records added.
        TempDir dir;
        std::filesystem::copy(folder, dir.path(), std::filesystem::copy_options::recursive);
        for (const auto& f : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::permissions(f.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        Table copy;
        copy.open(dir.file(c.table));
        copy.rebuildIndexes({dir.file(c.index)});
        const std::unique_ptr<IndexFile> rebuilt = IndexFile::open(dir.file(c.index), true, dir.file(c.table));
        ASSERT_EQ(rebuilt->tags().size(), owner->tags().size());
        for (std::size_t t = 0; t < owner->tags().size(); ++t) {
            const TagInfo& a = owner->tags()[t];
            const TagInfo& b = rebuilt->tags()[t];
            SCOPED_TRACE(a.name);
            EXPECT_EQ(b.name, a.name);
            EXPECT_EQ(b.keyExpression, a.keyExpression);
            EXPECT_EQ(b.forExpression, a.forExpression);
            EXPECT_EQ(b.unique, a.unique);
            EXPECT_EQ(b.descending, a.descending);
            EXPECT_EQ(b.candidate, a.candidate);
            EXPECT_EQ(b.collation, a.collation);
            // Where the owner's tag agrees with the table, the rebuilt one is the same.
            const Differs d = differsOf(c, a.name);
            if (d.missing + d.extra + d.outOfOrder == 0) {
                const std::vector<IndexEntry> got = rebuilt->entries(static_cast<int>(t));
                const std::vector<IndexEntry> want = owner->entries(static_cast<int>(t));
                EXPECT_EQ(got.size(), want.size());
                EXPECT_TRUE(got == want) << "the rebuilt tag differs from the owner's";
            }
        }
        // Every rebuilt tag agrees with the table.
        EXPECT_TRUE(checkIndex(copy, *rebuilt).ok());
    }
}
