#pragma once
// Keys of FoxPro index files: which type a tag's keys have, and the bytes a value makes.
//
// The files do not store the key type: it follows from the key expression and the table's fields
// (a single field gives its type; otherwise the outermost function or the first field named).
// Text keys are the table's bytes padded with blanks; numbers, dates (as Julian day) and
// date-times (Julian day and fraction) are 8-byte big-endian doubles with the sign bit flipped
// when not negative and every bit inverted when negative; integers are 4 bytes big-endian with
// the sign bit flipped; logicals are "T"/"F". A nullable field's key starts with a byte that is
// 0x00 for null and 0x80 otherwise.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/detail/dbf_layout.h"
#include "engine/value.h"

namespace tabvue::engine::index::fox {

struct KeyShape {
    char type = 'C'; // C, N, D, T, L, I, Y
    bool nullable = false;
};

// The fields a key expression may name: the table's descriptors and, for a table of a Visual
// FoxPro database, the full names the database keeps for them (one per descriptor; none when the
// database is not at hand).
struct KeyFields {
    DbfLayout layout;
    // Reads the database's names; asked only for a name the header does not hold, once.
    std::function<std::vector<std::string>()> readLongNames;
    mutable std::optional<std::vector<std::string>> longNames;
};

// The key type of a tag; fields is null when the table is not at hand.
KeyShape inferKeyShape(const std::string& expression, int keyLength, const KeyFields* fields);

// The byte that pads a key of the type and that compact leaves leave out.
unsigned char keyFiller(char type);

// The key bytes of a value (keyLength bytes); throws Error naming the reason when the value
// cannot be a key of this shape.
std::string encodeFoxKey(const KeyShape& shape, int keyLength, const Value& value);

} // namespace tabvue::engine::index::fox
