#pragma once
// The formats behind IndexFile: one opener and one writer per family.
#include <memory>
#include <string>
#include <vector>

#include "engine/index/index_file.h"

namespace tabvue::engine::index {

// FoxPro compound (.cdx) and single-tag (.idx, compact or not) files; tablePath as IndexFile::open.
std::unique_ptr<IndexFile> openFoxIndex(const std::string& path, IndexFormat format, bool readOnly,
                                        const std::string& tablePath);
void writeFoxIndex(const std::string& path, IndexFormat format, const std::vector<TagInfo>& tags,
                   const std::vector<std::vector<IndexEntry>>& entries);

// Clipper (.ntx) and dBase III (.ndx) files.
std::unique_ptr<IndexFile> openClipperIndex(const std::string& path, bool readOnly);
void writeClipperIndex(const std::string& path, const TagInfo& tag, const std::vector<IndexEntry>& entries);
std::unique_ptr<IndexFile> openDbase3Index(const std::string& path, bool readOnly);
void writeDbase3Index(const std::string& path, const TagInfo& tag, const std::vector<IndexEntry>& entries);

} // namespace tabvue::engine::index
