#pragma once
// Plain text: printable ASCII (0x20..0x7E) other than '\\'. Such bytes read the same in every
// code page and no escaping changes them, so output can pass runs of them through untouched.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tabvue::engine {

inline bool plainByte(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '\\'; }

// For eight bytes read as one word: the high bit of each byte that is not plain is set. A byte
// after one that is not plain may be marked too, so only "none" is exact.
inline std::uint64_t nonPlainBytes(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t below = (w - ones * 0x20) & ~w;         // 0x00..0x1F
    const std::uint64_t above = (w + ones) | w;                 // 0x7F..0xFF
    const std::uint64_t x = w ^ (ones * '\\');
    return (below | above | ((x - ones) & ~x)) & highs;         // '\\'
}

// How many bytes at the start of p[0..n) are plain; eight are tested at a time.
inline std::size_t plainPrefix(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (nonPlainBytes(w) != 0)
            break;
    }
    while (i < n && plainByte(static_cast<unsigned char>(p[i])))
        ++i;
    return i;
}

inline bool plainText(const char* p, std::size_t n) { return plainPrefix(p, n) == n; }

} // namespace tabvue::engine
