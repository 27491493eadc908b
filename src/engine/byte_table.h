#pragma once
// A translation of single bytes into short byte strings (up to four bytes each), applied while
// text is copied: a single-byte code page's characters into UTF-8 together with an output's
// escapes, composed once so that each byte is looked at once. A byte may also carry marks that
// the copy collects (a character that makes an output quote its text, a line break, a character
// the output cannot hold), so that what the text holds is known without a second look at it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/plain_text.h"

namespace tabvue::engine {

class ByteTable {
public:
    static constexpr std::size_t kMost = 4; // the longest translation of one byte

    // Marks a byte may carry (ORed together by translate).
    static constexpr unsigned char kQuote = 1;   // a text holding it is quoted by the output
    static constexpr unsigned char kBreak = 2;   // a line break
    static constexpr unsigned char kLacking = 4; // the output has no bytes for its character

    // Every byte stands for itself.
    ByteTable() {
        for (std::size_t b = 0; b < 256; ++b) {
            to_[b][0] = static_cast<char>(b);
            length_[b] = 1;
        }
    }

    // What byte b turns into, and its marks; throws std::length_error beyond kMost bytes.
    void set(unsigned char b, std::string_view to, unsigned char marks = 0) {
        if (to.size() > kMost)
            throw std::length_error("a byte's translation is longer than four bytes");
        to_[b] = {};
        std::memcpy(to_[b].data(), to.data(), to.size());
        length_[b] = static_cast<unsigned char>(to.size());
        marks_[b] = marks;
        keepsPlain_ = true;
        widest_ = 0;
        dropsBytes_ = false;
        changedCount_ = markedCount_ = 0;
        plainMarks_ = 0;
        for (std::size_t c = 0; c < 256; ++c) {
            const auto u = static_cast<unsigned char>(c);
            if (length_[c] > widest_)
                widest_ = length_[c];
            if (length_[c] == 0)
                dropsBytes_ = true;
            if (!plainByte(u))
                continue;
            // A plain byte that does not stand for itself, or that carries a mark, is looked
            // for in every word of plain bytes; a few of them can be.
            const bool same = length_[c] == 1 && to_[c][0] == static_cast<char>(c);
            if (!same && changedCount_ < changed_.size())
                changed_[changedCount_++] = u;
            else if (!same)
                keepsPlain_ = false;
            if (marks_[c] && markedCount_ < marked_.size())
                marked_[markedCount_++] = u;
            else if (marks_[c])
                keepsPlain_ = false;
            plainMarks_ |= marks_[c];
        }
    }
    std::string_view of(unsigned char b) const { return {to_[b].data(), length_[b]}; }
    unsigned char marksOf(unsigned char b) const { return marks_[b]; }
    // The most bytes one byte turns into.
    std::size_t widest() const { return widest_; }
    // Whether words of plain bytes are copied whole (every plain byte stands for itself, but a
    // few that are looked for).
    bool keepsPlain() const { return keepsPlain_; }

    // Writes the translation of p[0..n) at w and returns its end. The room at w must hold
    // n * widest() bytes and kMost - 1 more (each byte's translation is stored as one word).
    char* translate(const unsigned char* p, std::size_t n, char* w) const {
        unsigned char marks = 0;
        return copy<false>(p, n, w, marks);
    }
    // The same, ORing the marks of the bytes met into marks.
    char* translate(const unsigned char* p, std::size_t n, char* w, unsigned char& marks) const {
        return copy<true>(p, n, w, marks);
    }
    void append(std::string_view bytes, std::string& out) const {
        unsigned char marks = 0;
        append(bytes, out, marks);
    }
    void append(std::string_view bytes, std::string& out, unsigned char& marks) const {
        const std::size_t at = out.size();
        out.resize(at + bytes.size() * widest_ + kMost - 1);
        char* end = copy<true>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data() + at, marks);
        out.resize(static_cast<std::size_t>(end - out.data()));
    }

private:
    // Whether the word holds byte ch (exact: no byte is reported that is not there).
    static bool holds(std::uint64_t w, unsigned char ch) {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        const std::uint64_t x = w ^ (ones * ch);
        return ((x - ones) & ~x & highs) != 0;
    }

    // Whether a word of eight bytes is copied whole: all plain, none of those looked for.
    bool wholeWord(std::uint64_t word) const {
        if (nonPlainBytes(word) != 0)
            return false;
        for (std::size_t k = 0; k < changedCount_; ++k)
            if (holds(word, changed_[k]))
                return false;
        return true;
    }
    // The marks of a word copied whole (none to look for once marks holds all of them).
    void markWord(std::uint64_t word, unsigned char& marks) const {
        if ((marks & plainMarks_) == plainMarks_)
            return;
        for (std::size_t k = 0; k < markedCount_; ++k)
            if (holds(word, marked_[k]))
                marks |= marks_[marked_[k]];
    }

    template <bool Marked>
    char* copy(const unsigned char* p, std::size_t n, char* w, unsigned char& marks) const {
        std::size_t i = 0;
        if (keepsPlain_ && n >= 8) {
            const char* const start = w;
            for (; i + 8 <= n; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, p + i, 8);
                if (wholeWord(word)) {
                    std::memcpy(w, &word, 8);
                    w += 8;
                    if constexpr (Marked)
                        markWord(word, marks);
                } else {
                    for (std::size_t k = 0; k < 8; ++k)
                        w = put<Marked>(p[i + k], w, marks);
                }
            }
            // The last bytes as the last eight, over bytes already written, when every byte so
            // far took one byte (no byte takes none, so the lengths tell).
            if (i < n && !dropsBytes_ && w - start == static_cast<std::ptrdiff_t>(i)) {
                std::uint64_t word;
                std::memcpy(&word, p + n - 8, 8);
                if (wholeWord(word)) {
                    std::memcpy(w - (i - (n - 8)), &word, 8);
                    if constexpr (Marked)
                        markWord(word, marks);
                    return w + (n - i);
                }
            }
        }
        for (; i < n; ++i)
            w = put<Marked>(p[i], w, marks);
        return w;
    }
    template <bool Marked>
    char* put(unsigned char b, char* w, unsigned char& marks) const {
        if constexpr (Marked)
            marks |= marks_[b];
        std::memcpy(w, to_[b].data(), kMost);
        return w + length_[b];
    }

    std::array<std::array<char, kMost>, 256> to_{};
    std::array<unsigned char, 256> length_{};
    std::array<unsigned char, 256> marks_{};
    std::size_t widest_ = 1;
    bool keepsPlain_ = true;
    // The plain bytes that do not stand for themselves, and those that carry marks.
    std::array<unsigned char, 2> changed_{};
    std::size_t changedCount_ = 0;
    std::array<unsigned char, 4> marked_{};
    std::size_t markedCount_ = 0;
    unsigned char plainMarks_ = 0; // the marks plain bytes carry
    bool dropsBytes_ = false;      // some byte translates to nothing
};

} // namespace tabvue::engine
