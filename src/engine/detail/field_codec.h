#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/plain_text.h"
#include "engine/value.h"

namespace tabvue::engine::codec {

// Length of p[0..n) without trailing blanks (spaces and NUL bytes).
inline std::size_t trimmedLength(const char* p, std::size_t n) {
    // Eight bytes at a time: a word is all blanks when no bit but 0x20 is set in any byte; in a
    // word that is not, the highest bit left set lies in its last byte that is not blank.
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + n - 8, 8);
        const std::uint64_t kept = w & 0xDFDFDFDFDFDFDFDFull;
        if (kept != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return n - 8 + static_cast<std::size_t>(63 - std::countl_zero(kept)) / 8 + 1;
            break;
        }
        n -= 8;
    }
    while (n > 0 && (static_cast<unsigned char>(p[n - 1]) & 0xDF) == 0)
        --n;
    return n;
}
// Whether any byte of p[0..n) is 0x80 or above.
bool hasHighBytes(const char* p, std::size_t n);
// A logical field's byte: 1 for T, t, Y, y; 0 for F, f, N, n; -1 for no value (a blank, '?'
// or anything else).
inline int logicalOf(unsigned char c) {
    switch (c) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        return 1;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
        return 0;
    default:
        return -1;
    }
}

// The common spelling of a number field: blanks, an optional '-', 1 to 15 digits with at most
// one point among them, blanks. Its value is plainNumberValue(mantissa, scale), negated when
// negative; the digits' count keeps the mantissa below 10^15, so it is exact as a double.
struct PlainNumber {
    std::uint64_t mantissa = 0;
    int scale = 0; // digits after the point
    bool negative = false;
};
inline bool scanPlainNumber(const unsigned char* p, int width, PlainNumber& out) {
    int i = 0;
    while (i < width && p[i] == ' ')
        ++i;
    const bool negative = i < width && p[i] == '-';
    if (negative)
        ++i;
    std::uint64_t mantissa = 0;
    int digits = 0, scale = 0;
    bool point = false;
    for (; i < width; ++i) {
        if (p[i] >= '0' && p[i] <= '9') {
            mantissa = mantissa * 10 + static_cast<unsigned>(p[i] - '0');
            ++digits;
            scale += point;
        } else if (p[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    while (i < width && p[i] == ' ')
        ++i;
    if (i != width || digits == 0 || digits > 15)
        return false;
    out.mantissa = mantissa;
    out.scale = scale;
    out.negative = negative;
    return true;
}
// mantissa / 10^scale (scale 0..15) as one correctly rounded division, the same double the
// general parse gives for that text.
inline double plainNumberValue(std::uint64_t mantissa, int scale) {
    static constexpr double exact[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    return static_cast<double>(mantissa) / exact[scale];
}

// Numeric text (N, F): leading/trailing blanks, NUL bytes and '*' padding count as blank.
// false when the field is blank or holds no number.
bool parseNumber(const unsigned char* p, int width, double& value);
// Appends the field's number with exactly `decimals` decimals ("." as point); nothing when blank.
void appendNumberText(const unsigned char* p, int width, int decimals, std::string& out);

// D fields: "yyyymmdd" (trailing blanks allowed). Empty or invalid gives the empty date.
Date parseDate(const unsigned char* p, int width);
void appendDateField(const unsigned char* p, int width, std::string& out); // parseDate + appendDate
void appendDateTime(const DateTime& t, std::string& out);   // "dd.mm.yyyy hh:mm:ss"

// Julian day numbers (day 2440588 is 1 January 1970).
Date dateFromJulianDay(std::int64_t jdn);
std::int64_t julianDay(const Date& d);

// Binary layouts.
std::int32_t readLe32(const unsigned char* p);
std::int64_t readLe64(const unsigned char* p);
double readLeDouble(const unsigned char* p);
std::int32_t readDbase7Int(const unsigned char* p);  // big-endian, sign bit inverted
double readDbase7Double(const unsigned char* p);     // big-endian, ordered bit pattern
double readBeDouble(const unsigned char* p);
void writeLe32(unsigned char* p, std::int32_t v);
void writeLe64(unsigned char* p, std::int64_t v);
void writeLeDouble(unsigned char* p, double v);
void writeDbase7Int(unsigned char* p, std::int32_t v);
void writeDbase7Double(unsigned char* p, double v);
void writeBeDouble(unsigned char* p, double v);

void appendCurrency(std::int64_t scaled, std::string& out); // four decimals, exact
void appendShortest(double v, std::string& out);            // shortest round-trip text
void appendInteger(std::int64_t v, std::string& out);

// Text the user typed, parsed for storage. Each returns false when the text is not valid.
bool parseDecimalText(std::string_view text, double& value);        // "12.5", "-3", "1,5"
bool formatNumberField(double value, int width, int decimals, std::string& out); // right-aligned
bool formatNumberFieldFromText(std::string_view text, int width, int decimals, std::string& out);
bool parseDateText(std::string_view text, Date& date);              // "dd.mm.yyyy" or "yyyymmdd"
bool parseDateTimeText(std::string_view text, DateTime& value);     // date [hh:mm[:ss]]
bool parseCurrencyText(std::string_view text, std::int64_t& scaled);
bool parseIntegerText(std::string_view text, std::int64_t& value);

} // namespace tabvue::engine::codec
