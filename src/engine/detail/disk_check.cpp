/*
 * Captures what stat and fstat report about the table files and reads a table's header from an
 * open descriptor. FileIdentity holds device and inode, and FileStamp adds size and nanosecond
 * modification and change times, so two stamps of one file can be compared for equality. pathState
 * stats a path again and checks it against a remembered identity. readDbfLayout reads the header
 * bytes and hands them to parseDbfLayout. sameRecordLayout then decides whether a re-read header
 * still describes the same record bytes.
 */
#include "engine/detail/disk_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/detail/posix_io.h"
#include "engine/error.h"

namespace tabvue::engine::detail {

// A negative descriptor or a failed fstat gives a default identity with known false.
FileIdentity FileIdentity::ofDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, true};
}

namespace {

FileStamp stampOf(const struct stat& st) {
    // Seconds and nanoseconds fold into one count, e.g. 2 s and 5 ns give 2000000005.
    auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {{st.st_dev, st.st_ino, true}, static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

} // namespace

FileStamp FileStamp::ofDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return stampOf(st);
}

FileStamp FileStamp::ofPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return stampOf(st);
}

// Any stat failure counts as Missing. An unknown identity makes an existing path Other, never
// Same.
PathState pathState(const std::string& path, const FileIdentity& identity) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return PathState::Missing;
    return identity.known && st.st_dev == identity.device && st.st_ino == identity.inode ? PathState::Same
                                                                                           : PathState::Other;
}

DbfLayout readDbfLayout(int fd, std::uint64_t fileSize) {
    // The fixed part first; it says how long the header is (dBase II's is always 521 bytes).
    // A little more than the header is read: a dBase 7 header's language driver name and the
    // descriptors' end are judged with the bytes around them.
    constexpr std::size_t maxHeader = 65536 + 68;
    unsigned char fixed[32];
    const long got = readAt(fd, fixed, sizeof fixed, 0);
    if (got < 0)
        throw Error(std::strerror(errno));
    std::size_t want = sizeof fixed;
    // Only a full 32-byte read is trusted to hold the header length in bytes 8–9, little-endian.
    // For example, 0x61 0x01 gives 353 + 68 = 421 bytes. A shorter read keeps want at 32.
    if (got == static_cast<long>(sizeof fixed))
        want = (fixed[0] == 0x02 ? 521 : static_cast<std::size_t>(fixed[8] | (fixed[9] << 8))) + 68;
    want = static_cast<std::size_t>(std::min<std::uint64_t>({want, maxHeader, fileSize}));
    // Never smaller than what the first read returned.
    std::vector<unsigned char> header(std::max<std::size_t>(want, static_cast<std::size_t>(got)));
    const long all = readAt(fd, header.data(), header.size(), 0);
    if (all < 0)
        throw Error(std::strerror(errno));
    // Only the bytes the second read actually returned are parsed.
    header.resize(static_cast<std::size_t>(all));
    return parseDbfLayout(header.data(), header.size(), fileSize);
}

// The record count, update date, language driver and field list are not compared. The descriptor
// flag bytes are compared as whole vectors.
bool sameRecordLayout(const DbfLayout& a, const DbfLayout& b) {
    if (a.version != b.version || a.headerLength != b.headerLength || a.recordLength != b.recordLength ||
        a.storedRecordLength != b.storedRecordLength || a.tableFlags != b.tableFlags || a.dbase7 != b.dbase7 ||
        a.descriptors.size() != b.descriptors.size() || a.descriptorFlags != b.descriptorFlags)
        return false;
    for (std::size_t i = 0; i < a.descriptors.size(); ++i) {
        const FieldDescriptor& x = a.descriptors[i];
        const FieldDescriptor& y = b.descriptors[i];
        if (x.name != y.name || x.type != y.type || x.width != y.width || x.decimals != y.decimals ||
            x.offset != y.offset)
            return false;
    }
    return true;
}

} // namespace tabvue::engine::detail
