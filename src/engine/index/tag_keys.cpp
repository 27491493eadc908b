/*
 * Turns a tag's key and FOR expressions into index entries for a table. TagKeys compiles both
 * expressions once, in the code page the keys were made in, and evaluates them per record: the
 * filter decides whether a record gets an entry, and the file encodes the key value. keysOfRecords
 * runs this over every record, and computeEntries then orders the result through sortEntries.
 * sortEntries uses a byte sort when the keys allow it and the file's comparator otherwise, and for
 * a unique tag keeps one record per key. valueText and describeKey render values and keys for
 * messages.
 */
#include "engine/index/tag_keys.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "engine/codepage.h"
#include "engine/codepage_detect.h"
#include "engine/detail/key_sort.h"
#include "engine/error.h"
#include "engine/table.h"

namespace tabvue::engine::index {

namespace {

// What sorting a tag's keys may hold in memory before it goes to runs on disk.
constexpr std::size_t kSortBudget = std::size_t{64} << 20;

// The reason part of a compiler message ("Invalid Query Expression\n<reason>").
std::string reasonOf(const Error& e) {
    const std::string text = e.what();
    const std::size_t nl = text.find('\n');
    // A message without a newline is returned whole.
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// The page the owner computed the keys in: the table's own, else the ANSI page (the owner's
// default). Not the page the table's text is shown in, which the user may change.
int keyCodePage(const Table& table) {
    const TableCodePage& own = table.tableCodePage();
    return own.known() ? own.number : ansiCodePage();
}

} // namespace

TagKeys::TagKeys(const Table& table, const IndexFile& file, int tag) : table_(&table), file_(&file), tag_(tag) {
    const std::vector<TagInfo>& all = file.tags();
    // A negative or too large tag number is refused before any compiling.
    if (tag < 0 || static_cast<std::size_t>(tag) >= all.size())
        throw Error("The index file " + file.path() + " has no tag " + std::to_string(tag) + ".");
    info_ = all[static_cast<std::size_t>(tag)];
    const int page = keyCodePage(table);
    // A compile failure is rethrown naming the tag and the expression, keeping only the compiler's
    // reason.
    try {
        key_ = compileExpression(info_.keyExpression, table, page);
    } catch (const Error& e) {
        throw Error("Tag " + info_.name + ": the key expression " + info_.keyExpression +
                    " cannot be evaluated: " + reasonOf(e));
    }
    try {
        for_ = compileFilter(info_.forExpression, table, page);
    } catch (const Error& e) {
        throw Error("Tag " + info_.name + ": the FOR expression " + info_.forExpression +
                    " cannot be evaluated: " + reasonOf(e));
    }
}

std::optional<std::string> TagKeys::key(RecordNo rec, const unsigned char* record) const {
    // An empty filter admits every record; a record the filter rejects has no key and so no entry.
    if (for_ && !for_(*table_, rec, record))
        return std::nullopt;
    const Value value = key_(*table_, rec, record);
    try {
        return file_->encodeKey(tag_, value);
    } catch (const Error& e) {
        // An encoding failure is rethrown with the record number and the key expression.
        throw Error("Tag " + info_.name + ": the key of record " + std::to_string(rec) + " (" +
                    info_.keyExpression + ") cannot be stored: " + e.what());
    }
}

std::string TagKeys::valueText(RecordNo rec, const unsigned char* record) const {
    const Value value = key_(*table_, rec, record);
    std::string out;
    if (const auto* s = std::get_if<std::string>(&value)) {
        std::string text = *s;
        // Trailing spaces are trimmed before quoting, so "AB  " shows as "AB".
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return "\"" + text + "\"";
    }
    if (const auto* n = std::get_if<double>(&value)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.15g", *n);
        return buf;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return std::to_string(*i);
    if (const auto* y = std::get_if<Currency>(&value)) {
        char buf[32];
        // scaled holds ten-thousandths: 12345 prints as 1.2345.
        std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(y->scaled) / 10000.0);
        return buf;
    }
    if (const auto* d = std::get_if<Date>(&value)) {
        appendDate(*d, out);
        // When appendDate adds nothing, the value is named as the empty date.
        return out.empty() ? "the empty date" : out;
    }
    if (const auto* t = std::get_if<DateTime>(&value)) {
        appendDate(t->date, out);
        char buf[16];
        const int s = t->millisOfDay / 1000;
        // millisOfDay 3723000 gives s = 3723 and " 01:02:03".
        std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        return out.empty() ? "the empty date-time" : out + buf;
    }
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? ".T." : ".F.";
    // Any other alternative of Value prints as null.
    return "null";
}

namespace {

// The key of every record the tag holds, in record order.
std::vector<IndexEntry> keysOfRecords(const Table& table, const IndexFile& file, int tag, const KeyProgress& progress) {
    const TagKeys keys(table, file, tag);
    const RecordNo total = table.recCount();
    // Record numbers are stored in 32 bits, so a larger table is refused before any record is
    // read.
    if (total > 0xFFFFFFFFull)
        throw Error("The table " + table.path() + " has more records than an index can hold.");
    std::vector<IndexEntry> found;
    // Reserved for every record; a FOR filter leaves part of it unused.
    found.reserve(static_cast<std::size_t>(total));
    std::string bytes;
    for (RecordNo rec = 1; rec <= total; ++rec) {
        // Progress is asked every 4096 records (rec & 0xFFF is 0 at 4096, 8192 and so on); a false
        // answer cancels with an Error.
        if (progress && (rec & 0xFFF) == 0 && !progress(rec, total))
            throw Error("Cancelled.");
        // bytes is reused for every record, so reading needs no new buffer per record.
        if (!table.readRecord(rec, bytes))
            throw Error("Record " + std::to_string(rec) + " of " + table.path() + " cannot be read.");
        std::optional<std::string> key = keys.key(rec, reinterpret_cast<const unsigned char*>(bytes.data()));
        if (key)
            found.push_back({std::move(*key), static_cast<std::uint32_t>(rec)});
    }
    return found;
}

} // namespace

std::vector<IndexEntry> computeEntriesByRecord(const Table& table, const IndexFile& file, int tag,
                                               const KeyProgress& progress) {
    // at() throws for a tag number the file does not have.
    if (file.tags().at(static_cast<std::size_t>(tag)).unique) {
        // Which record holds a key is known once the keys are in order.
        std::vector<IndexEntry> found = computeEntries(table, file, tag, progress);
        // A unique tag needs key order first to choose which record keeps each key; record numbers
        // are distinct, so sorting by them gives one fixed order.
        std::sort(found.begin(), found.end(),
                  [](const IndexEntry& a, const IndexEntry& b) { return a.record < b.record; });
        return found;
    }
    // For a non-unique tag every keyed record stays, already in record order.
    return keysOfRecords(table, file, tag, progress);
}

std::vector<IndexEntry> computeEntries(const Table& table, const IndexFile& file, int tag,
                                       const KeyProgress& progress) {
    std::vector<IndexEntry> found = keysOfRecords(table, file, tag, progress);
    sortEntries(file, tag, found);
    return found;
}

namespace {

// The places of the entries in the tag's order when their keys sort as bytes and all have the
// tag's width, entries given in record order: sorted by the key sorter (in memory up to its
// budget, in runs on disk beyond it), ties in record order. Nothing when that does not apply.
std::optional<std::vector<std::uint32_t>> orderAsBytes(const IndexFile& file, int tag,
                                                       const std::vector<IndexEntry>& entries) {
    const std::size_t width = static_cast<std::size_t>(file.tags().at(static_cast<std::size_t>(tag)).keyLength);
    // The byte sort applies only when the format compares keys as bytes, the tag has a fixed width
    // and the count fits 32-bit places.
    if (!file.keysCompareAsBytes(tag) || width == 0 || entries.size() > 0xFFFFFFFFull)
        return std::nullopt;
    // Every key must have the tag's width and records must rise strictly, so place order is record
    // order and ties broken by place come out by record.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].key.size() != width || (i > 0 && entries[i - 1].record >= entries[i].record))
            return std::nullopt;
    detail::KeySorter sorter(width, kSortBudget);
    sorter.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        sorter.add(reinterpret_cast<const unsigned char*>(entries[i].key.data()), static_cast<std::uint32_t>(i));
    std::vector<std::uint32_t> order = sorter.finish();
    if (!file.tags()[static_cast<std::size_t>(tag)].descending)
        return order;
    // A descending tag: the keys from the greatest, and equal keys as the format walks them.
    std::reverse(order.begin(), order.end());
    // Reversing put equal keys in falling record order. Each run of equal keys is checked by its
    // first two entries and flipped back when the format orders them the other way: records 3 and
    // 7 with equal keys become 7, 3, and if compareEntries puts 7 after 3 the run returns to 3, 7.
    for (std::size_t i = 0; i < order.size();) {
        std::size_t end = i + 1;
        while (end < order.size() && entries[order[i]].key == entries[order[end]].key)
            ++end;
        if (end - i > 1 && file.compareEntries(tag, entries[order[i]], entries[order[i + 1]]) > 0)
            std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    return order;
}

} // namespace

void sortEntries(const IndexFile& file, int tag, std::vector<IndexEntry>& entries) {
    // Sorted as places, so that the keys themselves move once.
    std::vector<std::uint32_t> order;
    if (auto fast = orderAsBytes(file, tag, entries)) {
        order = std::move(*fast);
    } else {
        // The fallback sorts places with the format's own comparator of whole entries.
        order.resize(entries.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return file.compareEntries(tag, entries[a], entries[b]) < 0;
        });
    }
    const bool unique = file.tags().at(static_cast<std::size_t>(tag)).unique;
    std::vector<IndexEntry> sorted;
    sorted.reserve(entries.size());
    // Without uniqueness every entry moves once into its sorted place.
    if (!unique) {
        for (const std::uint32_t i : order)
            sorted.push_back(std::move(entries[i]));
        entries = std::move(sorted);
        return;
    }
    for (std::size_t i = 0; i < order.size();) {
        // A run of equal keys: its first record stays.
        std::size_t end = i + 1;
        // A run is the keys equal under compareKeys, which sees only keys, so one run can hold
        // several records.
        while (end < order.size() && file.compareKeys(tag, entries[order[i]].key, entries[order[end]].key) == 0)
            ++end;
        // The lowest record number wins wherever it sits in the run: key "A" at records 5, 2 and 9
        // keeps record 2.
        const auto first = std::min_element(order.begin() + static_cast<std::ptrdiff_t>(i),
                                             order.begin() + static_cast<std::ptrdiff_t>(end),
                                             [&](std::uint32_t a, std::uint32_t b) {
                                                 return entries[a].record < entries[b].record;
                                             });
        sorted.push_back(std::move(entries[*first]));
        i = end;
    }
    entries = std::move(sorted);
}

std::string describeKey(const std::string& key) {
    const bool printable = std::all_of(key.begin(), key.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // A byte below 0x20, or 0x7F, makes the key hex; bytes from 0x80 up count as printable.
        return u >= 0x20 && u != 0x7F;
    });
    // An empty key counts as printable and shows as two quotes.
    if (printable) {
        std::string shown = key;
        // Trailing spaces are trimmed before quoting.
        while (!shown.empty() && shown.back() == ' ')
            shown.pop_back();
        return "\"" + shown + "\"";
    }
    static const char* const hex = "0123456789ABCDEF";
    std::string out = "0x";
    // Every byte becomes two uppercase hex digits: bytes 0x01 and 0xAB give "0x01AB".
    for (char c : key) {
        const auto u = static_cast<unsigned char>(c);
        out += hex[u >> 4];
        out += hex[u & 0x0F];
    }
    return out;
}

} // namespace tabvue::engine::index
