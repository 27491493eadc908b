#pragma once
// Index files that other programs keep beside a table: FoxPro and Visual FoxPro compound (.cdx)
// and single-tag (.idx) files, Clipper (.ntx) and dBase III (.ndx) files. One interface reads
// their tags and keys, writes a file anew from sorted keys, and changes single keys in place.
//
// Keys are the bytes the file stores for a record, in the file's own encoding (encodeKey makes
// them from a value). Within a tag, entries are in the tag's order: by compareKeys, then by record
// number, as the owner's program walks them (a descending tag walks its keys from the greatest).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detail/disk_check.h"
#include "engine/value.h"

namespace tabvue::engine::index {

enum class IndexFormat { Cdx, Idx, Ntx, Ndx };

// What one tag is: a compound file holds several, the other formats one.
struct TagInfo {
    std::string name;          // the tag's name; for single-tag files the file's base name, upper case
    std::string keyExpression; // as the file stores it
    std::string forExpression; // "" when the tag has no condition
    bool unique = false;       // only the first record of each key is in the tag
    bool descending = false;
    bool candidate = false;    // a key may not occur twice (Visual FoxPro candidate/primary)
    std::string collation;     // "MACHINE", or the name the file gives; "" where the format has none
    char keyType = 'C';        // the type the keys encode: C, N, D, T, L, I (4-byte integer), Y
    int keyLength = 0;         // bytes per key
    int decimals = 0;          // numeric keys stored as text (.ntx)
};

struct IndexEntry {
    std::string key;
    std::uint32_t record = 0; // 1-based record number
    bool operator==(const IndexEntry&) const = default;
};

class IndexFile {
public:
    virtual ~IndexFile() = default;

    // Opens an index file by its extension (.cdx, .idx, .ntx, .ndx in any letter case), checking
    // its content. readOnly opens it without write access. tablePath names the table whose fields
    // the key expressions use, for formats that do not store their key type (.cdx, .idx); by
    // default the table beside the index with its base name. Throws Error naming the file and what
    // is wrong with it.
    static std::unique_ptr<IndexFile> open(const std::string& path, bool readOnly = true,
                                           const std::string& tablePath = {});

    virtual IndexFormat format() const = 0;
    virtual const std::string& path() const = 0;
    virtual const std::vector<TagInfo>& tags() const = 0;

    // Every entry of a tag, in the tag's order. Throws Error when a page cannot be read.
    virtual std::vector<IndexEntry> entries(int tag) const = 0;

    // The key a tag stores for a value of the key expression (text as the table's bytes, padded or
    // cut to keyLength; numbers, dates, times, logicals in the file's encoding). Throws Error when
    // the value's type cannot be a key of this tag.
    virtual std::string encodeKey(int tag, const Value& value) const = 0;
    // <0, 0, >0 as a sorts before, with or after b in the tag's ascending key order.
    virtual int compareKeys(int tag, std::string_view a, std::string_view b) const = 0;
    // Whether the tag's keys, each keyLength bytes, sort as their bytes do (memcmp), so that
    // many of them can be sorted without compareKeys.
    virtual bool keysCompareAsBytes(int tag) const;
    // <0, 0, >0 as entry a comes before, at or after b in the tag's order: by key (from the
    // greatest in a descending tag), equal keys by record number. A format whose owner walks
    // equal keys otherwise says so here.
    virtual int compareEntries(int tag, const IndexEntry& a, const IndexEntry& b) const;
    // The record of the first entry, in the tag's order, whose key compares equal to key; 0 when
    // the tag holds none. (This walks the tag; a format that can descend its pages says so here.)
    virtual std::uint32_t findKey(int tag, std::string_view key) const;

    // Changing single entries in place (the file open for writing, its lock held by the caller,
    // who refresh()es it first). New pages are written before the pages that link them. remove
    // returns false when the entry is not in the tag.
    virtual void insert(int tag, const IndexEntry& entry) = 0;
    virtual bool remove(int tag, const IndexEntry& entry) = 0;
    // Writes what is buffered (the change counters owners' programs check), so that every reader
    // of the file sees the changes in the order they were written; the disk may hold them later.
    virtual void publish() = 0;
    // publish(), then waits until the disk holds the file.
    virtual void flush() = 0;

    // Reads again what the object keeps of the file between calls (its tags, where their pages
    // lie, where new pages go), for a file another program may have changed since; a file put in
    // place under the same name is opened instead. The pages read before are kept only where the
    // file proves unchanged since this object last left it (page_file.h). underName is what
    // stat(2) told of the file under the path just now, under the file's lock (the caller has
    // looked already). Throws Error like open().
    virtual void refresh(const detail::FileStamp& underName) = 0;
    void refresh() { refresh(detail::FileStamp::ofPath(path())); }
};

// Writes a whole index file at path (a new file; the caller renames it into place) holding the
// given tags, each with its entries already in the tag's order. Tag names, expressions, flags and
// collation are kept as given.
void writeIndexFile(const std::string& path, IndexFormat format, const std::vector<TagInfo>& tags,
                    const std::vector<std::vector<IndexEntry>>& entries);

} // namespace tabvue::engine::index
