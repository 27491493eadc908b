#include <memory>

#include "engine/detail/field_codec.h"
#include "engine/detail/posix_io.h"
#include "engine/detail/table_impl.h"
#include "engine/safe_file.h"

// Packing a table: the records that are not marked deleted, and the memos they point to, written
// to a new table and memo file that replace the old pair.

namespace tabvue::engine {

std::uint64_t Table::Impl::pack() {
    requireWritable();
    if (editing)
        throw Error("The table " + path + " cannot be packed while a record is being edited.");
    if (layout.version == 0x02)
        throw Error("The table " + path + " is in the dBase II format, which cannot be packed.");
    const std::string failure = "Unable to pack the table " + path + "\n";
    std::uint64_t removed = 0;
    std::string indexError; // the index files could not be put in place after the table
    try {
        // Every lock of the table, exclusively: no other program may be writing it meanwhile.
        const detail::HeldLocks lock =
            detail::acquireLocks(fd, locks.table(), true, lockWait, "The table is in use by another program.");
        // The files under the paths must still be the ones open: the new pair replaces those.
        verifyOnDisk();
        // The header and the records as the file holds them now.
        std::string header(layout.headerLength, '\0');
        if (readAt(fd, header.data(), header.size(), 0) != static_cast<long>(header.size()))
            throw Error("The header cannot be read.");
        const RecordNo records = recountRecords();
        // The index files kept in step are written anew for the records kept, under their new numbers.
        detail::IndexUpkeep::Collected keys;

        SafeFile table(path);
        std::unique_ptr<SafeFile> memoOut;
        std::uint64_t nextBlock = 0;
        std::vector<std::size_t> memoFields; // descriptors that point into the memo file
        if (memo.isOpen()) {
            memoOut = std::make_unique<SafeFile>(memo.path());
            std::string memoHeader(memo.headerBytes(), '\0');
            const long got = readAt(memo.descriptor(), memoHeader.data(), memoHeader.size(), 0);
            if (got < 0)
                throw Error("The memo file " + memo.path() + " cannot be read.");
            memoOut->write(memoHeader);
            nextBlock = memo.headerBytes() / memo.blockSize();
            for (std::size_t i = 0; i < layout.descriptors.size(); ++i)
                if (isMemoPointer(layout.descriptors[i], layout.visualFoxPro))
                    memoFields.push_back(i);
        }

        // Today's date; the record count is written once the records are.
        unsigned char today[3];
        todayInHeader(today);
        header.replace(1, 3, reinterpret_cast<const char*>(today), 3);
        table.write(header);

        std::string out;
        std::vector<unsigned char> bytes(layout.recordLength);
        RecordNo kept = 0;
        for (RecordNo rec = 1; rec <= records; ++rec) {
            const unsigned char* p = cache.record(rec);
            if (!p)
                throw Error("Record " + std::to_string(rec) + " cannot be read.");
            if (p[0] == '*') {
                ++removed;
                continue;
            }
            ++kept;
            if (memoFields.empty()) {
                indexes().collect(keys, kept, p);
                out.append(reinterpret_cast<const char*>(p), layout.recordLength);
            } else {
                std::copy(p, p + layout.recordLength, bytes.begin());
                for (const std::size_t i : memoFields) {
                    const FieldDescriptor& desc = layout.descriptors[i];
                    const std::uint32_t block = memoBlockOf(bytes.data() + desc.offset, desc.width);
                    if (block == 0)
                        continue;
                    std::string stored;
                    try {
                        stored = memo.stored(block);
                    } catch (const Error& e) {
                        throw Error("Record " + std::to_string(rec) + ", field " + desc.name + ": " + e.what());
                    }
                    const std::uint64_t blocks = (stored.size() + memo.blockSize() - 1) / memo.blockSize();
                    if (nextBlock + blocks > 0xFFFFFFFFull)
                        throw Error("The memo file is too large.");
                    stored.resize(blocks * memo.blockSize(), '\0');
                    memoOut->write(stored);
                    setMemoBlock(bytes.data() + desc.offset, desc.width, nextBlock, path);
                    nextBlock += blocks;
                }
                indexes().collect(keys, kept, bytes.data());
                out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
            if (out.size() >= (std::size_t{1} << 20)) {
                table.write(out);
                out.clear();
            }
        }
        out.push_back('\x1A');
        table.write(out);
        unsigned char count[4];
        codec::writeLe32(count, static_cast<std::int32_t>(kept));
        table.patch(4, std::string_view(reinterpret_cast<const char*>(count), 4));
        if (memoOut) {
            // The header's next free block: big-endian in a FoxPro memo file, little-endian in dBase's.
            unsigned char next[4];
            const auto n = static_cast<std::uint32_t>(nextBlock);
            for (int i = 0; i < 4; ++i)
                next[i] = static_cast<unsigned char>(memo.format() == MemoFormat::Fpt ? n >> (24 - 8 * i) : n >> (8 * i));
            memoOut->patch(0, std::string_view(reinterpret_cast<const char*>(next), 4));
        }

        std::vector<detail::IndexRewrite> rewrites = indexes().rewrite(keys);
        // Both files complete and on the disk before either replaces anything; the index files
        // follow them, under the same lock.
        commitTableAndMemo(table, memoOut.get());
        try {
            detail::commitIndexRewrites(rewrites);
        } catch (const Error& e) {
            indexError = e.what();
        }
    } catch (const TableChangedError&) {
        cache.invalidate();
        throw;
    } catch (const Error& e) {
        cache.invalidate();
        viewChanged();
        throw Error(failure + e.what());
    }

    // The packed file, with the settings in force (reopen keeps the code page, the filter and
    // the order; a filter given only as a predicate, the allowance of stale index files and the
    // memo read limit are kept here).
    const RecordPredicate kept = predicate;
    const bool allowed = staleAllowed;
    const std::uint64_t memoLimit = memo.readLimit();
    const std::string packed = path;
    try {
        self->reopen();
    } catch (const Error& e) {
        notify();
        throw Error("The table " + packed + " was packed, but it cannot be opened again.\n" + e.what());
    }
    memo.setReadLimit(memoLimit);
    if (allowed)
        staleAllowed = true;
    if (!indexError.empty())
        throw Error("The table " + packed + " was packed, but its index files could not be written anew: " +
                    indexError + "\nRebuild the indexes before the table is used again.");
    indexes();
    indexesChecked = true; // written from the packed records just now
    if (!predicate && kept) {
        predicate = kept;
        viewChanged();
    }
    return removed;
}

std::uint64_t Table::pack() {
    if (d->fd < 0)
        throw Error("The table is not open.");
    return d->pack();
}

} // namespace tabvue::engine
