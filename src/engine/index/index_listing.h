#pragma once
// What a listing of a table's indexes shows (the command line's info, the structure dialog): one
// row per tag of every index file, or one row for a file that cannot be read, with the reason.
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index_file.h"

namespace tabvue::engine {
class Table;
}

namespace tabvue::engine::index {

struct IndexListingRow {
    std::string file;          // the file's name, without its folder
    std::string tag;
    std::string expression;
    std::string forExpression; // "" when the tag has no condition
    std::string flags;         // "unique", "descending", "candidate" and the collation, joined by ", "
    std::string error;         // why the file could not be read; the other texts but file are ""
    std::string path;          // the file's full path
};

// Whether a tag's name is the one a user typed (tag names compare in any letter case).
bool sameTagName(std::string_view tag, std::string_view typed);

// The flags column for a tag: its flags in that order, then its collation ("MACHINE", ...).
std::string tagFlagsText(const TagInfo& tag);

// The index files a table shows: the ones found with it (its production index and the files with
// its base name), then the extra files given, each once.
std::vector<std::string> listedIndexFiles(const Table& table, const std::vector<std::string>& extra);

// Rows for the files, in the order given, tags in each file's order. Never throws for a file that
// cannot be read: its row carries the message.
std::vector<IndexListingRow> listIndexes(const std::vector<std::string>& paths);

} // namespace tabvue::engine::index
