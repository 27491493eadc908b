#include "engine/index/index_check.h"

#include <algorithm>

#include "engine/error.h"

namespace tabvue::engine::index {

namespace {

constexpr std::size_t kExamples = 5;

// Entries by record, then key bytes: the order in which the two lists are matched up.
bool byRecord(const IndexEntry& a, const IndexEntry& b) {
    return a.record != b.record ? a.record < b.record : a.key < b.key;
}

void example(TagCheck& check, std::string text) {
    if (check.examples.size() < kExamples)
        check.examples.push_back(std::move(text));
}

} // namespace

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
        return check;
    }
    check.expected = expected.size();
    check.found = found.size();

    for (std::size_t i = 1; i < found.size(); ++i) {
        if (file.compareEntries(tag, found[i - 1], found[i]) > 0) {
            ++check.outOfOrder;
            example(check, "Record " + std::to_string(found[i].record) + " (key " + describeKey(found[i].key) +
                               ") comes after record " + std::to_string(found[i - 1].record) + " (key " +
                               describeKey(found[i - 1].key) + ").");
        }
    }

    // Matched record by record: an entry of the file stands for the table's when the record is
    // the same and the keys compare equal (a format may store a key's filler otherwise).
    std::sort(found.begin(), found.end(), byRecord);
    auto missing = [&](const IndexEntry& x) {
        ++check.missing;
        example(check, "Record " + std::to_string(x.record) + " (key " + describeKey(x.key) + ") is missing.");
    };
    auto extra = [&](const IndexEntry& x) {
        ++check.extra;
        example(check, "Record " + std::to_string(x.record) + " (key " + describeKey(x.key) +
                           ") is in the index but the table does not give it.");
    };
    std::size_t e = 0, f = 0;
    while (e < expected.size() || f < found.size()) {
        const std::uint32_t rec = f == found.size() ? expected[e].record
                                  : e == expected.size() ? found[f].record
                                                         : std::min(expected[e].record, found[f].record);
        std::size_t eEnd = e, fEnd = f;
        while (eEnd < expected.size() && expected[eEnd].record == rec)
            ++eEnd;
        while (fEnd < found.size() && found[fEnd].record == rec)
            ++fEnd;
        std::vector<bool> matched(fEnd - f, false);
        for (; e < eEnd; ++e) {
            bool hit = false;
            for (std::size_t j = f; j < fEnd && !hit; ++j) {
                if (!matched[j - f] && file.compareKeys(tag, expected[e].key, found[j].key) == 0) {
                    matched[j - f] = true;
                    hit = true;
                }
            }
            if (!hit)
                missing(expected[e]);
        }
        for (std::size_t j = f; j < fEnd; ++j)
            if (!matched[j - f])
                extra(found[j]);
        f = fEnd;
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
