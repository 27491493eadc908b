#pragma once
// The keys a tag gives a table's records: its key and FOR expressions compiled against the table
// with the filter language, evaluated for a record and encoded as the index file stores keys; and
// every entry a tag should hold, computed from the whole table in the tag's order.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/expression.h"
#include "engine/field.h"
#include "engine/index/index_file.h"

namespace tabvue::engine {
class Table;
}

namespace tabvue::engine::index {

class TagKeys {
public:
    // Compiles the tag's key and FOR expressions against the table's fields, letter case as the
    // table's own code page has it (the ANSI page when the table names none), as the owner
    // computed them, whatever page the table's text is shown in. Throws Error
    // ("Tag NAME: the key expression EXPR cannot be evaluated: ...", or the FOR expression) when
    // one of them is not an expression of the filter language over this table.
    TagKeys(const Table& table, const IndexFile& file, int tag);

    const TagInfo& info() const { return info_; }
    int tag() const { return tag_; }

    // The key the tag holds for a record (its bytes as the table stores them, deleted flag
    // included), or nothing when the FOR condition leaves the record out. Throws Error naming the
    // tag and the record when the key expression gives a value the tag cannot store.
    std::optional<std::string> key(RecordNo rec, const unsigned char* record) const;

    // The key expression's value for a record as a message shows it ("Smith", 12.5, 05.01.1980).
    std::string valueText(RecordNo rec, const unsigned char* record) const;

private:
    const Table* table_;
    const IndexFile* file_;
    int tag_;
    TagInfo info_; // as compiled: the file's may be read again meanwhile
    RecordExpression key_;
    RecordPredicate for_; // empty: every record
};

// Called now and then with the records looked at and the records in all; returning false stops
// the work (Error "Cancelled.").
using KeyProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Every entry a tag should hold, computed from all records of the table (those marked deleted
// too) in the tag's order (IndexFile::compareEntries); a unique tag keeps only the first record
// of each key. Throws Error like TagKeys.
std::vector<IndexEntry> computeEntries(const Table& table, const IndexFile& file, int tag,
                                       const KeyProgress& progress = {});

// The same entries in record order (a record has one at most).
std::vector<IndexEntry> computeEntriesByRecord(const Table& table, const IndexFile& file, int tag,
                                               const KeyProgress& progress = {});

// Puts entries (one per record, in record order) into the tag's order; for a unique tag only the
// first record of each key stays.
void sortEntries(const IndexFile& file, int tag, std::vector<IndexEntry>& entries);

// A key as a message shows it: its text when it is printable, else its bytes in hex.
std::string describeKey(const std::string& key);

} // namespace tabvue::engine::index
