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
#include "engine/detail/posix_io.h"
#include "engine/detail/table_impl.h"
#include "engine/expression.h"
#include "engine/safe_file.h"

namespace tabvue::engine {

namespace {

bool fileExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

} // namespace

std::string baseName(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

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
    editLock.release();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    memo.close();
    path.clear();
    readOnly = false;
    indexFiles = IndexFiles{};
    indexGuard = false;
    appending = false;
    cache.detach();
    reader.detach();
    layout = DbfLayout{};
    editing = false;
    edit.memos.clear();
    predicate = nullptr;
    orderKeys.clear();
    std::vector<std::uint32_t>().swap(orderRecs);
    std::vector<std::uint32_t>().swap(orderSlots);
    cursor = 0;
    view.reset(0);
}

void Table::Impl::openFile(const std::string& requested) {
    closeFile();
    auto fail = [&](const std::string& reason) -> void {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        throw Error("Unable to open table: " + requested + (reason.empty() ? "" : "\n" + reason));
    };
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
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        fail("Not a regular file.");
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::vector<unsigned char> header(std::min<std::uint64_t>(size, 65536 + 68));
    const long got = readAt(fd, header.data(), header.size(), 0);
    if (got < 0)
        fail(std::strerror(errno));
    header.resize(static_cast<std::size_t>(got));
    try {
        layout = parseDbfLayout(header.data(), header.size(), size);
    } catch (const Error& e) {
        fail(e.what());
    }
    path = requested;
    readOnly = ro;
    locks = {detail::LockLayout::familyOf(layout.version, layout.tableFlags), layout.headerLength,
             layout.recordLength};
    indexFiles = findIndexFiles(path, layout.version, layout.tableFlags);
    indexGuard = !indexFiles.paths.empty();
    // Temporary files that a killed copy or export left beside the table go now.
    removeStaleTemporaryFiles(path.substr(0, path.find_last_of('/') + 1));
    cache.attach(fd, layout.headerLength, layout.recordLength, recordsPresent(layout, size), blankRecord(layout));
    reader.attach(layout, memo);
    if (layout.memoFormat != MemoFormat::None) {
        const std::string memoPath = findMemoFile(path, layout.memoFormat);
        if (!memoPath.empty()) {
            // The memo file's format follows its own extension.
            const std::string ext = memoPath.substr(memoPath.size() - 3);
            const MemoFormat mf = (ext == "fpt" || ext == "FPT" || ext == "Fpt") ? MemoFormat::Fpt : MemoFormat::Dbt;
            memo.open(memoPath, mf, layout.version, !readOnly);
        }
    }
    ownCodePage = detectCodePage(path, layout.languageDriver, layout.languageDriverName,
                                 [this](Utf8Evidence& e) { sampleText(e); });
    view.reset(count());
}

// Feeds the text of the first records (about a megabyte of them, memos included) to the
// content rule of the code page.
void Table::Impl::sampleText(Utf8Evidence& evidence) {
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
                    continue; // a damaged memo says nothing about the code page
                }
                text.resize(std::min(text.size(), budget));
                budget -= text.size();
                evidence.add(text.data(), text.size());
            }
        }
    }
}

void Table::Impl::checkField(int field) const {
    if (fd < 0)
        throw Error("The table is not open.");
    if (field < 0 || static_cast<std::size_t>(field) >= layout.fields.size())
        throw Error("Field index " + std::to_string(field) + " out of range.");
}

void Table::Impl::notify() {
    if (suspended > 0) {
        pendingNotify = true;
        return;
    }
    pendingNotify = false;
    const auto copy = listeners;
    for (const auto& [id, fn] : copy)
        if (fn)
            fn();
}

// ---- Table ----

Table::Table() : d(std::make_unique<Impl>()) { d->self = this; }
Table::~Table() { d->closeFile(); }

void Table::open(const std::string& directory, const std::string& fileName) {
    std::string full;
    if (directory.empty() || (!fileName.empty() && fileName[0] == '/'))
        full = fileName;
    else
        full = directory + (directory.back() == '/' ? "" : "/") + fileName;
    open(full);
}

void Table::open(const std::string& requested) {
    std::string p = requested;
    const std::string base = baseName(p);
    if (base.find('.') == std::string::npos) {
        if (fileExists(p + ".dbf"))
            p += ".dbf";
        else if (fileExists(p + ".DBF"))
            p += ".DBF";
        else if (!fileExists(p))
            p += ".dbf";
    }
    d->openFile(p);
}

void Table::close() { d->closeFile(); }
bool Table::isOpen() const { return d->fd >= 0; }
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
    const std::string base = d->path.substr(d->path.find_last_of('/') + 1);
    const std::string stem = base.substr(0, base.rfind('.'));
    return stem + (d->layout.memoFormat == MemoFormat::Fpt ? ".fpt" : ".dbt");
}

void Table::setMemoReadLimit(std::uint64_t bytes) { d->memo.setReadLimit(bytes); }

const TableCodePage& Table::tableCodePage() const { return d->ownCodePage; }
const std::vector<FieldDescriptor>& Table::descriptors() const { return d->layout.descriptors; }
const std::vector<Field>& Table::fields() const { return d->layout.fields; }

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

int Table::textCodePage() const { return d->textPage != 0 ? d->textPage : ansiCodePage(); }
void Table::setTextCodePage(int page) {
    codePage(page); // throws for a page iconv lacks
    if (d->textPage == page && !d->reader.oem())
        return;
    d->reader.setOem(false);
    d->textPage = page;
    if (d->fd < 0)
        return;
    // Letter case follows the page: the filter is compiled for it again.
    if (d->predicate && d->filtered && !d->filterText.empty()) {
        try {
            d->predicate = compileFilter(d->filterText, *this);
        } catch (const Error&) {
        }
    }
    if (d->predicate)
        d->viewChanged();
    else
        d->notify();
}

bool Table::oemTranslate() const { return d->reader.oem(); }
void Table::setOemTranslate(bool on) {
    if (d->reader.oem() == on && d->textPage == 0)
        return;
    d->reader.setOem(on);
    d->textPage = 0;
    if (d->fd < 0)
        return;
    // A filter compares the translated text, so the records it lets through change with it.
    if (d->predicate)
        d->viewChanged();
    else
        d->notify();
}

const std::string& Table::filter() const { return d->filterText; }

void Table::setFilter(const std::string& text) {
    d->filterText = text;
    if (d->filtered)
        setFiltered(true);
}

bool Table::filtered() const { return d->filtered; }

void Table::setFiltered(bool on) {
    d->filtered = on;
    if (!on || d->filterText.empty()) {
        setFilterPredicate(nullptr);
        return;
    }
    RecordPredicate compiled;
    try {
        compiled = compileFilter(d->filterText, *this);
    } catch (...) {
        setFilterPredicate(nullptr);
        throw;
    }
    setFilterPredicate(std::move(compiled));
}

void Table::setFilterPredicate(RecordPredicate predicate) {
    const bool had = static_cast<bool>(d->predicate);
    d->predicate = std::move(predicate);
    if (had || d->predicate)
        d->viewChanged();
}

// ---- reading ----

bool Table::readRecord(RecordNo rec, std::string& bytes) const {
    const unsigned char* p = d->cache.record(rec);
    if (!p)
        return false;
    bytes.assign(reinterpret_cast<const char*>(p), d->layout.recordLength);
    return true;
}

bool Table::isDeleted(RecordNo rec) const {
    const unsigned char* p = d->cache.record(rec);
    return p && p[0] == '*';
}

std::string Table::memoText(RecordNo rec, int field) const {
    d->checkField(field);
    const unsigned char* p = d->cache.record(rec);
    const FieldDescriptor& fd = d->reader.descriptorOf(field);
    if (!p || !isMemoPointer(fd, d->layout.visualFoxPro))
        return {};
    return d->reader.memoData(p, fd);
}

Value Table::value(RecordNo rec, int field) const {
    d->checkField(field);
    const unsigned char* p = d->cache.record(rec);
    if (!p)
        throw Error("Record " + std::to_string(rec) + " is out of range.");
    return d->reader.value(p, field);
}

std::string Table::displayText(RecordNo rec, int field) const {
    d->checkField(field);
    const unsigned char* p = d->cache.record(rec);
    if (!p)
        return {};
    std::string out;
    d->reader.appendDisplay(p, field, out);
    return out;
}

bool Table::appendDisplayTexts(RecordNo rec, std::string& out, char separator, std::vector<TextSpan>& spans) const {
    spans.resize(d->layout.fields.size());
    const unsigned char* p = d->cache.record(rec);
    if (!p)
        return false;
    d->reader.appendLine(p, out, separator, spans);
    return true;
}

bool Table::isNull(RecordNo rec, int field) const {
    d->checkField(field);
    const unsigned char* p = d->cache.record(rec);
    return p && d->reader.isNull(p, d->reader.descriptorOf(field));
}

bool Table::logicalValue(RecordNo rec, int field) const {
    const Value v = value(rec, field);
    const bool* b = std::get_if<bool>(&v);
    return b && *b;
}

bool Table::matchesFilter(RecordNo rec) const {
    const unsigned char* p = d->cache.record(rec);
    return p && (!d->predicate || d->predicate(*this, rec, p));
}

void Table::refresh() {
    if (d->fd < 0)
        return;
    d->cache.invalidate();
    unsigned char head[8];
    if (readAt(d->fd, head, sizeof head, 0) != static_cast<long>(sizeof head))
        return;
    DbfLayout probe = d->layout;
    probe.headerRecordCount = d->layout.version == 0x02 ? static_cast<std::uint32_t>(head[1] | (head[2] << 8))
                                                        : static_cast<std::uint32_t>(codec::readLe32(head + 4));
    const std::uint32_t present = recordsPresent(probe, fileSize(d->fd));
    if (present != d->count()) {
        // Records gone (another program packed the table): the order no longer fits it.
        if (present < d->orderRecs.size())
            d->buildOrder({}, {});
        d->cache.setCount(present);
        d->layout.headerRecordCount = probe.headerRecordCount;
        d->view.reset(present);
    }
    d->notify();
}

// ---- the view ----

std::int64_t Table::viewCount() {
    if (d->fd >= 0 && d->view.scanned() == 0 && !d->view.complete())
        d->view.scanTo(RecordView::kScanChunk, d->visibility());
    return d->view.visibleCount();
}

bool Table::viewComplete() const { return d->view.complete(); }

bool Table::advanceView(std::size_t budget) {
    if (d->view.complete())
        return true;
    const std::uint64_t target =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(d->view.scanned()) + budget, d->count());
    d->view.scanTo(target, d->visibility());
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
    std::uint64_t n = 0;
    for (RecordNo rec = 1; rec <= recCount(); ++rec)
        n += isDeleted(rec) && matchesFilter(rec);
    return n;
}

int Table::addViewListener(std::function<void()> onChanged) {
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
bool Table::eof() const { return d->viewRecord(d->cursor) == 0; }
RecordNo Table::recNo() const { return d->viewRecord(d->cursor); }

void Table::gotoRecord(RecordNo rec) {
    if (rec == 0 || d->fd < 0) {
        d->cursor = std::numeric_limits<std::int64_t>::max();
        return;
    }
    // A record that is not in the view leaves the cursor on the next one that is.
    for (RecordNo r = rec; r <= d->count(); ++r) {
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
    if (d->suspended > 0 && --d->suspended == 0 && d->pendingNotify)
        d->notify();
}

} // namespace tabvue::engine
