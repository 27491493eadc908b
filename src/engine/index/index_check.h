#pragma once
// Whether an index file agrees with its table: every tag's entries compared with those computed
// from the table's records.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/tag_keys.h"

namespace tabvue::engine::index {

struct TagCheck {
    std::string tag;               // the tag's name
    std::uint64_t expected = 0;    // entries the table gives
    std::uint64_t found = 0;       // entries the file holds
    std::uint64_t missing = 0;     // entries the table gives that the file lacks
    std::uint64_t extra = 0;       // entries the file holds that the table does not give
    std::uint64_t outOfOrder = 0;  // entries of the file that come before the one ahead of them
    std::vector<std::string> examples; // a few of them, each a sentence
    std::string error;             // why the tag could not be checked; "" when it was
    bool ok() const { return error.empty() && missing == 0 && extra == 0 && outOfOrder == 0; }
};

struct IndexCheck {
    std::string path;
    std::vector<TagCheck> tags;
    bool ok() const;
};

// Compares one tag of the file with the entries computed from the table. An expression that
// cannot be evaluated, or a page that cannot be read, goes into the result's error.
TagCheck checkTag(const Table& table, const IndexFile& file, int tag, const KeyProgress& progress = {});
// Every tag of the file.
IndexCheck checkIndex(const Table& table, const IndexFile& file, const KeyProgress& progress = {});

} // namespace tabvue::engine::index
