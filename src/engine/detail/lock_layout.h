#pragma once
// Where a table's locks lie. Besides locking the bytes themselves, each family of programs that
// shares DBF files locks bytes far beyond the end of the file at offsets of its own; the engine
// takes its own locks and the family's, so that both see each other's edits in progress.
#include <cstdint>
#include <vector>

#include "engine/detail/lock_wait.h"

namespace tabvue::engine::detail {

enum class LockFamily {
    Clipper,     // dBase III/IV files as Clipper, Harbour's default and most xBase compilers lock them
    FoxPro,      // FoxPro and Visual FoxPro tables without a production index
    FoxProIndex, // FoxPro and Visual FoxPro tables with a production (.cdx) index
};

struct LockLayout {
    LockFamily family = LockFamily::Clipper;
    std::uint64_t headerLength = 0;
    std::uint64_t recordLength = 0;

    // The family a table belongs to, from its version byte and header flags (byte 28).
    static LockFamily familyOf(unsigned char version, unsigned char tableFlags);

    // One record, from the start of an edit to its post (or for a deletion flag's change).
    std::vector<LockRange> record(std::uint64_t recordNo) const;
    // The header: held while the record count grows (appends) and while the header date changes.
    std::vector<LockRange> header() const;
    // Everything: taken shared, it waits out every writer's record and header locks.
    std::vector<LockRange> table() const;
    // An index file of the table, locked (on the index file) while its pages change: one byte
    // where the family's programs lock their index files.
    std::vector<LockRange> indexFile() const;
};

} // namespace tabvue::engine::detail
