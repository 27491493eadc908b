#pragma once
// Sorting records by fixed-width keys that compare as bytes (memcmp), ties in the order the
// records were added. Up to a memory budget the keys are sorted in memory; beyond it, each
// budget's worth is sorted and written as a run to an unnamed temporary file, and the runs are
// merged. The temporary file has no name from the start, so it goes with the sorter on every way
// out, a crash included.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tabvue::engine::detail {

class KeySorter {
public:
    // Called with the records merged so far; returning false cancels (finish() throws).
    using Progress = std::function<bool(std::uint64_t merged)>;

    // keyWidth: bytes of every key (at least 1). budget: bytes the sorter may hold at once.
    // tempFolder: where runs go ("" for $TMPDIR, else /tmp).
    KeySorter(std::size_t keyWidth, std::size_t budget, std::string tempFolder = {});
    ~KeySorter();
    KeySorter(const KeySorter&) = delete;
    KeySorter& operator=(const KeySorter&) = delete;

    // Bytes one key costs while in memory: the key, its sort entry, and the 8 bytes per record of
    // the finished order.
    static std::size_t costPerKey(std::size_t keyWidth) { return keyWidth + sizeof(Entry) + 8; }

    // Makes room for the keys about to be added (up to a run's worth), so that the key buffer
    // never holds twice its size while it grows.
    void reserve(std::uint64_t keys);

    // Adds the key of record rec (keyWidth bytes); throws Error when a run cannot be written.
    void add(const unsigned char* key, std::uint32_t rec);
    // The records in key order (ties in the order added). Throws Error("Ordering was cancelled.")
    // when progress says so, or when the runs cannot be read back.
    std::vector<std::uint32_t> finish(const Progress& progress = {});
    // Runs written to the temporary file so far (0 while everything fits in memory).
    std::size_t runs() const { return runs_.size(); }

private:
    // What the sort moves: the key's first 16 bytes as two big-endian numbers (zero-padded), which
    // decide most comparisons without touching the key itself, its place in keys_ and its record.
    struct Entry {
        std::uint64_t high;
        std::uint64_t low;
        std::uint32_t index;
        std::uint32_t rec;
    };
    struct Run {
        std::uint64_t offset;
        std::uint64_t count;
    };
    void sortChunk();
    void writeRun();
    void openTemp();

    std::size_t width_;
    std::size_t budget_;
    std::size_t chunkKeys_;
    std::string folder_;
    std::vector<unsigned char> keys_;
    std::vector<Entry> entries_;
    std::vector<Run> runs_;
    std::uint64_t total_ = 0;
    std::uint64_t tempEnd_ = 0;
    int tempFd_ = -1;
};

} // namespace tabvue::engine::detail
