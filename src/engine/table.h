#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codepage_detect.h"
#include "engine/error.h"
#include "engine/field.h"
#include "engine/index_files.h"
#include "engine/order.h"
#include "engine/value.h"

namespace tabvue::engine {

// Where one field's display text lies in a line built by Table::appendDisplayTexts.
struct TextSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    bool null = false; // the value is null (the span is empty)
    bool plain = false; // known to hold only plain text (plainText in plain_text.h); false when not checked
    unsigned char marks = 0; // the ByteTable marks of the bytes the line style's table translated
};

class ByteTable;
class ScanView;
struct ScanChunk;

// How Table::appendDisplayTexts writes a line for an output with its own text form: the text of
// C, V and memo fields goes through a byte table as it is copied (spans then mark the translated
// text, and `plain` is not checked), null fields are written as nullText, and a record marked
// deleted gets deletedMark in front of its first field.
//
// An export's cells take more: a text whose translation holds a byte the table marks
// ByteTable::kQuote is wrapped in `quote` (with quote set, the display texts of the fields that
// are not written straight from the record go through the table too); logical fields can be
// written as two texts; nullText can stand for null text fields only; and every field can be
// padded with blanks to a number of characters (a translated byte counts as one character, a
// byte of the other texts too).
struct LineStyle {
    const ByteTable* text = nullptr; // nullptr: the text as stored
    std::string_view nullText;
    std::string_view deletedMark;
    char quote = 0;                            // 0: no text is quoted
    const std::string_view* logicals = nullptr; // [0] false (blank, unknown, null), [1] true; nullptr: T, F or nothing
    bool nullTextOnlyText = false;             // other null fields are written as nothing
    const int* padTo = nullptr;                // one width a field; nullptr: no padding
};

// What a table's header says about it.
struct TableHeader {
    unsigned char version = 0;
    std::string versionName;          // "Visual FoxPro", "dBase III with memo", ...
    int updateYear = 0, updateMonth = 0, updateDay = 0; // date of last update
    std::uint32_t recordCount = 0;    // as the header states it
    int fieldCount = 0;               // field descriptors
    std::uint32_t headerLength = 0;
    std::uint32_t recordLength = 0;   // as the header states it
};

// The name of a table version byte ("" when it names none).
std::string tableVersionName(unsigned char version, bool dbase7 = false);

// The file under a table's path compared with the file the table opened.
enum class DiskState {
    Same,          // the same file with the same layout and record count
    CountChanged,  // the same file and layout; another program added or removed records
    LayoutChanged, // the same file rewritten with another structure
    Replaced,      // another file is under the path now (the table's or its memo file's)
    Missing,       // no file under the path (deleted or moved)
    Damaged,       // the file can no longer be read as a table (truncated, garbled header)
};

// A write refused because the file on disk is no longer the one the table shows; nothing was
// written. The message says which case it is.
class TableChangedError : public Error {
public:
    TableChangedError(DiskState state, const std::string& message) : Error(message), state_(state) {}
    DiskState state() const { return state_; }

private:
    DiskState state_;
};

// How an edit began: on the record as this table last showed it, on values another program has
// changed since, or not at all because another program has deleted the record.
enum class EditStart { Current, Changed, Deleted };

class Table {
public:
    Table();
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Opening. A name without extension gets ".dbf" or ".DBF", whichever exists.
    // Failure throws Error("Unable to open table: <path>\n<reason>").
    void open(const std::string& directory, const std::string& fileName);
    void open(const std::string& path);
    void close();
    bool isOpen() const;
    bool readOnly() const;
    std::string path() const;          // full path of the open file
    unsigned char versionByte() const;
    TableHeader header() const;
    std::string memoPath() const;                 // the memo file in use; "" when none
    // The most one memo read returns (0: the default of 64 MB). A longer memo, or a dBase III memo
    // whose end mark does not come sooner, is cut there and ends with a notice that says so.
    void setMemoReadLimit(std::uint64_t bytes);
    // The table's own code page: from its .cpg, its header or its content; unknown when none says.
    const TableCodePage& tableCodePage() const;

    const std::vector<FieldDescriptor>& descriptors() const;
    const std::vector<Field>& fields() const;
    int fieldIndex(std::string_view name) const; // dataset field by name, case-insensitive; -1
    RecordNo recCount() const;                  // records in the file; 0 when closed
    int recordLength() const;

    // The code page of the text the table returns and takes: text is always the file's bytes, and
    // this says how to read them (the process's ANSI page when opened, its OEM page while OEM
    // translation is on). Setting it ends OEM translation; a filter in force is applied again.
    int textCodePage() const;
    void setTextCodePage(int page); // throws Error for a page iconv lacks
    // OEM translation (off when opened): the text is read in the process's OEM page, so
    // textCodePage() is oemCodePage() while it is on. Switching it applies a filter again.
    bool oemTranslate() const;
    void setOemTranslate(bool on);

    // Filter text in the expression language and its switch.
    const std::string& filter() const;
    void setFilter(const std::string& text);
    bool filtered() const;
    void setFiltered(bool on);
    // The compiled form of the filter; an empty function lifts the restriction.
    void setFilterPredicate(RecordPredicate predicate);

    // Raw access for the filter language and tools.
    bool readRecord(RecordNo rec, std::string& bytes) const; // false when out of range
    bool isDeleted(RecordNo rec) const;
    std::string memoText(RecordNo rec, int field) const;     // raw memo bytes ("" when none)

    // Values of dataset fields. Text is the file's bytes, in textCodePage().
    Value value(RecordNo rec, int field) const;
    std::string displayText(RecordNo rec, int field) const;
    // Appends every dataset field's display text to out, separated by separator, and where each
    // one lies to spans (the fastest way to write many records); false when out of range.
    bool appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans) const;
    bool appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans,
                            const LineStyle& style) const;
    bool isNull(RecordNo rec, int field) const;
    bool logicalValue(RecordNo rec, int field) const; // false when the field has no value
    // Whether the record passes the filter in force (deleted or not); false when out of range.
    bool matchesFilter(RecordNo rec) const;

    // The view: records that are not deleted (unless showDeleted()) and pass the filter, in file
    // order or in the order set with setOrder.
    std::int64_t viewCount();            // records known so far; exact once viewComplete()
    bool viewComplete() const;
    bool advanceView(std::size_t budget); // continue settling the view; true once complete
    RecordNo viewRecord(std::int64_t position); // 0-based position; 0 when past the end
    std::int64_t viewPosition(RecordNo rec);    // -1 when the record is not in the view
    int addViewListener(std::function<void()> onChanged);
    void removeViewListener(int id);

    // Whether the view shows the records marked deleted too (off when opened). Changing it counts
    // the view again and tells the listeners.
    void setShowDeleted(bool on);
    bool showDeleted() const;
    // The records marked deleted that pass the filter in force (a pass over the whole table).
    std::uint64_t countDeleted();

    // The order of the view: the keys in turn, ties in record order; empty for record order.
    // Building it reads every record once (deleted ones too, so that showing them or changing the
    // filter needs no new order); keys are sorted in memory up to orderMemoryBudget(), beyond it
    // in runs written to an unnamed temporary file in $TMPDIR (or /tmp) and merged. The order
    // itself takes 8 bytes per record besides. Throws Error for a field that cannot be ordered
    // by (memo and binary fields), when the progress function cancels, or when the temporary file
    // cannot be written; the order in force then stays.
    // An edited record keeps its place until the order is set again (setOrder(order())); records
    // appended after the order was built follow it in record order. pack(), reopen() and a change
    // of the text code page or of OEM translation build it again.
    void setOrder(std::vector<OrderKey> keys, const OrderProgress& progress = {});
    // An order given as records (an index tag's entries): the view shows these records in this
    // order, each once (numbers past the end and repeats are skipped), and no others but those
    // appended after it was set, which follow in record order. It replaces an order of keys
    // (order() is then empty, recordOrdered() true); setOrder replaces it in turn. A change of the
    // text code page keeps it; reopen(), pack() and records another program removes end it.
    void setRecordOrder(const std::vector<RecordNo>& records);
    bool recordOrdered() const;
    const std::vector<OrderKey>& order() const;
    bool ordered() const;
    void setOrderMemoryBudget(std::size_t bytes); // 0: the default of 64 MB
    std::size_t orderMemoryBudget() const;

    // Cursor over the view, for the export: first/next/eof, bookmarks, suspended notifications.
    void first();
    void next();
    bool eof() const;
    RecordNo recNo() const;
    void gotoRecord(RecordNo rec);
    void disableControls();
    void enableControls();

    // Editing, shared with other programs. beginEdit takes the record's lock (waiting for another
    // program's lock at most lockTimeout(), then Error("The record is in use by another program"))
    // and holds it until post or cancel; it reads the record again under the lock. When another
    // program changed the record since this table last read it, the edit starts from the current
    // values and says Changed (the cached records are dropped, so the caller can show them); when
    // another program deleted it, no edit starts and it says Deleted.
    EditStart beginEdit(RecordNo rec);
    // A new record, filled in memory (blank, auto-increment fields numbered at post) and written
    // whole at the end of the file by post, under the header's lock ("The table is in use by
    // another program" when that cannot be had).
    void beginAppend();
    void setFieldText(int field, std::string_view text); // validates; throws Error
    void setFieldValue(int field, const Value& value);   // throws Error
    // Writes the fields the edit changed over the record as the file holds it now (other fields and
    // the deletion flag stay as they are there), or appends the new record; the record's number.
    RecordNo post();
    void cancel();                      // drops the edit and lets go of its lock
    bool editing() const;
    // Drops cached records and re-reads the record count, to show what other writers changed;
    // checks the file first (checkOnDisk) and says what it found.
    DiskState refresh();
    // Compares the file under the path with the one open: one stat and a read of the header.
    // Every write does it first, under the lock it takes, and throws TableChangedError instead of
    // writing unless the answer is Same or CountChanged. Any other answer is kept (diskState())
    // and the table stays read-only until reopen(); from then on it shows no records after
    // LayoutChanged, those still complete in the file after Damaged, and the old file's after
    // Replaced or Missing.
    DiskState checkOnDisk();
    // Same, or the case the last check found that keeps the table from being written.
    DiskState diskState() const;
    // What that case means for the user, in one sentence ("" for Same).
    std::string diskStateText() const;
    // Opens the table's path again (its new structure, or the file now under it), keeping the text
    // code page, OEM translation, filter (dropped when it no longer compiles), order (built again;
    // record order when a field it names is gone) and settings. Throws
    // Error like open(), leaving the table closed.
    void reopen();
    // Sets or clears the deletion flag under the record's lock; false when it already was so.
    bool deleteRecord(RecordNo rec);
    bool recallRecord(RecordNo rec);
    // Recalls every deleted record that passes the filter in force, each as recallRecord does
    // (under its lock); returns how many it recalled. The progress function, when given, hears
    // (records looked at, records in all) now and then and may stop the run by returning false;
    // the records recalled until then stay recalled. Throws Error like recallRecord.
    std::uint64_t recallAll(const std::function<bool(std::uint64_t done, std::uint64_t total)>& progress = {});

    // Removes the records marked deleted for good and compacts the memo file: the table and its
    // memo file are written anew under temporary names in their folder, synced, and renamed over
    // the old pair, which stays whole when anything fails. Refused (Error) when the table cannot
    // be changed (readOnlyReason(), the index guard included), while an edit is open, and when
    // another program holds any lock on the table ("The table is in use by another program"), and
    // (TableChangedError) when the files under the paths are not the ones open (checkOnDisk).
    // Afterwards the table is open on the packed file with the same settings (code page, filter,
    // shown deleted records, order); returns how many records were removed.
    std::uint64_t pack();

    // How long a lock another program holds is waited for (5 seconds unless set).
    std::chrono::milliseconds lockTimeout() const;
    void setLockTimeout(std::chrono::milliseconds timeout);
    // Called every few milliseconds while a lock is waited for; returning false gives up at once.
    // A window keeps itself alive here (or shows that it waits).
    void setLockWaitHandler(std::function<bool()> handler);

    // Index files beside the table. Those the engine keeps in step are updated by every write in
    // the same step as the record (the old key removed and the new one inserted, under the index
    // file's lock); pack writes them anew. One it cannot keep in step (a .mdx, a collation other
    // than MACHINE, an expression the filter language cannot evaluate, a file that cannot be
    // read, or one found out of step with the table at the first change) makes the table
    // read-only, and readOnlyReason() names it and why, until allowStaleIndexes() is called for
    // this opening.
    const IndexFiles& indexFiles() const;
    bool staleIndexGuard() const;        // read-only for that reason alone, until allowed
    void allowStaleIndexes();
    // Further index files to keep in step (full paths; those beside the table named like it are
    // taken anyway); they stay through reopen() and pack(). Setting them opens the files again.
    void setIndexPaths(std::vector<std::string> paths);
    const std::vector<std::string>& indexPaths() const;
    // The index files kept in step now.
    std::vector<std::string> maintainedIndexPaths() const;
    // Writes index files anew from the table's records, with the same tags (names, expressions,
    // conditions, flags): every index file of the table (those beside it but .mdx files, and those
    // of setIndexPaths) when paths is empty. Each is written complete under a temporary name and
    // the files are put in place together, under the table's exclusive lock: refused with
    // Error("The table is in use by another program") and nothing changed when another program
    // holds a lock on the table. Refused too while an edit is open, when the table's file is
    // read-only or no longer the one open, and when a tag's expression cannot be evaluated
    // (naming it). A file found out of step no longer keeps the table read-only afterwards. The
    // progress function hears (records looked at, records in all) per tag and may cancel.
    void rebuildIndexes(const std::vector<std::string>& paths = {},
                        const std::function<bool(std::uint64_t done, std::uint64_t total)>& progress = {});
    // Why the table cannot be changed, as a sentence for the user; empty when it can.
    std::string readOnlyReason() const;
    // The name of the memo file the table's memo fields need when no such file was found beside
    // it (e.g. "customers.dbt"); empty when there is one, or when the table has no memo fields.
    std::string missingMemoFile() const;

    // Copies the open table (and its memo file) to a full path; false when no table is open.
    // Throws Error("Unable to copy table to <path>\n<reason>").
    bool copyTo(const std::string& targetPath);

    // The core of scanTable (scan.h), which says what it does: prepare(slots) first, then
    // work(view, chunk, slot) on the workers and done(slot) here, in chunk order.
    void runScan(RecordNo first, RecordNo last, const std::function<void(std::size_t slots)>& prepare,
                 const std::function<void(ScanView&, const ScanChunk&, std::size_t slot)>& work,
                 const std::function<bool(std::size_t slot)>& done);

private:
    friend class ScanView;
    // Compiles the filter in force again for the new text code page and tells the listeners.
    void textPageChanged();

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tabvue::engine
