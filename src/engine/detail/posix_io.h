#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tabvue::engine {

// Reads up to size bytes at offset (retrying short reads); the count read, or -1 on error.
long readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Writes all bytes at offset or throws Error naming path.
void writeAllAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset,
                const std::string& path);
std::uint64_t fileSize(int fd);
// open(2) with flags, without updating the file's access time on reads where the system lets
// this process say so (a file read and written many times a second would otherwise have its
// access time written after each write); -1 with errno on failure.
int openLeavingAccessTime(const std::string& path, int flags);
// A new read-only descriptor of the file fd is open on (the same file, even when another is now
// under its path), with its own file position and read-ahead; a duplicate of fd when the system
// cannot open it again. -1 when neither works.
int reopenForReading(int fd);

// A POSIX advisory lock on a byte range, held for the object's lifetime (waits for it).
class RangeLock {
public:
    RangeLock(int fd, std::uint64_t start, std::uint64_t length, bool exclusive);
    ~RangeLock();
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;

private:
    int fd_;
    std::uint64_t start_;
    std::uint64_t length_;
    bool locked_ = false;
};

} // namespace tabvue::engine
