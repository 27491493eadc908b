/*
 * Lays an edit over the record as the file now holds it, one field at a time, so changes other
 * writers made to fields the edit did not touch are kept. Each field is compared as whole bytes,
 * while the bits of the shared null-flags field are compared one bit at a time. The byte ranges
 * that changed are then sorted and joined into the runs the caller writes.
 */
#include "engine/detail/record_merge.h"

#include <algorithm>
#include <cstring>

namespace tabvue::engine::detail {

std::vector<ByteRun> mergeEdit(const std::vector<FieldDescriptor>& descriptors, int nullFlagsDescriptor,
                               const unsigned char* original, const unsigned char* edited, unsigned char* current,
                               std::size_t recordLength) {
    std::vector<ByteRun> changed;
    // A field counts only when it lies wholly after the deletion byte and inside the record; any
    // other field is neither compared nor copied.
    auto inRecord = [&](const FieldDescriptor& d) {
        return d.offset >= 1 && d.width >= 0 && static_cast<std::size_t>(d.offset) + static_cast<std::size_t>(d.width) <= recordLength;
    };
    std::vector<int> bits; // the null and short-value bits of every field
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const FieldDescriptor& d = descriptors[i];
        // Bits are collected for every field, even one skipped below, so its null and short-value
        // flags are still merged.
        for (int bit : {d.nullBit, d.varLengthBit})
            if (bit >= 0)
                bits.push_back(bit);
        // The null-flags field itself is left out of the byte comparison; its bits are merged one
        // by one below.
        if (static_cast<int>(i) == nullFlagsDescriptor || !inRecord(d))
            continue;
        const auto offset = static_cast<std::size_t>(d.offset);
        const auto width = static_cast<std::size_t>(d.width);
        if (std::memcmp(original + offset, edited + offset, width) != 0) {
            std::memcpy(current + offset, edited + offset, width);
            changed.push_back({offset, width});
        }
    }
    if (nullFlagsDescriptor >= 0 && inRecord(descriptors[static_cast<std::size_t>(nullFlagsDescriptor)])) {
        const FieldDescriptor& flags = descriptors[static_cast<std::size_t>(nullFlagsDescriptor)];
        const auto base = static_cast<std::size_t>(flags.offset);
        bool any = false;
        for (int bit : bits) {
            // A bit past the flags field is ignored: with a width of 2 only bits 0 to 15 exist, so
            // bit 17 is skipped.
            if (bit / 8 >= flags.width)
                continue;
            // Bit 10, for example, lies in byte base + 1 under mask 0x04.
            const std::size_t byte = base + static_cast<std::size_t>(bit / 8);
            const auto mask = static_cast<unsigned char>(1u << (bit % 8));
            if ((original[byte] & mask) == (edited[byte] & mask))
                continue;
            // Only the changed bit is taken from edited; the other bits of the byte keep the value
            // current has.
            current[byte] = static_cast<unsigned char>((current[byte] & ~mask) | (edited[byte] & mask));
            any = true;
        }
        if (any)
            changed.push_back({base, static_cast<std::size_t>(flags.width)});
    }
    std::sort(changed.begin(), changed.end(), [](const ByteRun& a, const ByteRun& b) { return a.offset < b.offset; });
    std::vector<ByteRun> runs;
    for (const ByteRun& r : changed) {
        // Runs that overlap or touch are joined: {1, 10} and {11, 4} become {1, 14}.
        if (!runs.empty() && runs.back().offset + runs.back().length >= r.offset)
            runs.back().length = std::max(runs.back().offset + runs.back().length, r.offset + r.length) - runs.back().offset;
        else
            runs.push_back(r);
    }
    return runs;
}

} // namespace tabvue::engine::detail
