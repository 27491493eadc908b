#pragma once
// The tables (.dbf files, in any case of the extension) under a folder of the shared corpus, in
// the order of their paths.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace tabvue::testing {

inline std::vector<std::filesystem::directory_entry> corpusTableFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::directory_entry> tables;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (entry.is_regular_file() && ext == ".dbf")
            tables.push_back(entry);
    }
    std::sort(tables.begin(), tables.end(),
              [](const auto& a, const auto& b) { return a.path() < b.path(); });
    return tables;
}

} // namespace tabvue::testing
