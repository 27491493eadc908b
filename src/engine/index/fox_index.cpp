#include "engine/error.h"
#include "engine/index/formats.h"

namespace tabvue::engine::index {

std::unique_ptr<IndexFile> openFoxIndex(const std::string& path, IndexFormat, bool) {
    throw Error("Unable to open index file: " + path + "\nIndex files of this kind are not read yet.");
}

void writeFoxIndex(const std::string& path, IndexFormat, const std::vector<TagInfo>&,
                   const std::vector<std::vector<IndexEntry>>&) {
    throw Error("Unable to write index file: " + path + "\nIndex files of this kind are not written yet.");
}

} // namespace tabvue::engine::index
