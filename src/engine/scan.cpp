#include "engine/scan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "engine/detail/mapped_file.h"
#include "engine/detail/posix_io.h"
#include "engine/detail/table_impl.h"
#include "engine/expr/kernel.h"
#include "engine/expr/table_filter.h"

namespace tabvue::engine {

namespace {

std::atomic<unsigned> threadSetting{0};
std::atomic<std::uint64_t> chunkSetting{0};
std::atomic<std::uint64_t> parallelFromSetting{kParallelScanRecords};
std::atomic<std::uint64_t> mappedFromSetting{kMappedScanBytes};

// About a megabyte of records per chunk.
constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 20;

} // namespace

void setScanThreads(unsigned threads) { threadSetting = threads; }

unsigned scanThreads() {
    const unsigned set = threadSetting;
    return std::max(1u, set != 0 ? set : std::thread::hardware_concurrency());
}

void setScanTuning(const ScanTuning& tuning) {
    chunkSetting = tuning.chunkRecords;
    parallelFromSetting = tuning.parallelFrom;
    mappedFromSetting = tuning.mappedFrom;
}

ScanTuning scanTuning() { return {chunkSetting, parallelFromSetting, mappedFromSetting}; }

// ---- the view a scan reads through ----

struct ScanView::Impl final : expr::RecordSource {
    Table* table = nullptr;
    Table::Impl* t = nullptr;
    // A worker's own files, cache and reader, opened when first needed (a scan whose records are
    // read through the mapping never needs them); unused by the calling thread's view.
    mutable int fd = -1;
    mutable MemoFile memo;
    mutable RecordCache ownCache;
    mutable RecordReader ownReader;
    // A worker's own compiled filter, when the table's cannot be shared (it asks the tree).
    std::shared_ptr<const expr::Condition> ownCondition;
    // What the view reads through: the worker's own, or the table's.
    mutable RecordCache* cache = nullptr;
    mutable const RecordReader* reader = nullptr;
    const expr::Condition* condition = nullptr;
    bool outsidePredicate = false; // the table's filter is a function from outside (calling thread only)
    // The scan's records mapped, made at the first block read (Table::runScan sets the range).
    RecordNo scanFirst = 0, scanLast = 0;
    MappedFile mapping;
    bool mapTried = false, mapWanted = false;

    ~Impl() override {
        ownReader.detach();
        ownCache.detach();
        if (fd >= 0)
            ::close(fd);
    }

    RecordCache& records() const {
        if (!cache)
            openOwnFiles();
        return *cache;
    }
    void openOwnFiles() const {
        fd = reopenForReading(t->fd);
        if (fd < 0 || (t->memo.isOpen() && !memo.openCopyOf(t->memo)))
            throw Error("Unable to read " + t->path + "\n" + std::strerror(errno));
        ownCache.attach(fd, t->layout.headerLength, t->layout.recordLength, t->cache.count(), t->cache.blank());
        ownReader.attach(t->layout, memo);
        cache = &ownCache;
        reader = &ownReader;
    }

    RecordAccess access() const {
        RecordCache& c = records();
        return {t->layout, true, c, *reader};
    }

    bool passes(RecordNo rec, const unsigned char* p) const {
        if (condition)
            return condition->matches(expr::EvalContext{this, rec, p});
        return !outsidePredicate || t->predicate(*table, rec, p);
    }

    // The records first.. side by side in the mapping (n of them), or nullptr when it does not
    // hold them all. A scan with enough records to be worth it maps them a window at a time,
    // the window that holds the block asked for (so that no more of the file than a window is
    // mapped into the process at once); records the file does not hold when their window is
    // mapped are read through the cache.
    const unsigned char* mapped(RecordNo first, std::size_t n) {
        const std::uint64_t length = t->layout.recordLength;
        if (!mapTried) {
            mapTried = true;
            mapWanted = scanFirst != 0 && scanLast >= scanFirst &&
                        (scanLast - scanFirst + 1) * length >= scanTuning().mappedFrom;
        }
        if (!mapWanted)
            return nullptr;
        const std::uint64_t from = t->recordOffset(first), size = n * length;
        if (const unsigned char* bytes = mapping.at(from, size))
            return bytes;
        const std::uint64_t end = t->recordOffset(scanLast + 1);
        if (!mapping.map(t->fd, from, std::min(end, std::max(from + size, from / kMapWindow * kMapWindow + kMapWindow))))
            return nullptr;
        return mapping.at(from, size);
    }
    // The file is mapped a window of this many bytes at a time (from a multiple of it).
    static constexpr std::uint64_t kMapWindow = std::uint64_t{4} << 20;

    // Sets the bits of the block's records the view shows (no order in force): not deleted
    // unless those are shown, and passing the filter.
    void markShown(const unsigned char* bytes, RecordNo first, std::size_t n, std::uint64_t* shown) const {
        const std::size_t length = t->layout.recordLength;
        // Every record to begin with; the deletion flags are looked at along with the filter's
        // first test of the records, which then reads each from memory once.
        const bool flagsAlone = !condition && !t->showDeleted;
        for (std::size_t w = 0; w * 64 < n; ++w) {
            const std::size_t end = std::min<std::size_t>(64, n - w * 64);
            std::uint64_t bits = 0;
            if (!flagsAlone) {
                bits = end == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
            } else {
                const unsigned char* p = bytes + w * 64 * length;
                for (std::size_t i = 0; i < end; ++i, p += length)
                    bits |= static_cast<std::uint64_t>(*p != '*') << i;
            }
            shown[w] = bits;
        }
        if (condition)
            condition->narrow(expr::RecordBlock{bytes, length, n, first, this}, shown, !t->showDeleted);
    }

    // What the filter asks beyond the record's bytes; a memo or value that cannot be read counts
    // as blank, as it does for the table's own scan.
    std::string memoText(RecordNo rec, int field) const override {
        try {
            return access().memoText(rec, field);
        } catch (const Error&) {
            return {};
        }
    }
    Value value(RecordNo rec, int field) const override {
        try {
            return access().value(rec, field);
        } catch (const Error&) {
            return {};
        }
    }
};

ScanView::ScanView(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
ScanView::~ScanView() = default;

const Table& ScanView::table() const { return *d->table; }
RecordNo ScanView::recCount() const { return d->t->cache.count(); }
RecordNo ScanView::recordAt(RecordNo place) const { return d->t->recordAt(place); }

bool ScanView::inView(RecordNo rec) {
    if (d->t->listedOut(rec))
        return false;
    const unsigned char* p = d->records().record(rec);
    return d->t->shown(p) && d->passes(rec, p);
}

std::size_t ScanView::shownBlock(RecordNo first, RecordNo last, std::uint64_t* shown, bool mayMap) {
    static_assert(kBlockPlaces == expr::RecordBlock::kRecords);
    std::size_t n = static_cast<std::size_t>(std::min<RecordNo>(kBlockPlaces, last - first + 1));
    if (!d->t->orderRecs.empty() || d->outsidePredicate) {
        // Places in an order, or a filter from outside (which may read other records through the
        // cache): a record at a time.
        std::fill_n(shown, (n + 63) / 64, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (inView(recordAt(first + i)))
                shown[i / 64] |= std::uint64_t{1} << (i % 64);
        return n;
    }
    // Records in file order, side by side: in the mapping, where the filter reads nothing else,
    // else a block of the cache. When the file has shrunk meanwhile (a fault in reading the
    // mapping, or a size that no longer holds the block: the part of a page past the end reads
    // as zeros), the rest of the scan reads through the cache, where what is gone reads as
    // blank records.
    if (mayMap && (!d->condition || d->condition->bytesOnly())) {
        if (const unsigned char* bytes = d->mapped(first, n)) {
            auto mark = [&] { d->markShown(bytes, first, n, shown); };
            if (readGuarded(d->mapping, mark) && fileSize(d->t->fd) >= d->t->recordOffset(first + n))
                return n;
            d->mapping.unmap();
            d->mapWanted = false;
        }
    }
    RecordNo got = 0;
    const unsigned char* bytes = d->records().records(first, n, got);
    if (!bytes) { // cannot happen within the table's records
        std::fill_n(shown, (n + 63) / 64, 0);
        return n;
    }
    n = static_cast<std::size_t>(got);
    d->markShown(bytes, first, n, shown);
    return n;
}

const unsigned char* ScanView::record(RecordNo rec) { return d->records().record(rec); }
bool ScanView::isDeleted(RecordNo rec) { return d->access().isDeleted(rec); }

bool ScanView::matchesFilter(RecordNo rec) {
    const unsigned char* p = d->records().record(rec);
    return p && d->passes(rec, p);
}

bool ScanView::appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans,
                                  const LineStyle& style) {
    return d->access().appendDisplayTexts(rec, out, separator, spans, style);
}

std::string ScanView::displayText(RecordNo rec, int field) { return d->access().displayText(rec, field); }
Value ScanView::value(RecordNo rec, int field) { return d->access().value(rec, field); }
bool ScanView::isNull(RecordNo rec, int field) { return d->access().isNull(rec, field); }
bool ScanView::logicalValue(RecordNo rec, int field) { return d->access().logicalValue(rec, field); }
std::string ScanView::memoText(RecordNo rec, int field) { return d->access().memoText(rec, field); }

// ---- the run ----

RecordNo Table::Impl::scanChunkRecords() const {
    const std::uint64_t set = scanTuning().chunkRecords;
    if (set != 0)
        return set;
    return std::max<RecordNo>(256, kChunkBytes / std::max<std::uint32_t>(1, layout.recordLength));
}

unsigned Table::Impl::scanThreadsFor(RecordNo records) const {
    if (fd < 0 || records == 0 || records < scanTuning().parallelFrom)
        return 1;
    if (predicate && !condition)
        return 1; // a function from outside may read the table: only on this thread
    const RecordNo chunk = scanChunkRecords();
    const RecordNo chunks = (records + chunk - 1) / chunk;
    return static_cast<unsigned>(std::min<RecordNo>(scanThreads(), chunks));
}

// The calling thread's view: the table's own cache, reader and filter.
std::unique_ptr<ScanView> Table::Impl::callerView(RecordNo first, RecordNo last) {
    auto v = std::make_unique<ScanView::Impl>();
    v->table = self;
    v->t = this;
    v->cache = &cache;
    v->reader = &reader;
    v->condition = condition.get();
    v->outsidePredicate = predicate && !condition;
    v->scanFirst = first;
    v->scanLast = last;
    return std::unique_ptr<ScanView>(new ScanView(std::move(v)));
}

// A worker's view: its own files, cache and reader, opened when first needed; the table's
// compiled filter when it keeps no state while it tests (else its own, compiled again from the
// schema given). nullptr when the filter cannot be compiled again (the scan then runs on the
// calling thread).
std::unique_ptr<ScanView> Table::Impl::workerView(const expr::Schema* schema, RecordNo first, RecordNo last) {
    auto v = std::make_unique<ScanView::Impl>();
    v->table = self;
    v->t = this;
    v->scanFirst = first;
    v->scanLast = last;
    if (condition && !condition->bytesOnly()) {
        try {
            v->ownCondition = expr::compileCondition(filterText, *schema);
        } catch (const Error&) {
            return nullptr;
        }
        if (!v->ownCondition)
            return nullptr;
        v->condition = v->ownCondition.get();
    } else {
        v->condition = condition.get();
    }
    return std::unique_ptr<ScanView>(new ScanView(std::move(v)));
}

void Table::runScan(RecordNo first, RecordNo last, const std::function<void(std::size_t slots)>& prepare,
                    const std::function<void(ScanView&, const ScanChunk&, std::size_t slot)>& work,
                    const std::function<bool(std::size_t slot)>& done) {
    first = std::max<RecordNo>(first, 1);
    last = std::min(last, recCount());
    const RecordNo records = first <= last ? last - first + 1 : 0;
    const RecordNo chunkRecords = d->scanChunkRecords();
    const std::uint64_t chunks = (records + chunkRecords - 1) / chunkRecords;
    const auto chunkAt = [&](std::uint64_t index) {
        ScanChunk c;
        c.index = index;
        c.first = first + index * chunkRecords;
        c.last = std::min(last, c.first + chunkRecords - 1);
        return c;
    };

    // The calling thread works too, through its own view; the others through the workers'.
    const unsigned threads = d->scanThreadsFor(records);
    std::vector<std::unique_ptr<ScanView>> views;
    if (threads > 1) {
        expr::Schema schema;
        bool compilable = true;
        try {
            if (d->condition && !d->condition->bytesOnly())
                schema = expr::schemaOf(*this);
        } catch (const Error&) {
            compilable = false; // the filter cannot be compiled again: this thread alone
        }
        for (unsigned i = 1; compilable && i < threads; ++i) {
            std::unique_ptr<ScanView> view = d->workerView(&schema, first, last);
            if (!view)
                break;
            views.push_back(std::move(view));
        }
    }
    const std::unique_ptr<ScanView> own = d->callerView(first, last);

    if (views.empty()) {
        prepare(1);
        for (std::uint64_t i = 0; i < chunks; ++i) {
            work(*own, chunkAt(i), 0);
            if (!done(0))
                break;
        }
        return;
    }

    // Chunk i is made in slot i % slots, and taken only once the chunk that used the slot
    // before has been handed back; the calling thread hands them back in order, and makes
    // chunks itself while the one it is to hand back next is not ready.
    const std::size_t slots = 2 * (views.size() + 1);
    prepare(slots);
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next = 0;     // the next chunk to be taken
    std::uint64_t handed = 0;   // chunks handed back
    std::vector<std::uint64_t> made(slots, UINT64_MAX); // the chunk ready in each slot
    bool stop = false;
    // The first chunk that failed, and its exception: the chunks before it are still handed
    // back, as one thread would have written them before failing there.
    std::uint64_t failedChunk = UINT64_MAX;
    std::exception_ptr failure;
    const auto fail = [&](std::uint64_t index, std::exception_ptr e) {
        if (index < failedChunk) {
            failedChunk = index;
            failure = e;
        }
    };
    // Under the lock: the next chunk to make, when one may be taken now.
    const auto mayTake = [&] { return !stop && !failure && next < chunks && next < handed + slots; };
    // Makes chunk `index` (taken under the lock, which is not held here); false when it failed.
    const auto make = [&](ScanView& view, std::uint64_t index) {
        try {
            work(view, chunkAt(index), index % slots);
        } catch (...) {
            const std::lock_guard lock(mutex);
            fail(index, std::current_exception());
            changed.notify_all();
            return false;
        }
        const std::lock_guard lock(mutex);
        made[index % slots] = index;
        changed.notify_all();
        return true;
    };

    auto worker = [&](ScanView& view) {
        for (;;) {
            std::uint64_t index;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return mayTake() || stop || failure || next >= chunks; });
                if (!mayTake())
                    return;
                index = next++;
            }
            if (!make(view, index))
                return;
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(views.size());
    try {
        for (const std::unique_ptr<ScanView>& view : views)
            pool.emplace_back(worker, std::ref(*view));
    } catch (...) {
        const std::lock_guard lock(mutex);
        fail(0, std::current_exception()); // not every thread could be started: nothing is handed back
        stop = true;
        changed.notify_all();
    }
    for (std::uint64_t index = 0; index < chunks; ++index) {
        const std::size_t slot = index % slots;
        {
            std::unique_lock lock(mutex);
            while (made[slot] != index && index < failedChunk) {
                if (mayTake()) {
                    const std::uint64_t mine = next++;
                    lock.unlock();
                    make(*own, mine);
                    lock.lock();
                } else {
                    changed.wait(lock);
                }
            }
            if (index >= failedChunk)
                break;
        }
        bool more = false;
        try {
            more = done(slot);
        } catch (...) {
            const std::lock_guard lock(mutex);
            fail(index, std::current_exception());
            stop = true;
            changed.notify_all();
            break;
        }
        const std::lock_guard lock(mutex);
        made[slot] = UINT64_MAX;
        handed = index + 1;
        stop = !more;
        changed.notify_all();
        if (stop)
            break;
    }
    {
        const std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread& t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

// ---- the view settled over every core ----

void Table::Impl::settleByScan(RecordNo upTo) {
    // Each chunk's places as runs of alike answers, handed over to the view in order.
    struct Run {
        RecordNo places;
        bool visible;
    };
    scanTable<std::vector<Run>>(
        *self,
        [](ScanView& worker, const ScanChunk& chunk, std::vector<Run>& runs) {
            runs.clear();
            const auto add = [&runs](RecordNo places, bool visible) {
                if (!runs.empty() && runs.back().visible == visible)
                    runs.back().places += places;
                else
                    runs.push_back({places, visible});
            };
            std::uint64_t shown[ScanView::kBlockPlaces / 64];
            for (RecordNo place = chunk.first; place <= chunk.last;) {
                const std::size_t n = worker.shownBlock(place, chunk.last, shown, true);
                for (std::size_t w = 0; w * 64 < n; ++w) {
                    const std::size_t width = std::min<std::size_t>(64, n - w * 64);
                    std::uint64_t bits = shown[w];
                    for (std::size_t at = 0; at < width;) {
                        // The run of equal bits from the lowest.
                        const bool visible = bits & 1;
                        const std::size_t run = std::min<std::size_t>(
                            width - at, static_cast<std::size_t>(visible ? std::countr_one(bits) : std::countr_zero(bits)));
                        add(run, visible);
                        at += run;
                        bits = run < 64 ? bits >> run : 0;
                    }
                }
                place += n;
            }
        },
        [this](std::vector<Run>& runs) {
            for (const Run& run : runs)
                view.settle(run.places, run.visible);
            return true;
        },
        view.scanned() + 1, upTo);
}

} // namespace tabvue::engine
