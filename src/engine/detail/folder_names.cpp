/*
 * Works out the folder that holds a table and lists the names of that folder's entries, skipping
 * "." and ".."; a folder that cannot be opened gives an empty list.
 */
#include "engine/detail/folder_names.h"

#include <dirent.h>

#include <cstring>

namespace tabvue::engine {

std::string containingFolder(const std::string& tablePath) {
    const std::size_t slash = tablePath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at position 0 keeps the root, so "/t.dbf" gives "/" while "a/b/t.dbf" gives "a/b".
    return tablePath.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

} // namespace tabvue::engine
