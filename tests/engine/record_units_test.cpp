// The record cache and the view's bookkeeping on their own: the cache over a plain file of
// records, the view over a vector that says which records are visible.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "common/dbf_builder.h"
#include "engine/detail/dbf_layout.h"
#include "engine/detail/record_cache.h"
#include "engine/detail/record_view.h"

using namespace tabvue::engine;
using tabvue::testing::TempDir;

namespace {

// A file of `count` records of `length` bytes after a header of `header` bytes; every byte of a
// record tells its number, so a record read from the wrong place shows.
std::string recordFile(const TempDir& dir, std::uint32_t header, std::uint32_t length, std::uint32_t count) {
    std::string bytes(header, 'H');
    for (std::uint32_t r = 1; r <= count; ++r)
        for (std::uint32_t i = 0; i < length; ++i)
            bytes.push_back(static_cast<char>((r * 7 + i) % 251));
    return dir.write("records.bin", bytes);
}

bool holdsRecord(const unsigned char* p, std::uint32_t length, std::uint32_t rec) {
    for (std::uint32_t i = 0; i < length; ++i)
        if (p[i] != static_cast<unsigned char>((rec * 7 + i) % 251))
            return false;
    return true;
}

struct OpenFile {
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDWR)) {}
    ~OpenFile() { ::close(fd); }
    int fd;
};

TEST(RecordCache, ReadsEveryRecordInAnyOrderAcrossMoreBlocksThanItKeeps) {
    TempDir dir;
    // 1000-byte records: 262 to a block, so 2000 records need 8 blocks and the cache keeps 4.
    const std::uint32_t length = 1000, count = 2000;
    OpenFile f(recordFile(dir, 97, length, count));
    RecordCache cache;
    cache.attach(f.fd, 97, length, count, std::vector<unsigned char>(length, ' '));
    std::vector<RecordNo> order;
    for (RecordNo r = 1; r <= count; ++r)
        order.push_back(r);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    order.insert(order.end(), {1, count, 1, 262, 263, 524, 525, count});
    for (RecordNo r : order) {
        const unsigned char* p = cache.record(r);
        ASSERT_NE(p, nullptr) << r;
        ASSERT_TRUE(holdsRecord(p, length, r)) << r;
    }
    EXPECT_EQ(cache.record(0), nullptr);
    EXPECT_EQ(cache.record(count + 1), nullptr);
}

TEST(RecordCache, RecordsTheFileNoLongerHoldsReadAsBlank) {
    TempDir dir;
    const std::uint32_t length = 10;
    OpenFile f(recordFile(dir, 32, length, 50));
    std::vector<unsigned char> blank(length, ' ');
    blank[3] = 0;
    RecordCache cache;
    cache.attach(f.fd, 32, length, 50, blank);
    ASSERT_TRUE(holdsRecord(cache.record(50), length, 50));
    // Another writer cut the file in the middle of record 41.
    ASSERT_EQ(::ftruncate(f.fd, 32 + 40 * length + 4), 0);
    cache.invalidate();
    EXPECT_TRUE(holdsRecord(cache.record(40), length, 40));
    for (RecordNo r : {41u, 50u}) {
        const unsigned char* p = cache.record(r);
        ASSERT_NE(p, nullptr);
        if (r == 41) {
            EXPECT_TRUE(holdsRecord(p, 4, 41)); // the bytes still there are kept
        }
        for (std::uint32_t i = r == 41 ? 4 : 0; i < length; ++i)
            EXPECT_EQ(p[i], blank[i]) << r << " byte " << i;
    }
    // A count beyond the file (a header that promises more) reads as blank records too.
    cache.setCount(60);
    EXPECT_EQ(std::vector<unsigned char>(cache.record(60), cache.record(60) + length), blank);
}

TEST(RecordCache, BlankRecordHasBlanksForTextAndZerosForBinaryFields) {
    DbfLayout layout;
    layout.recordLength = 1 + 3 + 4 + 4 + 8 + 4;
    auto add = [&](char type, int offset, int width) {
        FieldDescriptor d;
        d.type = type;
        d.offset = offset;
        d.width = width;
        layout.descriptors.push_back(d);
    };
    add('C', 1, 3);  // text: blanks
    add('M', 4, 4);  // a 4-byte memo pointer: zeros
    add('I', 8, 4);  // integer: zeros, or the dBase 7 encoding of 0
    add('B', 12, 8); // a double in Visual FoxPro tables: zeros
    add('N', 20, 4); // number: blanks
    layout.visualFoxPro = true;
    const std::vector<unsigned char> vfp = blankRecord(layout);
    const std::vector<unsigned char> expected = {' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0,   0,   0,   0,   0, 0, 0, 0, ' ', ' ', ' ', ' '};
    EXPECT_EQ(vfp, expected);
    layout.visualFoxPro = false;
    layout.dbase7 = true;
    const std::vector<unsigned char> dbase7 = blankRecord(layout);
    EXPECT_EQ(std::vector<unsigned char>(dbase7.begin() + 8, dbase7.begin() + 12),
              (std::vector<unsigned char>{0x80, 0, 0, 0}));
}

// The view over a vector of visibility; the expected view is the visible records in order.
struct Visibility {
    std::vector<char> visible; // index 0 unused
    bool operator()(RecordNo r) const { return visible.at(r) != 0; }
    std::vector<RecordNo> view() const {
        std::vector<RecordNo> v;
        for (RecordNo r = 1; r < visible.size(); ++r)
            if (visible[r])
                v.push_back(r);
        return v;
    }
};

Visibility randomVisibility(std::uint32_t n, double density, unsigned seed) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution keep(density);
    Visibility v;
    v.visible.assign(n + 1, 0);
    for (RecordNo r = 1; r <= n; ++r)
        v.visible[r] = keep(rng);
    return v;
}

void expectViewMatches(RecordView& view, const Visibility& vis, unsigned seed) {
    const std::vector<RecordNo> expected = vis.view();
    std::mt19937 rng(seed);
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < expected.size(); ++i)
        positions.push_back(static_cast<std::int64_t>(i));
    std::shuffle(positions.begin(), positions.end(), rng);
    for (std::int64_t pos : positions)
        ASSERT_EQ(view.record(pos, vis), expected[static_cast<std::size_t>(pos)]) << pos;
    EXPECT_EQ(view.record(static_cast<std::int64_t>(expected.size()), vis), 0u);
    EXPECT_EQ(view.record(-1, vis), 0u);
    EXPECT_TRUE(view.complete());
    EXPECT_EQ(view.visibleCount(), static_cast<std::int64_t>(expected.size()));
    for (RecordNo r = 0; r <= vis.visible.size(); ++r) {
        const auto it = std::lower_bound(expected.begin(), expected.end(), r);
        const std::int64_t want = it != expected.end() && *it == r ? it - expected.begin() : -1;
        ASSERT_EQ(view.position(r, vis), want) << r;
    }
}

TEST(RecordView, PositionsAndRecordsMatchAPlainPass) {
    // Dense, sparse and empty views, some far larger than the distance between checkpoints.
    const struct {
        std::uint32_t records;
        double density;
    } cases[] = {{20000, 0.9}, {20000, 0.01}, {3000, 0.5}, {500, 0.0}, {1, 1.0}, {0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " records, density " + std::to_string(c.density));
        const Visibility vis = randomVisibility(c.records, c.density, c.records);
        RecordView view;
        view.reset(c.records);
        EXPECT_EQ(view.complete(), c.records == 0);
        expectViewMatches(view, vis, 3);
    }
}

TEST(RecordView, SettlesOnlyAsFarAsAskedThenInSteps) {
    const Visibility vis = randomVisibility(10000, 0.5, 11);
    RecordView view;
    view.reset(10000);
    view.scanTo(100, vis);
    EXPECT_EQ(view.scanned(), 100u);
    EXPECT_FALSE(view.complete());
    // Asking for a position beyond what is settled settles in steps until it is known.
    const std::vector<RecordNo> expected = vis.view();
    EXPECT_EQ(view.record(1000, vis), expected[1000]);
    EXPECT_LT(view.scanned(), 10000u);
    EXPECT_FALSE(view.complete());
}

TEST(RecordView, RecordsLeavingAndJoiningKeepTheCountsRight) {
  for (const std::size_t most : {RecordView::kMaxCheckpoints, std::size_t{3}}) {
    SCOPED_TRACE("at most " + std::to_string(most) + " checkpoints");
    Visibility vis = randomVisibility(5000, 0.6, 5);
    RecordView view(most);
    view.reset(5000);
    view.scanTo(5000, vis);
    // Before the first checkpoint, on checkpoints, in the middle and at the end; some twice.
    std::mt19937 rng(9);
    std::uniform_int_distribution<RecordNo> any(1, 5000);
    std::vector<RecordNo> changes = {1, 2, 5000, 1, 257, 258};
    for (int i = 0; i < 40; ++i)
        changes.push_back(any(rng));
    for (RecordNo r : changes) {
        // The caller reads a record's position before and after, as an edit does.
        view.record(static_cast<std::int64_t>(vis.view().size() / 2), vis);
        const bool was = vis(r);
        vis.visible[r] = !was;
        view.shift(r, was ? -1 : 1);
        ASSERT_EQ(view.visibleCount(), static_cast<std::int64_t>(vis.view().size()));
    }
    expectViewMatches(view, vis, 13);
  }
}

TEST(RecordView, FewCheckpointsAndRunsOfAlikeRecordsGiveTheSameAnswers) {
    // Records 2001..9000 are alike and visible, 12001..15000 alike and hidden (as holes of a
    // sparse file are); the rest vary. The view is told where the runs are.
    Visibility vis = randomVisibility(20000, 0.7, 21);
    const std::pair<RecordNo, RecordNo> runs[] = {{2001, 9000}, {12001, 15000}};
    for (RecordNo r = 2001; r <= 9000; ++r)
        vis.visible[r] = 1;
    for (RecordNo r = 12001; r <= 15000; ++r)
        vis.visible[r] = 0;
    const auto stretches = [&](RecordNo rec, RecordNo most) -> RecordView::Stretch {
        RecordNo next = 20001;
        for (const auto& [first, last] : runs) {
            if (rec >= first && rec <= last)
                return {std::min(most, last - rec + 1), true};
            if (rec < first)
                next = std::min(next, first);
        }
        return {std::min(most, next - rec), false};
    };
    for (const std::size_t most : {std::size_t{2}, std::size_t{5}, RecordView::kMaxCheckpoints}) {
        SCOPED_TRACE("at most " + std::to_string(most) + " checkpoints");
        RecordView view(most);
        view.setStretches(stretches);
        view.reset(20000);
        std::size_t asked = 0;
        view.scanTo(20000, [&](RecordNo r) {
            ++asked;
            return vis(r);
        });
        EXPECT_EQ(asked, 20000u - 7000u - 3000u + 2u); // one question per run
        EXPECT_LE(view.checkpointCount(), most);
        expectViewMatches(view, vis, 7);
        EXPECT_LE(view.checkpointCount(), most);
    }
}

TEST(RecordView, AppendedRecordsAreSettledWhenReached) {
    Visibility vis = randomVisibility(300, 0.5, 2);
    RecordView view;
    view.reset(300);
    view.scanTo(300, vis);
    ASSERT_TRUE(view.complete());
    vis.visible.push_back(1);
    vis.visible.push_back(0);
    vis.visible.push_back(1);
    view.grow(303);
    EXPECT_FALSE(view.complete());
    expectViewMatches(view, vis, 4);
}

} // namespace
