// Locks that another program holds are waited for a bounded time, and locks are taken where the
// programs of each table family look for them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "common/dbf_builder.h"
#include "common/lock_holder.h"
#include "engine/detail/lock_layout.h"
#include "engine/detail/lock_wait.h"
#include "engine/error.h"

using namespace tabvue::engine::detail;
using tabvue::testing::LockHolder;
using tabvue::testing::TempDir;

namespace {

// Each Fd is a separate read-write open of the file, closed at the end of its scope, so two Fds on
// one path stand for two opens.
struct Fd {
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDWR)) {}
    ~Fd() { ::close(fd); }
    int fd;
};

// Sets only how long acquireLocks may wait; the other members of LockWait keep their defaults.
LockWait waitFor(int ms) {
    LockWait w;
    w.timeout = std::chrono::milliseconds(ms);
    return w;
}

TEST(LockWait, LockHeldByAnotherProgram) {
    TempDir dir;
    const std::string path = dir.write("t.dbf", std::string(100, ' '));
    Fd f(path);
    // A record's locks are two ranges of start and length: its own bytes 40 to 49 and one byte at
    // 1000000002 where its family looks; a conflict on either keeps the whole request from being
    // taken.
    const std::vector<LockRange> record{{40, 10}, {1000000002, 1}};
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::uint64_t start, length; // what the other program holds
        double holdSeconds;          // how long it keeps it
        int timeoutMs;
        bool taken;
    };
    // The three failing cases each conflict with one part: byte 45 lies inside 40 to 49, the
    // family byte itself, and a length of 0, which covers the whole file. Bytes 60 to 69 touch
    // neither range, and a hold of 0.4 s ends well inside a 5 s timeout.
    const Case cases[] = {
        {"own bytes, held past the timeout", 45, 1, 60, 300, false},
        {"family offset, held past the timeout", 1000000002, 1, 60, 300, false},
        {"whole file, held past the timeout", 0, 0, 60, 300, false},
        {"released before the timeout", 40, 10, 0.4, 5000, true},
        {"another record", 60, 10, 60, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockHolder other(path, c.start, c.length, c.holdSeconds);
        ASSERT_TRUE(other.ready());
        const auto start = Clock::now();
        if (c.taken) {
            HeldLocks held = acquireLocks(f.fd, record, true, waitFor(c.timeoutMs), "busy");
            EXPECT_TRUE(held.held());
        } else {
            try {
                acquireLocks(f.fd, record, true, waitFor(c.timeoutMs), "The record is in use by another program");
                ADD_FAILURE() << "the lock was taken";
            } catch (const tabvue::Error& e) {
                EXPECT_STREQ(e.what(), "The record is in use by another program");
            }
            const auto waited = Clock::now() - start;
            EXPECT_GE(waited, std::chrono::milliseconds(c.timeoutMs));
            EXPECT_LT(waited, std::chrono::milliseconds(c.timeoutMs + 2000)); // bounded, not forever
            // Nothing taken on the way stays held after giving up.
            other.stop();
            // A fresh open asks whether any part of the record is still locked, so a range taken
            // before giving up would show here once the other program's hold has ended.
            EXPECT_FALSE(lockedElsewhere(Fd(path).fd, record, true));
        }
    }
}

TEST(LockWait, SecondOpenInTheSameProcessIsExcludedAndTheWaitCanBeCut) {
    TempDir dir;
    const std::string path = dir.write("t.dbf", std::string(100, ' '));
    Fd a(path), b(path);
    HeldLocks held = acquireLocks(a.fd, {{10, 5}}, true, waitFor(0), "busy");
    ASSERT_TRUE(held.held());
    int calls = 0;
    LockWait w = waitFor(60000);
    // onWait returns true twice and false on the third call, which cuts the 60 s wait short: calls
    // ends at 3 and acquireLocks throws.
    w.onWait = [&] { return ++calls < 3; };
    EXPECT_THROW(acquireLocks(b.fd, {{12, 1}}, false, w, "busy"), tabvue::Error);
    EXPECT_EQ(calls, 3);
    held.release();
    EXPECT_TRUE(acquireLocks(b.fd, {{12, 1}}, false, waitFor(0), "busy").held());
}

// Clipper adds the record number to 1000000000, FoxPro adds the record's file offset to
// 0x40000000, and FoxProIndex subtracts the number from 0x7FFFFFFE. Here version 0x30 or 0x31 with
// the low flag bit set gives FoxProIndex, while 0x30 without it gives FoxPro.
TEST(LockLayout, EachFamilyLocksWhereItsProgramsLook) {
    struct Case {
        unsigned char version, flags;
        LockFamily family;
        LockRange record3, header;
    };
    // Header 100 bytes, records of 20: record 3 starts at 140.
    const Case cases[] = {
        {0x03, 0x00, LockFamily::Clipper, {1000000003, 1}, {1000000000, 1}},
        {0x83, 0x00, LockFamily::Clipper, {1000000003, 1}, {1000000000, 1}},
        {0x8B, 0x01, LockFamily::Clipper, {1000000003, 1}, {1000000000, 1}},
        {0xF5, 0x00, LockFamily::FoxPro, {0x40000000 + 140, 1}, {0x40000000, 1}},
        {0x30, 0x00, LockFamily::FoxPro, {0x40000000 + 140, 1}, {0x40000000, 1}},
        {0x30, 0x01, LockFamily::FoxProIndex, {0x7FFFFFFE - 3, 1}, {0x7FFFFFFE, 1}},
        {0x31, 0x07, LockFamily::FoxProIndex, {0x7FFFFFFE - 3, 1}, {0x7FFFFFFE, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        LockLayout l{LockLayout::familyOf(c.version, c.flags), 100, 20};
        EXPECT_EQ(l.family, c.family);
        EXPECT_EQ(l.record(3), (std::vector<LockRange>{{140, 20}, c.record3}));
        EXPECT_EQ(l.header(), (std::vector<LockRange>{{0, 100}, c.header}));
    }
}

} // namespace
