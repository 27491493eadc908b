#include "engine/error.h"
#include "engine/index/formats.h"

namespace tabvue::engine::index {

std::unique_ptr<IndexFile> openDbase3Index(const std::string& path, bool) {
    throw Error("Unable to open index file: " + path + "\nIndex files of this kind are not read yet.");
}

void writeDbase3Index(const std::string& path, const TagInfo&, const std::vector<IndexEntry>&) {
    throw Error("Unable to write index file: " + path + "\nIndex files of this kind are not written yet.");
}

} // namespace tabvue::engine::index
