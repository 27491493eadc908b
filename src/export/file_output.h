#pragma once
// The export writes its files through the engine's safe whole-file writer: a temporary file in
// the target's folder, renamed over the target once complete.
#include "engine/safe_file.h"

namespace tabvue::exporter {

using engine::writeWholeFile;

// A target file written in pieces (see engine::SafeFile).
class FileOutput : public engine::SafeFile {
public:
    using SafeFile::SafeFile;
};

} // namespace tabvue::exporter
