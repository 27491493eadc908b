/*
 * Builds the order of a table's view from one or more keys. KeyEncoder turns each record into a
 * fixed-width byte string whose memcmp order matches the order of its key values, and buildOrder
 * feeds those strings with their record numbers to detail::KeySorter. The sorted result is kept as
 * two inverse arrays, orderRecs (the record at each 1-based place) and orderSlots (the place of
 * each record), along with orderListed and orderKeys. setRecordOrder builds the same arrays from
 * an explicit list of records instead of keys, and recordOrdered tells the two kinds apart.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/codepage.h"
#include "engine/detail/field_codec.h"
#include "engine/detail/key_sort.h"
#include "engine/detail/table_impl.h"

// The order of a table's view: every record's keys encoded as bytes that compare with memcmp the
// way the values compare, sorted by detail::KeySorter, and kept as the record at each place of the
// order and the place of each record.

namespace tabvue::engine {

namespace {

// Used whenever orderBudget is 0: 64 << 20 is 67,108,864 bytes.
constexpr std::size_t kDefaultOrderBudget = std::size_t{64} << 20;

// Writes the low `bytes` bytes of v most significant first, so memcmp compares them as unsigned
// integers; v = 0x010203 with bytes = 3 gives 01 02 03.
void putBe(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// A double as 8 bytes in the order of the numbers (-0 as 0).
std::uint64_t orderedBits(double v) {
    // -0 == 0 holds, so this stores +0 and both zeros encode alike.
    if (v == 0)
        v = 0;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // A positive value gets its sign bit set, so it sorts above every negative. A negative value
    // has all its bits inverted, so a larger magnitude sorts lower. For example, -1.0 (0xBFF0…0)
    // becomes 0x400F…F, 0 becomes 0x8000…0, and 1.0 becomes 0xBFF0…0.
    return (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
}

// How one key is encoded: a byte that is 0 for a null or blank value and 1 otherwise, then the
// value's bytes (inverted for a descending key, so the null byte keeps nulls first).
struct KeyPart {
    enum class Kind { RankedText, WideText, Number, Currency, Date, DateTime, Logical } kind;
    int field = 0;
    const FieldDescriptor* desc = nullptr;
    bool descending = false;
    bool caseSensitive = false;
    bool rawText = false;          // text read from the record bytes (a C field), not through value()
    const CodePage* page = nullptr;
    // Only filled for RankedText; bytes that fold to the same character share a rank.
    std::array<unsigned char, 256> rank{}; // single-byte text: each byte's place among the characters
    std::size_t width = 0;         // bytes of the value
};

// Parts are laid end to end in key order, each as its null byte and then its value bytes, so an
// earlier key decides the memcmp before any later one.
class KeyEncoder {
public:
    // textPage: the code page of the table's text.
    KeyEncoder(const DbfLayout& layout, const RecordReader& reader, int textPage, const std::vector<OrderKey>& keys)
        : reader_(reader) {
        for (const OrderKey& k : keys) {
            // Each key is checked before use, and the first bad field index stops construction
            // with an error.
            if (k.field < 0 || static_cast<std::size_t>(k.field) >= layout.fields.size())
                throw Error("Field index " + std::to_string(k.field) + " out of range.");
            const Field& f = layout.fields[static_cast<std::size_t>(k.field)];
            KeyPart part;
            part.field = k.field;
            part.desc = &layout.descriptors[static_cast<std::size_t>(f.descriptor)];
            part.descending = k.descending;
            part.caseSensitive = k.caseSensitive;
            switch (f.kind) {
            case FieldKind::String: {
                // C fields are read directly from the record's bytes; other string fields go
                // through the reader's value().
                part.rawText = part.desc->type == 'C';
                part.page = &codePage(textPage);
                // A single-byte page needs one rank byte per character. Any other page stores each
                // character as a 3-byte big-endian code point, so a field of width 10 takes 30
                // bytes.
                if (part.page->singleByte()) {
                    part.kind = KeyPart::Kind::RankedText;
                    rankCharacters(part);
                    part.width = static_cast<std::size_t>(part.desc->width);
                } else {
                    part.kind = KeyPart::Kind::WideText;
                    part.width = 3 * static_cast<std::size_t>(part.desc->width);
                }
                break;
            }
            // All four kinds encode as doubles, so their values compare with one another on one
            // scale.
            case FieldKind::SmallInt:
            case FieldKind::Integer:
            case FieldKind::AutoInc:
            case FieldKind::Float:
                part.kind = KeyPart::Kind::Number;
                part.width = 8;
                break;
            case FieldKind::Currency:
                part.kind = KeyPart::Kind::Currency;
                part.width = 8;
                break;
            case FieldKind::Date:
                part.kind = KeyPart::Kind::Date;
                part.width = 4;
                break;
            case FieldKind::DateTime:
                part.kind = KeyPart::Kind::DateTime;
                part.width = 8;
                break;
            case FieldKind::Boolean:
                part.kind = KeyPart::Kind::Logical;
                part.width = 1;
                break;
            case FieldKind::Memo:
            case FieldKind::Blob:
                throw Error("The table cannot be ordered by " + f.name + ": it holds memo or binary data.");
            }
            // The extra 1 is the part's null byte.
            width_ += 1 + part.width;
            parts_.push_back(part);
        }
    }

    std::size_t width() const { return width_; }

    // Writes the key of the record's bytes p to out (width() bytes).
    void encode(const unsigned char* p, unsigned char* out) const {
        // Zeroing first leaves null parts all zero and pads text shorter than its width with zero
        // bytes.
        std::memset(out, 0, width_);
        for (const KeyPart& part : parts_) {
            unsigned char* v = out + 1;
            const bool present = encodeValue(part, p, v);
            // out still points at this part's start here, so out[0] is its null byte.
            out[0] = present ? 1 : 0;
            // Only the value bytes are inverted. The null byte keeps nulls first in both
            // directions, and a null's value bytes stay zero.
            if (present && part.descending)
                for (std::size_t i = 0; i < part.width; ++i)
                    v[i] = static_cast<unsigned char>(~v[i]);
            out += 1 + part.width;
        }
    }

private:
    // Maps each byte to its Unicode character, lowercased unless the key is case-sensitive. It
    // then sorts and dedupes those characters and gives each byte the index of its character among
    // the distinct ones. With at most 256 distinct characters the rank fits in 0–255, and a
    // case-insensitive 'A' and 'a' get equal ranks.
    static void rankCharacters(KeyPart& part) {
        std::array<char32_t, 256> folded{};
        for (int b = 0; b < 256; ++b) {
            const char32_t u = part.page->toUnicode(static_cast<unsigned char>(b));
            folded[static_cast<std::size_t>(b)] = part.caseSensitive ? u : lowerCase(u);
        }
        std::array<char32_t, 256> sorted = folded;
        std::sort(sorted.begin(), sorted.end());
        const auto end = std::unique(sorted.begin(), sorted.end());
        for (int b = 0; b < 256; ++b)
            part.rank[static_cast<std::size_t>(b)] = static_cast<unsigned char>(
                std::lower_bound(sorted.begin(), end, folded[static_cast<std::size_t>(b)]) - sorted.begin());
    }

    // The value's bytes at v; false for a null or blank value (v stays zero).
    bool encodeValue(const KeyPart& part, const unsigned char* p, unsigned char* v) const {
        const FieldDescriptor& d = *part.desc;
        // A null value ends the encoding here, whatever its kind.
        if (reader_.isNull(p, d))
            return false;
        switch (part.kind) {
        case KeyPart::Kind::RankedText:
        case KeyPart::Kind::WideText: {
            std::string_view text;
            std::string held;
            if (part.rawText) {
                const char* s = reinterpret_cast<const char*>(p + d.offset);
                // Only the trimmed length of the field's bytes is used, not the padding.
                text = {s, codec::trimmedLength(s, static_cast<std::size_t>(d.width))};
            } else {
                held = std::get<std::string>(reader_.value(p, part.field));
                text = held;
            }
            if (part.kind == KeyPart::Kind::RankedText) {
                // Text longer than the part's width is cut off, so values that differ only past
                // that point compare equal.
                for (std::size_t i = 0; i < text.size() && i < part.width; ++i)
                    v[i] = part.rank[static_cast<unsigned char>(text[i])];
            } else {
                std::size_t at = 0;
                // Stops after width/3 characters, the number of 3-byte slots.
                for (std::size_t i = 0; i < text.size() && at + 3 <= part.width;) {
                    char32_t c = 0;
                    // nextChar returns how many bytes of text the character took.
                    i += part.page->nextChar(text.data() + i, text.size() - i, c);
                    putBe(v + at, part.caseSensitive ? c : lowerCase(c), 3);
                    at += 3;
                }
            }
            return true;
        }
        case KeyPart::Kind::Number: {
            double x = 0;
            // N and F fields hold numbers as text; text that does not parse is encoded as a blank
            // value.
            if (d.type == 'N' || d.type == 'F') {
                if (!codec::parseNumber(p + d.offset, d.width, x))
                    return false;
            } else {
                const Value value = reader_.value(p, part.field);
                if (const auto* i = std::get_if<std::int64_t>(&value))
                    x = static_cast<double>(*i);
                else if (const auto* f = std::get_if<double>(&value))
                    x = *f;
                else
                    return false;
            }
            // A NaN is not equal to itself and is encoded as null, which keeps it out of the
            // ordered values.
            if (x != x)
                return false;
            putBe(v, orderedBits(x), 8);
            return true;
        }
        case KeyPart::Kind::Currency: {
            const Value value = reader_.value(p, part.field);
            const auto* c = std::get_if<Currency>(&value);
            if (!c)
                return false;
            // Flipping the sign bit turns two's complement order into unsigned order: -1 becomes
            // 0x7FFF…F and 0 becomes 0x8000…0.
            putBe(v, static_cast<std::uint64_t>(c->scaled) ^ 0x8000000000000000ull, 8);
            return true;
        }
        case KeyPart::Kind::Date: {
            const Date date = codec::parseDate(p + d.offset, d.width);
            if (date.empty())
                return false;
            // Same sign flip on 32 bits, so day numbers below zero sort before those above it.
            putBe(v, static_cast<std::uint32_t>(codec::julianDay(date)) ^ 0x80000000u, 4);
            return true;
        }
        case KeyPart::Kind::DateTime: {
            const Value value = reader_.value(p, part.field);
            const auto* dt = std::get_if<DateTime>(&value);
            if (!dt || dt->date.empty())
                return false;
            // Milliseconds on one scale: the day number times 86,400,000, plus the time of day.
            const std::int64_t ms = codec::julianDay(dt->date) * 86400000 + dt->millisOfDay;
            putBe(v, static_cast<std::uint64_t>(ms) ^ 0x8000000000000000ull, 8);
            return true;
        }
        case KeyPart::Kind::Logical: {
            const int b = codec::logicalOf(p[d.offset]);
            // A negative result from logicalOf marks the value as blank.
            if (b < 0)
                return false;
            v[0] = static_cast<unsigned char>(b);
            return true;
        }
        }
        return false;
    }

    const RecordReader& reader_;
    std::vector<KeyPart> parts_;
    std::size_t width_ = 0;
};

} // namespace

// Empty keys drop the order entirely; swapping with empty vectors also frees their memory. The
// order members are only assigned at the very end, so an error or a cancel anywhere before that
// leaves the previous order as it was.
void Table::Impl::buildOrder(const std::vector<OrderKey>& keys, const OrderProgress& progress) {
    if (keys.empty()) {
        std::vector<std::uint32_t>().swap(orderRecs);
        std::vector<std::uint32_t>().swap(orderSlots);
        orderListed = 0;
        orderKeys.clear();
        return;
    }
    if (fd < 0)
        throw Error("The table is not open.");
    const KeyEncoder encoder(layout, reader, self->textCodePage(), keys);
    const RecordNo n = count();
    const std::size_t budget = orderBudget ? orderBudget : kDefaultOrderBudget;
    detail::KeySorter sorter(encoder.width(), budget);
    sorter.reserve(n);
    // When the keys cost more than the budget, progress counts two passes: reading, then merging.
    // With n = 1,000,000 the total reported is 2,000,000.
    const bool external = static_cast<std::uint64_t>(n) * detail::KeySorter::costPerKey(encoder.width()) > budget;
    const std::uint64_t total = external ? 2 * n : n;
    std::vector<unsigned char> key(encoder.width());
    // Record numbers start at 1, matching cache.record and the slots arithmetic below.
    for (RecordNo rec = 1; rec <= n; ++rec) {
        const unsigned char* p = cache.record(rec);
        if (!p)
            throw Error("Unable to read record " + std::to_string(rec) + " of " + path);
        encoder.encode(p, key.data());
        sorter.add(key.data(), static_cast<std::uint32_t>(rec));
        // Progress is reported every 65,536 records, when the low 16 bits of rec are zero; a false
        // reply cancels the ordering.
        if (progress && (rec & 0xFFFF) == 0 && !progress(rec, total))
            throw Error("Ordering was cancelled.");
    }
    // Merge progress is reported after the n records already read; a single pass just repeats n.
    std::vector<std::uint32_t> recs = sorter.finish([&](std::uint64_t merged) {
        return !progress || progress(external ? n + merged : n, total);
    });
    // Inverts recs: recs = {3,1,2} gives slots = {2,3,1}.
    std::vector<std::uint32_t> slots(recs.size());
    for (std::size_t i = 0; i < recs.size(); ++i)
        slots[recs[i] - 1] = static_cast<std::uint32_t>(i + 1);
    orderRecs = std::move(recs);
    orderSlots = std::move(slots);
    orderListed = orderRecs.size();
    orderKeys = keys;
}

// Used without progress; any Error falls back to no order at all instead of propagating.
void Table::Impl::rebuildOrder(const std::vector<OrderKey>& keys) {
    try {
        buildOrder(keys, {});
    } catch (const Error&) {
        buildOrder({}, {});
    }
}

// On a closed table, clearing the order does nothing, while setting keys is an error.
void Table::setOrder(std::vector<OrderKey> keys, const OrderProgress& progress) {
    if (d->fd < 0) {
        if (!keys.empty())
            throw Error("The table is not open.");
        return;
    }
    d->buildOrder(keys, progress);
    d->viewChanged();
}

void Table::setRecordOrder(const std::vector<RecordNo>& records) {
    if (d->fd < 0)
        throw Error("The table is not open.");
    const RecordNo n = d->count();
    std::vector<std::uint32_t> recs;
    recs.reserve(n);
    std::vector<std::uint32_t> slots(n, 0);
    for (const RecordNo rec : records)
        if (rec >= 1 && rec <= n && slots[rec - 1] == 0) {
            recs.push_back(static_cast<std::uint32_t>(rec));
            slots[rec - 1] = static_cast<std::uint32_t>(recs.size());
        }
    const std::size_t listed = recs.size();
    for (RecordNo rec = 1; rec <= n; ++rec)
        if (slots[rec - 1] == 0) {
            recs.push_back(static_cast<std::uint32_t>(rec));
            slots[rec - 1] = static_cast<std::uint32_t>(recs.size());
        }
    d->orderRecs = std::move(recs);
    d->orderSlots = std::move(slots);
    d->orderListed = listed;
    d->orderKeys.clear();
    d->viewChanged();
}

// True only for an order set by setRecordOrder: no keys, yet places present. On an empty table
// such an order leaves orderRecs empty, so this gives false.
bool Table::recordOrdered() const { return d->orderKeys.empty() && !d->orderRecs.empty(); }

const std::vector<OrderKey>& Table::order() const { return d->orderKeys; }
bool Table::ordered() const { return !d->orderKeys.empty(); }
void Table::setOrderMemoryBudget(std::size_t bytes) { d->orderBudget = bytes; }
// Returns the budget actually used, so 0 reads back as the default.
std::size_t Table::orderMemoryBudget() const { return d->orderBudget ? d->orderBudget : kDefaultOrderBudget; }

} // namespace tabvue::engine
