/*
 * Opens an index file with the reader that its extension selects, and sends a whole-file write to
 * its format's writer after checking the tag counts. Also holds the default IndexFile behaviour a
 * format may override: entry order built on compareKeys, and key lookup by walking every entry of
 * a tag.
 */
#include "engine/index/index_file.h"

#include <algorithm>
#include <cctype>

#include "engine/error.h"
#include "engine/index/formats.h"

namespace tabvue::engine::index {

namespace {

// Returns the text after the last dot, lowercased, or empty when there is no dot or the dot lies
// in a directory name: "a.d/x" gives "" and "T.CDX" gives "cdx".
std::string lowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

void requireOneTag(const std::string& path, const std::vector<TagInfo>& tags,
                   const std::vector<std::vector<IndexEntry>>& entries) {
    if (tags.size() != 1 || entries.size() != 1)
        throw Error("Unable to write index file: " + path + "\nThe format holds exactly one tag.");
}

} // namespace

std::unique_ptr<IndexFile> IndexFile::open(const std::string& path, bool readOnly, const std::string& tablePath) {
    const std::string ext = lowerExtension(path);
    // Only the FoxPro formats receive tablePath.
    if (ext == "cdx")
        return openFoxIndex(path, IndexFormat::Cdx, readOnly, tablePath);
    if (ext == "idx")
        return openFoxIndex(path, IndexFormat::Idx, readOnly, tablePath);
    if (ext == "ntx")
        return openClipperIndex(path, readOnly);
    if (ext == "ndx")
        return openDbase3Index(path, readOnly);
    throw Error("Unable to open index file: " + path + "\nIndex files of this kind are not read.");
}

// For a descending tag only the key comparison is turned round; equal keys go by ascending record
// either way, and a tag out of range is treated as ascending.
int IndexFile::compareEntries(int tag, const IndexEntry& a, const IndexEntry& b) const {
    const int c = compareKeys(tag, a.key, b.key);
    if (c != 0) {
        const std::vector<TagInfo>& all = tags();
        const bool descending = tag >= 0 && static_cast<std::size_t>(tag) < all.size() &&
                                all[static_cast<std::size_t>(tag)].descending;
        return descending ? -c : c;
    }
    return a.record < b.record ? -1 : (a.record > b.record ? 1 : 0);
}

bool IndexFile::keysCompareAsBytes(int) const { return false; }

// Reads every entry of the tag and returns the first match in tag order; 0 can mean none because
// records are numbered from 1.
std::uint32_t IndexFile::findKey(int tag, std::string_view key) const {
    for (const IndexEntry& e : entries(tag))
        if (compareKeys(tag, e.key, key) == 0)
            return e.record;
    return 0;
}

void writeIndexFile(const std::string& path, IndexFormat format, const std::vector<TagInfo>& tags,
                    const std::vector<std::vector<IndexEntry>>& entries) {
    // Each tag needs its own entry list, since the writers pair tags and entry lists by position.
    if (tags.size() != entries.size())
        throw Error("Unable to write index file: " + path + "\nEvery tag needs its entries.");
    switch (format) {
    case IndexFormat::Cdx:
    case IndexFormat::Idx:
        // .cdx takes any number of tags; .idx, .ntx and .ndx take exactly one, which their writers
        // read from the front.
        if (format == IndexFormat::Idx)
            requireOneTag(path, tags, entries);
        writeFoxIndex(path, format, tags, entries);
        return;
    case IndexFormat::Ntx:
        requireOneTag(path, tags, entries);
        writeClipperIndex(path, tags.front(), entries.front());
        return;
    case IndexFormat::Ndx:
        requireOneTag(path, tags, entries);
        writeDbase3Index(path, tags.front(), entries.front());
        return;
    }
}

} // namespace tabvue::engine::index
