#include "engine/detail/index_upkeep.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "engine/detail/disk_check.h"
#include "engine/error.h"
#include "engine/index/index_check.h"
#include "engine/table.h"

namespace tabvue::engine::detail {

namespace {

std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The reason part of an opener's message ("Unable to open index file: <path>\n<reason>").
std::string reasonOf(const Error& e) {
    const std::string text = e.what();
    const std::size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

bool endsWithMdx(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".mdx";
}

} // namespace

struct IndexUpkeep::Kept {
    std::string path;
    std::unique_ptr<index::IndexFile> file;
    std::vector<index::TagKeys> tags;
    int lockFd = -1;
    FileIdentity lockIdentity; // of the file lockFd is open on
    bool dropped = false; // no longer kept in step (named in problems)

    ~Kept() {
        if (lockFd >= 0)
            ::close(lockFd);
    }

    // Opens the file and compiles its tags; Error (a phrase naming the file) when one of them
    // cannot be kept in step.
    void load(const Table& table, bool readOnly) {
        tags.clear();
        try {
            file = index::IndexFile::open(path, readOnly, table.path());
        } catch (const Error& e) {
            throw Error(fileName(path) + " cannot be read (" + reasonOf(e) + ")");
        }
        const std::vector<index::TagInfo>& infos = file->tags();
        for (std::size_t t = 0; t < infos.size(); ++t) {
            const index::TagInfo& info = infos[t];
            if (!info.collation.empty() && info.collation != "MACHINE")
                throw Error(fileName(path) + ": tag " + info.name + " sorts by the collation " + info.collation +
                            ", which Tabvue does not keep up to date");
            try {
                tags.emplace_back(table, *file, static_cast<int>(t));
            } catch (const Error& e) {
                throw Error(fileName(path) + ": " + e.what());
            }
        }
    }
};

IndexUpkeep::IndexUpkeep() = default;
IndexUpkeep::~IndexUpkeep() = default;

void IndexUpkeep::close() {
    files_.clear();
    problems_.clear();
    table_ = nullptr;
}

void IndexUpkeep::open(const Table& table, const std::vector<std::string>& paths, bool readOnly,
                       const LockLayout& locks) {
    close();
    table_ = &table;
    readOnly_ = readOnly;
    locks_ = locks;
    for (const std::string& path : paths) {
        if (endsWithMdx(path)) {
            problems_.push_back(fileName(path) + ": index files of dBase IV and later are not kept up to date by Tabvue");
            continue;
        }
        auto kept = std::make_unique<Kept>();
        kept->path = path;
        try {
            kept->load(table, readOnly);
        } catch (const Error& e) {
            problems_.push_back(e.what());
            continue;
        }
        if (!readOnly) {
            kept->lockFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            kept->lockIdentity = FileIdentity::ofDescriptor(kept->lockFd);
        }
        files_.push_back(std::move(kept));
    }
}

std::vector<std::string> IndexUpkeep::paths() const {
    std::vector<std::string> out;
    for (const auto& k : files_)
        if (!k->dropped)
            out.push_back(k->path);
    return out;
}

bool IndexUpkeep::empty() const {
    return std::all_of(files_.begin(), files_.end(), [](const auto& k) { return k->dropped; });
}

void IndexUpkeep::drop(Kept& kept, const std::string& why) {
    if (kept.dropped)
        return;
    kept.dropped = true;
    problems_.push_back(why);
}

void IndexUpkeep::check(const Table& table) {
    for (const auto& kept : files_) {
        if (kept->dropped)
            continue;
        const index::IndexCheck result = index::checkIndex(table, *kept->file);
        const auto bad = std::find_if(result.tags.begin(), result.tags.end(),
                                      [](const index::TagCheck& t) { return !t.ok(); });
        if (bad != result.tags.end())
            drop(*kept, fileName(kept->path) + ": tag " + bad->tag +
                            (bad->error.empty() ? " is out of step with the table (rebuild the indexes to edit it; " +
                                                      bad->examples.front() + ")"
                                                : " cannot be checked (" + bad->error + ")"));
    }
}

std::vector<HeldLocks> IndexUpkeep::lockAll(const LockWait& wait) {
    std::vector<HeldLocks> held;
    for (const auto& kept : files_) {
        if (kept->dropped || kept->lockFd < 0)
            continue;
        FileStamp underName;
        held.push_back(lockFile(*kept, false, wait, underName));
        reload(*kept, underName);
    }
    return held;
}

void IndexUpkeep::reload(Kept& kept, const FileStamp& underName) {
    // Another program may have written the file since this table last did: unless the file
    // proves unchanged (its change counter, size and times), what this table knew of it is read
    // again under the lock. The tags were compiled at the opening and stay while the file's tags
    // are the same.
    std::vector<index::TagInfo> before = kept.file->tags();
    try {
        kept.file->refresh(underName);
    } catch (const Error& e) {
        drop(kept, fileName(kept.path) + " cannot be read (" + reasonOf(e) + ")");
        throw Error(std::string("The index file ") + kept.path + " was changed by another program and " +
                    "cannot be kept up to date any more: " + reasonOf(e));
    }
    const std::vector<index::TagInfo>& after = kept.file->tags();
    const bool sameTags = before.size() == after.size() &&
                          std::equal(before.begin(), before.end(), after.begin(), [](const auto& a, const auto& b) {
                              return a.name == b.name && a.keyExpression == b.keyExpression &&
                                     a.forExpression == b.forExpression && a.unique == b.unique &&
                                     a.descending == b.descending && a.candidate == b.candidate &&
                                     a.collation == b.collation;
                          });
    if (!sameTags) {
        drop(kept, fileName(kept.path) + ": its tags were changed by another program (open the table again)");
        throw Error("The tags of the index file " + kept.path +
                    " were changed by another program: open the table again to keep it up to date.");
    }
}

HeldLocks IndexUpkeep::lockFile(Kept& kept, bool exclusive, const LockWait& wait, FileStamp& underName) {
    // The lock is taken on the file under the name: one put in place by another program since
    // the opening (a rebuild) is the one its writers lock now.
    for (int attempt = 0;; ++attempt) {
        HeldLocks held = acquireLocks(kept.lockFd, locks_.indexFile(), exclusive, wait,
                                      "The index file " + kept.path + " is in use by another program");
        underName = FileStamp::ofPath(kept.path);
        if (!underName.identity.known)
            throw Error("The index file " + kept.path + " is gone: the table cannot be changed until it is reopened.");
        if (underName.identity == kept.lockIdentity || attempt == 3)
            return held;
        held.release();
        const int fd = ::open(kept.path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return acquireLocks(kept.lockFd, locks_.indexFile(), exclusive, wait,
                                "The index file " + kept.path + " is in use by another program");
        ::close(kept.lockFd);
        kept.lockFd = fd;
        kept.lockIdentity = FileIdentity::ofDescriptor(fd);
    }
}

std::vector<IndexUpkeep::Change> IndexUpkeep::changes(RecordNo rec, const unsigned char* before,
                                                      const unsigned char* after) {
    std::vector<Change> out;
    for (std::size_t f = 0; f < files_.size(); ++f) {
        const Kept& kept = *files_[f];
        if (kept.dropped)
            continue;
        for (const index::TagKeys& tag : kept.tags) {
            Change c;
            c.file = f;
            c.tag = tag.tag();
            if (before)
                c.before = tag.key(rec, before);
            c.after = tag.key(rec, after);
            if (c.before != c.after)
                out.push_back(std::move(c));
        }
    }
    return out;
}

std::vector<HeldLocks> IndexUpkeep::lock(const std::vector<Change>& changes, const LockWait& wait) {
    std::vector<std::size_t> touched;
    for (const Change& c : changes)
        if (std::find(touched.begin(), touched.end(), c.file) == touched.end())
            touched.push_back(c.file);
    std::sort(touched.begin(), touched.end()); // always in the same order: no two writers wait on each other
    std::vector<HeldLocks> held;
    std::vector<FileStamp> underNames(touched.size());
    for (std::size_t i = 0; i < touched.size(); ++i) {
        Kept& kept = *files_[touched[i]];
        if (kept.lockFd < 0)
            underNames[i] = FileStamp::ofPath(kept.path);
        else
            held.push_back(lockFile(kept, true, wait, underNames[i]));
    }
    // What another program wrote before the locks were had is read now.
    for (std::size_t i = 0; i < touched.size(); ++i)
        reload(*files_[touched[i]], underNames[i]);
    return held;
}

void IndexUpkeep::refuseDuplicates(const std::vector<Change>& changes, RecordNo rec, const unsigned char* after) const {
    for (const Change& c : changes) {
        const Kept& kept = *files_[c.file];
        const index::TagInfo& info = kept.file->tags()[static_cast<std::size_t>(c.tag)];
        if (!info.candidate || !c.after)
            continue;
        const std::uint32_t holder = kept.file->findKey(c.tag, *c.after);
        if (holder != 0 && holder != rec)
            throw Error("The tag " + info.name + " of " + fileName(kept.path) + " allows each value only once: " +
                        kept.tags[static_cast<std::size_t>(c.tag)].valueText(rec, after) + " is the value of record " +
                        std::to_string(holder) + " already.");
    }
}

void IndexUpkeep::apply(const Table& table, RecordNo rec, const std::vector<Change>& changes) {
    const auto r = static_cast<std::uint32_t>(rec);
    std::vector<std::size_t> touched;
    for (const Change& c : changes) {
        Kept& kept = *files_[c.file];
        index::IndexFile& file = *kept.file;
        if (std::find(touched.begin(), touched.end(), c.file) == touched.end())
            touched.push_back(c.file);
        if (!file.tags()[static_cast<std::size_t>(c.tag)].unique) {
            if (c.before)
                file.remove(c.tag, {*c.before, r});
            if (c.after)
                file.insert(c.tag, {*c.after, r});
            continue;
        }
        // A unique tag holds each key once, with the first record that has it. The record losing
        // the key held it, so no record before it has the key: the next holder comes after it.
        if (c.before && file.findKey(c.tag, *c.before) == r) {
            file.remove(c.tag, {*c.before, r});
            const index::TagKeys& keys = kept.tags[static_cast<std::size_t>(c.tag)];
            std::string bytes;
            for (RecordNo other = rec + 1; other <= table.recCount(); ++other) {
                if (!table.readRecord(other, bytes))
                    continue;
                const auto key = keys.key(other, reinterpret_cast<const unsigned char*>(bytes.data()));
                if (key && file.compareKeys(c.tag, *key, *c.before) == 0) {
                    file.insert(c.tag, {*key, static_cast<std::uint32_t>(other)});
                    break;
                }
            }
        }
        if (c.after) {
            const std::uint32_t holder = file.findKey(c.tag, *c.after);
            if (holder == 0 || holder > r) {
                if (holder != 0)
                    file.remove(c.tag, {*c.after, holder});
                file.insert(c.tag, {*c.after, r});
            }
        }
    }
    // Published, not synced: a record write of the table is not synced either, and the order of
    // the writes holds for every reader of the files. After a crash of the machine an index may
    // be found stale (its change not on the disk while the record's is); the first change of the
    // next session checks the files and names it.
    for (const std::size_t f : touched)
        files_[f]->file->publish();
}

void IndexUpkeep::applyOrDrop(const Table& table, RecordNo rec, const std::vector<Change>& changes) {
    try {
        apply(table, rec, changes);
    } catch (const Error& e) {
        // The files the change touched may hold part of it: they are out of step from now on.
        std::string names;
        for (const Change& c : changes) {
            Kept& kept = *files_[c.file];
            if (kept.dropped)
                continue;
            drop(kept, fileName(kept.path) + ": a change could not be written to it (" + e.what() +
                           "); rebuild the indexes to edit the table");
            names += (names.empty() ? "" : ", ") + fileName(kept.path);
        }
        throw Error("Record " + std::to_string(rec) + " was not written: the index file " + names +
                    " could not be updated.\n" + e.what());
    }
}

void IndexUpkeep::collect(Collected& collected, RecordNo rec, const unsigned char* record) const {
    collected.resize(files_.size());
    for (std::size_t f = 0; f < files_.size(); ++f) {
        const Kept& kept = *files_[f];
        if (kept.dropped)
            continue;
        collected[f].resize(kept.tags.size());
        for (std::size_t t = 0; t < kept.tags.size(); ++t)
            if (auto key = kept.tags[t].key(rec, record))
                collected[f][t].push_back({std::move(*key), static_cast<std::uint32_t>(rec)});
    }
}

std::vector<IndexRewrite> IndexUpkeep::rewrite(Collected& collected) const {
    collected.resize(files_.size());
    std::vector<IndexRewrite> out;
    for (std::size_t f = 0; f < files_.size(); ++f) {
        const Kept& kept = *files_[f];
        if (kept.dropped)
            continue;
        collected[f].resize(kept.tags.size());
        for (std::size_t t = 0; t < kept.tags.size(); ++t)
            index::sortEntries(*kept.file, static_cast<int>(t), collected[f][t]);
        out.emplace_back(kept.path, kept.file->format(), kept.file->tags(), collected[f]);
    }
    return out;
}

IndexRewrite::IndexRewrite(const std::string& path, index::IndexFormat format, const std::vector<index::TagInfo>& tags,
                           const std::vector<std::vector<index::IndexEntry>>& entries) {
    // The format writes a named file; it is made in a folder of its own among the temporary files
    // and copied into place by the safe-file writer, which keeps the target's mode and link.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tabvue-index-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw Error("Unable to write index file: " + path + "\nNo temporary folder can be made.");
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{folder};
    const std::string temp = folder + "/" + fileName(path);
    index::writeIndexFile(temp, format, tags, entries);
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error("Unable to write index file: " + path + "\nThe new file cannot be read back.");
    try {
        file_ = std::make_unique<SafeFile>(path);
        file_->copyFrom(fd);
        file_->sync();
        file_->finish();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void commitIndexRewrites(std::vector<IndexRewrite>& rewrites) {
    std::size_t done = 0;
    try {
        for (; done < rewrites.size(); ++done)
            rewrites[done].commit();
    } catch (...) {
        for (std::size_t i = 0; i < done; ++i) {
            try {
                rewrites[i].restore();
            } catch (const Error&) {
                // The new file stays: it is complete, only not matched by its neighbours.
            }
        }
        throw;
    }
}

} // namespace tabvue::engine::detail
