// Record numbers, counts and offsets past 32 bits: a table of 2^32-1 records in a sparse file (its
// records read as zero bytes, so it takes no disk), and the view's bookkeeping at that count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/dbf_builder.h"
#include "engine/detail/record_view.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::putLe32;
using tabvue::testing::TempDir;

namespace {

constexpr RecordNo kMost = 0xFFFFFFFFu; // the most records a header can count

// ID C(999): a 1000-byte record, so record 2^32-1 lies some 4 TB into the file. The header counts
// `records`; the file is made that long without writing, and the last record holds "last".
// Returns "" when the file system holds no file that large.
std::string sparseTable(const TempDir& dir, RecordNo records) {
    DbfBuilder b(0x03, {{"ID", 'C', 999}});
    std::string header = b.bytes();
    header.pop_back(); // no records, no end mark
    putLe32(header, 4, static_cast<std::uint32_t>(records));
    const std::string path = dir.write("big.dbf", header);
    const std::uint64_t last = header.size() + (records - 1) * std::uint64_t{1000};
    const int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    const bool fits = ::ftruncate(fd, static_cast<off_t>(last + 1000)) == 0;
    std::string record = " last";
    record.resize(1000, ' ');
    const bool written = fits && ::pwrite(fd, record.data(), record.size(), static_cast<off_t>(last)) == 1000;
    ::close(fd);
    return written ? path : std::string();
}

TEST(SparseTable, RecordsPastThirtyTwoBitOffsetsAndCounts) {
    TempDir dir;
    const std::string path = sparseTable(dir, kMost);
    if (path.empty())
        GTEST_SKIP() << "the file system holds no sparse file of 4 TB";
    Table t;
    t.open(path);
    EXPECT_EQ(t.recCount(), kMost);
    EXPECT_EQ(t.displayText(kMost, 0), "last");
    EXPECT_FALSE(t.isDeleted(kMost));
    std::string bytes;
    EXPECT_FALSE(t.readRecord(RecordNo{kMost} + 1, bytes));
    EXPECT_TRUE(t.readRecord(kMost, bytes));
    EXPECT_EQ(bytes.substr(0, 5), " last");
    // The first screen of the view comes without a walk over the whole file.
    EXPECT_EQ(t.viewRecord(0), 1u);
    EXPECT_GT(t.viewCount(), 0);
    EXPECT_FALSE(t.viewComplete());
}

TEST(SparseTable, TheViewSettlesOverHolesWithoutReadingThem) {
    // 4 TB of records between the first and the last: settling reads none of the hole's records,
    // one answer stands for them all (records of zero bytes are not deleted).
    TempDir dir;
    const std::string path = sparseTable(dir, kMost);
    if (path.empty())
        GTEST_SKIP() << "the file system holds no sparse file of 4 TB";
    Table t;
    t.open(path);
    EXPECT_TRUE(t.advanceView(std::size_t{1} << 40));
    EXPECT_EQ(t.viewCount(), std::int64_t{kMost});
    EXPECT_EQ(t.viewRecord(std::int64_t{kMost} - 1), kMost);
    EXPECT_EQ(t.viewRecord(std::int64_t{kMost} / 2), kMost / 2 + 1);
    EXPECT_EQ(t.viewPosition(kMost), std::int64_t{kMost} - 1);
    EXPECT_EQ(t.viewPosition(3'000'000'000u), std::int64_t{2'999'999'999});
    EXPECT_EQ(t.displayText(kMost, 0), "last");
}

TEST(SparseTable, AppendPastTheHeadersCountIsRefused) {
    TempDir dir;
    const std::string path = sparseTable(dir, kMost);
    if (path.empty())
        GTEST_SKIP() << "the file system holds no sparse file of 4 TB";
    Table t;
    t.open(path);
    try {
        t.beginAppend();
        t.post();
        FAIL() << "appended past the header's count";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("is full"), std::string::npos) << e.what();
    }
    EXPECT_EQ(t.recCount(), kMost);
}

TEST(SparseTable, ViewFindsTheLastOfTheMostRecords) {
    // Only the last record is visible: settling the view walks every record number up to 2^32-1
    // and must stop there (a 32-bit walk wrapped to record 1 and never ended).
    RecordView v;
    v.reset(kMost);
    const auto visible = [](RecordNo rec) { return rec == kMost; };
    EXPECT_EQ(v.record(0, visible), kMost);
    EXPECT_TRUE(v.complete());
    EXPECT_EQ(v.visibleCount(), 1);
    EXPECT_EQ(v.position(kMost, visible), 0);
    EXPECT_EQ(v.record(1, visible), 0u);
}

} // namespace
