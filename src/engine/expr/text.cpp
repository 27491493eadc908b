/*
 * Supplies the text, date and number routines that compiled conditions call: case tables for each
 * code page, conversion between calendar dates and day numbers with their text forms, byte
 * encoding of numbers, decimal parsing, rounding and fixed-width formatting, and LIKE matching.
 * Single-byte pages work on raw bytes through 256-entry case tables, while multi-byte pages decode
 * each character through the CodePage and compare code points. Case tables are built once per page
 * and cached behind a mutex. Unicode case mapping uses the C library's C.UTF-8 locale, and ASCII
 * letters are mapped even when that locale is missing.
 */
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <cstdio>
#include <cmath>
#include <cwctype>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/codepage.h"
#include "engine/expr/text.h"

namespace tabvue::engine::expr {

// Identity for every byte except the 26 ASCII letters, e.g. upper['a'] is 'A' (97 to 65) and
// lower['Z'] is 'z'.
CaseTables asciiCaseTables() {
    CaseTables t;
    for (int b = 0; b < 256; ++b) {
        t.upper[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
        t.lower[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
    return t;
}

namespace {

// Starts from the ASCII tables, so they remain the result if the locale or the page cannot be had.
CaseTables buildCaseTables(int page) {
    CaseTables t = asciiCaseTables();
    // Unicode case mapping comes from the C library's locale-independent C.UTF-8 data.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8)
        return t;
    try {
        const CodePage& cp = codePage(page);
        if (!cp.singleByte()) {
            // Bytes above 0x7F are parts of longer characters: the tables change ASCII letters
            // only, and the page's characters are handled whole.
            t.page = &cp;
            freelocale(utf8);
            return t;
        }
        // Walking from byte 255 down to 0 lets the lowest byte win when two bytes decode to the
        // same code point.
        std::unordered_map<char32_t, unsigned char> byteOf;
        for (int b = 255; b >= 0; --b) {
            char32_t u = cp.toUnicode(static_cast<unsigned char>(b));
            if (u != 0xFFFD)
                byteOf[u] = static_cast<unsigned char>(b);
        }
        // A byte gets a new case only when the mapped code point differs and some byte of the same
        // page encodes it; otherwise it maps to itself.
        for (int b = 128; b < 256; ++b) {
            char32_t u = cp.toUnicode(static_cast<unsigned char>(b));
            if (u == 0xFFFD)
                continue;
            auto up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(u), utf8));
            auto lo = static_cast<char32_t>(towlower_l(static_cast<wint_t>(u), utf8));
            if (auto it = byteOf.find(up); up != u && it != byteOf.end())
                t.upper[b] = it->second;
            if (auto it = byteOf.find(lo); lo != u && it != byteOf.end())
                t.lower[b] = it->second;
        }
    } catch (...) {
        // No ANSI code page: ASCII letters only.
    }
    freelocale(utf8);
    return t;
}

} // namespace

const CaseTables& ansiCaseTables() { return caseTables(ansiCodePage()); }

// Each page is built on first request and kept for the process. The map holds unique_ptrs, so the
// returned reference stays valid while other pages are added.
const CaseTables& caseTables(int page) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<const CaseTables>> tables;
    std::lock_guard lock(mutex);
    auto it = tables.find(page);
    if (it == tables.end())
        it = tables.emplace(page, std::make_unique<const CaseTables>(buildCaseTables(page))).first;
    return *it->second;
}

// Years outside 1..9999 and impossible dates such as 2023-02-30 give kEmptyDate instead of a day
// number.
std::int32_t dayNumber(int y, int m, int d) {
    const Date date{y, m, d};
    if (y < 1 || y > 9999 || !validDate(date))
        return kEmptyDate;
    return static_cast<std::int32_t>(codec::julianDay(date));
}

// kEmptyDate yields the fields of a default Date rather than going through the Julian-day
// conversion.
void civilDate(std::int32_t dayNo, int& year, int& month, int& day) {
    const Date date = dayNo == kEmptyDate ? Date{} : codec::dateFromJulianDay(dayNo);
    year = date.year;
    month = date.month;
    day = date.day;
}

// The bounds are the day numbers of 0001-01-01 and 9999-12-31, computed once on first call. A
// fractional or out-of-range double fails only when it lies outside them.
bool validDayNumber(double dayNo) {
    static const std::int32_t first = dayNumber(1, 1, 1);
    static const std::int32_t last = dayNumber(9999, 12, 31);
    return dayNo >= first && dayNo <= last;
}

namespace {

// Writes only the last two decimal digits of v, e.g. 123 gives "23"; callers pass values below 100
// or split larger ones first.
void append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// 2024 becomes append2(20) then append2(24), giving "2024".
void append4(std::string& out, int v) {
    append2(out, v / 100);
    append2(out, v % 100);
}

} // namespace

// At most 64 bytes are handed to the date parser. A blank or unparsable date comes back as
// kEmptyDate.
std::int32_t parseDtos(const unsigned char* p, std::size_t n) {
    const Date d = codec::parseDate(p, static_cast<int>(std::min<std::size_t>(n, 64)));
    return d.empty() ? kEmptyDate : dayNumber(d.year, d.month, d.day);
}

// Accepts day, month and year in that order: a day and month of one or two digits, then a
// four-digit year ending the trimmed text. "31/12/2023" gives dayNumber(2023, 12, 31), while
// "31/12-2023" and "31.12.23" give kEmptyDate.
std::int32_t parseCtod(std::string_view text) {
    text = trimRight(trimLeft(text));
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    int parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        std::size_t start = i;
        // The digit run is cut off at four digits, so a longer year leaves digits behind and fails
        // the i != n test.
        while (i < n && p[i] >= '0' && p[i] <= '9' && i - start < 4)
            parts[k] = parts[k] * 10 + (p[i++] - '0');
        std::size_t len = i - start;
        if (k < 2) {
            if (len < 1 || len > 2 || i >= n || (p[i] != '.' && p[i] != '/' && p[i] != '-'))
                return kEmptyDate;
            // p[start - 1] is the first separator, because start sits just past it; both
            // separators must be the same character.
            if (k == 1 && p[i] != p[start - 1])
                return kEmptyDate;
            ++i;
        } else if (len != 4 || i != n) {
            return kEmptyDate;
        }
    }
    return dayNumber(parts[2], parts[1], parts[0]);
}

// Writes "DD.MM.YYYY". The blank form keeps the dots, so the text stays ten characters long either
// way.
void appendDtoc(std::string& out, std::int32_t dayNo) {
    if (dayNo == kEmptyDate) {
        out += "  .  .    ";
        return;
    }
    int y, m, d;
    civilDate(dayNo, y, m, d);
    append2(out, d);
    out += '.';
    append2(out, m);
    out += '.';
    append4(out, y);
}

// Writes "YYYYMMDD", or eight blanks for an empty date, so the text sorts in date order.
void appendDtos(std::string& out, std::int32_t dayNo) {
    if (dayNo == kEmptyDate) {
        out += "        ";
        return;
    }
    int y, m, d;
    civilDate(dayNo, y, m, d);
    append4(out, y);
    append2(out, m);
    append2(out, d);
}

// millis counts from day number zero, so its quotient by kMillisPerDay is the day number. A value
// of zero or below is treated as empty: every digit becomes a blank and the separators stay. Form
// 1 gives "YYYYMMDDhhmmss", 2 gives "hh:mm:ss", 3 gives "YYYY-MM-DDThh:mm:ss", and any other form
// gives "DD.MM.YYYY hh:mm:ss".
void appendTtoc(std::string& out, std::int64_t millis, int form) {
    const std::int32_t dayNo = millis <= 0 ? kEmptyDate : static_cast<std::int32_t>(millis / kMillisPerDay);
    int y = 0, m = 0, d = 0;
    civilDate(dayNo, y, m, d);
    const int seconds = dayNo == kEmptyDate ? 0 : static_cast<int>(millis % kMillisPerDay / 1000);
    std::string text;
    auto num = [&](int v, int digits) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%0*d", digits, v);
        text += dayNo == kEmptyDate ? std::string(static_cast<std::size_t>(digits), ' ') : std::string(buf);
    };
    auto time = [&](const char* sep) {
        num(seconds / 3600, 2);
        text += sep;
        num(seconds / 60 % 60, 2);
        text += sep;
        num(seconds % 60, 2);
    };
    switch (form) {
    case 1:
        num(y, 4), num(m, 2), num(d, 2);
        time("");
        break;
    case 2:
        time(":");
        break;
    case 3:
        num(y, 4), text += '-', num(m, 2), text += '-', num(d, 2), text += 'T';
        time(":");
        break;
    default:
        num(d, 2), text += '.', num(m, 2), text += '.', num(y, 4), text += ' ';
        time(":");
        break;
    }
    out += text;
}

// Flags are read left to right, and a later size flag overrides an earlier one. The default is a
// 4-byte signed integer written most significant byte first.
void appendBintoc(std::string& out, double value, std::string_view flags) {
    int size = 4;
    bool real = false, reverse = false, keepSign = false;
    for (char f : flags) {
        switch (f) {
        case '1': size = 1, real = false; break;
        case '2': size = 2, real = false; break;
        case '4': size = 4, real = false; break;
        case '8': case 'B': case 'b': size = 8, real = true; break;
        case 'F': case 'f': size = 4, real = true; break;
        case 'R': case 'r': reverse = true; break;
        case 'S': case 's': keepSign = true; break;
        default: break;
        }
    }
    std::uint64_t bits = 0;
    if (real && size == 8) {
        std::memcpy(&bits, &value, 8);
    } else if (real) {
        const float f = static_cast<float>(value);
        std::uint32_t b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
    } else {
        // Integers are truncated and clamped to the signed range of the size, e.g. -128..127 for
        // one byte; NaN becomes 0.
        const double lo = -std::ldexp(1.0, 8 * size - 1), hi = std::ldexp(1.0, 8 * size - 1) - 1;
        const double v = std::isnan(value) ? 0.0 : std::clamp(std::trunc(value), lo, hi);
        bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    }
    // Without 'S' the top bit is flipped. For integers this makes the bytes compare in numeric
    // order: with one byte, -1 becomes 0x7F and 0 becomes 0x80. With flag "2", the value 1 is
    // written as 0x80 0x01.
    if (!keepSign)
        bits ^= std::uint64_t{1} << (8 * size - 1);
    char bytes[8];
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((bits >> (8 * (size - 1 - i))) & 0xFF);
    // 'R' gives least significant byte first.
    if (reverse)
        std::reverse(bytes, bytes + size);
    out.append(bytes, static_cast<std::size_t>(size));
}

namespace {

// exp within -22..22, where every power of ten is an exact double.
double scaleByPowerOf10(double v, int exp) {
    static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    return exp >= 0 ? v * exact[exp] : v / exact[-exp];
}

} // namespace

// Leading blanks and tabs are skipped, and parsing stops at the first character that cannot
// continue the number: "12abc" gives 12, and text without digits gives 0.
double parseNumber(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+'))
        negative = p[i++] == '-';
    const std::size_t start = i;
    std::uint64_t mantissa = 0;
    int scale = 0; // power of ten applied to the mantissa
    bool anyDigit = false, exact = true;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        anyDigit = true;
        // Digits are accumulated while the mantissa is below 10^14, which keeps at most 15
        // significant digits; any further digit clears exact so the text is parsed again in full
        // below.
        if (mantissa < 100000000000000ULL)
            mantissa = mantissa * 10 + (p[i] - '0');
        else
            exact = false;
    }
    if (i < n && p[i] == '.') {
        for (++i; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
            anyDigit = true;
            if (mantissa < 100000000000000ULL) {
                mantissa = mantissa * 10 + (p[i] - '0');
                --scale;
            } else {
                exact = false;
            }
        }
    }
    if (!anyDigit)
        return 0.0;
    // An exponent is taken only if digits follow it, so "1e" and "1e+" read as 1.
    if (i + 1 < n && (p[i] == 'e' || p[i] == 'E')) {
        std::size_t j = i + 1;
        bool expNegative = false;
        if (p[j] == '-' || p[j] == '+')
            expNegative = p[j++] == '-';
        int exp = 0;
        bool expDigit = false;
        for (; j < n && p[j] >= '0' && p[j] <= '9'; ++j) {
            expDigit = true;
            // Accumulation stops near 100000, so a huge exponent cannot overflow the int.
            if (exp < 100000)
                exp = exp * 10 + (p[j] - '0');
        }
        if (expDigit) {
            scale += expNegative ? -exp : exp;
            i = j;
        }
    }
    double v;
    // "500.50" gives mantissa 50050 and scale -2, so the result is 50050 / 100.
    if (exact && scale >= -22 && scale <= 22) {
        // Up to 15 digits and an exact power of ten: one correctly rounded operation, so a
        // field's "500.50" and a literal 500.50 give the same double.
        v = scaleByPowerOf10(static_cast<double>(mantissa), scale);
    } else {
        v = 0.0;
        const char* first = reinterpret_cast<const char*>(p + start);
        // from_chars parses from the first digit, so the sign is applied separately afterwards.
        // Overflow gives HUGE_VAL, and underflow gives 0.
        auto r = std::from_chars(first, reinterpret_cast<const char*>(p + i), v);
        if (r.ec == std::errc::result_out_of_range)
            v = scale > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -v : v;
}

// Rounds half away from zero at the 10^-places digit. For 1.005 with places 2, "%.14e" gives
// digits 100500000000000 and exp10 0, so dropped is 12. kept is 100, the remainder 5e11 rounds it
// up to 101, and "101e-2" parses as 1.01.
double roundDecimal(double value, int places) {
    if (!std::isfinite(value) || value == 0.0)
        return value;
    // The value's first 15 significant digits, as xBase keeps them: 1.005 is 1.005 here, not the
    // 1.00499999999999989... the double holds.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    std::uint64_t digits = 0;
    for (const char* q = buf; *q && *q != 'e'; ++q)
        if (*q >= '0' && *q <= '9')
            digits = digits * 10 + static_cast<std::uint64_t>(*q - '0');
    const int exp10 = std::atoi(std::strchr(buf, 'e') + 1); // value = digits * 10^(exp10 - 14)
    const int dropped = 14 - exp10 - places;                  // trailing digits rounded away
    // No digit lies beyond the requested place among the 15 kept, so the value is returned
    // unchanged.
    if (dropped <= 0)
        return value;
    // Every kept digit lies more than one place below the rounding point, so the value is below
    // half a unit of that place.
    if (dropped > 15)
        return 0.0;
    std::uint64_t unit = 1;
    for (int i = 0; i < dropped; ++i)
        unit *= 10;
    std::uint64_t kept = digits / unit;
    if (digits % unit >= unit / 2)
        ++kept; // halves away from zero
    std::snprintf(buf, sizeof buf, "%llue%d", static_cast<unsigned long long>(kept), exp10 - 14 + dropped);
    const double r = std::strtod(buf, nullptr);
    return value < 0 ? -r : r;
}

// Right-aligns the number in width characters. Fewer decimals are tried until the text fits:
// 123.456 with width 5 and 2 decimals fails as "123.46", then fits as "123.5". The value 123 in
// width 2 gives "**", as do non-finite values and magnitudes of 1e250 or more.
void appendStr(std::string& out, double value, int width, int decimals) {
    width = std::clamp(width, 1, 255);
    decimals = std::clamp(decimals, 0, 15);
    char buf[400];
    if (std::isfinite(value) && std::fabs(value) < 1e250) {
        // Decimals that do not fit in the width are given up, the last ones first; a number
        // whose whole part does not fit is asterisks.
        for (int d = std::min(decimals, std::max(width - 2, 0)); d >= 0; --d) {
            double rounded = roundDecimal(value, d);
            if (rounded == 0.0)
                rounded = 0.0; // no "-0"
            const int len = std::snprintf(buf, sizeof buf, "%.*f", d, rounded);
            if (len > 0 && len <= width) {
                out.append(static_cast<std::size_t>(width - len), ' ');
                out.append(buf, static_cast<std::size_t>(len));
                return;
            }
        }
    }
    out.append(static_cast<std::size_t>(width), '*');
}

// '%' matches any run of bytes and '_' matches one byte, over the whole text. Text bytes go
// through fold but the pattern is compared as given, so the pattern must already be folded. On a
// mismatch the scan returns to the last '%' and lets it absorb one more byte.
bool likeMatch(std::string_view text, std::string_view pattern, const unsigned char* fold) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
    const std::size_t n = text.size(), m = pattern.size();
    std::size_t ti = 0, pi = 0;
    std::size_t starP = std::string_view::npos, starT = 0;
    while (ti < n) {
        if (pi < m && p[pi] == '%') {
            starP = pi++;
            starT = ti;
        } else if (pi < m && (p[pi] == '_' || p[pi] == fold[t[ti]])) {
            ++ti;
            ++pi;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < m && p[pi] == '%')
        ++pi;
    return pi == m;
}

// Sorts the folded, right-trimmed pattern into a shape: "ABC" is Exact, "ABC%" Prefix, "%ABC"
// Suffix, "%ABC%" Infix, and anything with '%' or '_' inside the literal part is General. "%"
// alone has an empty core and becomes Infix. An empty pattern is Exact and matches only empty
// text.
void LikePattern::assign(std::string_view pattern, const unsigned char* fold) {
    pattern = trimRight(pattern);
    folded_.resize(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i)
        folded_[i] = static_cast<char>(fold[static_cast<unsigned char>(pattern[i])]);
    // The literal part between leading and trailing runs of "%".
    const std::size_t lead = std::min(folded_.find_first_not_of('%'), folded_.size());
    const std::size_t end = lead == folded_.size() ? lead : folded_.find_last_not_of('%') + 1;
    core_ = folded_.substr(lead, end - lead);
    const bool trail = end < folded_.size();
    if (core_.find_first_of("%_") != std::string::npos)
        shape_ = Shape::General;
    else if (lead == 0)
        shape_ = trail ? Shape::Prefix : Shape::Exact;
    else
        shape_ = trail || core_.empty() ? Shape::Infix : Shape::Suffix;
    // A prefix that does not end in a blank matches the padded text exactly when it matches the
    // trimmed one.
    needsTrim_ = !(shape_ == Shape::Prefix && !core_.empty() && core_.back() != ' ' && core_.back() != '\0');
}

// The fast shapes compare the precomputed core with the folded text bytes; General falls back to
// the full backtracking match on folded_.
bool LikePattern::matches(std::string_view text, const unsigned char* fold) const {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = reinterpret_cast<const unsigned char*>(core_.data());
    const std::size_t n = core_.size();
    const auto sameAt = [&](std::size_t at) {
        for (std::size_t i = 0; i < n; ++i)
            if (fold[t[at + i]] != p[i])
                return false;
        return true;
    };
    switch (shape_) {
    case Shape::Exact: return text.size() == n && sameAt(0);
    case Shape::Prefix: return text.size() >= n && sameAt(0);
    case Shape::Suffix: return text.size() >= n && sameAt(text.size() - n);
    case Shape::Infix:
        if (text.size() < n)
            return false;
        if (n == 0)
            return true;
        // Checking the first byte before calling sameAt skips most start positions cheaply.
        for (std::size_t at = 0; at + n <= text.size(); ++at)
            if (fold[t[at]] == p[0] && sameAt(at))
                return true;
        return false;
    case Shape::General:
        break;
    }
    return likeMatch(text, folded_, fold);
}

namespace {
// The C library's locale-independent Unicode letter cases (null when the system lacks them).
locale_t unicodeLocale() {
    // Created once on first use and kept for the process; both case functions share it.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}
} // namespace

// ASCII is mapped directly, so letters change even without the locale. Other code points stay
// unchanged when the locale is missing.
char32_t upperChar(char32_t c) {
    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? c - 32 : c;
    const locale_t loc = unicodeLocale();
    return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

char32_t lowerChar(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const locale_t loc = unicodeLocale();
    return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

// Each character whose case changes is re-encoded in the page. If the page cannot encode the
// mapped character, the partly appended bytes are cut off and the original bytes are copied
// instead. Undecodable characters (U+FFFD) are always copied as they are.
void appendCaseMapped(const CodePage& page, std::string_view text, bool upper, std::string& out) {
    std::string utf8;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t len = page.nextChar(text.data() + i, text.size() - i, c);
        const char32_t mapped = upper ? upperChar(c) : lowerChar(c);
        bool done = false;
        if (mapped != c && c != 0xFFFD) {
            utf8.clear();
            appendUtf8(utf8, mapped);
            const std::size_t at = out.size();
            done = page.tryEncode(utf8, out);
            if (!done)
                out.resize(at);
        }
        if (!done)
            out.append(text.data() + i, len);
        i += len;
    }
}

// Returns the byte offset where character number chars begins, e.g. 0 for chars 0. It returns
// text.size() when the text has fewer characters.
std::size_t charOffset(const CodePage& page, std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    for (char32_t c = 0; chars > 0 && i < text.size(); --chars)
        i += page.nextChar(text.data() + i, text.size() - i, c);
    return i;
}

std::size_t findText(const CodePage& page, std::string_view hay, std::string_view needle) {
    // A UTF-8 sequence never starts inside another one, so a plain search finds characters.
    if (page.utf8())
        return hay.find(needle);
    // On other pages a match is tried only at character starts, so the needle cannot be found at
    // the second byte of a multi-byte character. An empty needle is found at 0.
    for (std::size_t i = 0;;) {
        if (hay.compare(i, needle.size(), needle) == 0)
            return i;
        if (i >= hay.size() || hay.size() - i < needle.size())
            return std::string_view::npos;
        char32_t c = 0;
        i += page.nextChar(hay.data() + i, hay.size() - i, c);
    }
}

// Replaces out with the uppercased code points of text; patterns and text folded this way can be
// compared with likeMatchChars.
void foldChars(const CodePage& page, std::string_view text, std::u32string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        i += page.nextChar(text.data() + i, text.size() - i, c);
        out.push_back(upperChar(c));
    }
}

// Same algorithm as likeMatch, but on code points and without folding, so both sides must come
// from foldChars.
bool likeMatchChars(std::u32string_view text, std::u32string_view pattern) {
    const std::size_t n = text.size(), m = pattern.size();
    std::size_t ti = 0, pi = 0;
    std::size_t starP = std::u32string_view::npos, starT = 0;
    while (ti < n) {
        if (pi < m && pattern[pi] == U'%') {
            starP = pi++;
            starT = ti;
        } else if (pi < m && (pattern[pi] == U'_' || pattern[pi] == text[ti])) {
            ++ti;
            ++pi;
        } else if (starP != std::u32string_view::npos) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < m && pattern[pi] == U'%')
        ++pi;
    return pi == m;
}

// True when no '%' occurs or every '%' belongs to one trailing run: "AB_%" and "AB" qualify, "A%B"
// does not.
bool leadingLikePattern(std::u32string_view pattern) {
    const std::size_t star = pattern.find(U'%');
    return star == std::u32string_view::npos || pattern.find_first_not_of(U'%', star) == std::u32string_view::npos;
}

// Meant for patterns that leadingLikePattern accepts, since everything after the first '%' is
// ignored. Only the characters of the literal lead are decoded and uppercased one by one, so "AB%"
// against a long text reads two characters. Without a '%' the text must end exactly where the
// pattern does.
bool likeMatchLeading(const CodePage& page, std::string_view text, std::u32string_view pattern) {
    const std::size_t star = pattern.find(U'%');
    const std::size_t lead = star == std::u32string_view::npos ? pattern.size() : star;
    std::size_t i = 0;
    for (std::size_t k = 0; k < lead; ++k) {
        if (i >= text.size())
            return false;
        char32_t c = 0;
        i += page.nextChar(text.data() + i, text.size() - i, c);
        if (pattern[k] != U'_' && pattern[k] != upperChar(c))
            return false;
    }
    return star != std::u32string_view::npos || i >= text.size();
}

} // namespace tabvue::engine::expr
