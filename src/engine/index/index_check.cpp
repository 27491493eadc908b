/*
 * Compares each tag of an index file with the entries computed from its table. For each tag it
 * counts entries that are out of order, extra or missing, and keeps a few example sentences.
 * checkIndex runs checkTag on every tag in the file's order; a failure to compute or read a tag's
 * entries is stored as that tag's error instead of being thrown.
 */
#include "engine/index/index_check.h"

#include <algorithm>

#include "engine/error.h"

namespace tabvue::engine::index {

namespace {

constexpr std::size_t kExamples = 5;

// Only the first five problems of a tag become sentences; the counts still cover every problem.
void example(TagCheck& check, std::string text) {
    if (check.examples.size() < kExamples)
        check.examples.push_back(std::move(text));
}

} // namespace

// An index with no tags counts as ok.
bool IndexCheck::ok() const {
    return std::all_of(tags.begin(), tags.end(), [](const TagCheck& t) { return t.ok(); });
}

TagCheck checkTag(const Table& table, const IndexFile& file, int tag, const KeyProgress& progress) {
    TagCheck check;
    if (tag >= 0 && static_cast<std::size_t>(tag) < file.tags().size())
        check.tag = file.tags()[static_cast<std::size_t>(tag)].name;
    std::vector<IndexEntry> expected, found;
    try {
        expected = computeEntriesByRecord(table, file, tag, progress);
        found = file.entries(tag);
    } catch (const Error& e) {
        check.error = e.what();
        // On error the counts stay zero and ok() is false through the error text.
        return check;
    }
    check.expected = expected.size();
    check.found = found.size();

    // Each adjacent pair that compareEntries finds the wrong way round counts once, so a single
    // entry out of place can count twice.
    for (std::size_t i = 1; i < found.size(); ++i) {
        if (file.compareEntries(tag, found[i - 1], found[i]) > 0) {
            ++check.outOfOrder;
            example(check, "Record " + std::to_string(found[i].record) + " (key " + describeKey(found[i].key) +
                               ") comes after record " + std::to_string(found[i - 1].record) + " (key " +
                               describeKey(found[i - 1].key) + ").");
        }
    }

    // Matched record by record: an entry of the file stands for the table's when the record is
    // the same and the keys compare equal (a format may store a key's filler otherwise). The
    // table gives each record one entry at most, in record order.
    std::uint32_t last = expected.empty() ? 0 : expected.back().record;
    // Expected entries come in record order, so the last has the highest record: records 2 and 5
    // give six slots, with place[2]=1, place[5]=2 and 0 everywhere else meaning no expected entry.
    std::vector<std::uint32_t> place(std::size_t{last} + 1, 0); // record -> 1 + its entry in expected
    for (std::size_t i = 0; i < expected.size(); ++i)
        place[expected[i].record] = static_cast<std::uint32_t>(i + 1);
    std::vector<bool> matched(expected.size(), false);
    for (const IndexEntry& x : found) {
        // A record above last, or a slot holding 0 (record 0 included), has no expected entry; a
        // second found entry for a record already matched counts as extra.
        const std::uint32_t at = x.record <= last ? place[x.record] : 0;
        if (at != 0 && !matched[at - 1] && file.compareKeys(tag, expected[at - 1].key, x.key) == 0) {
            matched[at - 1] = true;
            continue;
        }
        ++check.extra;
        example(check, "Record " + std::to_string(x.record) + " (key " + describeKey(x.key) +
                           ") is in the index but the table does not give it.");
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (matched[i])
            continue;
        ++check.missing;
        example(check, "Record " + std::to_string(expected[i].record) + " (key " + describeKey(expected[i].key) +
                           ") is missing.");
    }
    return check;
}

IndexCheck checkIndex(const Table& table, const IndexFile& file, const KeyProgress& progress) {
    IndexCheck result;
    result.path = file.path();
    for (std::size_t t = 0; t < file.tags().size(); ++t)
        result.tags.push_back(checkTag(table, file, static_cast<int>(t), progress));
    return result;
}

} // namespace tabvue::engine::index
