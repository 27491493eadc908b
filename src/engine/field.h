#pragma once
// The vocabulary of a table's fields, shared by the table, its file layout and the filter
// language: what a field is, where it lies in a record, and the type names it shows.
#include <cstdint>
#include <functional>
#include <string>

namespace tabvue::engine {

// 1-based physical record number; 0 means none. A header counts at most 2^32-1 records, but every
// record number, count and loop bound is 64-bit, so arithmetic near the top never wraps.
using RecordNo = std::uint64_t;

// What a field is to the dataset (the grid, the export, the filter language).
enum class FieldKind {
    String,   // C, V
    Memo,     // M
    Date,     // D
    DateTime, // T, @
    SmallInt, // N without decimals and at most 4 wide
    Integer,  // I
    AutoInc,  // +
    Float,    // N, F (with decimals or wider than 4), O, B in Visual FoxPro tables
    Currency, // Y
    Boolean,  // L
    Blob,     // B (non-VFP), G, P, Q, W
};

// One field as the file describes it; every field, in file order.
struct FieldDescriptor {
    std::string name;   // upper-case, as stored (bytes after the first NUL dropped)
    char type = 'C';    // type letter
    int width = 0;
    int decimals = 0;
    int offset = 0;     // byte offset inside the record (the deletion flag is byte 0)
    int datasetField = -1; // index into Table::fields(), -1 when it has none
    int nullBit = -1;      // bit in _NullFlags for nullable VFP fields, else -1
    int varLengthBit = -1; // bit in _NullFlags that marks a short V/Q value, else -1
};

// A field of the dataset: the descriptors that have a dataset kind, in file order.
struct Field {
    std::string name;
    FieldKind kind = FieldKind::String;
    int size = 0;       // declared width
    int decimals = 0;
    int descriptor = 0; // index into Table::descriptors()
};

// The type name the structure listing shows for a type letter ("Character", "Numeric", ...);
// empty for a letter it does not name.
std::string fieldTypeName(char type);

class Table;

// A filter predicate over one record's raw bytes (as stored in the file, before any translation).
using RecordPredicate = std::function<bool(const Table&, RecordNo, const unsigned char* record)>;

} // namespace tabvue::engine
