#include "engine/detail/lock_layout.h"

namespace tabvue::engine::detail {

namespace {

// Clipper: header at 1,000,000,000, record n at 1,000,000,000 + n, a table lock covers the next
// 1,000,000,000 bytes.
constexpr std::uint64_t kClipperBase = 1000000000ull;
// FoxPro without a production index: header at 0x40000000, a record at 0x40000000 plus its own offset.
constexpr std::uint64_t kFoxBase = 0x40000000ull;
// FoxPro with a production index: header at 0x7FFFFFFE, record n at 0x7FFFFFFE - n.
constexpr std::uint64_t kFoxIndexBase = 0x7FFFFFFEull;

} // namespace

LockFamily LockLayout::familyOf(unsigned char version, unsigned char tableFlags) {
    switch (version) {
    case 0x30: // Visual FoxPro
    case 0x31:
    case 0x32:
    case 0xF5: // FoxPro 2 with memo
    case 0xFB:
        return (tableFlags & 0x01) ? LockFamily::FoxProIndex : LockFamily::FoxPro;
    default:
        return LockFamily::Clipper;
    }
}

std::vector<LockRange> LockLayout::record(std::uint64_t recordNo) const {
    const std::uint64_t offset = headerLength + (recordNo - 1) * recordLength;
    std::vector<LockRange> r{{offset, recordLength}};
    switch (family) {
    case LockFamily::Clipper:
        r.push_back({kClipperBase + recordNo, 1});
        break;
    case LockFamily::FoxPro:
        r.push_back({kFoxBase + offset, 1});
        break;
    case LockFamily::FoxProIndex:
        // Beyond 0x7FFFFFFE records this scheme has no place; the record's own bytes still lock.
        if (recordNo < kFoxIndexBase)
            r.push_back({kFoxIndexBase - recordNo, 1});
        break;
    }
    return r;
}

std::vector<LockRange> LockLayout::header() const {
    std::vector<LockRange> r{{0, headerLength}};
    switch (family) {
    case LockFamily::Clipper:
        r.push_back({kClipperBase, 1});
        break;
    case LockFamily::FoxPro:
        r.push_back({kFoxBase, 1});
        break;
    case LockFamily::FoxProIndex:
        r.push_back({kFoxIndexBase, 1});
        break;
    }
    return r;
}

std::vector<LockRange> LockLayout::table() const { return {{0, 0}}; }

std::vector<LockRange> LockLayout::indexFile() const {
    // FoxPro's programs lock the byte at 0x7FFFFFFE of a .cdx or .idx, Clipper's the byte at
    // 1,000,000,000 of a .ntx (and of the .ndx files they share).
    if (family == LockFamily::Clipper)
        return {{kClipperBase, 1}};
    return {{kFoxIndexBase, 1}};
}

} // namespace tabvue::engine::detail
