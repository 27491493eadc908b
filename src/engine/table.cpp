/*
 * Opens a DBF table file and keeps its state in Impl: the descriptor, layout, memo file, record
 * cache and reader, code page, filter, order and the view of visible records. openFile always
 * starts from closeFile, then reads the layout, finds index and memo files beside the table,
 * attaches the cache and reader, detects the code page by sampling records, and resets the view.
 * The reading functions go through RecordAccess over the table's own cache and reader. inspectDisk
 * compares the file's identity and layout with what is on disk and keeps any loss it finds, which
 * refresh, reopen and verifyOnDisk build on. Listeners hear of changes through notify, which waits
 * while disableControls calls are outstanding.
 */
#include "engine/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "engine/codepage.h"
#include "engine/detail/field_codec.h"
#include "engine/detail/folder_names.h"
#include "engine/detail/posix_io.h"
#include "engine/detail/table_impl.h"
#include "engine/expression.h"
#include "engine/safe_file.h"

namespace tabvue::engine {

namespace {

// True for anything stat finds at the path, a folder included.
bool fileExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

} // namespace

// The text after the last '/', or the whole string when there is none; "a/b/" gives an empty name.
std::string baseName(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A letter with no name here gives an empty string, which callers can test for.
std::string fieldTypeName(char type) {
    switch (type) {
    case 'C':
        return "Character";
    case 'D':
        return "Date";
    case 'I':
        return "Integer";
    case 'L':
        return "Boolean";
    case 'M':
        return "Memo";
    case 'N':
        return "Numeric";
    case 'O':
        return "Float";
    case 'Y':
        return "Binary";
    case '@':
        return "Timestamp";
    case '=':
        return "Modification time";
    case '^':
        return "Row version";
    case '+':
        return "Autoincrement";
    default:
        return {};
    }
}

// ---- Impl: opening and closing ----

void Table::Impl::closeFile() {
    // Resets every piece of state openFile sets, so a table opened again starts from nothing; on a
    // closed table the fd test skips the close.
    editLock.release();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    memo.close();
    path.clear();
    identity = {};
    memoIdentity = {};
    lost = DiskState::Same;
    lostText.clear();
    readOnly = false;
    indexFiles = IndexFiles{};
    staleAllowed = false;
    indexStore.close();
    indexesOpened = false;
    indexesChecked = false;
    appending = false;
    cache.detach();
    reader.detach();
    oem = false;
    layout = DbfLayout{};
    editing = false;
    edit.memos.clear();
    installCondition(nullptr);
    orderKeys.clear();
    // Swapping with an empty vector frees the capacity too, which clear() would keep.
    std::vector<std::uint32_t>().swap(orderRecs);
    std::vector<std::uint32_t>().swap(orderSlots);
    orderListed = 0;
    cursor = 0;
    view.reset(0);
}

void Table::Impl::openFile(const std::string& requested) {
    // Closing first means a failure below leaves the table closed, since fail also drops the new
    // descriptor.
    closeFile();
    // fail always throws, so the lines after each call may take fd to be valid.
    auto fail = [&](const std::string& reason) -> void {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        throw Error("Unable to open table: " + requested + (reason.empty() ? "" : "\n" + reason));
    };
    // Read-write first; only a permission or read-only-filesystem refusal retries read-only and
    // marks the table so, while other errors (a missing file) fail at once.
    int f = ::open(requested.c_str(), O_RDWR | O_CLOEXEC);
    bool ro = false;
    if (f < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        f = ::open(requested.c_str(), O_RDONLY | O_CLOEXEC);
        ro = true;
    }
    if (f < 0)
        fail(std::strerror(errno));
    fd = f;
    struct stat st {};
    // Rejects folders and devices, whose sizes would make no layout.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        fail("Not a regular file.");
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    try {
        layout = detail::readDbfLayout(fd, size);
    } catch (const Error& e) {
        fail(e.what());
    }
    // Device and inode, which inspectDisk compares later to tell a file replaced under the same
    // path.
    identity = {st.st_dev, st.st_ino, true};
    path = requested;
    readOnly = ro;
    locks = {detail::LockLayout::familyOf(layout.version, layout.tableFlags), layout.headerLength,
             layout.recordLength};
    // The folder is read once for every search beside the table.
    const std::vector<std::string> namesInFolder = folderNames(containingFolder(path));
    // The folder listing is read once and shared by the index, cleanup, memo and code page
    // searches.
    indexFiles = findIndexFiles(path, layout.version, layout.tableFlags, namesInFolder);
    // Temporary files that a killed copy or export left beside the table go now.
    removeStaleTemporaryFiles(path.substr(0, path.find_last_of('/') + 1), namesInFolder);
    // The cache counts the records the file's size holds, which may differ from the header's
    // count.
    cache.attach(fd, layout.headerLength, layout.recordLength, recordsPresent(layout, size), blankRecord(layout));
    reader.attach(layout, memo);
    if (layout.memoFormat != MemoFormat::None) {
        const std::string memoPath = findMemoFile(path, layout.memoFormat, namesInFolder);
        if (!memoPath.empty()) {
            // The memo file's format follows its own extension.
            const std::string ext = memoPath.substr(memoPath.size() - 3);
            const MemoFormat mf = (ext == "fpt" || ext == "FPT" || ext == "Fpt") ? MemoFormat::Fpt : MemoFormat::Dbt;
            // The memo file is opened for writing only when the table is.
            memo.open(memoPath, mf, layout.version, !readOnly);
            memoIdentity = detail::FileIdentity::ofDescriptor(memo.descriptor());
        }
    }
    // The sampling callback reads through the cache and memo attached above, so this must come
    // after them.
    ownCodePage = detectCodePage(
        path, layout.languageDriver, layout.languageDriverName, [this](Utf8Evidence& e) { sampleText(e); },
        namesInFolder);
    view.reset(count());
}

// Feeds the text of the first records (about a megabyte of them, memos included) to the
// content rule of the code page.
void Table::Impl::sampleText(Utf8Evidence& evidence) {
    // Each record takes its length from the budget and each memo its text; with 300-byte records
    // and no memos, 3495 records leave 76 bytes and the 3496th takes them, ending the loop.
    std::size_t budget = std::size_t{1} << 20;
    for (RecordNo rec = 1; rec <= count() && budget > 0 && !evidence.refuted(); ++rec) {
        const unsigned char* p = cache.record(rec);
        if (!p)
            break;
        budget -= std::min<std::size_t>(budget, layout.recordLength);
        for (const FieldDescriptor& desc : layout.descriptors) {
            if (desc.type == 'C' || desc.type == 'V') {
                evidence.add(reinterpret_cast<const char*>(p + desc.offset), static_cast<std::size_t>(desc.width));
            } else if (desc.type == 'M' && memo.isOpen() && budget > 0 && isMemoPointer(desc, layout.visualFoxPro)) {
                std::string text;
                try {
                    text = reader.memoData(p, desc);
                } catch (const Error&) {
                    // Skips this field only; the record's other fields are still sampled.
                    continue; // a damaged memo says nothing about the code page
                }
                text.resize(std::min(text.size(), budget));
                budget -= text.size();
                evidence.add(text.data(), text.size());
            }
        }
    }
}

void Table::Impl::checkField(int field) const { checkFieldIndex(fd >= 0, layout, field); }

void Table::Impl::notify() {
    // While suspended, only the need is remembered; enableControls sends it once the count returns
    // to zero.
    if (suspended > 0) {
        pendingNotify = true;
        return;
    }
    pendingNotify = false;
    // Iterating a copy lets a listener add or remove listeners while it runs.
    const auto copy = listeners;
    for (const auto& [id, fn] : copy)
        if (fn)
            fn();
}

// ---- Table ----

Table::Table() : d(std::make_unique<Impl>()) {
    // The stretch callback holds the Impl pointer, which lives as long as the Table.
    d->self = this;
    d->view.setStretches([impl = d.get()](RecordNo rec, RecordNo most) { return impl->stretchAt(rec, most); });
}
Table::~Table() { d->closeFile(); }

void Table::open(const std::string& directory, const std::string& fileName) {
    std::string full;
    // An empty folder or an absolute name uses the name alone; "/data" or "/data/" with "a.dbf"
    // both give "/data/a.dbf".
    if (directory.empty() || (!fileName.empty() && fileName[0] == '/'))
        full = fileName;
    else
        full = directory + (directory.back() == '/' ? "" : "/") + fileName;
    open(full);
}

void Table::open(const std::string& requested) {
    std::string p = requested;
    const std::string base = baseName(p);
    // Only a name without a dot gets an extension: ".dbf", then ".DBF", when one exists; the bare
    // path when it exists; otherwise ".dbf", so the open error names that file.
    if (base.find('.') == std::string::npos) {
        if (fileExists(p + ".dbf"))
            p += ".dbf";
        else if (fileExists(p + ".DBF"))
            p += ".DBF";
        else if (!fileExists(p))
            p += ".dbf";
    }
    d->extraIndexPaths.clear(); // they belong to the table that was open
    d->openFile(p);
}

void Table::close() { d->closeFile(); }
bool Table::isOpen() const { return d->fd >= 0; }
// True for any reason readOnlyReason gives, not only a read-only open.
bool Table::readOnly() const { return !d->readOnlyReason().empty(); }
std::string Table::path() const { return d->path; }
unsigned char Table::versionByte() const { return d->layout.version; }

TableHeader Table::header() const {
    TableHeader h;
    if (d->fd < 0)
        return h;
    const DbfLayout& l = d->layout;
    h.version = l.version;
    h.versionName = tableVersionName(l.version, l.dbase7);
    h.updateYear = l.updateYear;
    h.updateMonth = l.updateMonth;
    h.updateDay = l.updateDay;
    // The header's own count, which may differ from recCount, the records the file holds.
    h.recordCount = l.headerRecordCount;
    h.fieldCount = static_cast<int>(l.descriptors.size());
    h.headerLength = l.headerLength;
    h.recordLength = l.storedRecordLength;
    return h;
}

std::string Table::memoPath() const { return d->memo.isOpen() ? d->memo.path() : std::string(); }

std::string Table::missingMemoFile() const {
    if (d->fd < 0 || d->memo.isOpen() || d->layout.memoFormat == MemoFormat::None)
        return {};
    bool memoFields = false;
    for (const Field& f : d->layout.fields)
        memoFields = memoFields || f.kind == FieldKind::Memo;
    if (!memoFields)
        return {};
    // A base without a dot keeps its whole name as the stem, since substr(0, npos) takes
    // everything.
    const std::string base = d->path.substr(d->path.find_last_of('/') + 1);
    const std::string stem = base.substr(0, base.rfind('.'));
    return stem + (d->layout.memoFormat == MemoFormat::Fpt ? ".fpt" : ".dbt");
}

void Table::setMemoReadLimit(std::uint64_t bytes) { d->memo.setReadLimit(bytes); }

const TableCodePage& Table::tableCodePage() const { return d->ownCodePage; }
const std::vector<FieldDescriptor>& Table::descriptors() const { return d->layout.descriptors; }
const std::vector<Field>& Table::fields() const { return d->layout.fields; }

// First field whose name matches with ASCII letters folded to upper case; other bytes must match
// exactly; -1 when none does.
int Table::fieldIndex(std::string_view name) const {
    const auto& fs = d->layout.fields;
    for (std::size_t i = 0; i < fs.size(); ++i) {
        const std::string& n = fs[i].name;
        if (n.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < n.size() && same; ++k) {
            char a = n[k], b = name[k];
            if (a >= 'a' && a <= 'z')
                a = static_cast<char>(a - 32);
            if (b >= 'a' && b <= 'z')
                b = static_cast<char>(b - 32);
            same = a == b;
        }
        if (same)
            return static_cast<int>(i);
    }
    return -1;
}

RecordNo Table::recCount() const { return d->fd >= 0 ? d->count() : 0; }
int Table::recordLength() const { return static_cast<int>(d->layout.recordLength); }

int Table::Impl::textCodePage() const {
    // OEM translation wins over a chosen page; a page of 0 falls back to the ANSI page.
    if (oem)
        return oemCodePage();
    return textPage != 0 ? textPage : ansiCodePage();
}

int Table::textCodePage() const { return d->textCodePage(); }

void Table::setTextCodePage(int page) {
    // Checked before any state changes, so a page iconv lacks leaves the table as it was.
    codePage(page); // throws for a page iconv lacks
    if (d->textPage == page && !d->oem)
        return;
    d->oem = false;
    d->textPage = page;
    textPageChanged();
}

bool Table::oemTranslate() const { return d->oem; }
void Table::setOemTranslate(bool on) {
    // Returns early only when both the flag and the page are already as this call would set them.
    if (d->oem == on && d->textPage == 0)
        return;
    d->oem = on;
    d->textPage = 0;
    textPageChanged();
}

void Table::textPageChanged() {
    if (d->fd < 0)
        return;
    // Letter case and characters follow the page: the filter is compiled for it again.
    if (d->predicate && d->filtered && !d->filterText.empty()) {
        try {
            d->installCondition(expr::compileTableCondition(d->filterText, *this));
        } catch (const Error&) {
        }
    }
    // An order of keys compares characters too: it is built again (an order given as records
    // stays as it is).
    if (!d->orderKeys.empty())
        d->rebuildOrder(d->orderKeys);
    // Only a filter or a key order depends on the characters; otherwise listeners just redraw.
    if (d->predicate || !d->orderKeys.empty())
        d->viewChanged();
    else
        d->notify();
}

const std::string& Table::filter() const { return d->filterText; }

void Table::setFilter(const std::string& text) {
    // The text takes effect only while filtering is on.
    d->filterText = text;
    if (d->filtered)
        setFiltered(true);
}

bool Table::filtered() const { return d->filtered; }

void Table::setFiltered(bool on) {
    d->filtered = on;
    // Off, or an empty text, removes the filter altogether.
    if (!on || d->filterText.empty()) {
        setFilterPredicate(nullptr);
        return;
    }
    std::shared_ptr<const expr::Condition> compiled;
    try {
        compiled = expr::compileTableCondition(d->filterText, *this);
    } catch (...) {
        // A text that fails to compile leaves the table unfiltered, and the error goes to the
        // caller.
        setFilterPredicate(nullptr);
        throw;
    }
    const bool had = static_cast<bool>(d->predicate);
    d->installCondition(std::move(compiled));
    if (had || d->predicate)
        d->viewChanged();
}

void Table::setFilterPredicate(RecordPredicate predicate) {
    const bool had = static_cast<bool>(d->predicate);
    // Dropping the compiled condition makes the outside function the only test, which also keeps
    // scans on the calling thread.
    d->condition = nullptr;
    d->predicate = std::move(predicate);
    if (had || d->predicate)
        d->viewChanged();
}

// ---- reading ----

bool Table::readRecord(RecordNo rec, std::string& bytes) const {
    // Copies recordLength bytes, flag byte included; false when the cache has no such record.
    const unsigned char* p = d->cache.record(rec);
    if (!p)
        return false;
    bytes.assign(reinterpret_cast<const char*>(p), d->layout.recordLength);
    return true;
}

bool Table::isDeleted(RecordNo rec) const { return d->access().isDeleted(rec); }
std::string Table::memoText(RecordNo rec, int field) const { return d->access().memoText(rec, field); }
Value Table::value(RecordNo rec, int field) const { return d->access().value(rec, field); }
std::string Table::displayText(RecordNo rec, int field) const { return d->access().displayText(rec, field); }

bool Table::appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans) const {
    return d->access().appendDisplayTexts(rec, out, separator, spans, LineStyle{});
}

bool Table::appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans,
                               const LineStyle& style) const {
    return d->access().appendDisplayTexts(rec, out, separator, spans, style);
}

bool Table::isNull(RecordNo rec, int field) const { return d->access().isNull(rec, field); }
bool Table::logicalValue(RecordNo rec, int field) const { return d->access().logicalValue(rec, field); }

void checkFieldIndex(bool open, const DbfLayout& layout, int field) {
    if (!open)
        throw Error("The table is not open.");
    if (field < 0 || static_cast<std::size_t>(field) >= layout.fields.size())
        throw Error("Field index " + std::to_string(field) + " out of range.");
}

// The index is checked before the record, so a bad field throws even for a missing record; a
// missing record or a non-memo field gives empty text.
std::string RecordAccess::memoText(RecordNo rec, int field) const {
    checkFieldIndex(open, layout, field);
    const unsigned char* p = cache.record(rec);
    const FieldDescriptor& fd = reader.descriptorOf(field);
    if (!p || !isMemoPointer(fd, layout.visualFoxPro))
        return {};
    return reader.memoData(p, fd);
}

Value RecordAccess::value(RecordNo rec, int field) const {
    checkFieldIndex(open, layout, field);
    const unsigned char* p = cache.record(rec);
    // Unlike displayText, which returns empty text, a missing record throws here.
    if (!p)
        throw Error("Record " + std::to_string(rec) + " is out of range.");
    return reader.value(p, field);
}

bool RecordAccess::logicalValue(RecordNo rec, int field) const {
    const Value v = value(rec, field);
    // True only for a value holding true; any other type reads as false.
    const bool* b = std::get_if<bool>(&v);
    return b && *b;
}

std::string RecordAccess::displayText(RecordNo rec, int field) const {
    checkFieldIndex(open, layout, field);
    const unsigned char* p = cache.record(rec);
    if (!p)
        return {};
    std::string out;
    reader.appendDisplay(p, field, out);
    return out;
}

bool RecordAccess::appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans,
                                      const LineStyle& style) const {
    // Spans are sized to the fields even when the record is missing and false is returned.
    spans.resize(layout.fields.size());
    const unsigned char* p = cache.record(rec);
    if (!p)
        return false;
    if (p[0] == '*')
        out += style.deletedMark;
    reader.appendLine(p, out, separator, spans, style);
    return true;
}

bool RecordAccess::isNull(RecordNo rec, int field) const {
    checkFieldIndex(open, layout, field);
    const unsigned char* p = cache.record(rec);
    // A missing record does not count as null.
    return p && reader.isNull(p, reader.descriptorOf(field));
}

bool Table::matchesFilter(RecordNo rec) const {
    const unsigned char* p = d->cache.record(rec);
    return p && d->passes(rec, p);
}

DiskState Table::Impl::inspectDisk(std::uint32_t* present, std::uint32_t* headerCount) {
    // A loss once found is returned without looking again until openFile resets it; CountChanged
    // is never kept, so it is checked afresh each call.
    if (lost != DiskState::Same)
        return lost;
    auto keep = [this](DiskState state, std::string text) {
        lost = state;
        lostText = std::move(text);
        if (state == DiskState::LayoutChanged || state == DiskState::Damaged) {
            // The same file holds other bytes now: under the old layout its records are garbage,
            // or gone past its new end. Only complete records of a damaged file stay on show;
            // none of a rewritten one. (A file replaced or removed under the path is still open:
            // its records stay as they were.)
            const std::uint32_t left = state == DiskState::Damaged ? recordsPresent(layout, fileSize(fd)) : 0;
            cache.invalidate();
            cache.setCount(left);
            viewChanged();
        }
        return state;
    };
    const std::string memoName = memo.isOpen() ? memo.path() : std::string();
    // The table is checked before its memo file, and the first difference found is the one kept.
    switch (detail::pathState(path, identity)) {
    case detail::PathState::Missing:
        return keep(DiskState::Missing, "The table " + path + " was deleted or moved.");
    case detail::PathState::Other:
        return keep(DiskState::Replaced, "The table " + path + " was replaced on disk by another file.");
    case detail::PathState::Same:
        break;
    }
    if (memoIdentity.known) {
        switch (detail::pathState(memoName, memoIdentity)) {
        case detail::PathState::Missing:
            return keep(DiskState::Missing, "The memo file " + memoName + " was deleted or moved.");
        case detail::PathState::Other:
            return keep(DiskState::Replaced, "The memo file " + memoName + " was replaced on disk by another file.");
        case detail::PathState::Same:
            break;
        }
    }
    const std::uint64_t size = fileSize(fd);
    DbfLayout now;
    try {
        // The layout is read again through the same descriptor, which still reaches the file even
        // when the path now names another.
        now = detail::readDbfLayout(fd, size);
    } catch (const Error& e) {
        return keep(DiskState::Damaged, "The table " + path + " was damaged on disk: " + e.what());
    }
    if (!detail::sameRecordLayout(layout, now))
        return keep(DiskState::LayoutChanged,
                    "The table " + path + " was changed by another program: its structure is not the one shown.");
    const std::uint32_t records = recordsPresent(now, size);
    // Written only when every earlier check passed.
    if (present)
        *present = records;
    if (headerCount)
        *headerCount = now.headerRecordCount;
    return records == count() ? DiskState::Same : DiskState::CountChanged;
}

void Table::Impl::verifyOnDisk() {
    const DiskState state = inspectDisk();
    // Writing goes ahead when only the record count moved.
    if (state != DiskState::Same && state != DiskState::CountChanged)
        throw TableChangedError(state, lostText + "\nNothing was written.");
}

DiskState Table::checkOnDisk() { return d->fd < 0 ? DiskState::Same : d->inspectDisk(); }
DiskState Table::diskState() const { return d->lost; }
std::string Table::diskStateText() const { return d->lostText; }

DiskState Table::refresh() {
    if (d->fd < 0)
        return DiskState::Same;
    std::uint32_t present = 0, headerCount = 0;
    const DiskState state = d->inspectDisk(&present, &headerCount);
    // The cache is emptied whatever the state, so every record is read again.
    d->cache.invalidate();
    // present stays 0 for other states, so the state test keeps a lost table's count from dropping
    // to zero.
    if ((state == DiskState::Same || state == DiskState::CountChanged) && present != d->count()) {
        // Records gone (another program packed the table): the order no longer fits it.
        if (present < d->orderRecs.size())
            d->buildOrder({}, {});
        d->cache.setCount(present);
        d->layout.headerRecordCount = headerCount;
        d->view.reset(present);
    }
    d->notify();
    return state;
}

void Table::reopen() {
    if (d->fd < 0)
        return;
    // Saved because openFile's closeFile clears OEM translation, the order and the installed
    // filter.
    const std::string p = d->path;
    const int page = d->textPage;
    const bool oem = d->oem;
    const std::string filterText = d->filterText;
    const bool wasFiltered = d->filtered;
    const std::vector<OrderKey> order = d->orderKeys;
    d->openFile(p);
    d->textPage = page;
    d->oem = oem;
    d->filterText = filterText;
    // Cleared first so setFiltered compiles the text against the fresh layout.
    d->filtered = false;
    if (wasFiltered && !filterText.empty()) {
        try {
            setFiltered(true);
        } catch (const Error&) {
            // A filter that no longer compiles leaves the table unfiltered instead of failing the
            // reopen.
            d->filtered = false; // a field it names is gone: the table shows unfiltered
        }
    }
    d->rebuildOrder(order);
    d->view.reset(d->count());
    d->notify();
}

// ---- the view ----

RecordView::Stretch Table::Impl::stretchAt(RecordNo slot, RecordNo most) {
    // A filter may ask for the record number, and an order puts other records at the places of
    // a hole: then every record is read.
    if (!holesAreAlike())
        return {most, false};
    // Alike holes let the cache answer for a whole stretch of the sparse file at once.
    return cache.stretchAt(slot, most);
}

std::int64_t Table::viewCount() {
    // The first call settles a first chunk, so a fresh view does not report zero; later calls give
    // what is settled so far.
    if (d->fd >= 0 && d->view.scanned() == 0 && !d->view.complete())
        d->view.scanTo(RecordView::kScanChunk, d->visibility());
    return d->view.visibleCount();
}

bool Table::viewComplete() const { return d->view.complete(); }

bool Table::advanceView(std::size_t budget) {
    if (d->view.complete())
        return true;
    // Capped at the record count: with 1000 settled, a budget of 500 and 1200 records, the target
    // is 1200.
    const std::uint64_t target =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(d->view.scanned()) + budget, d->count());
    // Holes of a sparse file are settled here, one answer each; the records between them by a
    // scan (over the workers when there are enough of them).
    while (d->view.scanned() < target) {
        const RecordNo from = d->view.scanned() + 1;
        const RecordView::Stretch run = d->stretchAt(from, target - from + 1);
        // At least one record per pass, so the loop always advances, and never past the target.
        const RecordNo upTo = from + std::clamp<RecordNo>(run.records, 1, target - from + 1) - 1;
        if (!run.alike)
            d->settleByScan(upTo);
        else
            d->view.scanTo(upTo, d->visibility());
    }
    return d->view.complete();
}

RecordNo Table::viewRecord(std::int64_t position) { return d->viewRecord(position); }
std::int64_t Table::viewPosition(RecordNo rec) { return d->viewPosition(rec); }

void Table::setShowDeleted(bool on) {
    if (d->showDeleted == on)
        return;
    d->showDeleted = on;
    if (d->fd >= 0)
        d->viewChanged();
}

bool Table::showDeleted() const { return d->showDeleted; }

std::uint64_t Table::countDeleted() {
    // Counts deleted records that pass the filter, in file order; the chunks' counts are summed in
    // order on the calling thread.
    std::uint64_t n = 0;
    scanTable<std::uint64_t>(
        *this,
        [](ScanView& view, const ScanChunk& chunk, std::uint64_t& out) {
            out = 0;
            for (RecordNo rec = chunk.first; rec <= chunk.last; ++rec)
                out += view.isDeleted(rec) && view.matchesFilter(rec);
        },
        [&n](std::uint64_t& out) {
            n += out;
            return true;
        });
    return n;
}

int Table::addViewListener(std::function<void()> onChanged) {
    // Ids only grow, so an id is never given twice.
    const int id = d->nextListener++;
    d->listeners[id] = std::move(onChanged);
    return id;
}

void Table::removeViewListener(int id) { d->listeners.erase(id); }

void Table::first() { d->cursor = 0; }
void Table::next() {
    if (!eof())
        ++d->cursor;
}
// The end is the position where the view has no record, which viewRecord reports as 0.
bool Table::eof() const { return d->viewRecord(d->cursor) == 0; }
RecordNo Table::recNo() const { return d->viewRecord(d->cursor); }

void Table::gotoRecord(RecordNo rec) {
    if (rec == 0 || d->fd < 0) {
        // The largest position is past every record, so eof() becomes true.
        d->cursor = std::numeric_limits<std::int64_t>::max();
        return;
    }
    // A record that is not in the view leaves the cursor on the next one that is.
    for (RecordNo r = rec; r <= d->count(); ++r) {
        // Looks up each record from rec onward until one has a place in the view.
        const std::int64_t pos = d->viewPosition(r);
        if (pos >= 0) {
            d->cursor = pos;
            return;
        }
    }
    d->cursor = std::numeric_limits<std::int64_t>::max();
}

void Table::disableControls() { ++d->suspended; }
void Table::enableControls() {
    // Calls nest by count; the deferred notify goes out once, when the last enableControls brings
    // the count to zero.
    if (d->suspended > 0 && --d->suspended == 0 && d->pendingNotify)
        d->notify();
}

} // namespace tabvue::engine
