/*
 * Provides an in-memory IndexFile for tests. The constructor fixes the tags, and each tag owns the
 * vector of entries at the same position. insert keeps that vector sorted by compareEntries, while
 * stored() lets a test put entries in any order. encodeKey turns a value into a fixed byte string
 * that compareKeys orders by plain byte comparison. publish, flush and refresh do nothing, and
 * format and path always report Cdx and a fixed file name.
 */
#pragma once
// An index file that lives in memory: the IndexFile interface over a vector of entries per tag,
// with keys that compare as bytes (text padded with blanks, numbers as sign-flipped big-endian
// doubles, dates as yyyymmdd, logicals as T/F); a tag takes only values of its key type.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/index/index_file.h"

namespace tabvue::testing {

class FakeIndex final : public engine::index::IndexFile {
public:
    using TagInfo = engine::index::TagInfo;
    using IndexEntry = engine::index::IndexEntry;

    // entries_ is sized from tags_ after the move, which works because tags_ is declared first.
    explicit FakeIndex(std::vector<TagInfo> tags) : tags_(std::move(tags)), entries_(tags_.size()) {}

    engine::index::IndexFormat format() const override { return engine::index::IndexFormat::Cdx; }
    const std::string& path() const override { return path_; }
    const std::vector<TagInfo>& tags() const override { return tags_; }
    // Returns a copy of the tag's entries; a tag number out of range throws std::out_of_range from
    // at().
    std::vector<IndexEntry> entries(int tag) const override { return entries_.at(static_cast<std::size_t>(tag)); }
    // The entries as stored, in any order (for files that are out of step).
    std::vector<IndexEntry>& stored(int tag) { return entries_.at(static_cast<std::size_t>(tag)); }

    // Throws Error when the value's type does not match the tag's key type, so a numeric tag
    // rejects text, and so on.
    std::string encodeKey(int tag, const engine::Value& value) const override {
        const TagInfo& info = tags_.at(static_cast<std::size_t>(tag));
        const int length = info.keyLength;
        const bool fits = (info.keyType == 'C' && std::holds_alternative<std::string>(value)) ||
                          (info.keyType == 'N' && std::holds_alternative<double>(value)) ||
                          (info.keyType == 'D' && std::holds_alternative<engine::Date>(value)) ||
                          (info.keyType == 'L' && std::holds_alternative<bool>(value));
        if (!fits)
            throw Error("The value cannot be a key of this tag.");
        if (const auto* s = std::get_if<std::string>(&value)) {
            // Text is cut or blank-padded to exactly keyLength, e.g. "Ann" for length 8 becomes
            // "Ann     ".
            std::string k = s->substr(0, static_cast<std::size_t>(length));
            k.resize(static_cast<std::size_t>(length), ' ');
            return k;
        }
        if (const auto* d = std::get_if<double>(&value)) {
            // -0.0 compares equal to 0.0 and is replaced by it, so both zeros give the same key.
            auto bits = std::bit_cast<std::uint64_t>(*d == 0.0 ? 0.0 : *d);
            // Negative numbers have all bits inverted and the rest get the sign bit set, so larger
            // magnitudes sort lower among negatives and every positive sorts above them. For
            // example, 1.0 (0x3FF0...) becomes 0xBFF0..., and -1.0 (0xBFF0...) becomes 0x400F....
            bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
            std::string k(8, '\0');
            // Bytes go most significant first so that byte comparison follows numeric order.
            for (int i = 0; i < 8; ++i)
                k[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
            return k;
        }
        if (const auto* d = std::get_if<engine::Date>(&value)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->year, d->month, d->day);
            // An empty date becomes eight blanks, which sort before any digit.
            return d->empty() ? std::string(8, ' ') : std::string(buf, 8);
        }
        if (const auto* b = std::get_if<bool>(&value))
            return *b ? "T" : "F";
        throw Error("The value cannot be a key of this tag.");
    }
    // Plain byte order for every tag; the tag's own flags are not consulted here.
    int compareKeys(int, std::string_view a, std::string_view b) const override { return a.compare(b); }

    // upper_bound puts the new entry after any equal ones, so equal entries keep their insertion
    // order. This relies on the tag's vector already being sorted, which entries placed through
    // stored() need not be.
    void insert(int tag, const IndexEntry& entry) override {
        auto& v = stored(tag);
        v.insert(std::upper_bound(v.begin(), v.end(), entry,
                                  [&](const IndexEntry& x, const IndexEntry& y) { return compareEntries(tag, x, y) < 0; }),
                 entry);
    }
    // Removes only the first entry equal to `entry`, searching linearly whatever the order, and
    // reports whether one was found.
    bool remove(int tag, const IndexEntry& entry) override {
        auto& v = stored(tag);
        const auto it = std::find(v.begin(), v.end(), entry);
        if (it == v.end())
            return false;
        v.erase(it);
        return true;
    }
    // Nothing is kept on disk, so publishing, flushing and refreshing have nothing to do.
    void publish() override {}
    void flush() override {}
    void refresh(const engine::detail::FileStamp&) override {}

private:
    std::string path_ = "fake.cdx";
    std::vector<TagInfo> tags_;
    std::vector<std::vector<IndexEntry>> entries_;
};

// A tag of the fake index: name, key expression, key length, and its flags.
inline engine::index::TagInfo fakeTag(std::string name, std::string key, char keyType, int keyLength,
                                      std::string forExpr = {}, bool unique = false, bool descending = false) {
    // The collation is always "MACHINE"; by default the tag has no FOR condition and is neither
    // unique nor descending.
    engine::index::TagInfo t;
    t.keyType = keyType;
    t.name = std::move(name);
    t.keyExpression = std::move(key);
    t.forExpression = std::move(forExpr);
    t.unique = unique;
    t.descending = descending;
    t.keyLength = keyLength;
    t.collation = "MACHINE";
    return t;
}

} // namespace tabvue::testing
