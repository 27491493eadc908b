/*
 * Converts the 512-byte pages of FoxPro index trees between file bytes and Page entries, in both
 * directions. decodePage reads the 12-byte header common to all pages, then either hands a compact
 * leaf to decodeCompactLeaf or reads fixed-size entries of key and big-endian numbers. encodePage
 * zeroes the buffer, writes the same header, and either packs a compact leaf or writes fixed-size
 * entries; it returns false instead of overflowing the page. Decoding throws Error when a page's
 * counts or widths cannot be right. LeafBudget applies the same width and prefix rules as the
 * compact encoder, entry by entry, so a writer can fill a leaf exactly as full as
 * encodeCompactLeaf will accept.
 */
#include "engine/index/fox_page.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"

namespace tabvue::engine::index::fox {

namespace {

constexpr std::size_t kLeafHeader = 24;
constexpr std::size_t kInteriorHeader = 12;
// 488 bytes are shared between the entry fields, which grow upward from the header, and the stored
// key bytes, which grow downward from the page's end.
constexpr std::size_t kLeafSpace = kPageSize - kLeafHeader;

// The fewest bits that hold v, never less than one: 10 gives 4 because 10 >> 4 is 0, and 0 gives
// 1.
int bitsFor(std::uint64_t v) {
    int n = 1;
    while (n < 64 && (v >> n) != 0)
        ++n;
    return n;
}

// The widths of a compact leaf's entry fields: duplicate and trailing counts hold up to the key
// length; the record number takes the rest of the whole bytes the three need.
struct EntryWidths {
    int recordBits = 0;
    int countBits = 0;
    int bytes = 0;
};

// Example: key length 10 gives countBits 4; maxRecord 1000 needs 10 bits, so needed is 18 and
// bytes is 3; recordBits becomes 24 - 8 = 16. The record field always has at least
// bitsFor(maxRecord) bits, so every record of the page fits.
EntryWidths entryWidths(int keyLength, std::uint32_t maxRecord) {
    EntryWidths w;
    w.countBits = bitsFor(static_cast<std::uint64_t>(keyLength));
    const int needed = bitsFor(maxRecord) + 2 * w.countBits;
    // Never fewer than three bytes: FoxPro 2 itself writes no narrower entries.
    w.bytes = std::max(3, (needed + 7) / 8);
    w.recordBits = std::min(32, w.bytes * 8 - 2 * w.countBits);
    return w;
}

// A key made only of filler counts all its bytes.
std::size_t trailingFiller(const std::string& key, unsigned char filler) {
    std::size_t n = 0;
    while (n < key.size() && static_cast<unsigned char>(key[key.size() - 1 - n]) == filler)
        ++n;
    return n;
}

std::size_t sharedPrefix(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// Duplicate and trailing counts of a key after prev: together never more than the key.
void counts(const std::string& key, const std::string& prev, unsigned char filler, std::size_t& dup,
            std::size_t& trail) {
    trail = trailingFiller(key, filler);
    // Capping dup keeps dup + trail within the key. Example: key "AB  " after "AB  " gives trail 2
    // and a shared prefix of 4, so dup is 2 and 0 bytes are stored.
    dup = std::min(sharedPrefix(key, prev), key.size() - trail);
}

// Shifting a 64-bit one by 64 is undefined, so a full width returns all ones directly.
std::uint64_t mask(int bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

[[noreturn]] void damaged(const std::string& what) { throw Error(what); }

// Header bytes 14 to 23 hold the record, duplicate and trailing masks, their bit widths and the
// entry size. Each field is cut by both its stored mask and its width.
Page decodeCompactLeaf(const unsigned char* d, const PageFormat& f, Page page, std::size_t count) {
    const auto keyLength = static_cast<std::size_t>(f.keyLength);
    const std::uint64_t recordMask = getLe32(d + 14);
    const unsigned dupMask = d[18];
    const unsigned trailMask = d[19];
    const int recordBits = d[20];
    const int dupBits = d[21];
    const int trailBits = d[22];
    const std::size_t bytes = d[23];
    // An entry size of 1 to 8 bytes keeps the packed fields within the 64-bit v, and a record
    // wider than 32 bits could not be held.
    if (bytes == 0 || bytes > 8 || recordBits + dupBits + trailBits > static_cast<int>(bytes) * 8 || recordBits > 32)
        damaged("a leaf page has impossible entry widths");
    if (count * bytes > kLeafSpace)
        damaged("a leaf page claims more keys than it holds");
    std::size_t keyEnd = kPageSize;
    const std::size_t entriesEnd = kLeafHeader + count * bytes;
    const std::string* prev = nullptr; // the entry before, in page.entries (reserved: it stays)
    page.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t v = 0;
        for (std::size_t b = 0; b < bytes; ++b)
            v |= static_cast<std::uint64_t>(d[kLeafHeader + i * bytes + b]) << (8 * b);
        const auto record = static_cast<std::uint32_t>(v & recordMask & mask(recordBits));
        // The first key of a page shares nothing, whatever its count says.
        const std::size_t dup = i == 0 ? 0 : (v >> recordBits) & dupMask & mask(dupBits);
        const std::size_t trail = (v >> (recordBits + dupBits)) & trailMask & mask(trailBits);
        // A key may not share more bytes than the previous key has, and together with its filler
        // it may not exceed keyLength; this keeps stored from wrapping below zero.
        if ((dup > 0 && !prev) || (prev && dup > prev->size()) || dup + trail > keyLength)
            damaged("a leaf page holds an impossible key");
        const std::size_t stored = keyLength - dup - trail;
        // Keys are taken from the page's end downward in entry order. Once they reach the entry
        // area, the page is inconsistent.
        if (keyEnd < entriesEnd + stored)
            damaged("the keys of a leaf page overlap its entries");
        keyEnd -= stored;
        // The shared bytes from the key before, the stored ones, then the filler left out.
        PageEntry& e = page.entries.emplace_back();
        e.key.assign(keyLength, static_cast<char>(f.filler));
        if (dup > 0)
            std::memcpy(e.key.data(), prev->data(), dup);
        std::memcpy(e.key.data() + dup, d + keyEnd, stored);
        e.record = record;
        prev = &e.key;
    }
    return page;
}

// One width serves the whole page, chosen from its largest record number. The first entry is
// compared with an empty string, so it never shares a prefix.
bool encodeCompactLeaf(const PageEntry* es, std::size_t count, const PageFormat& f, unsigned char* out) {
    std::uint32_t maxRecord = 0;
    for (std::size_t i = 0; i < count; ++i)
        maxRecord = std::max(maxRecord, es[i].record);
    const EntryWidths w = entryWidths(f.keyLength, maxRecord);
    const auto bytes = static_cast<std::size_t>(w.bytes);
    std::size_t keyEnd = kPageSize;
    const std::size_t entriesEnd = kLeafHeader + count * bytes;
    // Too many entries for their fields alone: the caller must split.
    if (entriesEnd > kPageSize)
        return false;
    const std::string* prev = nullptr;
    static const std::string none;
    for (std::size_t i = 0; i < count; ++i) {
        const PageEntry& e = es[i];
        std::size_t dup = 0, trail = 0;
        counts(e.key, prev ? *prev : none, f.filler, dup, trail);
        const std::size_t stored = e.key.size() - dup - trail;
        if (keyEnd < entriesEnd + stored)
            return false;
        keyEnd -= stored;
        std::memcpy(out + keyEnd, e.key.data() + dup, stored);
        // The record takes the low bits, the duplicate count the next countBits, and the trailing
        // count the bits above those, matching what decodeCompactLeaf unpacks.
        const std::uint64_t v = static_cast<std::uint64_t>(e.record) | (static_cast<std::uint64_t>(dup) << w.recordBits) |
                                (static_cast<std::uint64_t>(trail) << (w.recordBits + w.countBits));
        for (std::size_t b = 0; b < bytes; ++b)
            out[kLeafHeader + i * bytes + b] = static_cast<unsigned char>(v >> (8 * b));
        prev = &e.key;
    }
    // Free bytes: the gap left between the last entry field and the lowest key.
    putLe16(out + 12, static_cast<std::uint16_t>(keyEnd - entriesEnd));
    putLe32(out + 14, static_cast<std::uint32_t>(mask(w.recordBits)));
    out[18] = static_cast<unsigned char>(mask(w.countBits));
    out[19] = static_cast<unsigned char>(mask(w.countBits));
    out[20] = static_cast<unsigned char>(w.recordBits);
    out[21] = static_cast<unsigned char>(w.countBits);
    out[22] = static_cast<unsigned char>(w.countBits);
    out[23] = static_cast<unsigned char>(w.bytes);
    return true;
}

// A whole key and one 4-byte number, either a record or a child offset.
std::size_t plainEntrySize(const PageFormat& f) { return static_cast<std::size_t>(f.keyLength) + 4; }
// A whole key, a record and a child offset.
std::size_t compactInteriorEntrySize(const PageFormat& f) { return static_cast<std::size_t>(f.keyLength) + 8; }

} // namespace

std::uint32_t getLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t getLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t getBe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}
void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void putBe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[3 - i] = static_cast<unsigned char>(v >> (8 * i));
}

// Example: a 10-byte key holds 500 / 18 = 27 entries on a compact interior page, or 500 / 14 = 35
// on a plain one.
std::size_t interiorCapacity(const PageFormat& f) {
    return (kPageSize - kInteriorHeader) /
           (f.layout == PageLayout::Compact ? compactInteriorEntrySize(f) : plainEntrySize(f));
}

std::size_t plainLeafCapacity(const PageFormat& f) { return (kPageSize - kInteriorHeader) / plainEntrySize(f); }

Page decodePage(const unsigned char* d, const PageFormat& f) {
    Page page;
    page.attributes = getLe16(d);
    const std::size_t count = getLe16(d + 2);
    page.left = getLe32(d + 4);
    page.right = getLe32(d + 8);
    // Only the root, leaf and third attribute bits may be set; any other value means the offset
    // does not point at a tree page.
    if (page.attributes > 7)
        damaged("a page of the tree is not a tree page");
    if (f.layout == PageLayout::Compact && page.leaf())
        return decodeCompactLeaf(d, f, std::move(page), count);
    const auto keyLength = static_cast<std::size_t>(f.keyLength);
    const bool compactInterior = f.layout == PageLayout::Compact;
    const std::size_t size = compactInterior ? compactInteriorEntrySize(f) : plainEntrySize(f);
    if (count > (kPageSize - kInteriorHeader) / size)
        damaged("a page claims more keys than it holds");
    page.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = d + kInteriorHeader + i * size;
        PageEntry e;
        e.key.assign(reinterpret_cast<const char*>(p), keyLength);
        if (compactInterior) {
            e.record = getBe32(p + keyLength);
            e.child = getBe32(p + keyLength + 4);
        } else if (page.leaf()) {
            e.record = getBe32(p + keyLength);
        } else {
            // Plain interior entries carry no record; kUnknownRecord lets compareBound tell that
            // it must look in the child.
            e.record = kUnknownRecord;
            e.child = getBe32(p + keyLength);
        }
        page.entries.push_back(std::move(e));
    }
    return page;
}

bool encodePage(const Page& page, const PageFormat& f, unsigned char* out) {
    return encodePage(page, page.entries.data(), page.entries.size(), f, out);
}

// Only attributes and neighbour links are read from page; the entries come from es.
bool encodePage(const Page& page, const PageEntry* es, std::size_t count, const PageFormat& f, unsigned char* out) {
    // Bytes past the last entry stay zero, so identical pages always encode to identical bytes.
    std::memset(out, 0, kPageSize);
    putLe16(out, static_cast<std::uint16_t>(page.attributes));
    putLe16(out + 2, static_cast<std::uint16_t>(count));
    putLe32(out + 4, page.left);
    putLe32(out + 8, page.right);
    if (f.layout == PageLayout::Compact && page.leaf())
        return encodeCompactLeaf(es, count, f, out);
    const auto keyLength = static_cast<std::size_t>(f.keyLength);
    const bool compactInterior = f.layout == PageLayout::Compact;
    const std::size_t size = compactInterior ? compactInteriorEntrySize(f) : plainEntrySize(f);
    if (count > (kPageSize - kInteriorHeader) / size)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const PageEntry& e = es[i];
        unsigned char* p = out + kInteriorHeader + i * size;
        // Filler first, so a key shorter than keyLength ends in padding; a longer one is cut to
        // keyLength.
        std::memset(p, f.filler, keyLength);
        std::memcpy(p, e.key.data(), std::min(keyLength, e.key.size()));
        if (compactInterior) {
            putBe32(p + keyLength, e.record);
            putBe32(p + keyLength + 4, e.child);
        } else {
            putBe32(p + keyLength, page.leaf() ? e.record : e.child);
        }
    }
    return true;
}

// A plain leaf only counts entries. A compact leaf charges every entry, the new one included, at
// the width that the largest record so far requires, because encodeCompactLeaf uses one width for
// all. State changes only when the entry fits.
bool LeafBudget::tryAdd(const std::string& key, std::uint32_t record) {
    if (format_.layout == PageLayout::Plain) {
        if (count_ >= plainLeafCapacity(format_))
            return false;
        ++count_;
        return true;
    }
    std::size_t dup = 0, trail = 0;
    counts(key, previous_, format_.filler, dup, trail);
    const std::size_t stored = key.size() - dup - trail;
    const std::uint32_t maxRecord = std::max(maxRecord_, record);
    const auto bytes = static_cast<std::size_t>(entryWidths(format_.keyLength, maxRecord).bytes);
    // The same bound encodeCompactLeaf enforces: entry fields plus stored keys within the 488
    // bytes after the header.
    if ((count_ + 1) * bytes + keyBytes_ + stored > kLeafSpace)
        return false;
    ++count_;
    keyBytes_ += stored;
    maxRecord_ = maxRecord;
    previous_ = key;
    return true;
}

// After clearing, the next key is measured against an empty previous key, just as the first entry
// of a new leaf is.
void LeafBudget::clear() {
    count_ = 0;
    keyBytes_ = 0;
    maxRecord_ = 0;
    previous_.clear();
}

} // namespace tabvue::engine::index::fox
