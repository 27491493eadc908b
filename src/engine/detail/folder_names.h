#pragma once
// Opening a table looks beside it for its memo file, its index files, its .cpg file and the
// temporary files an interrupted write left behind. Each search takes the names of the folder's
// entries; opening reads them once and hands the same list to every search.
#include <string>
#include <vector>

namespace tabvue::engine {

// The folder that holds tablePath, as the searches name it: "." for a bare file name, "/" for a
// file at the root, else the path up to its last slash.
std::string containingFolder(const std::string& tablePath);

// The names of the folder's entries in the order it lists them ("." and ".." left out); empty when
// the folder cannot be read.
std::vector<std::string> folderNames(const std::string& folder);

} // namespace tabvue::engine
