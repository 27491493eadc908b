/*
 * Thin wrappers over the POSIX calls the engine uses on table and memo files: opening without
 * updating the access time, getting a second read-only descriptor of an open file, positioned
 * reads and writes that loop over partial transfers, a size query, and a byte-range lock object.
 * Reads report a short count or -1, while a failed write throws Error. RangeLock takes its lock in
 * the constructor and gives it up in the destructor, so the lock lasts as long as the object does.
 */
#include "engine/detail/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/error.h"

namespace tabvue::engine {

int openLeavingAccessTime(const std::string& path, int flags) {
    // O_NOATIME is refused with EPERM when this process may not ask for it, so only that error
    // leads to a second open; any other failure is returned at once with its errno unchanged.
    const int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
    return ::open(path.c_str(), flags); // only the file's owner may ask that
}

int reopenForReading(int fd) {
    if (fd < 0)
        return -1;
    // Opening the file through its /proc/self/fd entry gives a new open file description with its
    // own offset, which a plain dup would share.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int again = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (again >= 0) {
        struct stat a {}, b {};
        // The reopened descriptor is kept only when it names the same device and inode as fd;
        // otherwise it is closed and fd is duplicated instead.
        if (::fstat(again, &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            return again;
        ::close(again);
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

long readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < size) {
        // pread leaves the descriptor's file position untouched, so one descriptor can serve reads
        // at any offset.
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // An error after some bytes arrived reports those bytes; only an error before any byte
            // is read gives -1.
            return done > 0 ? static_cast<long>(done) : -1;
        }
        // Zero means end of file, so the count returned can be smaller than size.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

void writeAllAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset,
                const std::string& path) {
    std::size_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < size) {
        // Each pass writes the rest of the buffer at the offset just past what is already written.
        const ssize_t n = ::pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error("Unable to write " + path + "\n" + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t fileSize(int fd) {
    struct stat st {};
    // A failed fstat reads as an empty file.
    if (::fstat(fd, &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

RangeLock::RangeLock(int fd, std::uint64_t start, std::uint64_t length, bool exclusive)
    : fd_(fd), start_(start), length_(length) {
    struct flock fl {};
    // A shared lock for readers or an exclusive one for writers; a length of 0 in l_len means up
    // to the end of the file and beyond.
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    // Open-file-description locks: they also exclude a second Table on the same file in this
    // process, and closing another descriptor of the file does not drop them.
    while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
        if (errno == EINTR)
            continue;
        // Some file systems offer no locks; the write goes ahead unlocked rather than failing.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
            return;
        // A read-only descriptor cannot take a write lock: take none.
        if (errno == EBADF)
            return;
        // Any other failure throws, and the object is never built.
        throw Error(std::string("Unable to lock the table\n") + std::strerror(errno));
    }
    // Only a lock actually taken is given up by the destructor, since every early return above
    // leaves locked_ false.
    locked_ = true;
}

RangeLock::~RangeLock() {
    if (!locked_)
        return;
    struct flock fl {};
    // Unlocking does not wait, so F_OFD_SETLK is used here and its result is not checked.
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start_);
    fl.l_len = static_cast<off_t>(length_);
    ::fcntl(fd_, F_OFD_SETLK, &fl);
}

} // namespace tabvue::engine
