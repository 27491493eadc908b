#include <algorithm>

#include "engine/detail/field_codec.h"
#include "engine/detail/posix_io.h"
#include "engine/detail/table_impl.h"
#include "engine/index/tag_keys.h"

// Index files kept in step with the table: which ones, the guard over the others, and writing
// them anew.

namespace tabvue::engine {

namespace {

bool isMdx(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == "mdx";
}

} // namespace

std::vector<std::string> Table::Impl::allIndexPaths() const {
    std::vector<std::string> all = indexFiles.paths;
    for (const std::string& p : extraIndexPaths)
        if (std::find(all.begin(), all.end(), p) == all.end())
            all.push_back(p);
    return all;
}

void Table::Impl::openIndexes() {
    // A reader that opens the table an index file belongs to (to learn its fields) must not open
    // that table's index files in turn: such a table keeps the guard.
    thread_local int depth = 0;
    indexesOpened = true;
    indexesChecked = false;
    if (depth > 0) {
        indexStore.open(*self, {}, true, locks);
        if (!allIndexPaths().empty())
            indexStore.refuse("the index files are not looked at while one of them is being read");
        return;
    }
    ++depth;
    try {
        indexStore.open(*self, allIndexPaths(), readOnly, locks);
    } catch (...) {
        --depth;
        throw;
    }
    --depth;
}

void Table::Impl::checkIndexesOnce() {
    if (indexesChecked || fd < 0 || readOnly || indexes().empty())
        return;
    indexesChecked = true;
    // Under the index files' locks, from the records as the file holds them now: another writer
    // is never caught between its keys and its record.
    const std::vector<detail::HeldLocks> held = indexes().lockAll(lockWait);
    const RecordNo before = count();
    recountRecords();
    indexes().check(*self);
    if (count() != before)
        viewChanged();
}

RecordNo Table::Impl::recountRecords() {
    unsigned char head[8];
    if (readAt(fd, head, sizeof head, 0) != static_cast<long>(sizeof head))
        throw Error("The header cannot be read.");
    DbfLayout probe = layout;
    probe.headerRecordCount = static_cast<std::uint32_t>(codec::readLe32(head + 4));
    const RecordNo records = recordsPresent(probe, fileSize(fd));
    cache.invalidate();
    cache.setCount(records);
    return records;
}

void Table::setIndexPaths(std::vector<std::string> paths) {
    d->extraIndexPaths = std::move(paths);
    d->indexStore.close();
    d->indexesOpened = false; // opened again when next needed
}

const std::vector<std::string>& Table::indexPaths() const { return d->extraIndexPaths; }

std::vector<std::string> Table::maintainedIndexPaths() const { return d->indexes().paths(); }

void Table::rebuildIndexes(const std::vector<std::string>& paths,
                           const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
    if (d->fd < 0)
        throw Error("The table is not open.");
    if (d->editing)
        throw Error("The indexes of " + d->path + " cannot be rebuilt while a record is being edited.");
    if (d->lost != DiskState::Same)
        throw TableChangedError(d->lost, d->lostText + "\nNothing was written.");
    if (d->readOnly)
        throw Error("The table " + d->path + " is read-only: its indexes cannot be rebuilt.");
    std::vector<std::string> files = paths;
    if (files.empty())
        for (const std::string& p : d->allIndexPaths())
            if (!isMdx(p))
                files.push_back(p);
    if (files.empty())
        return;
    {
        // No other program may write the table meanwhile, nor hold a record of it.
        const detail::HeldLocks lock =
            detail::acquireLocks(d->fd, d->locks.table(), true, d->lockWait, "The table is in use by another program");
        d->verifyOnDisk();
        d->recountRecords();
        std::vector<detail::IndexRewrite> rewrites;
        for (const std::string& path : files) {
            const std::unique_ptr<index::IndexFile> file = index::IndexFile::open(path, true, d->path);
            std::vector<std::vector<index::IndexEntry>> entries;
            for (std::size_t t = 0; t < file->tags().size(); ++t)
                entries.push_back(index::computeEntries(*this, *file, static_cast<int>(t), progress));
            rewrites.emplace_back(path, file->format(), file->tags(), entries);
        }
        detail::commitIndexRewrites(rewrites);
    }
    d->openIndexes();
    d->indexesChecked = true; // written from the table just now
    d->viewChanged();
}

} // namespace tabvue::engine
