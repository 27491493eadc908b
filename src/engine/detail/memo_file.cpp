/*
 * Reads and appends memos in three layouts: FPT blocks with a big-endian header and stated length,
 * dBase IV DBT blocks whose little-endian length counts their 8-byte header, and dBase III DBT
 * text ended by 0x1A marks. open() takes the block size from the file's header. read() returns a
 * memo's text for display, capped at readLimit_, while stored() returns a block as it lies, header
 * included. append() writes a new memo at the end of the file and then moves the next-free pointer
 * at offset 0. The free functions parse and write a table's memo pointer fields and find the memo
 * file beside the table.
 */
#include "engine/detail/memo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/error.h"
#include "engine/detail/posix_io.h"

namespace tabvue::engine {

namespace {

// FPT headers store numbers big-endian, DBT headers little-endian.
std::uint32_t be32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void putBe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
void putLe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Folds ASCII letters only; all other bytes must match exactly.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

MemoFile::~MemoFile() { close(); }

void MemoFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Reset so that a second close, or the destructor after one, closes nothing.
    fd_ = -1;
}

bool MemoFile::openCopyOf(const MemoFile& other) {
    close();
    if (!other.isOpen())
        return false;
    // A read-only descriptor of its own on the same file. On failure the object stays closed, and
    // a copy never writes.
    fd_ = reopenForReading(other.fd_);
    if (fd_ < 0)
        return false;
    writable_ = false;
    path_ = other.path_;
    format_ = other.format_;
    dbase3_ = other.dbase3_;
    blockSize_ = other.blockSize_;
    readLimit_ = other.readLimit_;
    return true;
}

bool MemoFile::open(const std::string& path, MemoFormat format, unsigned char tableVersion,
                    bool writable) {
    close();
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    // writable_ is false whenever the read-write open failed, even if the read-only retry below
    // succeeds.
    writable_ = writable && fd >= 0;
    if (fd < 0 && writable)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    fd_ = fd;
    path_ = path;
    format_ = format;
    unsigned char header[32] = {};
    const long got = readAt(fd_, header, sizeof header, 0);
    dbase3_ = false;
    if (format == MemoFormat::Fpt) {
        // FPT keeps its block size big-endian in bytes 6 and 7; a short header or a 0 there means
        // 512.
        const std::uint32_t bs = got >= 8 ? ((header[6] << 8) | header[7]) : 0;
        blockSize_ = bs ? bs : 512;
    } else {
        // DBT files of dBase III tables always use 512-byte blocks. Others take bytes 20 and 21
        // (little-endian) when they give at least 32, and 512 otherwise.
        dbase3_ = tableVersion == 0x83 || tableVersion == 0x03;
        const std::uint32_t bs = got >= 22 ? (header[20] | (header[21] << 8)) : 0;
        blockSize_ = (!dbase3_ && bs >= 32) ? bs : 512;
    }
    return true;
}

std::string MemoFile::cutNotice() const {
    return "\r\n[memo cut at " + std::to_string(readLimit_) + " bytes]";
}

std::string MemoFile::read(std::uint64_t block) const {
    std::string out;
    // Block 0 means the record has no memo.
    if (fd_ < 0 || block == 0)
        return out;
    const std::uint64_t size = fileSize(fd_);
    const std::uint64_t start = block * blockSize_;
    // The division catches a product that wrapped around 64 bits. E.g. block 3 with 64-byte blocks
    // starts at byte 192.
    if (start >= size || start / blockSize_ != block)
        return out;
    const std::uint64_t available = size - start;
    unsigned char head[8] = {};
    const long got = readAt(fd_, head, sizeof head, start);
    // A memo with a stated length: the length, within the file and the read limit.
    const auto readStated = [&](std::uint64_t len) {
        // The length is clamped to what the file holds after the 8-byte header, then to
        // readLimit_. E.g. a stated 100000 bytes with a 65536 limit reads 65536 bytes and appends
        // the notice.
        len = std::min<std::uint64_t>(len, available - 8);
        const bool cut = len > readLimit_;
        len = std::min(len, readLimit_);
        out.resize(len);
        const long n = readAt(fd_, out.data(), len, start + 8);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (cut)
            out += cutNotice();
    };
    if (format_ == MemoFormat::Fpt) {
        if (got >= 8)
            readStated(be32(head + 4));
        return out;
    }
    if (got >= 8 && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0x00) {
        // dBase IV block: the length counts the 8-byte block header.
        const std::uint64_t len = le32(head + 4);
        // A stated 108 leaves 100 bytes of text; a value under 8 reads nothing.
        readStated(len >= 8 ? len - 8 : 0);
        return out;
    }
    // dBase III: the text runs up to the first end-of-text mark, or to the read limit.
    char chunk[4096];
    // Reads in 4 KiB pieces up to the first mark. The notice is added only when the limit, not the
    // end of the file, stopped a memo that had shown no mark by then.
    const std::uint64_t end = std::min(size, start + readLimit_);
    for (std::uint64_t at = start; at < end;) {
        const long n = readAt(fd_, chunk, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, end - at)), at);
        if (n <= 0)
            return out;
        const void* mark = std::memchr(chunk, 0x1A, static_cast<std::size_t>(n));
        if (mark) {
            out.append(chunk, static_cast<std::size_t>(static_cast<const char*>(mark) - chunk));
            return out;
        }
        out.append(chunk, static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    if (end < size)
        out += cutNotice();
    return out;
}

std::uint64_t MemoFile::append(const std::string& data, bool isText) {
    if (fd_ < 0)
        throw Error("The memo file is not open.");
    // The first 512 bytes, which hold the next-free pointer, stay locked while lock lives, that
    // is, until the append returns.
    RangeLock lock(fd_, 0, 512, true);
    unsigned char header[8] = {};
    if (readAt(fd_, header, sizeof header, 0) < 4)
        throw Error("The memo file " + path_ + " has no header.");
    const std::uint64_t size = fileSize(fd_);
    // The header's next free block is the end of the file in a sound memo file. One that points
    // into the data would overwrite memos, one past the end would leave a hole of any size (and a
    // sparse file that copies as gigabytes of zeros): the block goes to the end of the file,
    // rounded up to a whole block, in either case.
    const std::uint64_t endBlock = (size + blockSize_ - 1) / blockSize_;
    const std::uint64_t headerBlocks = (512 + blockSize_ - 1) / blockSize_;
    // Never inside the 512-byte header area. E.g. 64-byte blocks and a 1000-byte file give
    // endBlock 16 and headerBlocks 8, so the memo starts at block 16, byte 1024.
    const std::uint64_t next = std::max(endBlock, headerBlocks);

    std::string block;
    if (format_ == MemoFormat::Fpt) {
        unsigned char h[8];
        // The FPT type word is 1 for text and 0 for other data.
        putBe32(h, isText ? 1 : 0);
        putBe32(h + 4, static_cast<std::uint32_t>(data.size()));
        block.assign(reinterpret_cast<char*>(h), 8);
        block += data;
    } else if (dbase3_) {
        block = data;
        // dBase III stores no length: the two marks end the memo.
        block += "\x1A\x1A";
    } else {
        unsigned char h[8] = {0xFF, 0xFF, 0x08, 0x00};
        // The dBase IV stated length counts its own 8-byte header.
        putLe32(h + 4, static_cast<std::uint32_t>(data.size() + 8));
        block.assign(reinterpret_cast<char*>(h), 8);
        block += data;
    }
    const std::uint64_t blocks = (block.size() + blockSize_ - 1) / blockSize_;
    // Zero-padded to whole blocks, so the next memo starts on a block boundary.
    block.resize(blocks * blockSize_, '\0');
    // Block numbers past 32 bits cannot be stored in the 4-byte next-free pointer.
    if (next + blocks > 0xFFFFFFFFull)
        throw Error("The memo file " + path_ + " is full.");
    writeAllAt(fd_, block.data(), block.size(), next * blockSize_, path_);
    unsigned char nh[4];
    if (format_ == MemoFormat::Fpt)
        putBe32(nh, static_cast<std::uint32_t>(next + blocks));
    else
        putLe32(nh, static_cast<std::uint32_t>(next + blocks));
    // The pointer moves only after the memo's blocks have been written.
    writeAllAt(fd_, nh, 4, 0, path_);
    // The memo's first block, which the record's memo field is to point at.
    return next;
}

std::string MemoFile::stored(std::uint64_t block) const {
    const std::uint64_t size = fd_ >= 0 ? fileSize(fd_) : 0;
    const std::uint64_t start = block * blockSize_;
    // Unlike read(), a bad block throws here, and no read limit applies.
    if (fd_ < 0 || block == 0 || start >= size || start / blockSize_ != block)
        throw Error("The memo block " + std::to_string(block) + " lies outside the memo file " + path_ + ".");
    const std::uint64_t available = size - start;
    unsigned char head[8] = {};
    const long got = readAt(fd_, head, sizeof head, start);
    std::string out;
    auto readData = [&](std::uint64_t from, std::uint64_t len) {
        const std::size_t at = out.size();
        out.resize(at + len);
        const long n = readAt(fd_, out.data() + at, len, from);
        if (n != static_cast<long>(len))
            throw Error("Unable to read the memo file " + path_ + ": " + std::strerror(errno));
    };
    const bool dbase4 = format_ == MemoFormat::Dbt && got >= 8 && head[0] == 0xFF && head[1] == 0xFF &&
                        head[2] == 0x08 && head[3] == 0x00;
    if (format_ == MemoFormat::Fpt || dbase4) {
        if (got < 8)
            throw Error("The memo block " + std::to_string(block) + " of " + path_ + " is cut short.");
        std::uint64_t len = format_ == MemoFormat::Fpt ? be32(head + 4) : (le32(head + 4) >= 8 ? le32(head + 4) - 8 : 0);
        len = std::min<std::uint64_t>(len, available - 8);
        // The stated length is rewritten to what will be read, so the returned header and data
        // agree even when the file ends before the stated length.
        if (format_ == MemoFormat::Fpt)
            putBe32(head + 4, static_cast<std::uint32_t>(len));
        else
            putLe32(head + 4, static_cast<std::uint32_t>(len + 8));
        out.assign(reinterpret_cast<const char*>(head), 8);
        readData(start + 8, len);
        return out;
    }
    // dBase III: the text up to its end mark (or the end of the file), then the two end marks.
    char chunk[4096];
    for (std::uint64_t at = start; at < size;) {
        const long n = readAt(fd_, chunk, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, size - at)), at);
        if (n <= 0)
            throw Error("Unable to read the memo file " + path_ + ": " + std::strerror(errno));
        const void* mark = std::memchr(chunk, 0x1A, static_cast<std::size_t>(n));
        if (mark) {
            out.append(chunk, static_cast<std::size_t>(static_cast<const char*>(mark) - chunk));
            break;
        }
        out.append(chunk, static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    // Two marks are appended whatever ended the text, matching how append() writes a dBase III
    // memo.
    out += "\x1A\x1A";
    return out;
}

// Width 4 holds a binary little-endian block number. Other widths hold decimal digits padded with
// spaces or NULs, e.g. "   42     " gives 42. Any other character, or a value past 32 bits, gives
// 0, as does a blank field.
std::uint32_t memoBlockOf(const unsigned char* p, int width) {
    if (width == 4)
        return le32(p);
    std::uint64_t v = 0;
    bool any = false;
    for (int i = 0; i < width; ++i) {
        const unsigned char c = p[i];
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            any = true;
            if (v > 0xFFFFFFFFull)
                return 0;
        } else if (c == ' ' || c == 0) {
            if (any)
                break;
        } else {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(v);
}

void setMemoBlock(unsigned char* p, int width, std::uint64_t block, const std::string& tablePath) {
    if (width == 4) {
        putLe32(p, static_cast<std::uint32_t>(block));
        return;
    }
    char buf[32];
    // Right-aligned and space-padded to the width: block 42 in a 10-byte field becomes eight
    // spaces then 42. The terminating NUL is not copied.
    std::snprintf(buf, sizeof buf, "%*llu", width, static_cast<unsigned long long>(block));
    const std::size_t len = std::strlen(buf);
    if (len > static_cast<std::size_t>(width))
        throw Error("The memo file of " + tablePath + " is too large for its pointers.");
    std::memcpy(p, buf, len);
}

// Tries the table's stem with the format's own extension, then with the other one. For each, it
// first tries the stem plus the lower-case extension as a regular file, then any name in
// namesInFolder equal to it ignoring case. E.g. data/Orders.DBF as FPT tries data/Orders.fpt, then
// a listed ORDERS.FPT. Returns empty when nothing matches.
std::string findMemoFile(const std::string& tablePath, MemoFormat format,
                         const std::vector<std::string>& namesInFolder) {
    const std::size_t slash = tablePath.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : tablePath.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? tablePath : tablePath.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const char* first = format == MemoFormat::Fpt ? ".fpt" : ".dbt";
    const char* second = format == MemoFormat::Fpt ? ".dbt" : ".fpt";
    for (const char* ext : {first, second}) {
        const std::string wanted = stem + ext;
        const std::string exact = prefix + wanted;
        struct stat st {};
        if (::stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return exact;
        for (const std::string& entry : namesInFolder) {
            if (equalsIgnoreCase(entry, wanted))
                return prefix + entry;
        }
    }
    return {};
}

} // namespace tabvue::engine
