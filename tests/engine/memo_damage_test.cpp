// Damaged memo files: a next free block past the end, a dBase III memo without an end mark, a memo
// pointer into a huge (sparse) file. Each costs bounded time, memory and disk, and loses nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/dbf_builder.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::putBe32;
using tabvue::testing::putLe32;
using tabvue::testing::readFile;
using tabvue::testing::TempDir;

namespace {

const std::uint64_t kLimit = 64u << 20;
const std::string kNotice = "\r\n[memo cut at 67108864 bytes]";

struct MemoTable {
    std::string table;
    std::string memo;
};

// NAME C(6), NOTE M: record 1's memo is "first" in block 1; record 2 has none. dBase III (.dbt,
// 512-byte blocks) or FoxPro (.fpt, 64-byte blocks).
MemoTable memoTable(const TempDir& dir, bool fox) {
    DbfBuilder b(fox ? 0xF5 : 0x83, {{"NAME", 'C', 6}, {"NOTE", 'M', 10}});
    b.row({"one", "first"});
    b.row({"two", ""});
    const std::string path = dir.file("memo.dbf");
    EXPECT_TRUE(b.write(path));
    return {path, dir.file(fox ? "memo.fpt" : "memo.dbt")};
}

void writeAt(const std::string& path, std::uint64_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Makes the file `size` bytes long without writing them (a sparse file: no disk is used).
void growSparse(const std::string& path, std::uint64_t size) { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0); }

std::uint64_t diskBytes(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

TEST(DamagedMemo, NextFreeBlockPastTheEndAppendsAtTheEnd) {
    for (const bool fox : {false, true}) {
        SCOPED_TRACE(fox ? "FoxPro" : "dBase III");
        TempDir dir;
        const MemoTable m = memoTable(dir, fox);
        const std::uint64_t before = std::filesystem::file_size(m.memo);
        std::string header(4, '\0');
        if (fox)
            putBe32(header, 0, 0xFFFFF000u);
        else
            putLe32(header, 0, 0xFFFFF000u);
        writeAt(m.memo, 0, header);

        Table t;
        t.open(m.table);
        t.beginEdit(2);
        t.setFieldText(1, "second");
        t.post();

        // One block more, at the end of the file.
        const std::uint64_t block = fox ? 64 : 512;
        EXPECT_EQ(std::filesystem::file_size(m.memo), before + block);
        EXPECT_EQ(t.memoText(2, 1), "second");
        EXPECT_EQ(t.memoText(1, 1), "first");
        Table again;
        again.open(m.table);
        EXPECT_EQ(again.memoText(2, 1), "second");
        EXPECT_EQ(again.copyTo(dir.file("copy.dbf")), 1);
        EXPECT_EQ(std::filesystem::file_size(dir.file(fox ? "copy.fpt" : "copy.dbt")), before + block);
    }
}

TEST(DamagedMemo, DBase3MemoWithoutEndMarkIsCutAtTheLimit) {
    TempDir dir;
    const MemoTable m = memoTable(dir, false);
    // Block 1 loses its end mark and the file goes on for a gigabyte of zeros.
    writeAt(m.memo, 512, std::string(512, 'x'));
    growSparse(m.memo, std::uint64_t{1} << 30);

    Table t;
    t.open(m.table);
    const std::string text = t.memoText(1, 1);
    ASSERT_EQ(text.size(), kLimit + kNotice.size());
    EXPECT_EQ(text.substr(0, 512), std::string(512, 'x'));
    EXPECT_EQ(text.substr(kLimit), kNotice);
    EXPECT_EQ(t.displayText(2, 0), "two"); // the rest of the table reads as before

    t.setMemoReadLimit(1000);
    EXPECT_EQ(t.memoText(1, 1), std::string(512, 'x') + std::string(488, '\0') + "\r\n[memo cut at 1000 bytes]");
    t.setMemoReadLimit(0);
    EXPECT_EQ(t.memoText(1, 1).size(), kLimit + kNotice.size());
}

TEST(DamagedMemo, DBase3MemoRunningToTheEndOfTheFileIsWhole) {
    TempDir dir;
    const MemoTable m = memoTable(dir, false);
    std::string memo = readFile(m.memo).substr(0, 512) + "no mark";
    std::ofstream(m.memo, std::ios::binary | std::ios::trunc) << memo;
    Table t;
    t.open(m.table);
    EXPECT_EQ(t.memoText(1, 1), "no mark");
}

TEST(DamagedMemo, PointerIntoAHugeSparseFileReadsAtMostTheLimit) {
    struct Case {
        const char* what;
        bool fox;
        std::string block; // written at the memo's block
        std::string expectedStart;
        bool cut;
    };
    std::string foxHuge(8, '\0');
    putBe32(foxHuge, 0, 1);
    putBe32(foxHuge, 4, 0xFFFFFFF0u);
    foxHuge += "huge";
    std::string dbase4Huge = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0');
    putLe32(dbase4Huge, 4, 0xFFFFFFF0u);
    dbase4Huge += "huge";
    const Case cases[] = {
        {"FoxPro length of 4 GB", true, foxHuge, "huge", true},
        {"dBase IV length of 4 GB", false, dbase4Huge, "huge", true},
        {"dBase III zeros without an end mark", false, std::string(), std::string(16, '\0'), true},
    };
    const std::uint64_t fileSize = std::uint64_t{64} << 30; // 64 GB, sparse
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const MemoTable m = memoTable(dir, c.fox);
        growSparse(m.memo, fileSize);
        const std::uint64_t blockSize = c.fox ? 64 : 512;
        const std::uint64_t block = fileSize / blockSize / 2; // gigabytes before the end
        if (!c.block.empty())
            writeAt(m.memo, block * blockSize, c.block);
        // Record 1 points at that block.
        std::string pointer = std::to_string(block);
        pointer.insert(0, 10 - pointer.size(), ' ');
        writeAt(m.table, static_cast<std::uint64_t>(32 + 2 * 32 + 1 + 1 + 6), pointer);

        Table t;
        t.open(m.table);
        const std::string text = t.memoText(1, 1);
        EXPECT_LE(text.size(), kLimit + kNotice.size());
        EXPECT_EQ(text.substr(0, c.expectedStart.size()), c.expectedStart);
        EXPECT_EQ(text.size() > kNotice.size() && text.substr(text.size() - kNotice.size()) == kNotice, c.cut);
        EXPECT_LT(diskBytes(m.memo), std::uint64_t{1} << 20) << "nothing was written into the file";
    }
}

TEST(DamagedMemo, PointerPastTheEndIsEmpty) {
    TempDir dir;
    const MemoTable m = memoTable(dir, true);
    writeAt(m.table, static_cast<std::uint64_t>(32 + 2 * 32 + 1 + 1 + 6), "4000000000");
    Table t;
    t.open(m.table);
    EXPECT_EQ(t.memoText(1, 1), "");
}

} // namespace
