#pragma once
// The index files a table keeps in step with its records. Each record write works out, tag by
// tag, the key the record had and the key it gets; under the index files' locks (the owner's
// convention) a candidate tag refuses a key it holds for another record, the old keys are removed
// and the new ones inserted, and then the record is written.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/detail/disk_check.h"
#include "engine/detail/lock_layout.h"
#include "engine/field.h"
#include "engine/index/tag_keys.h"
#include "engine/safe_file.h"

namespace tabvue::engine {
class Table;
}

namespace tabvue::engine::detail {

// An index file written anew from sorted entries: complete and synced beside its target under a
// temporary name once made, put in place by commit() (which keeps the old file until the end of
// the object, so that a later failure can put it back with restore()).
class IndexRewrite {
public:
    IndexRewrite(const std::string& path, index::IndexFormat format, const std::vector<index::TagInfo>& tags,
                 const std::vector<std::vector<index::IndexEntry>>& entries);
    void commit() { replaced_ = file_->commitKeepingOld(); }
    void restore() { replaced_.restore(); }

private:
    std::unique_ptr<SafeFile> file_;
    SafeFile::Replaced replaced_;
};

class IndexUpkeep {
public:
    IndexUpkeep();
    ~IndexUpkeep();
    IndexUpkeep(const IndexUpkeep&) = delete;
    IndexUpkeep& operator=(const IndexUpkeep&) = delete;

    // Opens the index files at paths for the table (for writing unless readOnly) and takes each
    // one whose every tag can be kept in step. Each other one is left out and named in problems()
    // with the reason, as a phrase ("t.mdx: ..."); so is a file that is found out of step or that
    // another program changes beyond recognition later.
    void open(const Table& table, const std::vector<std::string>& paths, bool readOnly, const LockLayout& locks);
    void close();
    bool empty() const; // no file kept in step
    // Names a reason why the table's index files are not kept in step (a problem).
    void refuse(const std::string& why) { problems_.push_back(why); }
    const std::vector<std::string>& problems() const { return problems_; }
    std::vector<std::string> paths() const;
    // Compares every tag of the files taken with the table; a file out of step is no longer kept
    // in step and is named in problems(). The table's records as the file holds them.
    void check(const Table& table);
    // Shared locks on every file kept, for a comparison that no writer may be halfway through
    // (a writer holds its lock from the keys to the record); what another program wrote before
    // they were had is read again.
    std::vector<HeldLocks> lockAll(const LockWait& wait);

    // One tag's keys of a record before and after a write (nothing: the record is not in the tag).
    struct Change {
        std::size_t file = 0;
        int tag = 0;
        std::optional<std::string> before, after;
    };
    // What writing after over before (nullptr for a new record) changes in the tags. Throws Error
    // naming the tag when a key cannot be computed.
    std::vector<Change> changes(RecordNo rec, const unsigned char* before, const unsigned char* after);
    // Takes the locks of the files the changes touch, waiting as wait says ("The index file ...
    // is in use by another program" when they cannot be had), and reads those files again.
    std::vector<HeldLocks> lock(const std::vector<Change>& changes, const LockWait& wait);
    // Under those locks: Error naming the tag and the value when a candidate tag would hold a key
    // that another record has.
    void refuseDuplicates(const std::vector<Change>& changes, RecordNo rec, const unsigned char* after) const;
    // Under those locks, before the record is written: the old keys out, the new ones in, each
    // file's changes published (not synced, as the record's write is not). A unique tag keeps the
    // first record of each key: the record's key goes in when no earlier record has it, and the
    // next record with the key it loses takes its place (looked for among the records after
    // it: the first record of a key has no other before it).
    void apply(const Table& table, RecordNo rec, const std::vector<Change>& changes);
    // apply(); when it fails, the files the changes touch are no longer kept in step (named in
    // problems()) and Error says that the record was not written.
    void applyOrDrop(const Table& table, RecordNo rec, const std::vector<Change>& changes);

    // Every file kept in step written anew for a table's records (a pack's, under their new
    // numbers): one collect() per record, then rewrite() sorts each tag's entries and writes the
    // files complete beside their targets, to be put in place with commitIndexRewrites.
    using Collected = std::vector<std::vector<std::vector<index::IndexEntry>>>; // file, tag, entries
    void collect(Collected& collected, RecordNo rec, const unsigned char* record) const;
    std::vector<IndexRewrite> rewrite(Collected& collected) const;

private:
    struct Kept;
    // Reads the file again where another program may have changed it since (under the same
    // lock), underName being what the name gave under the lock; Error when its tags are no longer
    // the ones the changes were worked out for.
    void reload(Kept& kept, const FileStamp& underName);
    // The lock of one file (exclusive or shared), on the file its name gives now; underName is
    // set to what stat(2) told of that file once the lock was had.
    HeldLocks lockFile(Kept& kept, bool exclusive, const LockWait& wait, FileStamp& underName);
    void drop(Kept& kept, const std::string& why);
    const Table* table_ = nullptr;
    bool readOnly_ = true;
    LockLayout locks_;
    std::vector<std::unique_ptr<Kept>> files_;
    std::vector<std::string> problems_;
};

// Puts the rewrites in place together: when one cannot be, those already in place go back and
// the error is thrown.
void commitIndexRewrites(std::vector<IndexRewrite>& rewrites);

} // namespace tabvue::engine::detail
