/*
 * Builds the rows of an index listing. listedIndexFiles merges a table's own index files with
 * extra paths. listIndexes opens each path and turns every tag into a row, with the flags column
 * coming from tagFlagsText. sameTagName matches a typed tag name. A file that fails to open
 * becomes one row holding the reason, and the listing goes on.
 */
#include "engine/index/index_listing.h"

#include <algorithm>
#include <exception>

#include "engine/table.h"

namespace tabvue::engine::index {

bool sameTagName(std::string_view tag, std::string_view typed) {
    if (tag.size() != typed.size())
        return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        // Only ASCII a to z are raised, so "Name" matches "NAME" but other letters must match
        // exactly; the length check above keeps a prefix from matching.
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (up(tag[i]) != up(typed[i]))
            return false;
    }
    return true;
}

std::string tagFlagsText(const TagInfo& tag) {
    std::vector<std::string> parts;
    if (tag.unique)
        parts.emplace_back("unique");
    if (tag.descending)
        parts.emplace_back("descending");
    if (tag.candidate)
        parts.emplace_back("candidate");
    if (!tag.collation.empty())
        parts.push_back(tag.collation);
    std::string text;
    for (const std::string& p : parts)
        text += (text.empty() ? "" : ", ") + p;
    return text;
}

std::vector<std::string> listedIndexFiles(const Table& table, const std::vector<std::string>& extra) {
    std::vector<std::string> paths = table.indexFiles().paths;
    for (const std::string& p : extra)
        if (std::find(paths.begin(), paths.end(), p) == paths.end())
            paths.push_back(p);
    return paths;
}

std::vector<IndexListingRow> listIndexes(const std::vector<std::string>& paths) {
    std::vector<IndexListingRow> rows;
    for (const std::string& path : paths) {
        // With no slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path
        // becomes the name.
        const std::string file = path.substr(path.find_last_of('/') + 1);
        try {
            const std::unique_ptr<IndexFile> index = IndexFile::open(path);
            for (const TagInfo& tag : index->tags())
                rows.push_back({file, tag.name, tag.keyExpression, tag.forExpression, tagFlagsText(tag), {}, path});
        } catch (const std::exception& e) {
            // The message names the file on its first line; the reason follows.
            std::string reason = e.what();
            const std::size_t newline = reason.find('\n');
            // A message with no newline is kept whole.
            if (newline != std::string::npos)
                reason = reason.substr(newline + 1);
            rows.push_back({file, {}, {}, {}, {}, reason, path});
        }
    }
    return rows;
}

} // namespace tabvue::engine::index
