#pragma once
// Scans over every core: work over a table's records split into chunks that worker threads
// take in turn, with the results handed back on the calling thread in chunk order, so that what
// the caller makes of them (a count, a document's bytes) is exactly what one thread makes.
//
//     std::uint64_t n = 0;
//     scanTable<std::uint64_t>(table,
//         [](ScanView& view, const ScanChunk& chunk, std::uint64_t& out) {   // on a worker
//             out = 0;
//             for (RecordNo rec = chunk.first; rec <= chunk.last; ++rec)
//                 out += view.isDeleted(rec);
//         },
//         [&](std::uint64_t& out) { n += out; return true; });                  // in order, here
//
// The calling thread makes chunks too while the one it is to hand back next is not ready, through
// a view over the table's own cache. Each worker reads through its own ScanView: its own
// read-only descriptors of the table and memo files, record cache and record reader, opened when
// it first reads through them, and its own copy of the compiled filter when the filter asks the
// evaluation tree (which keeps scratch buffers; a kernel that tests the record's bytes alone
// keeps nothing while it tests and is shared). What the threads share does not change while a
// scan runs: the table's layout, its order (which record stands at each place of the view), its
// compiled filter as just said, code page objects (thread-safe) and whatever constant tables the
// work itself brings (a ByteTable). The table must not be changed, nor read through its own
// functions, from another thread while the scan runs; `done` runs on the calling thread between
// chunks and may read the table.
//
// Which places the view shows is decided a block at a time (ScanView::shownBlock, which
// forEachInView uses): with records in file order, the deletion flags and the filter's kernel
// over records that lie side by side. Where the work reads nothing else of the records (the
// view settled), a scan of kMappedScanBytes of records or more reads them for that through a
// read-only mapping of the file (each view its own, a few megabytes at a time, so that the
// process does not hold the whole file mapped), which spares the copy into the cache;
// should the file shrink under it (another program truncating it), the guarded read is cut off
// and the rest of the scan reads through the cache, where records the file no longer holds read
// as blank records. The mapping lasts as long as the scan.
//
// How many threads: scanThreads(), the process-wide setting (setScanThreads; 0, the default,
// for the machine's cores). A scan of fewer than kParallelScanRecords records, a table whose
// filter is a predicate given from outside (Table::setFilterPredicate: a function that may read
// the table), and a setting of one thread run on the calling thread alone, through a view over
// the table's own cache: then no thread is started.
//
// Memory: at most two chunks per thread are held at once (one being made, one waiting to be
// handed back), each about a megabyte of records unless setScanTuning says otherwise.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/field.h"
#include "engine/table.h"
#include "engine/value.h"

namespace tabvue::engine {

// A scan of fewer records than this runs on the calling thread alone.
constexpr std::uint64_t kParallelScanRecords = 65536;
// A scan of at least this many bytes of records reads them through a mapping of the file.
constexpr std::uint64_t kMappedScanBytes = std::uint64_t{4} << 20;

// The threads a scan of many records uses: 0 for the machine's cores (the default).
void setScanThreads(unsigned threads);
// The threads a scan of many records uses, resolved: at least 1.
unsigned scanThreads();

// How scans cut their work; the defaults unless a test sets otherwise (0 for the default).
struct ScanTuning {
    std::uint64_t chunkRecords = 0;                       // records per chunk; 0: about 1 MB of them
    std::uint64_t parallelFrom = kParallelScanRecords;    // fewer records run on the calling thread
    std::uint64_t mappedFrom = kMappedScanBytes;          // fewer bytes of records are read, not mapped
};
void setScanTuning(const ScanTuning& tuning);
ScanTuning scanTuning();

// One piece of a scan: the numbers first..last of 1..recCount(). They are record numbers for
// work over the records in file order, and places of the view's order for work over the view:
// ScanView::recordAt gives the record at each place (the order set with setOrder or
// setRecordOrder; the same number when none is set), ScanView::inView whether the view shows it,
// and ScanView::forEachInView does both.
struct ScanChunk {
    std::uint64_t index = 0; // 0, 1, 2 ... in the order the chunks are handed back
    RecordNo first = 0;      // inclusive
    RecordNo last = 0;       // inclusive
};

// A worker's read-only view of a table (see above). Its answers are those of the Table's
// functions of the same names.
class ScanView {
public:
    ~ScanView();
    ScanView(const ScanView&) = delete;
    ScanView& operator=(const ScanView&) = delete;

    const Table& table() const;
    RecordNo recCount() const;

    // The record at a place of the view's order.
    RecordNo recordAt(RecordNo place) const;
    // Whether the view shows the record: in the order's list, not deleted unless deleted records
    // are shown, and passing the filter in force.
    bool inView(RecordNo rec);
    // Calls f(rec) for each record of the chunk the view shows, in the view's order.
    template <class F>
    void forEachInView(const ScanChunk& chunk, F&& f) {
        std::uint64_t shown[kBlockPlaces / 64];
        for (RecordNo place = chunk.first; place <= chunk.last && place != 0;) {
            const std::size_t n = shownBlock(place, chunk.last, shown);
            for (std::size_t w = 0; w * 64 < n; ++w)
                for (std::uint64_t bits = shown[w]; bits != 0; bits &= bits - 1)
                    f(recordAt(place + w * 64 + static_cast<RecordNo>(std::countr_zero(bits))));
            place += n;
        }
    }

    // The most places shownBlock answers for at once.
    static constexpr std::size_t kBlockPlaces = 2048;
    // Which places from `first` the view shows, decided for a block of them at once: sets bit i
    // of shown (bit i % 64 of word i / 64) when the record at place first + i is in the view,
    // clears the others, and returns how many places (1 to kBlockPlaces, none past last) it
    // answered for. With mayMap, the records are read through the scan's mapping of the file
    // where there is one: for work that reads nothing else of them (the record cache then
    // holds none of them).
    std::size_t shownBlock(RecordNo first, RecordNo last, std::uint64_t* shown, bool mayMap = false);

    // The record's bytes (byte 0 is the deletion flag), valid until the next read through this
    // view; nullptr when out of range.
    const unsigned char* record(RecordNo rec);
    bool isDeleted(RecordNo rec);
    bool matchesFilter(RecordNo rec);
    bool appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans,
                            const LineStyle& style = {});
    std::string displayText(RecordNo rec, int field);
    Value value(RecordNo rec, int field);
    bool isNull(RecordNo rec, int field);
    bool logicalValue(RecordNo rec, int field);
    std::string memoText(RecordNo rec, int field);

private:
    friend class Table;
    struct Impl;
    explicit ScanView(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Runs work(view, chunk, out) over the chunks of first..last (clipped to the table) on worker
// threads, and done(out) for each chunk on the calling thread, in chunk order. `out` is one of a
// few Out objects the scan reuses: it holds what an earlier chunk left in it, so work starts by
// clearing it (a string then keeps its capacity). done returns false to stop the scan early.
// An exception thrown by work or done stops the scan: the chunks before the one that failed are
// still handed back (as one thread would have got that far), every thread is joined, and the
// exception is thrown again here. Returns once every thread has ended.
template <class Out, class Work, class Done>
void scanTable(Table& table, Work&& work, Done&& done, RecordNo first = 1,
               RecordNo last = std::numeric_limits<RecordNo>::max()) {
    std::vector<Out> outs;
    table.runScan(
        first, last, [&](std::size_t slots) { outs.resize(slots); },
        [&](ScanView& view, const ScanChunk& chunk, std::size_t slot) { work(view, chunk, outs[slot]); },
        [&](std::size_t slot) { return static_cast<bool>(done(outs[slot])); });
}

} // namespace tabvue::engine
