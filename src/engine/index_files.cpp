/*
 * Finds the index files that belong to a table by matching the names in its folder against the
 * table's stem plus one of five index extensions, in any letter case, keeping only regular files.
 * When bit 0 of the table flags is set it picks a production index among the .cdx and .mdx
 * matches, preferring the extension the version byte calls for. The three-argument findIndexFiles
 * only reads the folder and hands the names to the four-argument one, which does the matching, so
 * tests can pass names without a folder. describeIndexFiles turns the result into one line of
 * text.
 */
#include "engine/index_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "engine/detail/folder_names.h"

namespace tabvue::engine {

namespace {

// Folds only ASCII A–Z, so non-ASCII letters that differ only in case do not match.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// stat follows symbolic links, so a link to a regular file counts, while folders and dangling
// links are dropped.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string productionIndexExtension(unsigned char version) {
    switch (version) {
    case 0x30:
    case 0x31:
    case 0x32:
    case 0xF5:
    case 0xFB:
        return "cdx";
    default:
        return "mdx";
    }
}

IndexFiles findIndexFiles(const std::string& tablePath, unsigned char version, unsigned char tableFlags) {
    return findIndexFiles(tablePath, version, tableFlags, folderNames(containingFolder(tablePath)));
}

IndexFiles findIndexFiles(const std::string& tablePath, unsigned char version, unsigned char tableFlags,
                          const std::vector<std::string>& namesInFolder) {
    IndexFiles result;
    // Only bit 0 of the flags is read.
    result.productionFlag = (tableFlags & 0x01) != 0;
    const std::size_t slash = tablePath.rfind('/');
    // The prefix keeps its trailing '/', so prefix + entry rebuilds the full path; a bare name
    // gives an empty prefix and relative paths.
    const std::string prefix = slash == std::string::npos ? "" : tablePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? tablePath : tablePath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // E.g. "data/Orders.dbf" gives prefix "data/" and stem "Orders"; a name without a dot is its
    // own stem.
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);

    static constexpr std::array<std::string_view, 5> kExtensions{"cdx", "mdx", "ntx", "ndx", "idx"};
    std::vector<std::string> production; // .cdx/.mdx candidates
    for (const std::string_view entry : namesInFolder) {
        // Every extension has three letters, so a match is exactly stem + '.' + 3 characters:
        // "ORDERS.CDX" matches stem "Orders", while "Orders.bak.cdx" fails on length.
        if (entry.size() != stem.size() + 4 || entry[stem.size()] != '.' ||
            !sameIgnoringCase(entry.substr(0, stem.size()), stem))
            continue;
        const std::string_view ext = entry.substr(stem.size() + 1);
        const auto known = std::find_if(kExtensions.begin(), kExtensions.end(),
                                        [&](std::string_view k) { return sameIgnoringCase(ext, k); });
        if (known == kExtensions.end())
            continue;
        const std::string path = prefix + std::string(entry);
        if (!isRegularFile(path))
            continue;
        result.paths.push_back(path);
        if (*known == "cdx" || *known == "mdx")
            production.push_back(path);
    }
    // Byte order, so upper-case names sort before lower-case ones.
    std::sort(result.paths.begin(), result.paths.end());
    if (result.productionFlag && !production.empty()) {
        const std::string wanted = productionIndexExtension(version);
        // The wanted extension sorts first, then path order; when only the other extension exists,
        // that file is still chosen.
        std::sort(production.begin(), production.end(), [&](const std::string& a, const std::string& b) {
            const bool aw = sameIgnoringCase(a.substr(a.size() - 3), wanted);
            const bool bw = sameIgnoringCase(b.substr(b.size() - 3), wanted);
            return aw != bw ? aw : a < b;
        });
        result.productionPath = production.front();
    }
    return result;
}

std::string describeIndexFiles(const IndexFiles& files, unsigned char version) {
    std::string s;
    for (const std::string& p : files.paths) {
        // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is shown.
        s += (s.empty() ? "" : ", ") + p.substr(p.rfind('/') + 1);
        if (p == files.productionPath)
            s += " (production)";
    }
    if (files.productionMissing())
        s += (s.empty() ? "" : "; ") + std::string("the production index (.") + productionIndexExtension(version) +
             ") that the header announces is missing";
    return s.empty() ? "none" : s;
}

} // namespace tabvue::engine
