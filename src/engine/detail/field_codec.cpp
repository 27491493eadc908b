/*
 * Converts between the fixed-width bytes of DBF field values and display or typed text, and reads
 * and writes the binary encodings: little-endian, big-endian and the sign-flipped dBase 7 forms.
 * Number text is first stripped by cleanNumber, then checked by parseCleanDecimal, and rounded by
 * appendRoundedDecimal on its decimal digits, so no binary fraction changes the result. Stored
 * dates are YYYYMMDD and are shown as DD.MM.YYYY. Typed text is checked more strictly than stored
 * bytes.
 */
#include "engine/detail/field_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tabvue::engine::codec {

namespace {

// '*' counts as padding here, alongside space, NUL and tab.
bool blankByte(unsigned char c) { return c == ' ' || c == 0 || c == '*' || c == '\t'; }

std::string_view trimText(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The text of a number field with everything that is no part of the number taken out: blanks,
// NULs, tabs and '*' padding anywhere, a leading '+'; a decimal comma becomes a point. false when
// what remains is too long to be a number.
bool cleanNumber(std::string_view s, char (&buf)[128], std::size_t& n) {
    n = 0;
    for (char c : s) {
        if (blankByte(static_cast<unsigned char>(c)))
            continue;
        if (c == ',')
            c = '.';
        // A '+' is dropped only before the first kept character, so " +5" becomes "5". A '+' after
        // digits stays and makes the parse fail.
        if (c == '+' && n == 0)
            continue;
        // At most 127 characters are kept. The buffer is not NUL-terminated, so callers must use
        // n.
        if (n + 1 >= sizeof buf)
            return false;
        buf[n++] = c;
    }
    return true;
}

// Parses a decimal "[-]digits[.digits][e[-+]digits]" as cleanNumber leaves it.
bool parseCleanDecimal(const char* buf, std::size_t n, double& value) {
    // At least one digit is required, so "-", "." or "nan" are refused before from_chars.
    bool digits = false;
    for (std::size_t i = 0; i < n && !digits; ++i)
        digits = buf[i] >= '0' && buf[i] <= '9';
    if (!digits)
        return false;
    const char* end = buf + n;
    const auto r = std::from_chars(buf, end, value, std::chars_format::general);
    // The whole text must be consumed and the value finite. "12abc" and an exponent that overflows
    // are both refused.
    return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

bool parseDecimal(std::string_view s, double& value) {
    char buf[128];
    std::size_t n;
    return cleanNumber(s, buf, n) && parseCleanDecimal(buf, n, value);
}

// Appends the decimal number in buf (as cleanNumber leaves it) rounded to `decimals` decimals,
// half away from zero, by its digits (no binary rounding on the way); never "-0". false when it
// is not a number.
bool appendRoundedDecimal(const char* buf, std::size_t n, int decimals, std::string& out) {
    double check;
    // Checking the whole buffer first lets the digit walk below assume the shape
    // [-]digits[.digits][e[+-]digits], with digits after any 'e'.
    if (!parseCleanDecimal(buf, n, check))
        return false;
    std::size_t i = 0;
    const bool negative = n > 0 && buf[0] == '-';
    if (negative)
        ++i;
    std::string digits;
    // The position of the decimal point relative to the first significant digit. For "0.05", the
    // zero after the point makes it -1, and digits is "5".
    long long point = 0; // digits before the decimal point
    bool seenPoint = false;
    for (; i < n && buf[i] != 'e' && buf[i] != 'E'; ++i) {
        if (buf[i] == '.') {
            seenPoint = true;
            continue;
        }
        if (digits.empty() && buf[i] == '0') { // leading zeros
            if (seenPoint)
                --point;
            continue;
        }
        digits.push_back(buf[i]);
        if (!seenPoint)
            ++point;
    }
    // The exponent moves the point. "1.5e2" gives digits "15" and point 1 + 2 = 3, which is 150.
    if (i < n) {
        long long exp = 0;
        std::from_chars(buf + i + 1 + (buf[i + 1] == '+'), buf + n, exp);
        point += exp;
    }
    // A zero value, e.g. "0.000", has no digits. Resetting point keeps keep from going negative on
    // its account.
    if (digits.empty())
        point = 0;
    // Keep the digits down to the rounding place, then round by the next one.
    const long long keep = point + decimals;
    std::string kept;
    bool roundUp = false;
    // When keep is negative, the first digit lies at least two places below the rounding place, so
    // the value rounds to zero.
    if (keep >= 0) {
        kept = digits.substr(0, static_cast<std::size_t>(std::min<long long>(keep, static_cast<long long>(digits.size()))));
        kept.append(static_cast<std::size_t>(keep - static_cast<long long>(kept.size())), '0');
        roundUp = static_cast<std::size_t>(keep) < digits.size() && digits[static_cast<std::size_t>(keep)] >= '5';
    }
    // A carry runs through trailing nines. "9.96" at 1 decimal keeps "99", both become "00", and a
    // leading '1' gives "100", printed as 10.0.
    if (roundUp) {
        std::size_t k = kept.size();
        while (k > 0 && kept[k - 1] == '9')
            kept[--k] = '0';
        if (k == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[k - 1];
    }
    // kept now holds the value times 10^decimals.
    const auto d = static_cast<std::size_t>(decimals);
    // Left zeros ensure one integer digit. "0.05" at 1 decimal rounds to "1", is padded to "01",
    // and prints as 0.1.
    if (kept.size() <= d)
        kept.insert(0, d + 1 - kept.size(), '0');
    // The sign is written only when some digit is non-zero, so "-0.001" at 2 decimals gives
    // "0.00".
    if (negative && kept.find_first_not_of('0') != std::string::npos)
        out.push_back('-');
    out.append(kept, 0, kept.size() - d);
    if (decimals > 0) {
        out.push_back('.');
        out.append(kept, kept.size() - d, d);
    }
    return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1–12. Every caller shown checks the month before calling.
int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Writes v modulo 100 as exactly two digits, e.g. 7 becomes "07".
void append2(int v, std::string& out) {
    out.push_back(static_cast<char>('0' + (v / 10) % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Assumes digits only. Callers check with allDigits and pass at most four characters.
int toInt(std::string_view s) {
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

} // namespace

bool hasHighBytes(const char* p, std::size_t n) {
    std::uint64_t acc = 0;
    std::size_t i = 0;
    // Bytes are ORed eight at a time, then one by one. A set top bit in any byte marks non-ASCII
    // text.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        acc |= w;
    }
    for (; i < n; ++i)
        acc |= static_cast<unsigned char>(p[i]);
    return (acc & 0x8080808080808080ull) != 0;
}

bool parseNumber(const unsigned char* p, int width, double& value) {
    // The plain spelling first: such a number times an exact power of ten is one correctly
    // rounded operation, the same double as the general path gives.
    PlainNumber n;
    if (scanPlainNumber(p, width, n)) {
        const double v = plainNumberValue(n.mantissa, n.scale);
        value = n.negative ? -v : v;
        return true;
    }
    // Any spelling scanPlainNumber does not take is parsed through cleaning, with the whole field
    // width as the text.
    return parseDecimal(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(width)), value);
}

void appendNumberText(const unsigned char* p, int width, int decimals, std::string& out) {
    // Fast path, one pass: blanks, an optional sign, digits, an optional point and at most
    // `decimals` digits, blanks. Such a number is re-spelled digit by digit, which is exact.
    int i = 0;
    while (i < width && p[i] == ' ')
        ++i;
    bool negative = false;
    if (i < width && (p[i] == '-' || p[i] == '+')) {
        negative = p[i] == '-';
        ++i;
    }
    // Leading zeros are skipped except the last one before a non-digit. "007" gives "7", "0.5"
    // keeps its "0", and "000" keeps one zero.
    while (i < width && p[i] == '0' && i + 1 < width && p[i + 1] >= '0' && p[i + 1] <= '9')
        ++i; // leading zeros
    const int intStart = i;
    while (i < width && p[i] >= '0' && p[i] <= '9')
        ++i;
    const int intEnd = i;
    int fracStart = i, fracEnd = i;
    if (i < width && (p[i] == '.' || p[i] == ',')) {
        fracStart = ++i;
        while (i < width && p[i] >= '0' && p[i] <= '9')
            ++i;
        fracEnd = i;
    }
    int tail = i;
    while (tail < width && p[tail] == ' ')
        ++tail;
    const bool digits = intEnd > intStart || fracEnd > fracStart;
    // Trailing characters other than blanks, a missing digit, or more fraction digits than the
    // field has send the text to the rounding path. For example, "12.345" at 2 decimals gives
    // "12.35". When that path fails, nothing is appended.
    if (tail != width || !digits || fracEnd - fracStart > decimals) {
        char buf[128];
        std::size_t n;
        if (cleanNumber(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(width)), buf, n))
            appendRoundedDecimal(buf, n, decimals, out);
        return;
    }
    // "-0.00" is printed without its sign.
    if (negative) {
        bool nonZero = false;
        for (int k = intStart; k < fracEnd && !nonZero; ++k)
            nonZero = p[k] >= '1' && p[k] <= '9';
        if (nonZero)
            out.push_back('-');
    }
    const char* c = reinterpret_cast<const char*>(p);
    if (intEnd > intStart)
        out.append(c + intStart, static_cast<std::size_t>(intEnd - intStart));
    else
        out.push_back('0');
    if (decimals > 0) {
        out.push_back('.');
        out.append(c + fracStart, static_cast<std::size_t>(fracEnd - fracStart));
        // The fraction is padded to exactly `decimals` digits, e.g. "12.5" at 2 decimals gives
        // "12.50".
        out.append(static_cast<std::size_t>(decimals - (fracEnd - fracStart)), '0');
    }
}

// Blanks and NULs are trimmed at both ends. The rest must be exactly eight digits, YYYYMMDD, and a
// real calendar date; anything else gives the empty Date.
Date parseDate(const unsigned char* p, int width) {
    std::string_view s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(width));
    while (!s.empty() && (s.back() == ' ' || s.back() == 0))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == 0))
        s.remove_prefix(1);
    if (s.size() != 8 || !allDigits(s))
        return {};
    Date d{toInt(s.substr(0, 4)), toInt(s.substr(4, 2)), toInt(s.substr(6, 2))};
    return validDate(d) ? d : Date{};
}

void appendDateField(const unsigned char* p, int width, std::string& out) {
    // Fast path: eight digits at the start and blanks after them.
    bool fast = width >= 8;
    for (int i = 0; fast && i < 8; ++i)
        fast = p[i] >= '0' && p[i] <= '9';
    for (int i = 8; fast && i < width; ++i)
        fast = p[i] == ' ' || p[i] == 0;
    if (!fast) {
        appendDate(parseDate(p, width), out);
        return;
    }
    const int year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    const int month = (p[4] - '0') * 10 + (p[5] - '0');
    const int day = (p[6] - '0') * 10 + (p[7] - '0');
    // An impossible date appends nothing, just as the slow path does through appendDate with an
    // empty Date.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return;
    const char text[10] = {static_cast<char>(p[6]), static_cast<char>(p[7]), '.',
                           static_cast<char>(p[4]), static_cast<char>(p[5]), '.',
                           static_cast<char>(p[0]), static_cast<char>(p[1]),
                           static_cast<char>(p[2]), static_cast<char>(p[3])};
    out.append(text, sizeof text);
}

void appendDateTime(const DateTime& t, std::string& out) {
    if (t.date.empty())
        return;
    appendDate(t.date, out);
    // Stored milliseconds are often a hair off a whole second (08:29:59.999 for 08:30).
    const int secs = std::min((t.millisOfDay + 500) / 1000, 86399);
    out.push_back(' ');
    append2(secs / 3600, out);
    out.push_back(':');
    append2(secs / 60 % 60, out);
    out.push_back(':');
    append2(secs % 60, out);
}

// Tracing julianDay shows that the bounds are year 1 month 1 day 1 and year 9999 month 12 day 31,
// the years validDate accepts.
Date dateFromJulianDay(std::int64_t jdn) {
    // Gregorian calendar from the Julian day number (Richards' algorithm).
    if (jdn < 1721426 || jdn > 5373484)
        return {};
    const std::int64_t f = jdn + 1401 + (((4 * jdn + 274277) / 146097) * 3) / 4 - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t g = (e % 1461) / 4;
    const std::int64_t h = 5 * g + 2;
    const int day = static_cast<int>((h % 153) / 5 + 1);
    const int month = static_cast<int>((h / 153 + 2) % 12 + 1);
    const int year = static_cast<int>(e / 1461 - 4716 + (14 - month) / 12);
    return {year, month, day};
}

// January and February count as months 10 and 11 of the previous year (a = 1), so leap days fall
// at a year's end. Year 1 month 1 day 1 gives 1721426.
std::int64_t julianDay(const Date& d) {
    const std::int64_t a = (14 - d.month) / 12;
    const std::int64_t y = d.year + 4800 - a;
    const std::int64_t m = d.month + 12 * a - 3;
    return d.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// p[3] is widened to unsigned before the shift by 24, so the top byte cannot overflow an int.
std::int32_t readLe32(const unsigned char* p) {
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

std::int64_t readLe64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

double readLeDouble(const unsigned char* p) {
    const std::uint64_t bits = static_cast<std::uint64_t>(readLe64(p));
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

static std::uint64_t readBe64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

static void writeBe64(unsigned char* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// Big-endian with the sign bit flipped, so the stored bytes sort in value order. 0 is stored as 80
// 00 00 00 and -1 as 7F FF FF FF.
std::int32_t readDbase7Int(const unsigned char* p) {
    const std::uint32_t v = (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    return static_cast<std::int32_t>(v ^ 0x80000000u);
}

// Positive values were stored with the top bit set, and negative ones fully inverted. 1.0 is
// stored as 0xBFF0… and read back by clearing the top bit.
double readDbase7Double(const unsigned char* p) {
    std::uint64_t bits = readBe64(p);
    if (bits & 0x8000000000000000ull)
        bits &= ~0x8000000000000000ull;
    else
        bits = ~bits;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double readBeDouble(const unsigned char* p) {
    const std::uint64_t bits = readBe64(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void writeLe32(unsigned char* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

void writeLe64(unsigned char* p, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

void writeLeDouble(unsigned char* p, double v) {
    std::int64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    writeLe64(p, bits);
}

void writeDbase7Int(unsigned char* p, std::int32_t v) {
    const std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

void writeDbase7Double(unsigned char* p, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    if (bits & 0x8000000000000000ull)
        bits = ~bits;
    else
        bits |= 0x8000000000000000ull;
    writeBe64(p, bits);
}

void writeBeDouble(unsigned char* p, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    writeBe64(p, bits);
}

// Scaled by 10000, so -12345 prints as "-1.2345". The magnitude comes from unsigned negation,
// which also handles the most negative value.
void appendCurrency(std::int64_t scaled, std::string& out) {
    const bool negative = scaled < 0;
    const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(scaled)
                                       : static_cast<std::uint64_t>(scaled);
    if (negative)
        out.push_back('-');
    appendInteger(static_cast<std::int64_t>(mag / 10000), out);
    const unsigned frac = static_cast<unsigned>(mag % 10000);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + frac / 1000));
    out.push_back(static_cast<char>('0' + frac / 100 % 10));
    out.push_back(static_cast<char>('0' + frac / 10 % 10));
    out.push_back(static_cast<char>('0' + frac % 10));
}

// to_chars without a precision gives the shortest text that reads back to the same double.
void appendShortest(double v, std::string& out) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendInteger(std::int64_t v, std::string& out) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(v < 0 ? 0 - static_cast<std::uint64_t>(v) : v));
    if (v < 0)
        out.push_back('-');
    out.append(buf, r.ptr);
}

bool parseDecimalText(std::string_view text, double& value) {
    const std::string_view t = trimText(text);
    // Typed text is taken as it stands: no padding or blanks inside it.
    if (t.find_first_of(std::string_view(" \t*\0", 4)) != std::string_view::npos)
        return false;
    return parseDecimal(t, value);
}

bool formatNumberField(double value, int width, int decimals, std::string& out) {
    if (!std::isfinite(value) || width <= 0)
        return false;
    char buf[400];
    // snprintf rounds the binary value and the result is right-aligned in spaces. 3.14159 at width
    // 6 and 2 decimals gives "  3.14". Text wider than the field fails.
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    if (n <= 0 || n > width || n >= static_cast<int>(sizeof buf))
        return false;
    out.assign(static_cast<std::size_t>(width - n), ' ');
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool formatNumberFieldFromText(std::string_view text, int width, int decimals, std::string& out) {
    const std::string_view t = trimText(text);
    // Blank text becomes an all-space field, which counts as success.
    if (t.empty()) {
        out.assign(static_cast<std::size_t>(width), ' ');
        return true;
    }
    double v;
    if (!parseDecimal(t, v))
        return false;
    // A plain decimal is re-spelled exactly; one with more decimals than the field does not fit.
    std::string digits;
    appendNumberText(reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()),
                     decimals, digits);
    const std::size_t point = t.find_first_of(".,");
    const bool exponent = t.find_first_of("eE") != std::string_view::npos;
    // Example: "1.235" at 2 decimals cuts to "1.23", and the next digit '5' carries it to "1.24".
    // "9.5" at 0 decimals cuts to "9", then carries to "10". The recursion sees no excess
    // decimals, so it ends.
    if (!exponent && point != std::string_view::npos &&
        t.size() - point - 1 > static_cast<std::size_t>(decimals)) {
        // More decimals than the field has: rounded to the field's decimals, half away from zero,
        // on the digits as typed (no binary fraction in between).
        std::string rounded(t.substr(0, point + 1 + static_cast<std::size_t>(decimals)));
        if (decimals == 0)
            rounded.pop_back();
        if (t[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
            std::size_t i = rounded.size();
            bool carry = true;
            while (carry && i > 0) {
                char& c = rounded[--i];
                if (c == '.' || c == ',')
                    continue;
                if (c < '0' || c > '9')
                    break; // the sign: a new leading digit goes after it
                carry = c == '9';
                c = carry ? '0' : static_cast<char>(c + 1);
            }
            if (carry) {
                const std::size_t at = (rounded[0] == '-' || rounded[0] == '+') ? 1 : 0;
                rounded.insert(at, 1, '1');
            }
        }
        return formatNumberFieldFromText(rounded, width, decimals, out);
    }
    // An exponent goes through snprintf and must read back to the same value. "1e-5" at 2 decimals
    // gives "0.00", which fails.
    if (exponent) {
        if (!formatNumberField(v, width, decimals, out))
            return false;
        double back;
        return parseDecimal(trimText(out), back) && back == v;
    }
    // The plain spelling from appendNumberText must fit the width. "12.5" at 2 decimals and width
    // 6 gives " 12.50".
    if (digits.empty() || digits.size() > static_cast<std::size_t>(width))
        return false;
    out.assign(static_cast<std::size_t>(width) - digits.size(), ' ');
    out += digits;
    return true;
}

// Accepts DD.MM.YYYY, where '.', '/' or '-' is used for both separators, or YYYYMMDD. Blank text
// gives the empty date and counts as success.
bool parseDateText(std::string_view text, Date& date) {
    const std::string_view t = trimText(text);
    if (t.empty()) {
        date = {};
        return true;
    }
    Date d;
    if (t.size() == 10 && (t[2] == '.' || t[2] == '/' || t[2] == '-') && t[5] == t[2] &&
        allDigits(t.substr(0, 2)) && allDigits(t.substr(3, 2)) && allDigits(t.substr(6, 4))) {
        d = {toInt(t.substr(6, 4)), toInt(t.substr(3, 2)), toInt(t.substr(0, 2))};
    } else if (t.size() == 8 && allDigits(t)) {
        d = {toInt(t.substr(0, 4)), toInt(t.substr(4, 2)), toInt(t.substr(6, 2))};
    } else {
        return false;
    }
    if (!validDate(d))
        return false;
    date = d;
    return true;
}

bool parseDateTimeText(std::string_view text, DateTime& value) {
    const std::string_view t = trimText(text);
    if (t.empty()) {
        value = {};
        return true;
    }
    // The date is the text before the first space. Blank or invalid dates are refused here, unlike
    // in parseDateText.
    const std::size_t space = t.find(' ');
    Date d;
    if (!parseDateText(t.substr(0, space), d) || d.empty())
        return false;
    int ms = 0;
    if (space != std::string_view::npos) {
        const std::string_view time = trimText(t.substr(space + 1));
        int parts[3] = {0, 0, 0};
        std::size_t start = 0;
        int count = 0;
        // Parts separated by colons of one or two digits each. Hours and minutes are required, and
        // no time means midnight.
        while (count < 3) {
            const std::size_t colon = time.find(':', start);
            const std::string_view part = time.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            if (part.empty() || part.size() > 2 || !allDigits(part))
                return false;
            parts[count++] = toInt(part);
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
        if (count < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
            return false;
        // 08:30 gives (8 × 60 + 30) × 60 × 1000 = 30600000 ms.
        ms = ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000;
    }
    value = {d, ms};
    return true;
}

bool parseCurrencyText(std::string_view text, std::int64_t& scaled) {
    std::string_view t = trimText(text);
    if (t.empty()) {
        scaled = 0;
        return true;
    }
    bool negative = false;
    if (t[0] == '-' || t[0] == '+') {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    const std::size_t point = t.find_first_of(".,");
    const std::string_view whole = t.substr(0, point);
    const std::string_view frac = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    if ((whole.empty() && frac.empty()) || (!whole.empty() && !allDigits(whole)) ||
        (!frac.empty() && !allDigits(frac)) || frac.size() > 4 || whole.size() > 15)
        return false;
    std::int64_t v = 0;
    for (char c : whole)
        v = v * 10 + (c - '0');
    for (std::size_t k = 0; k < 4; ++k)
        v = v * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    scaled = negative ? -v : v;
    return true;
}

// Unlike the other text parsers, blank text fails here. '+' is stripped because from_chars does
// not accept it. A value out of int64 range fails.
bool parseIntegerText(std::string_view text, std::int64_t& value) {
    std::string_view t = trimText(text);
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    if (t.empty())
        return false;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

} // namespace tabvue::engine::codec

namespace tabvue::engine {

// The month is range-checked before daysInMonth indexes its table.
bool validDate(const Date& d) {
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= codec::daysInMonth(d.year, d.month);
}

// The empty date appends nothing. Each year place is taken modulo 10, so the year always has four
// digits.
void appendDate(const Date& d, std::string& out) {
    if (d.empty())
        return;
    const char text[10] = {static_cast<char>('0' + d.day / 10 % 10), static_cast<char>('0' + d.day % 10), '.',
                           static_cast<char>('0' + d.month / 10 % 10), static_cast<char>('0' + d.month % 10), '.',
                           static_cast<char>('0' + d.year / 1000 % 10), static_cast<char>('0' + d.year / 100 % 10),
                           static_cast<char>('0' + d.year / 10 % 10), static_cast<char>('0' + d.year % 10)};
    out.append(text, sizeof text);
}

} // namespace tabvue::engine
