#pragma once
// The state behind a Table, shared by the files that implement it (table.cpp: opening,
// settings, reading and the view; table_edit.cpp: editing and copying).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/detail/dbf_layout.h"
#include "engine/detail/disk_check.h"
#include "engine/detail/index_upkeep.h"
#include "engine/detail/lock_layout.h"
#include "engine/detail/lock_wait.h"
#include "engine/detail/memo_file.h"
#include "engine/detail/record_cache.h"
#include "engine/detail/record_reader.h"
#include "engine/detail/record_view.h"
#include "engine/detail/record_writer.h"
#include "engine/expr/table_filter.h"
#include "engine/scan.h"
#include "engine/table.h"

namespace tabvue::engine {

// The file name part of a path.
std::string baseName(const std::string& path);
// Today's date as the header stores it (bytes 1 to 3).
void todayInHeader(unsigned char date[3]);

// Throws Error when no table is open or the field index is out of range.
void checkFieldIndex(bool open, const DbfLayout& layout, int field);

// The reading functions of a Table over one record cache and reader: the table's own (what
// Table's functions use) or a scan worker's (ScanView).
struct RecordAccess {
    const DbfLayout& layout;
    bool open; // a table is open
    RecordCache& cache;
    const RecordReader& reader;

    bool isDeleted(RecordNo rec) const {
        const unsigned char* p = cache.record(rec);
        return p && p[0] == '*';
    }
    std::string memoText(RecordNo rec, int field) const;
    Value value(RecordNo rec, int field) const;
    bool logicalValue(RecordNo rec, int field) const;
    std::string displayText(RecordNo rec, int field) const;
    bool appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans,
                            const LineStyle& style) const;
    bool isNull(RecordNo rec, int field) const;
};

struct Table::Impl {
    Table* self = nullptr;
    // File
    int fd = -1;
    std::string path;
    bool readOnly = false; // the file could only be opened for reading
    DbfLayout layout;
    IndexFiles indexFiles;
    bool staleAllowed = false; // allowStaleIndexes() was called for this opening
    std::vector<std::string> extraIndexPaths; // named by setIndexPaths, kept across reopen()
    // The index files kept in step with every write, opened when first needed (indexes()): an
    // index file's reader may open the table it belongs to, and opening a table reads no more
    // than it shows.
    mutable detail::IndexUpkeep indexStore;
    mutable bool indexesOpened = false;
    bool indexesChecked = false; // compared with the table (at the first change)
    detail::IndexUpkeep& indexes() const {
        if (!indexesOpened)
            const_cast<Impl*>(this)->openIndexes();
        return indexStore;
    }
    // Index files we do not keep in step: read-only until allowed.
    bool indexGuarded() const { return !staleAllowed && fd >= 0 && !indexes().problems().empty(); }
    MemoFile memo;
    TableCodePage ownCodePage;
    // The files as opened, and what a check found that keeps them from being written.
    detail::FileIdentity identity;
    detail::FileIdentity memoIdentity;
    DiskState lost = DiskState::Same;
    std::string lostText; // the sentence for lost

    RecordCache cache;
    RecordReader reader;
    RecordView view;

    // Settings
    int textPage = 0; // the code page set with setTextCodePage; 0 for the ANSI page
    bool oem = false; // the text is read in the process's OEM page (setOemTranslate)
    // The code page the table's text is in (Table::textCodePage).
    int textCodePage() const;
    std::string filterText;
    bool filtered = false;
    RecordPredicate predicate;
    // The filter compiled from filterText, asked directly by passes() (predicate then asks it
    // too); null while the filter is a predicate given from outside, or none.
    std::shared_ptr<const expr::Condition> condition;
    bool showDeleted = false; // the view shows records marked deleted too

    // Order (table_order.cpp): the record at each place (slot) of the order and the slot of each
    // record, both empty for record order. The view counts slots; a record appended after the
    // order was built has no entry and is its own slot, after the ordered ones.
    std::vector<OrderKey> orderKeys;
    std::vector<std::uint32_t> orderRecs;  // slot - 1 -> record
    std::vector<std::uint32_t> orderSlots; // record - 1 -> slot
    std::size_t orderBudget = 0;           // 0: the default
    // Slots the view shows: all of them for an order of keys; for an order given as records
    // (setRecordOrder) the records given, the others following in slots it never shows.
    std::size_t orderListed = 0;

    // Listeners
    std::map<int, std::function<void()>> listeners;
    int nextListener = 1;
    int suspended = 0;
    bool pendingNotify = false;

    // Cursor
    std::int64_t cursor = 0;

    // Editing
    bool editing = false;
    bool appending = false;                // the edit is a new record, written by post
    EditBuffer edit;
    std::vector<unsigned char> editOriginal; // the record as the edit began
    detail::HeldLocks editLock;            // the record's lock, from beginEdit to post or cancel
    detail::LockLayout locks;
    detail::LockWait lockWait;

    RecordNo count() const { return cache.count(); }
    RecordAccess access() { return {layout, fd >= 0, cache, reader}; }
    // The run of places from slot (at most `most`) for the view: records wholly inside a hole of
    // a sparse file read as zero bytes, so one answer about them stands for all (while no filter,
    // which may ask for the record number, and no order is in force; RecordCache::stretchAt);
    // elsewhere the records are read one by one.
    RecordView::Stretch stretchAt(RecordNo slot, RecordNo most);
    bool holesAreAlike() const { return !predicate && fd >= 0 && orderRecs.empty(); }

    // ---- scans over every core (scan.cpp) ----
    RecordNo scanChunkRecords() const;
    // The threads a scan of so many records runs on (1: the calling thread alone).
    unsigned scanThreadsFor(RecordNo records) const;
    // The views a scan of places first..last reads through: the calling thread's, and a worker's.
    std::unique_ptr<ScanView> callerView(RecordNo first, RecordNo last);
    std::unique_ptr<ScanView> workerView(const expr::Schema* schema, RecordNo first, RecordNo last);
    // Settles the view from its first unsettled place up to place upTo by a scan (over the
    // workers when there are enough records), which decides a block of places at a time.
    void settleByScan(RecordNo upTo);

    void openFile(const std::string& requested); // throws Error
    void closeFile();
    void sampleText(Utf8Evidence& evidence);

    // Whether a record is in the view: not deleted (unless they are shown) and passing the filter.
    bool visible(RecordNo rec) {
        if (listedOut(rec))
            return false;
        const unsigned char* p = cache.record(rec);
        return shown(p) && passes(rec, p);
    }
    // Whether the view shows a record with these bytes as far as its deletion flag goes.
    bool shown(const unsigned char* p) const { return p && (p[0] != '*' || showDeleted); }
    // Whether a record's bytes pass the filter in force.
    bool passes(RecordNo rec, const unsigned char* p) const {
        if (condition) {
            const expr::TableSource source(*self);
            return condition->matches(expr::EvalContext{&source, rec, p});
        }
        return !predicate || predicate(*self, rec, p);
    }
    // Puts a condition compiled from the filter's text in force (nullptr: no filter); the view
    // is not told.
    void installCondition(std::shared_ptr<const expr::Condition> c) {
        predicate = expr::predicateOf(c);
        condition = std::move(c);
    }
    RecordNo recordAt(RecordNo slot) const { return slot - 1 < orderRecs.size() ? orderRecs[slot - 1] : slot; }
    RecordNo slotOf(RecordNo rec) const { return rec - 1 < orderSlots.size() ? orderSlots[rec - 1] : rec; }
    // A record an order given as records leaves out.
    bool listedOut(RecordNo rec) const {
        const RecordNo slot = slotOf(rec);
        return slot > orderListed && slot <= orderRecs.size();
    }
    // The view's visibility function, over slots.
    auto visibility() {
        return [this](RecordNo slot) { return visible(recordAt(slot)); };
    }

    RecordNo viewRecord(std::int64_t pos) {
        if (fd < 0)
            return 0;
        const RecordNo slot = view.record(pos, visibility());
        return slot == 0 ? 0 : recordAt(slot);
    }
    std::int64_t viewPosition(RecordNo rec) {
        return fd < 0 || rec == 0 ? -1 : view.position(slotOf(rec), visibility());
    }
    // A record that was already counted left (-1) or joined (+1) the view.
    void shiftView(RecordNo rec, int delta) { view.shift(slotOf(rec), delta); }
    // Builds the order of keys (empty: record order); the view is not told.
    void buildOrder(const std::vector<OrderKey>& keys, const OrderProgress& progress);
    // Builds the order of keys again after the text or the file changed; record order when it
    // can no longer be built (a field it names is gone). The view is not told.
    void rebuildOrder(const std::vector<OrderKey>& keys);

    // Compares the files under the paths with those open (see Table::checkOnDisk); a case that
    // forbids writing is kept in lost. present receives the complete records the file holds.
    DiskState inspectDisk(std::uint32_t* present = nullptr, std::uint32_t* headerCount = nullptr);
    // Before a write: throws TableChangedError unless the files are the ones open, same layout.
    void verifyOnDisk();

    void checkField(int field) const;
    void notify();
    // The records in the view changed as a whole: counted again from the start.
    void viewChanged() {
        view.reset(count());
        notify();
    }

    // ---- index files (table_index.cpp) ----
    // Every index file of the table: those beside it and those named by setIndexPaths.
    std::vector<std::string> allIndexPaths() const;
    // Opens the index files to keep in step and decides the guard (before any comparison).
    void openIndexes();
    // Before the first change: the index files kept in step are compared with the table, and one
    // out of step engages the guard (unless allowed).
    void checkIndexesOnce();
    // The record count as the file's header and size give it now (under a lock that keeps
    // writers out), into the cache.
    RecordNo recountRecords();

    // ---- writing (table_edit.cpp) ----
    std::string readOnlyReason() const;
    void requireWritable() const;
    // The locks of one record, or of the header, taken with the bounded wait; Error when another
    // program keeps them.
    detail::HeldLocks lockRecord(RecordNo rec);
    detail::HeldLocks lockHeader();
    // The record's bytes as the file holds them now.
    std::vector<unsigned char> readRecordNow(RecordNo rec) const;
    void endEdit();
    std::uint64_t recordOffset(RecordNo rec) const {
        return layout.headerLength + static_cast<std::uint64_t>(rec - 1) * layout.recordLength;
    }
    // Today's date into the header, under the header's lock (skipped when another program keeps
    // it past the wait: the record is written by then).
    void stampHeaderDate();
    // Runs a change of the record being edited; a failed one leaves the record as it was.
    void editField(const std::function<void(RecordWriter&)>& change);
    // Memo values of the edit into the memo file, their block numbers into the edit's bytes.
    void storeMemos();
    void postEdit();
    RecordNo postAppend();
    bool setDeletionFlag(RecordNo rec, bool deleted);
    // Sets or clears the flag under the record's lock, the index files following; false when it
    // already was so.
    bool writeDeletionFlag(RecordNo rec, bool deleted);
    // A record write with its index step: every tag's key worked out from the record before
    // (nullptr for a new record) and after, and under the index files' locks, a duplicate of a
    // candidate tag refused, the old keys removed and the new ones inserted; then write() writes
    // the record. When an index file cannot take the keys, nothing is written to the table and
    // the file is no longer kept in step (the guard names it).
    void writeRecordStep(RecordNo rec, const unsigned char* before, const unsigned char* after,
                         const std::function<void()>& write);
    std::uint64_t pack(); // table_pack.cpp
};

} // namespace tabvue::engine
