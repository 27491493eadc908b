#pragma once
// The arithmetic of the grid's own vertical scroll bar, which spans every line of a table (up to
// 2^32 of them) with an int range: one step per line while the top lines fit in maxScrollSteps,
// else proportionally, with both ends exact.
#include <algorithm>
#include <cstdint>

namespace tabvue::gui {

inline constexpr std::int64_t maxScrollSteps = std::int64_t{1} << 30;

// The scroll bar's maximum when the top line goes from 0 to maxTop.
constexpr int scrollMaximumFor(std::int64_t maxTop) {
    return static_cast<int>(std::clamp<std::int64_t>(maxTop, 0, maxScrollSteps));
}

// The scroll bar's value that shows line top at the top.
constexpr int scrollValueFor(std::int64_t top, std::int64_t maxTop) {
    const std::int64_t steps = scrollMaximumFor(maxTop);
    if (maxTop <= 0)
        return 0;
    top = std::clamp<std::int64_t>(top, 0, maxTop);
    // Both factors stay below 2^33 and 2^31: the product fits in 64 bits.
    return static_cast<int>(top * steps / maxTop);
}

// The top line the scroll bar's value stands for; the inverse of scrollValueFor where the steps are
// lines, and the first line of the step's share otherwise.
constexpr std::int64_t topLineFor(int value, std::int64_t maxTop) {
    const std::int64_t steps = scrollMaximumFor(maxTop);
    if (steps <= 0)
        return 0;
    const std::int64_t v = std::clamp<std::int64_t>(value, 0, steps);
    return (v * maxTop + steps - 1) / steps;
}

// A page of pageLines lines in steps (at least one).
constexpr int scrollPageFor(int pageLines, std::int64_t maxTop) {
    const std::int64_t steps = scrollMaximumFor(maxTop);
    if (maxTop <= steps)
        return std::max(1, pageLines);
    return static_cast<int>(std::max<std::int64_t>(1, pageLines * steps / maxTop));
}

} // namespace tabvue::gui
