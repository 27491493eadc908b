#pragma once
// Value helpers of the filter expression language: case tables, numbers and dates read from
// record bytes, LIKE matching. All of them work on bytes in place and never allocate.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/detail/field_codec.h"

namespace tabvue::engine {
class CodePage;
}

namespace tabvue::engine::expr {

// Upper- and lower-case mappings of a single-byte code page (bytes without a case map to
// themselves). For UTF-8 and the multi-byte pages the tables change ASCII letters only and page
// is set: text functions, LIKE and $ then work on whole characters of that page.
struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    const CodePage* page = nullptr;
};

CaseTables asciiCaseTables();
// The letters of the process-wide ANSI code page (built once, then shared).
const CaseTables& ansiCaseTables();
// The letters of a single-byte code page; ASCII letters only for UTF-8 and multi-byte pages.
const CaseTables& caseTables(int page);

// Dates are day numbers of the Julian day count; 0 is the empty date, which sorts first.
constexpr std::int32_t kEmptyDate = 0;
constexpr std::int64_t kMillisPerDay = 86400000;
std::int32_t dayNumber(int year, int month, int day); // 0 unless a valid date in years 1..9999

// dayNumber() for the record scan, inlined: the same day count as codec::julianDay.
inline std::int32_t dayNumberInline(int y, int m, int d) {
    static constexpr unsigned char monthDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > monthDays[m] ||
        (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)))
        return kEmptyDate;
    const int a = (14 - m) / 12;
    const int yy = y + 4800 - a;
    const int mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}
void civilDate(std::int32_t dayNo, int& year, int& month, int& day); // kEmptyDate gives 0/0/0
bool validDayNumber(double dayNo); // within years 1..9999

// "yyyymmdd" as a date field stores it; blanks, zeros or an invalid date give the empty date.
std::int32_t parseDtos(const unsigned char* p, std::size_t n);
// "dd.mm.yyyy" (also with "/" or "-"), four-digit year; anything else gives the empty date.
std::int32_t parseCtod(std::string_view text);
void appendDtoc(std::string& out, std::int32_t dayNo); // "dd.mm.yyyy", blanks for the empty date
void appendDtos(std::string& out, std::int32_t dayNo); // "yyyymmdd", blanks for the empty date
// TTOC(): form 0 "dd.mm.yyyy hh:mm:ss", 1 "yyyymmddhhmmss", 2 "hh:mm:ss", 3 "yyyy-mm-ddThh:mm:ss";
// millis counts from day number 0 (0 is the empty date-time: blanks in place of the digits).
void appendTtoc(std::string& out, std::int64_t millis, int form);
// BINTOC(): the bytes of a number for a size of 1, 2, 4 or 8 or flags ("4", "8", "B", "F", "R",
// "S" as expression.h says); an empty text means size 4.
void appendBintoc(std::string& out, double value, std::string_view flags);

// The number at the start of a numeric field or text: leading blanks, sign, digits, a decimal
// point, an exponent. Blank text or text without digits is 0.
double parseNumber(const unsigned char* p, std::size_t n);
inline double parseNumber(std::string_view s) {
    return parseNumber(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// A number rounded to `places` decimals (tens, hundreds... when negative) as xBase rounds: on its
// first 15 significant decimal digits, halves away from zero (ROUND(1.005, 2) is 1.01, 2.5 gives 3).
double roundDecimal(double value, int places);

// xBase STR(): the number rounded to `decimals` by roundDecimal, right-aligned in `width`
// characters. Decimals that do not fit are dropped from the right ("1.16" for 1.155 in 4); a
// number whose whole part and sign do not fit gives `width` asterisks.
void appendStr(std::string& out, double value, int width, int decimals);

// Trailing blanks, and the NUL bytes some writers pad fields with, are padding.
inline std::string_view trimRight(std::string_view s) { return s.substr(0, codec::trimmedLength(s.data(), s.size())); }
inline std::string_view trimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

// Whole-text match of `pattern` ("%" any run, "_" one character); both sides are compared after
// mapping every byte through `fold`. The pattern must already be folded.
bool likeMatch(std::string_view text, std::string_view foldedPattern, const unsigned char* fold);

// A LIKE pattern prepared once: a text without wildcards, or one with "%" only at its start, its
// end or both ("Par%", "%son", "%ar%") is compared or searched for directly; any other pattern
// goes through likeMatch.
class LikePattern {
public:
    void assign(std::string_view pattern, const unsigned char* fold); // folds and trims the pattern
    // `text` without trailing blanks; every text byte is looked up in `fold` before comparing.
    bool matches(std::string_view text, const unsigned char* fold) const;
    // False when matching the text with its trailing blanks gives the same answer ("Par%").
    bool needsTrimmedText() const { return needsTrim_; }
    // The folded text every match starts with, when that is all the pattern asks ("Par%" gives
    // "PAR"; "" for any other shape); the text's bytes are compared with it through the fold.
    std::string_view plainPrefix() const {
        return shape_ == Shape::Prefix && !needsTrim_ ? std::string_view(core_) : std::string_view();
    }

private:
    bool needsTrim_ = true;
    enum class Shape { Exact, Prefix, Suffix, Infix, General } shape_ = Shape::Exact;
    std::string folded_;
    std::string core_; // the literal part of every shape but General
};

// Text (without its trailing blanks) against a constant (already trimmed), every text byte looked
// up in `map` first, compared byte by byte: -1, 0 or 1.
inline int compareMappedText(std::string_view text, const unsigned char* map, std::string_view k) {
    text = trimRight(text);
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* b = reinterpret_cast<const unsigned char*>(k.data());
    const std::size_t n = std::min(text.size(), k.size());
    for (std::size_t i = 0; i < n; ++i)
        if (map[t[i]] != b[i])
            return map[t[i]] < b[i] ? -1 : 1;
    if (text.size() == k.size())
        return 0;
    return text.size() < k.size() ? -1 : 1;
}

// Whether a text holds nothing but blanks, tabs, line breaks and NUL bytes (EMPTY of a text).
inline bool blankText(std::string_view s) {
    for (char ch : s)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n' && ch != '\0')
            return false;
    return true;
}

// The day number of a date field's bytes: "yyyymmdd", else what parseDtos makes of them.
inline std::int32_t dateFieldDay(const unsigned char* p, int width) {
    if (width == 8) {
        unsigned digits[8];
        bool ok = true;
        for (int i = 0; i < 8; ++i) {
            digits[i] = p[i] - static_cast<unsigned>('0');
            ok = ok && digits[i] <= 9;
        }
        if (ok)
            return dayNumberInline(static_cast<int>(digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3]),
                                   static_cast<int>(digits[4] * 10 + digits[5]), static_cast<int>(digits[6] * 10 + digits[7]));
    }
    return parseDtos(p, static_cast<std::size_t>(width));
}

// ---- Text of UTF-8 and multi-byte pages, by whole characters ----
// (CaseTables::page is set for such pages; single-byte pages keep the byte paths above.)

// A character's other letter case, by the C library's locale-independent Unicode data.
char32_t upperChar(char32_t c);
char32_t lowerChar(char32_t c);
// Appends text with every character in upper (or lower) case; a character whose other case the
// page cannot hold stays as it is, so the text keeps its bytes there.
void appendCaseMapped(const CodePage& page, std::string_view text, bool upper, std::string& out);
// The byte offset where character number `chars` (from 0) starts; text.size() past the end.
std::size_t charOffset(const CodePage& page, std::string_view text, std::size_t chars);
// Where needle starts in hay at a character boundary (never inside a character), or npos.
std::size_t findText(const CodePage& page, std::string_view hay, std::string_view needle);
// Text decoded to characters in upper case (the LIKE comparison's form).
void foldChars(const CodePage& page, std::string_view text, std::u32string& out);
// Whole-text LIKE match of folded characters ("%" any run, "_" one character).
bool likeMatchChars(std::u32string_view text, std::u32string_view pattern);
// The same match for a folded pattern with no "%" before its last run of them ("ab_c", "ab%",
// "%"), folding only the characters of text the pattern's leading part looks at.
bool likeMatchLeading(const CodePage& page, std::string_view text, std::u32string_view pattern);
// Whether likeMatchLeading answers for the folded pattern.
bool leadingLikePattern(std::u32string_view pattern);

} // namespace tabvue::engine::expr
