/*
 * Takes sets of byte ranges with open-file-description fcntl locks, all of them or none.
 * acquireLocks tries each range without blocking; when one is busy, it lets go of those it took
 * and retries the whole set after a pause, until the deadline passes or onWait says stop. A
 * HeldLocks then owns the ranges and unlocks them on release, move-assignment or destruction.
 * lockedElsewhere only asks, taking nothing.
 */
#include "engine/detail/lock_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/error.h"

namespace tabvue::engine::detail {

namespace {

enum class Outcome { Taken, Busy, Unsupported };

// Offsets are absolute. A length of 0 covers from start to whatever size the file reaches.
struct flock rangeLock(const LockRange& r, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(r.start);
    fl.l_len = static_cast<off_t>(r.length);
    return fl;
}

void unlockRange(int fd, const LockRange& r) {
    struct flock fl = rangeLock(r, F_UNLCK);
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

// F_OFD_SETLK never blocks: a conflicting lock gives EAGAIN or EACCES at once, which both count as
// busy, and an interrupted call is simply tried again.
Outcome tryLock(int fd, const LockRange& r, bool exclusive) {
    struct flock fl = rangeLock(r, exclusive ? F_WRLCK : F_RDLCK);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return Outcome::Taken;
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
        case EACCES:
            return Outcome::Busy;
        // No locks on this file system, or a read-only descriptor asked for a write lock.
        case ENOLCK:
        case EOPNOTSUPP:
        case EINVAL:
        case EBADF:
            return Outcome::Unsupported;
        default:
            throw Error(std::string("Unable to lock the table\n") + std::strerror(errno));
        }
    }
}

} // namespace

// The source is left with fd_ -1, so its destructor unlocks nothing.
HeldLocks::HeldLocks(HeldLocks&& other) noexcept : fd_(other.fd_), ranges_(std::move(other.ranges_)) {
    other.fd_ = -1;
    other.ranges_.clear();
}

HeldLocks& HeldLocks::operator=(HeldLocks&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        ranges_ = std::move(other.ranges_);
        other.fd_ = -1;
        other.ranges_.clear();
    }
    return *this;
}

void HeldLocks::release() {
    if (fd_ < 0)
        return;
    for (const LockRange& r : ranges_)
        unlockRange(fd_, r);
    fd_ = -1;
    ranges_.clear();
}

HeldLocks acquireLocks(int fd, const std::vector<LockRange>& ranges, bool exclusive, const LockWait& wait,
                       const std::string& busyMessage) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers all attempts, so retries do not extend the wait.
    const Clock::time_point deadline = Clock::now() + wait.timeout;
    for (;;) {
        std::vector<LockRange> taken;
        bool busy = false;
        for (const LockRange& r : ranges) {
            const Outcome o = tryLock(fd, r, exclusive);
            if (o == Outcome::Taken) {
                taken.push_back(r);
            } else if (o == Outcome::Busy) {
                busy = true;
                break;
            } else {
                // One unsupported range makes the whole set unlockable: what was taken is let go,
                // and the caller goes on without locks.
                for (const LockRange& t : taken)
                    unlockRange(fd, t);
                return HeldLocks();
            }
        }
        if (!busy)
            return HeldLocks(fd, std::move(taken));
        // Holding part of the set while waiting for the rest could deadlock with another writer.
        for (const LockRange& t : taken)
            unlockRange(fd, t);
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            throw Error(busyMessage);
        if (wait.onWait && !wait.onWait())
            throw Error(busyMessage);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Never sleeps past the deadline; e.g. with 7 ms left and a 20 ms slice, it sleeps 7 ms.
        std::this_thread::sleep_for(std::min(wait.slice, left));
    }
}

bool lockedElsewhere(int fd, const std::vector<LockRange>& ranges, bool exclusive) {
    for (const LockRange& r : ranges) {
        struct flock fl = rangeLock(r, exclusive ? F_WRLCK : F_RDLCK);
        // A failing query counts as unlocked. F_OFD_GETLK reports only locks that would conflict,
        // so this description's own locks never count.
        if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
            return true;
    }
    return false;
}

} // namespace tabvue::engine::detail
