#pragma once
// A translation of single bytes into short byte strings (up to four bytes each), applied while
// text is copied: a single-byte code page's characters into UTF-8 together with an output's
// escapes, composed once so that each byte is looked at once.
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

    // Every byte stands for itself.
    ByteTable() {
        for (std::size_t b = 0; b < 256; ++b) {
            to_[b][0] = static_cast<char>(b);
            length_[b] = 1;
        }
    }

    // What byte b turns into; throws std::length_error beyond kMost bytes.
    void set(unsigned char b, std::string_view to) {
        if (to.size() > kMost)
            throw std::length_error("a byte's translation is longer than four bytes");
        to_[b] = {};
        std::memcpy(to_[b].data(), to.data(), to.size());
        length_[b] = static_cast<unsigned char>(to.size());
        keepsPlain_ = true;
        widest_ = 0;
        for (std::size_t c = 0; c < 256; ++c) {
            if (plainByte(static_cast<unsigned char>(c)) && (length_[c] != 1 || to_[c][0] != static_cast<char>(c)))
                keepsPlain_ = false;
            if (length_[c] > widest_)
                widest_ = length_[c];
        }
    }
    std::string_view of(unsigned char b) const { return {to_[b].data(), length_[b]}; }
    // The most bytes one byte turns into.
    std::size_t widest() const { return widest_; }
    // Whether every plain byte stands for itself, so that words of them are copied whole.
    bool keepsPlain() const { return keepsPlain_; }

    // Writes the translation of p[0..n) at w and returns its end. The room at w must hold
    // n * widest() bytes and kMost - 1 more (each byte's translation is stored as one word).
    char* translate(const unsigned char* p, std::size_t n, char* w) const {
        std::size_t i = 0;
        if (keepsPlain_) {
            for (; i + 8 <= n; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, p + i, 8);
                if (nonPlainBytes(word) == 0) {
                    std::memcpy(w, &word, 8);
                    w += 8;
                } else {
                    for (std::size_t k = 0; k < 8; ++k)
                        w = put(p[i + k], w);
                }
            }
        }
        for (; i < n; ++i)
            w = put(p[i], w);
        return w;
    }
    void append(std::string_view bytes, std::string& out) const {
        const std::size_t at = out.size();
        out.resize(at + bytes.size() * widest_ + kMost - 1);
        char* end = translate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data() + at);
        out.resize(static_cast<std::size_t>(end - out.data()));
    }

private:
    char* put(unsigned char b, char* w) const {
        std::memcpy(w, to_[b].data(), kMost);
        return w + length_[b];
    }

    std::array<std::array<char, kMost>, 256> to_{};
    std::array<unsigned char, 256> length_{};
    std::size_t widest_ = 1;
    bool keepsPlain_ = true;
};

} // namespace tabvue::engine
