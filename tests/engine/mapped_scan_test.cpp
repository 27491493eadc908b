// Tables read through a mapping of the file while another program shrinks them: a guarded read
// is cut off and says so instead of ending the process, the scan goes on through the record
// cache (what is gone reads as blank records), and a fault outside a guarded read still ends
// the process as it would have.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/dbf_builder.h"
#include "engine/detail/mapped_file.h"
#include "engine/scan.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::TempDir;

namespace {

class MappedScan : public ::testing::Test {
protected:
    void TearDown() override {
        setScanThreads(0);
        setScanTuning({});
    }
};

// n records of one text field, all "keep".
std::string keptTable(const std::string& path, int n) {
    DbfBuilder b(0x03, {{"NAME", 'C', 40}, {"AMOUNT", 'N', 8, 2}});
    for (int i = 1; i <= n; ++i)
        b.row({"keep", std::to_string(i % 1000) + ".50"});
    EXPECT_TRUE(b.write(path));
    return path;
}

TEST_F(MappedScan, AGuardedReadOfPagesTheFileNoLongerHoldsIsCutOff) {
    TempDir dir;
    const std::string path = dir.path() + "/bytes";
    const std::size_t size = (std::size_t{5} << 20) + 100;
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(size, 'x');
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    MappedFile mapping;
    ASSERT_TRUE(mapping.map(fd, 100, size + 4096)); // no further than the file reaches
    EXPECT_EQ(mapping.at(size, 1), nullptr);
    const unsigned char* bytes = mapping.at(100, size - 100);
    ASSERT_NE(bytes, nullptr);
    std::uint64_t sum = 0;
    auto readAll = [&] {
        for (std::size_t i = 0; i < size - 100; i += 512)
            sum += bytes[i];
    };
    auto readFirst = [&] { sum += bytes[0]; };
    EXPECT_TRUE(readGuarded(mapping, readAll));
    EXPECT_EQ(sum, std::uint64_t{'x'} * ((size - 100 + 511) / 512));

    ASSERT_EQ(::truncate(path.c_str(), 8192), 0);
    EXPECT_FALSE(readGuarded(mapping, readAll));
    EXPECT_FALSE(readGuarded(mapping, readAll)); // and again: the process goes on
    EXPECT_TRUE(readGuarded(mapping, readFirst)); // what the file still holds reads as before
    // Outside a guarded read, the fault is the system's as ever.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sum += bytes[size - 200], "");
    ::close(fd);
}

// Truncated between two chunks of a scan, deterministically: the records the file still holds
// count as before, those it lost read as blank records (which the filter does not take); none
// of those were in the table's record cache before.
TEST_F(MappedScan, ATableTruncatedBetweenChunksReadsWhatIsGoneAsBlankRecords) {
    TempDir dir;
    const std::string path = dir.path() + "/t.dbf";
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        keptTable(path, 40000);
        setScanThreads(threads);
        setScanTuning({500, 0, 0}); // chunks of 500, every scan mapped
        Table t;
        t.open(path);
        t.setFilter("NAME = 'keep' AND AMOUNT >= 0");
        t.setFiltered(true);
        const std::uint64_t keep = 30000; // the records the file keeps, not up to a page boundary
        const std::string head = tabvue::testing::readFile(path).substr(0, 12);
        const std::uint64_t header = static_cast<unsigned char>(head[8]) | static_cast<unsigned char>(head[9]) << 8;
        ASSERT_EQ(static_cast<unsigned char>(head[10]), 49); // the record length
        std::uint64_t counted = 0;
        bool cut = false;
        scanTable<std::uint64_t>(
            t,
            [](ScanView& view, const ScanChunk& chunk, std::uint64_t& out) {
                out = 0;
                std::uint64_t shown[ScanView::kBlockPlaces / 64];
                for (RecordNo place = chunk.first; place <= chunk.last;) {
                    const std::size_t n = view.shownBlock(place, chunk.last, shown, true);
                    for (std::size_t w = 0; w * 64 < n; ++w)
                        out += static_cast<std::uint64_t>(std::popcount(shown[w]));
                    place += n;
                }
            },
            [&](std::uint64_t& out) {
                counted += out;
                if (!cut) {
                    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(header + keep * 49)), 0);
                }
                cut = true;
                return true;
            });
        // With two threads the worker may have read further before the cut.
        if (threads == 1) {
            EXPECT_EQ(counted, keep);
        }
        EXPECT_GE(counted, keep);
        EXPECT_LE(counted, 40000u);
    }
}

// Another program truncates the table at a random moment while the view is settled over it,
// round after round: never a crash; the count is never more than the records.
TEST_F(MappedScan, AnotherProgramTruncatingTheTableDuringAScanEndsNothing) {
    TempDir dir;
    const std::string path = dir.path() + "/t.dbf", pristine = dir.path() + "/pristine.dbf";
    constexpr int kRecords = 200000;
    keptTable(pristine, kRecords);
    std::mt19937 rng(7);
    int shorter = 0;
    for (int round = 0; round < 24; ++round) {
        std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
        setScanThreads(1 + round % 2);
        setScanTuning({0, 0, 0});
        const auto delay = std::uniform_int_distribution<int>(0, 3000)(rng);
        const auto keep = std::uniform_int_distribution<off_t>(0, kRecords * 49)(rng);
        Table t;
        t.open(path);
        t.setFilter(round % 3 == 0 ? "" : "NAME = 'keep'");
        t.setFiltered(round % 3 != 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::usleep(static_cast<useconds_t>(delay));
            ::_exit(::truncate(path.c_str(), keep) == 0 ? 0 : 1);
        }
        while (!t.advanceView(1u << 20)) {
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_LE(t.viewCount(), kRecords);
        shorter += t.viewCount() < kRecords;
    }
    EXPECT_GT(shorter, 0);
}

} // namespace
