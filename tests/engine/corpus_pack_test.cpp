// Packing the real tables of the corpus that have memo files: every live record reads the same
// afterwards, memos included, and the memo file is no larger than before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/dbf_builder.h"
#include "engine/error.h"
#include "engine/table.h"

using tabvue::engine::RecordNo;
using tabvue::engine::Table;
using tabvue::engine::TextSpan;
using tabvue::testing::readFile;
using tabvue::testing::TempDir;

namespace {

namespace fs = std::filesystem;

// Every live record's display line, memos included.
std::vector<std::string> liveLines(Table& t) {
    std::vector<std::string> lines;
    std::vector<TextSpan> spans;
    for (RecordNo rec = 1; rec <= t.recCount(); ++rec) {
        if (t.isDeleted(rec))
            continue;
        std::string line;
        t.appendDisplayTexts(rec, line, '\t', spans);
        lines.push_back(line);
    }
    return lines;
}

TEST(CorpusPack, LiveRecordsAndTheirMemosReadTheSameAfterAPack) {
    const fs::path corpus = fs::path(TABVUE_SHARED_DIR) / "corpus" / "dbf";
    std::ifstream manifest(corpus / "MANIFEST.tsv");
    if (!manifest)
        GTEST_SKIP() << "corpus not present";
    std::string line;
    std::getline(manifest, line); // the column names
    int packed = 0, refused = 0;
    while (std::getline(manifest, line)) {
        // Columns: path ... memo is the 12th ("fpt(name.fpt)", "dbt(name.dbt)" or "none").
        std::vector<std::string> cols;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            cols.push_back(line.substr(from, tab - from));
        cols.push_back(line.substr(from));
        if (cols.size() < 12 || cols[11].rfind("none", 0) == 0 || cols[11].find('(') == std::string::npos)
            continue;
        const fs::path table = corpus / cols[0];
        const std::string memoName = cols[11].substr(4, cols[11].size() - 5);
        const fs::path memo = table.parent_path() / memoName;
        if (!fs::exists(table) || !fs::exists(memo))
            continue;
        TempDir dir;
        const std::string copy = dir.file(table.filename().string());
        fs::copy_file(table, copy);
        fs::copy_file(memo, dir.file(memoName));
        Table t;
        try {
            t.open(copy);
        } catch (const tabvue::Error&) {
            continue; // tables the engine does not open are tested elsewhere
        }
        if (!t.memoPath().empty() && t.readOnlyReason().empty()) {
            const std::vector<std::string> before = liveLines(t);
            const std::string tableBytes = readFile(copy), memoBytes = readFile(t.memoPath());
            try {
                t.pack();
            } catch (const tabvue::Error& e) {
                // A record pointing past the end of its memo file is refused, the pair untouched.
                EXPECT_NE(std::string(e.what()).find("lies outside the memo file"), std::string::npos)
                    << cols[0] << ": " << e.what();
                EXPECT_EQ(readFile(copy), tableBytes) << cols[0];
                EXPECT_EQ(readFile(t.memoPath()), memoBytes) << cols[0];
                ++refused;
                continue;
            }
            EXPECT_EQ(liveLines(t), before) << cols[0];
            // No larger than before, but for the padding of its last block and of its header.
            const auto rounded = std::max<std::uintmax_t>((memoBytes.size() + 511) / 512 * 512, 512);
            EXPECT_LE(fs::file_size(t.memoPath()), rounded) << cols[0];
            // A second pack finds nothing to remove and changes no memo.
            EXPECT_EQ(t.pack(), 0u) << cols[0];
            EXPECT_EQ(liveLines(t), before) << cols[0];
            ++packed;
        }
    }
    EXPECT_GT(packed, 5);
    EXPECT_LE(refused, 1);
}

} // namespace
