/*
 * Orders record numbers by fixed-width byte keys. add() stores each key in keys_ and a sort Entry
 * in entries_; once chunkKeys_ entries are held, writeRun() sorts them and appends them as a run
 * to one temporary file, each record the key followed by its record number. finish() either reads
 * the in-memory chunk out directly, or spills the last chunk and merges all runs through a heap,
 * with one read buffer per run.
 */
#include "engine/detail/key_sort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <queue>

#include "engine/detail/posix_io.h"
#include "engine/error.h"

namespace tabvue::engine::detail {

namespace {

// Eight key bytes from `from` as a big-endian number, zero past the key's end.
std::uint64_t wordAt(const unsigned char* key, std::size_t width, std::size_t from) {
    // Bytes past width read as zero: width 2 with bytes 01 02 gives 0x0102000000000000 from 0, and
    // 0 from 8.
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        v = (v << 8) | (i < width ? key[i] : 0);
    return v;
}

[[noreturn]] void cancelled() { throw Error("Ordering was cancelled."); }

} // namespace

// For example, a 1 MiB budget with 8-byte keys costs 8 + 24 + 8 = 40 bytes a key, so 26214 keys
// per run. The width is raised to 1 first, so a key never has zero bytes.
KeySorter::KeySorter(std::size_t keyWidth, std::size_t budget, std::string tempFolder)
    : width_(std::max<std::size_t>(keyWidth, 1)), budget_(budget), folder_(std::move(tempFolder)) {
    // Room for at least a few keys per run, whatever the budget.
    chunkKeys_ = std::max<std::size_t>(budget_ / costPerKey(width_), 4);
}

KeySorter::~KeySorter() {
    if (tempFd_ >= 0)
        ::close(tempFd_);
}

void KeySorter::openTemp() {
    std::string folder = folder_;
    if (folder.empty()) {
        const char* env = std::getenv("TMPDIR");
        folder = env && *env ? env : "/tmp";
    }
    // O_TMPFILE, given a directory, creates a file there that has no name, with mode 0600.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without unnamed files: a named one, removed at once.
        std::string name = folder + "/.tabvue-sort-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        throw Error("Unable to order the table: cannot create a temporary file in " + folder + ": " +
                    std::strerror(errno));
    tempFd_ = fd;
}

void KeySorter::reserve(std::uint64_t keys) {
    // Capped at one run's worth: keys beyond chunkKeys_ go to the file, so reserving room for them
    // would only raise the peak.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(keys, chunkKeys_));
    keys_.reserve(n * width_);
    entries_.reserve(n);
}

void KeySorter::add(const unsigned char* key, std::uint32_t rec) {
    // A full chunk is spilled before the new key goes in, so no chunk exceeds chunkKeys_ entries.
    if (entries_.size() >= chunkKeys_) {
        const std::size_t capacity = entries_.capacity();
        writeRun();
        reserve(capacity);
    }
    // index is the entry's place within the current chunk. Its key bytes start at index * width_
    // in keys_, and it also breaks ties.
    const auto index = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({wordAt(key, width_, 0), wordAt(key, width_, 8), index, rec});
    keys_.insert(keys_.end(), key, key + width_);
    ++total_;
}

void KeySorter::sortChunk() {
    const unsigned char* keys = keys_.data();
    const std::size_t w = width_;
    std::sort(entries_.begin(), entries_.end(), [keys, w](const Entry& a, const Entry& b) {
        // Big-endian prefixes compare as numbers in the same order memcmp gives their bytes, so
        // the key bytes are read only when the first 16 agree.
        if (a.high != b.high)
            return a.high < b.high;
        if (a.low != b.low)
            return a.low < b.low;
        if (w > 16) {
            const int c = std::memcmp(keys + std::size_t{a.index} * w + 16, keys + std::size_t{b.index} * w + 16, w - 16);
            if (c != 0)
                return c < 0;
        }
        return a.index < b.index;
    });
}

void KeySorter::writeRun() {
    if (entries_.empty())
        return;
    if (tempFd_ < 0)
        openTemp();
    sortChunk();
    // Each record of a run: the key, then the record number (little-endian).
    const std::size_t recordSize = width_ + 4;
    std::vector<unsigned char> out;
    out.reserve(std::min<std::size_t>(entries_.size(), 4096) * recordSize);
    // The run starts where the file ends now. tempEnd_ only grows, so runs lie end to end.
    const Run run{tempEnd_, entries_.size()};
    auto flush = [&] {
        writeAllAt(tempFd_, out.data(), out.size(), tempEnd_, "the order's temporary file");
        tempEnd_ += out.size();
        out.clear();
    };
    for (const Entry& e : entries_) {
        const unsigned char* k = keys_.data() + static_cast<std::size_t>(e.index) * width_;
        out.insert(out.end(), k, k + width_);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(e.rec >> (8 * i)));
        if (out.size() >= (1u << 20))
            flush();
    }
    flush();
    runs_.push_back(run);
    keys_.clear();
    entries_.clear();
}

std::vector<std::uint32_t> KeySorter::finish(const Progress& progress) {
    std::vector<std::uint32_t> result;
    if (runs_.empty()) {
        sortChunk();
        std::vector<unsigned char>().swap(keys_);
        result.reserve(entries_.size());
        for (const Entry& e : entries_)
            result.push_back(e.rec);
        std::vector<Entry>().swap(entries_);
        if (progress && !progress(result.size()))
            cancelled();
        return result;
    }
    writeRun();
    std::vector<unsigned char>().swap(keys_);
    std::vector<Entry>().swap(entries_);

    // The merge: one read buffer per run, half the budget shared among them.
    const std::size_t recordSize = width_ + 4;
    // Whole records only, at least one, so a buffer never splits a record. E.g. a 64 MiB budget,
    // 100 runs and 12-byte records give 33554432 / 100 / 12 = 27962 records, 335544 bytes per run.
    const std::size_t perRun =
        std::max<std::size_t>(budget_ / 2 / runs_.size() / recordSize, 1) * recordSize;
    struct Reader {
        std::uint64_t next;      // file offset of the next unread byte of the run
        std::uint64_t end;       // end of the run
        std::vector<unsigned char> buf;
        std::size_t pos = 0;
        const unsigned char* current() const { return buf.data() + pos; }
    };
    std::vector<Reader> readers(runs_.size());
    auto refill = [&](Reader& r) -> bool {
        r.pos = 0;
        // An exhausted run leaves an empty buffer and returns false, so its reader is not pushed
        // back onto the heap.
        const std::uint64_t n = std::min<std::uint64_t>(perRun, r.end - r.next);
        r.buf.resize(static_cast<std::size_t>(n));
        if (n == 0)
            return false;
        if (readAt(tempFd_, r.buf.data(), r.buf.size(), r.next) != static_cast<long>(n))
            throw Error(std::string("Unable to order the table: the temporary file cannot be read back: ") +
                        std::strerror(errno));
        r.next += n;
        return true;
    };
    const std::size_t w = width_;
    auto before = [w](const unsigned char* a, const unsigned char* b) {
        const int c = std::memcmp(a, b, w);
        if (c != 0)
            return c < 0;
        // Equal keys fall back on the record numbers, read from the four little-endian bytes after
        // the key.
        std::uint32_t ra = 0, rb = 0;
        for (int i = 3; i >= 0; --i) {
            ra = (ra << 8) | a[w + static_cast<std::size_t>(i)];
            rb = (rb << 8) | b[w + static_cast<std::size_t>(i)];
        }
        return ra < rb;
    };
    auto later = [&](std::size_t a, std::size_t b) { return before(readers[b].current(), readers[a].current()); };
    // std::priority_queue keeps its largest element on top. later swaps its arguments, so the top
    // is the reader whose current record comes first.
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        readers[i].next = runs_[i].offset;
        readers[i].end = runs_[i].offset + runs_[i].count * recordSize;
        if (refill(readers[i]))
            heap.push(i);
    }
    result.reserve(static_cast<std::size_t>(total_));
    while (!heap.empty()) {
        const std::size_t i = heap.top();
        // The reader is popped before its position moves, because changing a reader's current
        // record while it is in the heap would break the heap's order.
        heap.pop();
        Reader& r = readers[i];
        const unsigned char* rec = r.current() + w;
        result.push_back(static_cast<std::uint32_t>(rec[0] | (rec[1] << 8) | (rec[2] << 16)) |
                         (static_cast<std::uint32_t>(rec[3]) << 24));
        r.pos += recordSize;
        if (r.pos < r.buf.size() || refill(r))
            heap.push(i);
        // Progress is reported every 65536 records, and once more after the last.
        if (progress && (result.size() & 0xFFFF) == 0 && !progress(result.size()))
            cancelled();
    }
    if (progress && !progress(result.size()))
        cancelled();
    return result;
}

} // namespace tabvue::engine::detail
