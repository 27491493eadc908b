// The index files that belong to a table are found beside it, whatever their letter case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/corpus.h"
#include "common/dbf_builder.h"
#include "engine/index_files.h"

using namespace tabvue::engine;
using tabvue::testing::TempDir;

namespace {

// The shared test data folder as the build passes it in; each corpus test below skips when its own
// folder under it is absent.
const std::string kShared = TABVUE_SHARED_DIR;

// Only file names are compared, so the expectations hold wherever the corpus or temporary folder
// lies; an empty path gives an empty name, which the cases use for "no production index".
std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths)
        out.push_back(nameOf(p));
    return out;
}

// Reads the 32-byte table header and returns the byte at offset at, which must be below 32; the
// callers pass 0 and 28. On a shorter file the unread bytes stay zero.
unsigned char headerByte(const std::string& path, std::size_t at) {
    std::ifstream in(path, std::ios::binary);
    std::string head(32, '\0');
    in.read(head.data(), 32);
    return static_cast<unsigned char>(head[at]);
}

TEST(IndexFiles, FlaggedCorpusTablesHaveNoIndexBesideThem) {
    const std::filesystem::path corpus = kShared + "/corpus/dbf";
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "corpus not present";
    int flagged = 0;
    for (const auto& e : tabvue::testing::corpusTableFiles(corpus)) {
        // Files too short for a header are skipped, since headerByte needs all 32 bytes.
        if (e.file_size() < 32)
            continue;
        const std::string path = e.path().string();
        const IndexFiles found = findIndexFiles(path, headerByte(path, 0), headerByte(path, 28));
        SCOPED_TRACE(path);
        EXPECT_TRUE(found.paths.empty()); // the corpus holds tables only
        if (found.productionFlag) {
            ++flagged;
            // A table whose header flags a production index with no such file beside it must
            // report it missing.
            EXPECT_TRUE(found.productionMissing());
        }
    }
    EXPECT_EQ(flagged, 72);
}

TEST(IndexFiles, TablesWithTheirOwnersIndexes) {
    const std::string corpus = kShared + "/corpus/index/";
    if (!std::filesystem::exists(corpus))
        GTEST_SKIP() << "corpus not present";
    struct Case {
        const char* table;
        const char* production; // "" when none
        std::vector<std::string> all;
    };
    const Case cases[] = {
        {"dbd-xbase/rooms.dbf", "rooms.cdx", {"rooms.cdx"}},
        {"dbd-xbase/ntx-char.dbf", "", {"ntx-char.ntx"}},
        {"dbd-xbase/ndx-num.dbf", "", {"ndx-num.ndx"}},
        {"dbfdatareader/calls.dbf", "calls.CDX", {"calls.CDX"}},
        {"go-dbase/expense details.dbf", "expense details.CDX", {"expense details.CDX"}},
        // Indexes named after something else than the table are not the table's to know.
        {"xsharp/TEST10K.DBF", "TEST10K.CDX", {"TEST10K.CDX"}},
        {"xsharp/TESTNTX2.DBF", "", {"TESTNTX2.NTX"}},
        {"xsharp/Customer.dbf", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string path = corpus + c.table;
        const IndexFiles found = findIndexFiles(path, headerByte(path, 0), headerByte(path, 28));
        EXPECT_EQ(nameOf(found.productionPath), c.production);
        EXPECT_EQ(names(found.paths), c.all);
        // Each of these cases either has no production flag or has its production file beside the
        // table, so nothing is missing.
        EXPECT_FALSE(found.productionMissing());
    }
}

TEST(IndexFiles, LetterCaseAndTheFamilysProductionExtension) {
    TempDir dir;
    const std::string table = dir.write("Parts.DBF", "");
    for (const char* name : {"PARTS.MDX", "parts.cdx", "parts.Ntx", "parts.idx", "parts.bak", "partsx.ndx",
                             "other.cdx", "parts.dbf.cdx"})
        dir.write(name, "");
    // A folder that carries an index's name must not be listed as an index file.
    std::filesystem::create_directory(dir.file("parts.ndx")); // a folder is not an index
    // Expected in byte order, upper case first; parts.bak, partsx.ndx, other.cdx, parts.dbf.cdx,
    // the table itself and the folder must be left out.
    const std::vector<std::string> all{"PARTS.MDX", "parts.Ntx", "parts.cdx", "parts.idx"};
    struct Case {
        unsigned char version, flags;
        const char* production;
    };
    // With the flag set, the version byte picks the .cdx or the .mdx as production, each found
    // whatever its letter case; with the flag clear there is none.
    const Case cases[] = {{0x30, 0x01, "parts.cdx"}, {0xF5, 0x01, "parts.cdx"}, {0x8B, 0x01, "PARTS.MDX"},
                          {0x03, 0x01, "PARTS.MDX"}, {0x30, 0x00, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        const IndexFiles found = findIndexFiles(table, c.version, c.flags);
        EXPECT_EQ(nameOf(found.productionPath), c.production);
        // The full list does not depend on the version or the flags.
        EXPECT_EQ(names(found.paths), all);
    }
}

} // namespace
