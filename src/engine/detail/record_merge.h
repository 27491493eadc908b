#pragma once
// What a post writes: the fields an edit changed, laid over the record as the file holds it now.
#include <cstddef>
#include <vector>

#include "engine/field.h"

namespace tabvue::engine::detail {

struct ByteRun {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool operator==(const ByteRun&) const = default;
};

// original: the record as the edit began; edited: as the edit left it; current: as the file holds
// it now (read under the record's lock), changed in place. Copies into current every field whose
// bytes the edit changed, and the null and short-value bits the edit changed (bit by bit: the
// _NullFlags field is shared by all fields); the deletion flag and every other field stay as they
// are. Returns the byte runs of current that must be written, adjacent ones joined; none when the
// edit changed nothing.
std::vector<ByteRun> mergeEdit(const std::vector<FieldDescriptor>& descriptors, int nullFlagsDescriptor,
                               const unsigned char* original, const unsigned char* edited, unsigned char* current,
                               std::size_t recordLength);

} // namespace tabvue::engine::detail
