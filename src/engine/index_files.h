#pragma once
// Index files that belong to a table: the production index its header names, and the index files
// beside it that carry its base name.
#include <string>
#include <vector>

namespace tabvue::engine {

struct IndexFiles {
    bool productionFlag = false;   // header byte 28 says a production index exists
    std::string productionPath;    // the production index found; empty when none was
    std::vector<std::string> paths; // every index file found (full paths, the production one included), sorted

    bool productionMissing() const { return productionFlag && productionPath.empty(); }
};

// The production index's extension for a table's version byte: "cdx" for FoxPro and Visual FoxPro
// tables, "mdx" otherwise.
std::string productionIndexExtension(unsigned char version);

// Looks beside tablePath for files named like the table with the extension .cdx, .mdx, .ntx, .ndx
// or .idx, in any letter case. The production index is the .cdx or .mdx among them (the one the
// version calls for first) when the flag is set.
IndexFiles findIndexFiles(const std::string& tablePath, unsigned char version, unsigned char tableFlags);
// The same among namesInFolder, the names of the entries of the table's folder (read by the caller).
IndexFiles findIndexFiles(const std::string& tablePath, unsigned char version, unsigned char tableFlags,
                          const std::vector<std::string>& namesInFolder);

// The index files as a line shows them: their file names (the production index marked), and a
// production index that the header announces but that is not there; "none" when there is nothing.
std::string describeIndexFiles(const IndexFiles& files, unsigned char version);

} // namespace tabvue::engine
