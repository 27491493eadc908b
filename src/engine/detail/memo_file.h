#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/detail/dbf_layout.h"

namespace tabvue::engine {

// A .dbt (dBase III, dBase IV/7) or .fpt (FoxPro) memo file.
class MemoFile {
public:
    MemoFile() = default;
    ~MemoFile();
    MemoFile(const MemoFile&) = delete;
    MemoFile& operator=(const MemoFile&) = delete;

    // Opens the memo file at path; false when it cannot be opened. tableVersion picks the dBase III
    // or dBase IV block layout of a .dbt file.
    bool open(const std::string& path, MemoFormat format, unsigned char tableVersion, bool writable);
    // Opens, for reading only, the file another MemoFile has open (its own descriptor of the same
    // file, with the same layout and read limit); false when other is closed or the file cannot
    // be opened again.
    bool openCopyOf(const MemoFile& other);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // False when the file could only be opened for reading (or was asked to be).
    bool writable() const { return writable_; }
    const std::string& path() const { return path_; }
    std::uint32_t blockSize() const { return blockSize_; }
    int descriptor() const { return fd_; }

    // The most a read returns: a dBase III memo whose end mark does not come sooner, or a memo whose
    // stated length is larger, is cut there and ends with cutNotice(). Damaged files (a memo
    // without an end mark in a file of gigabytes) so cost bounded time and memory.
    static constexpr std::uint64_t DefaultReadLimit = std::uint64_t{64} << 20;
    std::uint64_t readLimit() const { return readLimit_; }
    void setReadLimit(std::uint64_t bytes) { readLimit_ = bytes > 0 ? bytes : DefaultReadLimit; }
    std::string cutNotice() const;

    // The data of the memo starting at block (empty when the block lies outside the file).
    std::string read(std::uint64_t block) const;
    // Appends a memo block holding data under a lock on the memo header; returns its block number.
    // The block goes where the header's next free block says, but never over data in the file and
    // never past its end (a damaged header cannot make the file grow by more than the block).
    // isText marks FoxPro text blocks (type 1) versus binary ones (type 0). Throws Error.
    std::uint64_t append(const std::string& data, bool isText);
    // The bytes the memo at block takes in the file without its padding: its block header (with
    // the length the data really has where a stated one runs past the end of the file) and all of
    // its data, or for a dBase III memo the text and its end marks. What a rewritten memo file
    // stores. Throws Error when the block lies outside the file.
    std::string stored(std::uint64_t block) const;
    // Bytes before the first block a memo can take (the header area), a whole number of blocks.
    std::uint64_t headerBytes() const { return (512 + blockSize_ - 1) / blockSize_ * blockSize_; }
    MemoFormat format() const { return format_; }

private:
    int fd_ = -1;
    bool writable_ = false;
    std::string path_;
    MemoFormat format_ = MemoFormat::None;
    bool dbase3_ = false;
    std::uint32_t blockSize_ = 512;
    std::uint64_t readLimit_ = DefaultReadLimit;
};

// The memo block a memo field's bytes point to: 4 bytes little-endian, or decimal digits with
// blanks around them; 0 for none (and for anything that is not a block number).
std::uint32_t memoBlockOf(const unsigned char* p, int width);
// Writes a block number into a memo field's bytes the way memoBlockOf reads it; throws Error
// (naming tablePath) when the number does not fit the field.
void setMemoBlock(unsigned char* p, int width, std::uint64_t block, const std::string& tablePath);

// Finds the memo file that belongs to a table file (any letter case of its name, looked for among
// namesInFolder, the names of the entries of the table's folder); "" when none.
std::string findMemoFile(const std::string& tablePath, MemoFormat format,
                         const std::vector<std::string>& namesInFolder);

} // namespace tabvue::engine
