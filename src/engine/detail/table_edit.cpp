#include <sys/stat.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "engine/detail/field_codec.h"
#include "engine/detail/posix_io.h"
#include "engine/detail/table_impl.h"
#include "engine/safe_file.h"

// Editing a table: one record at a time under a lock on its bytes, appends under a lock on the
// header, and copies of the whole table.

namespace tabvue::engine {

void Table::Impl::requireWritable() const {
    if (fd < 0)
        throw Error("The table is not open.");
    if (readOnly)
        throw Error("The table " + path + " is read-only: changes cannot be saved.");
    if (layout.version == 0x02)
        throw Error("The table " + path + " is in the dBase II format, which can be read but not changed.");
}

void Table::Impl::stampHeaderDate() {
    RangeLock lock(fd, 0, 32, true);
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    const unsigned char date[3] = {static_cast<unsigned char>(tm.tm_year % 256),
                                   static_cast<unsigned char>(tm.tm_mon + 1),
                                   static_cast<unsigned char>(tm.tm_mday)};
    writeAllAt(fd, date, 3, 1, path);
}

void Table::Impl::writeRecordBytes(RecordNo rec, const unsigned char* bytes) {
    {
        RangeLock lock(fd, recordOffset(rec), layout.recordLength, true);
        writeAllAt(fd, bytes, layout.recordLength, recordOffset(rec), path);
    }
    cache.invalidate();
    stampHeaderDate();
}

RecordNo Table::Impl::append() {
    requireWritable();
    RecordNo rec;
    {
        RangeLock lock(fd, 0, layout.headerLength, true);
        unsigned char head[12];
        if (readAt(fd, head, sizeof head, 0) != static_cast<long>(sizeof head))
            throw Error("Unable to read the header of " + path);
        const std::uint32_t headerCount = static_cast<std::uint32_t>(codec::readLe32(head + 4));
        const std::uint64_t size = fileSize(fd);
        DbfLayout probe = layout;
        probe.headerRecordCount = headerCount;
        const std::uint32_t present = recordsPresent(probe, size);
        if (present == 0xFFFFFFFFu)
            throw Error("The table " + path + " is full.");
        rec = present + 1;
        std::vector<unsigned char> bytes(cache.blank());
        // Auto-increment fields take their next value; nothing is written before all are known.
        std::vector<std::pair<std::uint32_t, std::int32_t>> counters; // header offset, next value
        for (std::size_t i = 0; i < layout.descriptors.size(); ++i) {
            const FieldDescriptor& d = layout.descriptors[i];
            const bool vfpAuto = layout.visualFoxPro && d.type == 'I' && (layout.descriptorFlags[i] & 0x0C) == 0x0C;
            auto exhausted = [&] {
                throw Error("The auto-increment field " + d.name + " of " + path + " has run out of values.");
            };
            if (vfpAuto) {
                unsigned char a[5];
                const std::uint32_t at = layout.descriptorPos[i] + 19;
                if (readAt(fd, a, 5, at) == 5) {
                    const std::int32_t next = codec::readLe32(a);
                    const std::int64_t following = static_cast<std::int64_t>(next) + (a[4] ? a[4] : 1);
                    if (following > std::numeric_limits<std::int32_t>::max())
                        exhausted();
                    codec::writeLe32(bytes.data() + d.offset, next);
                    counters.emplace_back(at, static_cast<std::int32_t>(following));
                }
            } else if (d.type == '+' && d.width == 4) {
                std::int64_t next = 1;
                if (present > 0) {
                    unsigned char last[4];
                    if (readAt(fd, last, 4, layout.headerLength + static_cast<std::uint64_t>(present - 1) * layout.recordLength + d.offset) == 4)
                        next = static_cast<std::int64_t>(layout.dbase7 ? codec::readDbase7Int(last) : codec::readLe32(last)) + 1;
                }
                if (next > std::numeric_limits<std::int32_t>::max())
                    exhausted();
                if (layout.dbase7)
                    codec::writeDbase7Int(bytes.data() + d.offset, static_cast<std::int32_t>(next));
                else
                    codec::writeLe32(bytes.data() + d.offset, static_cast<std::int32_t>(next));
            }
        }
        for (const auto& [at, value] : counters) {
            unsigned char n[4];
            codec::writeLe32(n, value);
            writeAllAt(fd, n, 4, at, path);
        }
        bytes.push_back(0x1A);
        const std::uint64_t at = layout.headerLength + static_cast<std::uint64_t>(present) * layout.recordLength;
        writeAllAt(fd, bytes.data(), bytes.size(), at, path);
        unsigned char n[4];
        codec::writeLe32(n, static_cast<std::int32_t>(rec));
        writeAllAt(fd, n, 4, 4, path);
        layout.headerRecordCount = rec;
        cache.setCount(rec);
    }
    stampHeaderDate();
    view.grow(rec);
    notify();
    return rec;
}

void Table::beginEdit(RecordNo rec) {
    d->requireWritable();
    if (rec == 0 || rec > d->count())
        throw Error("Record " + std::to_string(rec) + " is out of range.");
    // The record as it is in the file now, not as cached: another writer may have changed it.
    std::vector<unsigned char> bytes(d->layout.recordLength);
    {
        RangeLock lock(d->fd, d->recordOffset(rec), d->layout.recordLength, false);
        if (readAt(d->fd, bytes.data(), bytes.size(), d->recordOffset(rec)) != static_cast<long>(bytes.size()))
            throw Error("Unable to read record " + std::to_string(rec) + " of " + d->path);
    }
    d->edit.bytes = std::move(bytes);
    d->edit.rec = rec;
    d->edit.memos.clear();
    d->editing = true;
}

void Table::Impl::editField(const std::function<void(RecordWriter&)>& change) {
    if (!editing)
        throw Error("The table is not being edited.");
    const RecordWriter::Context context{layout, cache.blank(), reader.oem(), memo.isOpen(), path};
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

void Table::post() {
    if (!d->editing)
        return;
    d->requireWritable();
    for (const auto& [desc, pending] : d->edit.memos) {
        const FieldDescriptor& fdsc = d->layout.descriptors[static_cast<std::size_t>(desc)];
        unsigned char* p = d->edit.bytes.data() + fdsc.offset;
        if (pending.data.empty()) {
            std::memcpy(p, d->cache.blank().data() + fdsc.offset, static_cast<std::size_t>(fdsc.width));
            continue;
        }
        const std::uint64_t block = d->memo.append(pending.data, pending.text);
        if (fdsc.width == 4) {
            codec::writeLe32(p, static_cast<std::int32_t>(block));
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%*llu", fdsc.width, static_cast<unsigned long long>(block));
            const std::size_t len = std::strlen(buf);
            if (len > static_cast<std::size_t>(fdsc.width))
                throw Error("The memo file of " + d->path + " is too large for its pointers.");
            std::memcpy(p, buf, len);
        }
    }
    const RecordNo rec = d->edit.rec;
    const bool wasVisible = d->predicate && d->visible(rec);
    d->writeRecordBytes(rec, d->edit.bytes.data());
    d->editing = false;
    d->edit.memos.clear();
    // An edit can move the record into or out of a filtered view.
    if (d->predicate) {
        const bool nowVisible = d->visible(rec);
        if (nowVisible != wasVisible) {
            d->view.shift(rec, nowVisible ? 1 : -1);
            d->notify();
        }
    }
}

void Table::cancel() {
    d->editing = false;
    d->edit.memos.clear();
}

bool Table::editing() const { return d->editing; }

RecordNo Table::appendRecord() { return d->append(); }

void Table::deleteRecord(RecordNo rec) {
    d->requireWritable();
    if (rec == 0 || rec > d->count())
        throw Error("Record " + std::to_string(rec) + " is out of range.");
    const bool wasVisible = d->visible(rec);
    {
        RangeLock lock(d->fd, d->recordOffset(rec), 1, true);
        const unsigned char star = '*';
        writeAllAt(d->fd, &star, 1, d->recordOffset(rec), d->path);
    }
    d->cache.invalidate();
    d->stampHeaderDate();
    if (d->editing && d->edit.rec == rec)
        cancel();
    if (wasVisible)
        d->view.shift(rec, -1);
    d->notify();
}

namespace {

bool sameFile(const std::string& a, int fd) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::fstat(fd, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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
        RangeLock lock(d->fd, 0, 0, false);
        SafeFile table(targetPath);
        table.copyFrom(d->fd);
        table.sync();
        if (!memoTarget.empty()) {
            SafeFile memo(memoTarget);
            memo.copyFrom(d->memo.descriptor());
            memo.sync();
            memo.commit();
        }
        table.commit();
    } catch (const Error& e) {
        throw Error("Unable to copy table to " + targetPath + "\n" + e.what());
    }
    return true;
}

} // namespace tabvue::engine
