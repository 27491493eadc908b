#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "engine/codepage.h"
#include "engine/detail/field_codec.h"
#include "engine/detail/posix_io.h"
#include "engine/detail/record_merge.h"
#include "engine/detail/table_impl.h"
#include "engine/safe_file.h"

// Editing a table: one record at a time under a lock on its bytes, appends under a lock on the
// header, and copies of the whole table.

namespace tabvue::engine {

namespace {

const char* const kRecordBusy = "The record is in use by another program";
const char* const kTableBusy = "The table is in use by another program";

} // namespace

std::string Table::Impl::readOnlyReason() const {
    if (fd < 0)
        return {};
    if (lost != DiskState::Same)
        return lostText + " Changes cannot be saved until the table is reloaded.";
    if (readOnly)
        return "The table " + path + " is read-only: changes cannot be saved.";
    if (memo.isOpen() && !memo.writable())
        return "The memo file " + memo.path() + " is read-only: changes to the table cannot be saved.";
    if (layout.version == 0x02)
        return "The table " + path + " is in the dBase II format, which can be read but not changed.";
    if (indexGuarded()) {
        std::string why;
        for (const std::string& p : indexes().problems())
            why += (why.empty() ? "" : "; ") + p;
        return "The table " + path + " has index files that Tabvue cannot keep up to date (" + why +
               "): it is open read-only so that they do not go stale.";
    }
    return {};
}

void Table::Impl::requireWritable() const {
    if (fd < 0)
        throw Error("The table is not open.");
    if (lost != DiskState::Same)
        throw TableChangedError(lost, lostText + "\nNothing was written.");
    const std::string reason = readOnlyReason();
    if (!reason.empty())
        throw Error(reason);
}

detail::HeldLocks Table::Impl::lockRecord(RecordNo rec) {
    return detail::acquireLocks(fd, locks.record(rec), true, lockWait, kRecordBusy);
}

detail::HeldLocks Table::Impl::lockHeader() {
    return detail::acquireLocks(fd, locks.header(), true, lockWait, kTableBusy);
}

std::vector<unsigned char> Table::Impl::readRecordNow(RecordNo rec) const {
    std::vector<unsigned char> bytes(layout.recordLength);
    if (readAt(fd, bytes.data(), bytes.size(), recordOffset(rec)) != static_cast<long>(bytes.size()))
        throw Error("Unable to read record " + std::to_string(rec) + " of " + path);
    return bytes;
}

void Table::Impl::endEdit() {
    editing = false;
    appending = false;
    edit.memos.clear();
    editLock.release();
}

void todayInHeader(unsigned char date[3]) {
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    date[0] = static_cast<unsigned char>(tm.tm_year % 256);
    date[1] = static_cast<unsigned char>(tm.tm_mon + 1);
    date[2] = static_cast<unsigned char>(tm.tm_mday);
}

void Table::Impl::stampHeaderDate() {
    detail::HeldLocks lock;
    try {
        lock = lockHeader();
    } catch (const Error&) {
        return;
    }
    const DiskState state = inspectDisk();
    if (state != DiskState::Same && state != DiskState::CountChanged)
        return;
    unsigned char date[3];
    todayInHeader(date);
    writeAllAt(fd, date, 3, 1, path);
}

void Table::Impl::storeMemos() {
    for (const auto& [desc, pending] : edit.memos) {
        const FieldDescriptor& fdsc = layout.descriptors[static_cast<std::size_t>(desc)];
        unsigned char* p = edit.bytes.data() + fdsc.offset;
        if (pending.data.empty()) {
            std::memcpy(p, cache.blank().data() + fdsc.offset, static_cast<std::size_t>(fdsc.width));
            continue;
        }
        setMemoBlock(p, fdsc.width, memo.append(pending.data, pending.text), path);
    }
    edit.memos.clear();
}

void Table::Impl::writeRecordStep(RecordNo rec, const unsigned char* before, const unsigned char* after,
                                  const std::function<void()>& write) {
    if (indexes().empty()) {
        write();
        return;
    }
    const std::vector<detail::IndexUpkeep::Change> changes = indexes().changes(rec, before, after);
    if (changes.empty()) {
        write();
        return;
    }
    const std::vector<detail::HeldLocks> held = indexes().lock(changes, lockWait);
    indexes().refuseDuplicates(changes, rec, after);
    // The keys first: when an index file cannot take them, the record is not written.
    indexes().applyOrDrop(*self, rec, changes);
    write();
}

void Table::Impl::postEdit() {
    const RecordNo rec = edit.rec;
    // The record's lock is held since beginEdit; programs that take no locks may still have
    // written meanwhile, so only the changed fields go over what the file holds now.
    std::vector<unsigned char> current = readRecordNow(rec);
    const std::vector<unsigned char> before = current;
    const std::vector<detail::ByteRun> runs =
        detail::mergeEdit(layout.descriptors, layout.nullFlagsDescriptor, editOriginal.data(), edit.bytes.data(),
                          current.data(), current.size());
    if (!runs.empty())
        writeRecordStep(rec, before.data(), current.data(), [&] {
            for (const detail::ByteRun& r : runs)
                writeAllAt(fd, current.data() + r.offset, r.length, recordOffset(rec) + r.offset, path);
        });
    cache.invalidate();
    if (!runs.empty())
        stampHeaderDate();
}

RecordNo Table::Impl::postAppend() {
    const detail::HeldLocks lock = lockHeader();
    verifyOnDisk();
    unsigned char head[12];
    if (readAt(fd, head, sizeof head, 0) != static_cast<long>(sizeof head))
        throw Error("Unable to read the header of " + path);
    const std::uint32_t headerCount = static_cast<std::uint32_t>(codec::readLe32(head + 4));
    DbfLayout probe = layout;
    probe.headerRecordCount = headerCount;
    const std::uint32_t present = recordsPresent(probe, fileSize(fd));
    if (present == 0xFFFFFFFFu)
        throw Error("The table " + path + " is full.");
    const RecordNo rec = present + 1;
    std::vector<unsigned char> bytes = edit.bytes;
    // Auto-increment fields take their next value; nothing is written before all are known.
    std::vector<std::pair<std::uint32_t, std::int32_t>> counters; // header offset, next value
    for (std::size_t i = 0; i < layout.descriptors.size(); ++i) {
        const FieldDescriptor& desc = layout.descriptors[i];
        const bool vfpAuto = layout.visualFoxPro && desc.type == 'I' && (layout.descriptorFlags[i] & 0x0C) == 0x0C;
        auto exhausted = [&] {
            throw Error("The auto-increment field " + desc.name + " of " + path + " has run out of values.");
        };
        if (vfpAuto) {
            unsigned char a[5];
            const std::uint32_t at = layout.descriptorPos[i] + 19;
            if (readAt(fd, a, 5, at) == 5) {
                const std::int32_t next = codec::readLe32(a);
                const std::int64_t following = static_cast<std::int64_t>(next) + (a[4] ? a[4] : 1);
                if (following > std::numeric_limits<std::int32_t>::max())
                    exhausted();
                codec::writeLe32(bytes.data() + desc.offset, next);
                counters.emplace_back(at, static_cast<std::int32_t>(following));
            }
        } else if (desc.type == '+' && desc.width == 4) {
            std::int64_t next = 1;
            if (present > 0) {
                unsigned char last[4];
                if (readAt(fd, last, 4, recordOffset(present) + static_cast<std::uint64_t>(desc.offset)) == 4)
                    next = static_cast<std::int64_t>(layout.dbase7 ? codec::readDbase7Int(last) : codec::readLe32(last)) + 1;
            }
            if (next > std::numeric_limits<std::int32_t>::max())
                exhausted();
            if (layout.dbase7)
                codec::writeDbase7Int(bytes.data() + desc.offset, static_cast<std::int32_t>(next));
            else
                codec::writeLe32(bytes.data() + desc.offset, static_cast<std::int32_t>(next));
        }
    }
    // The record and the end mark in one write, then the counters, then date and count in one
    // more: a program ended between them leaves a complete record (that the count does not know
    // yet), never a blank or partial one.
    bytes[0] = ' ';
    const std::vector<unsigned char> record = bytes;
    bytes.push_back(0x1A);
    writeRecordStep(rec, nullptr, record.data(), [&] {
        writeAllAt(fd, bytes.data(), bytes.size(), recordOffset(rec), path);
        for (const auto& [at, value] : counters) {
            unsigned char n[4];
            codec::writeLe32(n, value);
            writeAllAt(fd, n, 4, at, path);
        }
        unsigned char dateAndCount[7];
        todayInHeader(dateAndCount);
        codec::writeLe32(dateAndCount + 3, static_cast<std::int32_t>(rec));
        writeAllAt(fd, dateAndCount, sizeof dateAndCount, 1, path);
    });
    layout.headerRecordCount = rec;
    cache.setCount(rec);
    view.grow(rec);
    return rec;
}

EditStart Table::beginEdit(RecordNo rec) {
    d->checkIndexesOnce();
    d->requireWritable();
    if (d->editing)
        cancel();
    if (rec == 0 || rec > d->count())
        throw Error("Record " + std::to_string(rec) + " is out of range.");
    detail::HeldLocks lock = d->lockRecord(rec);
    d->verifyOnDisk();
    // The record as it is in the file now, not as cached: another program may have changed it.
    std::vector<unsigned char> bytes = d->readRecordNow(rec);
    const unsigned char* shown = d->cache.cached(rec);
    const bool changed = shown && std::memcmp(shown, bytes.data(), bytes.size()) != 0;
    const bool deleted = bytes[0] == '*' && !(shown && shown[0] == '*');
    if (changed || deleted) {
        // From now on the table shows what the file holds; the view is counted again.
        d->cache.invalidate();
        d->viewChanged();
    }
    if (deleted)
        return EditStart::Deleted;
    d->editOriginal = bytes;
    d->edit.bytes = std::move(bytes);
    d->edit.rec = rec;
    d->edit.memos.clear();
    d->editLock = std::move(lock);
    d->editing = true;
    d->appending = false;
    return changed ? EditStart::Changed : EditStart::Current;
}

void Table::beginAppend() {
    d->checkIndexesOnce();
    d->requireWritable();
    d->verifyOnDisk(); // told now rather than after the typing
    if (d->editing)
        cancel();
    d->edit.bytes = d->cache.blank();
    d->editOriginal = d->edit.bytes;
    d->edit.rec = 0;
    d->edit.memos.clear();
    d->editing = true;
    d->appending = true;
}

void Table::Impl::editField(const std::function<void(RecordWriter&)>& change) {
    if (!editing)
        throw Error("The table is not being edited.");
    const RecordWriter::Context context{layout, cache.blank(), codePage(textCodePage()), memo.isOpen(), path};
    std::vector<unsigned char> saved = edit.bytes;
    try {
        RecordWriter writer(context, edit);
        change(writer);
    } catch (...) {
        edit.bytes = std::move(saved);
        throw;
    }
}

void Table::setFieldText(int field, std::string_view text) {
    d->checkField(field);
    d->editField([&](RecordWriter& w) { w.setText(field, text); });
}

void Table::setFieldValue(int field, const Value& value) {
    d->checkField(field);
    d->editField([&](RecordWriter& w) { w.setValue(field, value); });
}

RecordNo Table::post() {
    if (!d->editing)
        return 0;
    // A failure leaves the edit open (its lock held), for the caller to correct or cancel. The
    // files are checked before the memos go out; an append checks again under the header's lock.
    d->requireWritable();
    d->verifyOnDisk();
    d->storeMemos();
    if (d->appending) {
        const RecordNo rec = d->postAppend();
        d->endEdit();
        d->notify();
        return rec;
    }
    const RecordNo rec = d->edit.rec;
    const bool wasVisible = d->predicate && d->visible(rec);
    d->postEdit();
    d->endEdit();
    // An edit can move the record into or out of a filtered view.
    if (d->predicate) {
        const bool nowVisible = d->visible(rec);
        if (nowVisible != wasVisible) {
            d->shiftView(rec, nowVisible ? 1 : -1);
            d->notify();
        }
    }
    return rec;
}

void Table::cancel() { d->endEdit(); }

bool Table::editing() const { return d->editing; }

bool Table::Impl::writeDeletionFlag(RecordNo rec, bool deleted) {
    const detail::HeldLocks lock = lockRecord(rec);
    verifyOnDisk();
    // From the record the file holds now: another program may have changed the flag already, and
    // the index files see the record as it is.
    std::vector<unsigned char> record;
    if (indexes().empty()) {
        record.resize(1);
        if (readAt(fd, record.data(), 1, recordOffset(rec)) != 1)
            throw Error("Unable to read record " + std::to_string(rec) + " of " + path);
    } else {
        record = readRecordNow(rec);
    }
    if ((record[0] == '*') == deleted)
        return false;
    const unsigned char mark = deleted ? '*' : ' ';
    std::vector<unsigned char> after = record;
    after[0] = mark;
    writeRecordStep(rec, record.data(), after.data(), [&] { writeAllAt(fd, &mark, 1, recordOffset(rec), path); });
    return true;
}

bool Table::Impl::setDeletionFlag(RecordNo rec, bool deleted) {
    checkIndexesOnce();
    requireWritable();
    if (rec == 0 || rec > count())
        throw Error("Record " + std::to_string(rec) + " is out of range.");
    if (editing && edit.rec == rec && !appending)
        endEdit();
    const bool wasVisible = visible(rec);
    // Already so (perhaps by another program): nothing to write, but the view follows the file.
    const bool changed = writeDeletionFlag(rec, deleted);
    cache.invalidate();
    if (changed)
        stampHeaderDate();
    const bool nowVisible = visible(rec);
    if (wasVisible != nowVisible)
        shiftView(rec, nowVisible ? 1 : -1);
    notify();
    return changed;
}

bool Table::deleteRecord(RecordNo rec) { return d->setDeletionFlag(rec, true); }
bool Table::recallRecord(RecordNo rec) { return d->setDeletionFlag(rec, false); }

std::uint64_t Table::recallAll(const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
    d->checkIndexesOnce();
    d->requireWritable();
    const RecordNo total = d->count();
    std::uint64_t recalled = 0;
    try {
        for (RecordNo rec = 1; rec <= total; ++rec) {
            if (progress && (rec & 0xFFF) == 0 && !progress(rec, total))
                break;
            if (!isDeleted(rec) || !matchesFilter(rec))
                continue;
            if (d->editing && d->edit.rec == rec && !d->appending)
                d->endEdit();
            // Under the record's lock (another program may have recalled the record already).
            if (d->writeDeletionFlag(rec, false))
                ++recalled;
        }
    } catch (...) {
        // The records recalled so far stay recalled; the view shows them.
        d->cache.invalidate();
        d->viewChanged();
        throw;
    }
    d->cache.invalidate();
    if (recalled > 0)
        d->stampHeaderDate();
    d->viewChanged();
    return recalled;
}

std::chrono::milliseconds Table::lockTimeout() const { return d->lockWait.timeout; }
void Table::setLockTimeout(std::chrono::milliseconds timeout) { d->lockWait.timeout = timeout; }
void Table::setLockWaitHandler(std::function<bool()> handler) { d->lockWait.onWait = std::move(handler); }

const IndexFiles& Table::indexFiles() const { return d->indexFiles; }
bool Table::staleIndexGuard() const { return d->fd >= 0 && d->indexGuarded() && !d->readOnly; }
void Table::allowStaleIndexes() { d->staleAllowed = true; }
std::string Table::readOnlyReason() const { return d->readOnlyReason(); }

namespace {

bool sameFile(const std::string& a, int fd) {
    return detail::pathState(a, detail::FileIdentity::ofDescriptor(fd)) == detail::PathState::Same;
}

// The memo file that goes with a copy of the table at target: the target's stem and the memo's
// extension, upper-case when the target's extension is.
std::string memoTargetOf(const std::string& target, const std::string& memoPath) {
    const std::string base = baseName(target);
    const std::size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? target : target.substr(0, target.size() - (base.size() - dot));
    std::string ext = memoPath.substr(memoPath.size() - 4);
    bool upper = false;
    if (dot != std::string::npos) {
        upper = true;
        bool anyLetter = false;
        for (char c : base.substr(dot + 1)) {
            if (c >= 'a' && c <= 'z')
                upper = false;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                anyLetter = true;
        }
        upper = upper && anyLetter;
    }
    for (char& c : ext)
        c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return stem + ext;
}

} // namespace

bool Table::copyTo(const std::string& targetPath) {
    if (d->fd < 0)
        return false;
    if (targetPath.empty())
        throw Error("Unable to copy table: no target file name.");
    const std::string memoTarget = d->memo.isOpen() ? memoTargetOf(targetPath, d->memo.path()) : std::string();
    if (sameFile(targetPath, d->fd) || (!memoTarget.empty() && sameFile(memoTarget, d->memo.descriptor())))
        throw Error("Unable to copy table to " + targetPath + "\nThe target is the open table itself.");
    try {
        const detail::HeldLocks lock = detail::acquireLocks(d->fd, d->locks.table(), false, d->lockWait, kTableBusy);
        // Both files are written in full under temporary names first, then put in place as a pair.
        SafeFile table(targetPath);
        std::unique_ptr<SafeFile> memo;
        if (!memoTarget.empty())
            memo = std::make_unique<SafeFile>(memoTarget);
        table.copyFrom(d->fd);
        if (memo)
            memo->copyFrom(d->memo.descriptor());
        commitTableAndMemo(table, memo.get());
    } catch (const Error& e) {
        throw Error("Unable to copy table to " + targetPath + "\n" + e.what());
    }
    return true;
}

} // namespace tabvue::engine
