#include "engine/scan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "engine/detail/posix_io.h"
#include "engine/detail/table_impl.h"
#include "engine/expr/table_filter.h"

namespace tabvue::engine {

namespace {

std::atomic<unsigned> threadSetting{0};
std::atomic<std::uint64_t> chunkSetting{0};
std::atomic<std::uint64_t> parallelFromSetting{kParallelScanRecords};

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
}

ScanTuning scanTuning() { return {chunkSetting, parallelFromSetting}; }

// ---- the view a scan reads through ----

struct ScanView::Impl final : expr::RecordSource {
    Table* table = nullptr;
    Table::Impl* t = nullptr;
    // A worker's own files, cache, reader and filter (unused by the calling thread's view).
    int fd = -1;
    MemoFile memo;
    RecordCache ownCache;
    RecordReader ownReader;
    std::shared_ptr<const expr::Condition> ownCondition;
    // What the view reads through: the worker's own, or the table's.
    RecordCache* cache = nullptr;
    const RecordReader* reader = nullptr;
    const expr::Condition* condition = nullptr;
    bool outsidePredicate = false; // the table's filter is a function from outside (calling thread only)

    ~Impl() override {
        ownReader.detach();
        ownCache.detach();
        if (fd >= 0)
            ::close(fd);
    }

    RecordAccess access() const { return {t->layout, true, *cache, *reader}; }

    bool passes(RecordNo rec, const unsigned char* p) const {
        if (condition)
            return condition->matches(expr::EvalContext{this, rec, p});
        return !outsidePredicate || t->predicate(*table, rec, p);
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
RecordNo ScanView::recCount() const { return d->cache->count(); }
RecordNo ScanView::recordAt(RecordNo place) const { return d->t->recordAt(place); }

bool ScanView::inView(RecordNo rec) {
    if (d->t->listedOut(rec))
        return false;
    const unsigned char* p = d->cache->record(rec);
    return d->t->shown(p) && d->passes(rec, p);
}

const unsigned char* ScanView::record(RecordNo rec) { return d->cache->record(rec); }
bool ScanView::isDeleted(RecordNo rec) { return d->access().isDeleted(rec); }

bool ScanView::matchesFilter(RecordNo rec) {
    const unsigned char* p = d->cache->record(rec);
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
ScanView Table::Impl::callerView() {
    auto v = std::make_unique<ScanView::Impl>();
    v->table = self;
    v->t = this;
    v->cache = &cache;
    v->reader = &reader;
    v->condition = condition.get();
    v->outsidePredicate = predicate && !condition;
    return ScanView(std::move(v));
}

// A worker's view: its own descriptors, cache, reader and compiled filter. nullptr when the
// files cannot be opened again or the filter not compiled again (the scan then runs on the
// calling thread).
std::unique_ptr<ScanView> Table::Impl::workerView(const expr::Schema* schema) {
    auto v = std::make_unique<ScanView::Impl>();
    v->table = self;
    v->t = this;
    v->fd = reopenForReading(fd);
    if (v->fd < 0)
        return nullptr;
    if (memo.isOpen() && !v->memo.openCopyOf(memo))
        return nullptr;
    v->ownCache.attach(v->fd, layout.headerLength, layout.recordLength, cache.count(), cache.blank());
    v->ownReader.attach(layout, v->memo);
    if (condition) {
        try {
            v->ownCondition = expr::compileCondition(filterText, *schema);
        } catch (const Error&) {
            return nullptr;
        }
        if (!v->ownCondition)
            return nullptr;
    }
    v->cache = &v->ownCache;
    v->reader = &v->ownReader;
    v->condition = v->ownCondition.get();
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

    unsigned threads = d->scanThreadsFor(records);
    std::vector<std::unique_ptr<ScanView>> views;
    if (threads > 1) {
        expr::Schema schema;
        try {
            if (d->condition)
                schema = expr::schemaOf(*this);
        } catch (const Error&) {
            threads = 0; // the filter cannot be compiled again: this thread alone
        }
        for (unsigned i = 0; i < threads; ++i) {
            std::unique_ptr<ScanView> view = d->workerView(&schema);
            if (!view)
                break;
            views.push_back(std::move(view));
        }
        if (views.size() < 2)
            views.clear();
        threads = static_cast<unsigned>(views.size());
    }

    if (views.empty()) {
        prepare(1);
        ScanView view = d->callerView();
        for (std::uint64_t i = 0; i < chunks; ++i) {
            work(view, chunkAt(i), 0);
            if (!done(0))
                break;
        }
        return;
    }

    // Chunk i is made in slot i % slots, and taken only once the chunk that used the slot
    // before has been handed back; the calling thread hands them back in order.
    const std::size_t slots = 2 * static_cast<std::size_t>(threads);
    prepare(slots);
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next = 0;     // the next chunk a worker takes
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

    auto worker = [&](ScanView& view) {
        for (;;) {
            std::uint64_t index;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= chunks || next < handed + slots; });
                if (stop || next >= chunks || failure)
                    return;
                index = next++;
            }
            try {
                work(view, chunkAt(index), index % slots);
            } catch (...) {
                const std::lock_guard lock(mutex);
                fail(index, std::current_exception());
                changed.notify_all();
                return;
            }
            const std::lock_guard lock(mutex);
            made[index % slots] = index;
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i)
            pool.emplace_back(worker, std::ref(*views[i]));
    } catch (...) {
        const std::lock_guard lock(mutex);
        fail(0, std::current_exception()); // no thread could be started: nothing is handed back
    }
    for (std::uint64_t index = 0; index < chunks; ++index) {
        const std::size_t slot = index % slots;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return made[slot] == index || index >= failedChunk; });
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

void Table::Impl::settleInParallel(RecordNo upTo) {
    // Each chunk's places as runs of alike answers, handed over to the view in order.
    struct Run {
        RecordNo places;
        bool visible;
    };
    scanTable<std::vector<Run>>(
        *self,
        [](ScanView& worker, const ScanChunk& chunk, std::vector<Run>& runs) {
            runs.clear();
            worker.forEachPlace(chunk, [&runs](bool visible) {
                if (!runs.empty() && runs.back().visible == visible)
                    ++runs.back().places;
                else
                    runs.push_back({1, visible});
            });
        },
        [this](std::vector<Run>& runs) {
            for (const Run& run : runs)
                view.settle(run.places, run.visible);
            return true;
        },
        view.scanned() + 1, upTo);
}

} // namespace tabvue::engine
