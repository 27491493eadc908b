#pragma once
// Byte-range locks on a table file, taken all together or not at all, waited for a bounded time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tabvue::engine::detail {

struct LockRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0; // 0: from start to any length the file may reach
    bool operator==(const LockRange&) const = default;
};

// How long to wait for locks that another program holds, and what to do meanwhile.
struct LockWait {
    std::chrono::milliseconds timeout{5000};
    // Called between attempts (about every slice); returning false gives up at once.
    std::function<bool()> onWait;
    std::chrono::milliseconds slice{20};
};

// Ranges held on one open file description (open-file-description locks: a second open of the same
// file, in this process or another, is excluded too). Released when the object goes.
class HeldLocks {
public:
    HeldLocks() = default;
    HeldLocks(int fd, std::vector<LockRange> ranges) : fd_(fd), ranges_(std::move(ranges)) {}
    ~HeldLocks() { release(); }
    HeldLocks(HeldLocks&& other) noexcept;
    HeldLocks& operator=(HeldLocks&& other) noexcept;
    HeldLocks(const HeldLocks&) = delete;
    HeldLocks& operator=(const HeldLocks&) = delete;

    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
    std::vector<LockRange> ranges_;
};

// Takes every range (exclusive or shared) or none. While another program holds one of them, every
// lock taken is let go again and the whole set is retried after a pause, until wait.timeout has
// passed; then throws Error(busyMessage) with nothing held. A file system without locks, or a
// descriptor that cannot take the lock kind, yields an empty HeldLocks: the caller goes ahead.
HeldLocks acquireLocks(int fd, const std::vector<LockRange>& ranges, bool exclusive, const LockWait& wait,
                       const std::string& busyMessage);

// Whether any of the ranges is locked by another open file description (a conflicting lock of the
// given kind would be refused).
bool lockedElsewhere(int fd, const std::vector<LockRange>& ranges, bool exclusive);

} // namespace tabvue::engine::detail
