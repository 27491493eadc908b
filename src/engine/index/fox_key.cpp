/*
 * Works out each tag's key type from its key expression and the table's fields, and turns values
 * into key bytes that sort correctly under plain byte comparison. inferKeyShape takes the
 * expression's leading name: before "(" it is typed from a fixed list of functions, otherwise by
 * the matching field, looked up by header name, then long name, then a ten-character prefix. A key
 * length that fits no number of the inferred type turns the shape back to the default.
 * encodeFoxKey follows the shape: doubles and dates become order-preserving big-endian doubles,
 * integers sign-flipped 4-byte big-endian, and a nullable key gets a leading marker byte.
 */
#include "engine/index/fox_key.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/detail/field_codec.h"
#include "engine/error.h"

namespace tabvue::engine::index::fox {

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Trims spaces and tabs only; an all-blank string gives an empty one.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The leading identifier of an expression, an alias prefix ("alias." or "alias->") dropped, and
// what follows it.
std::string leadingName(const std::string& expr, std::string& rest) {
    std::size_t i = 0;
    while (i < expr.size() && identChar(expr[i]))
        ++i;
    std::string name = expr.substr(0, i);
    rest = trim(expr.substr(i));
    if (!name.empty() && (rest.starts_with("->") || (rest.starts_with(".") && rest.size() > 1 && identChar(rest[1])))) {
        const std::string after = trim(rest.substr(rest[0] == '-' ? 2 : 1));
        return leadingName(after, rest);
    }
    return upper(name);
}

// Maps a field type to a key type; 'B' is numeric only in Visual FoxPro tables, and any unlisted
// type is text.
char typeOfField(const FieldDescriptor& d, bool visualFoxPro) {
    switch (d.type) {
    case 'N':
    case 'F':
        return 'N';
    case 'B':
        return visualFoxPro ? 'N' : 'C';
    case 'D':
        return 'D';
    case 'T':
    case '@':
        return 'T';
    case 'I':
    case '+':
        return 'I';
    case 'Y':
        return 'Y';
    case 'L':
        return 'L';
    default:
        return 'C';
    }
}

// Bytes a key of the type takes; 0 for text, whose length comes from the field width instead.
int naturalLength(char type) {
    switch (type) {
    case 'N':
    case 'D':
    case 'T':
    case 'Y':
        return 8;
    case 'I':
        return 4;
    case 'L':
        return 1;
    default:
        return 0;
    }
}

// Names arrive upper-cased from leadingName; a function not listed is taken as text.
char typeOfFunction(const std::string& name) {
    static const char* const dates[] = {"CTOD", "TTOD", "DATE", "GOMONTH"};
    static const char* const numbers[] = {"VAL", "YEAR", "MONTH", "DAY", "LEN", "RECNO", "INT", "ROUND", "ABS", "ASC", "AT"};
    for (const char* d : dates)
        if (name == d)
            return 'D';
    for (const char* n : numbers)
        if (name == n)
            return 'N';
    return 'C';
}

// Writes the low bytes of v, most significant first: bigEndian(0x0102, 4) gives 00 00 01 02.
std::string bigEndian(std::uint64_t v, int bytes) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i)
        out[static_cast<std::size_t>(bytes - 1 - i)] = static_cast<char>(v >> (8 * i));
    return out;
}

// A double whose bytes sort as the numbers do; -0 is 0.
std::string sortableDouble(double d) {
    // Turns -0 into +0 so both encode alike.
    if (d == 0)
        d = 0;
    auto bits = std::bit_cast<std::uint64_t>(d);
    // Negatives have every bit flipped and others gain the sign bit, so 0.0 encodes as 80 followed
    // by seven zeros and -1.0 as 40 0F followed by six FF bytes, below it.
    bits = (bits >> 63) ? ~bits : (bits | (1ull << 63));
    return bigEndian(bits, 8);
}

// Currency is scaled by 10000; infinities and NaN return false, so encodeBare rejects them.
bool numberOf(const Value& v, double& out) {
    if (const auto* d = std::get_if<double>(&v))
        out = *d;
    else if (const auto* i = std::get_if<std::int64_t>(&v))
        out = static_cast<double>(*i);
    else if (const auto* c = std::get_if<Currency>(&v))
        out = static_cast<double>(c->scaled) / 10000.0;
    else
        return false;
    return std::isfinite(out);
}

// An empty date counts as day 0, the lowest date key.
double julianOf(const Date& d) { return d.empty() ? 0.0 : static_cast<double>(codec::julianDay(d)); }

std::string encodeBare(char type, std::size_t length, const Value& value) {
    switch (type) {
    case 'C':
        if (const auto* s = std::get_if<std::string>(&value)) {
            // Text is cut or space-padded to exactly the key length.
            std::string key = s->substr(0, length);
            key.resize(length, ' ');
            return key;
        }
        break;
    case 'N':
    case 'Y': {
        double d = 0;
        if (numberOf(value, d))
            return sortableDouble(d);
        break;
    }
    case 'D':
        if (const auto* d = std::get_if<Date>(&value))
            return sortableDouble(julianOf(*d));
        // A DateTime under a date key keeps only its date.
        if (const auto* t = std::get_if<DateTime>(&value))
            return sortableDouble(julianOf(t->date));
        break;
    case 'T':
        if (const auto* t = std::get_if<DateTime>(&value))
            return sortableDouble(t->date.empty() ? 0.0 : julianOf(t->date) + t->millisOfDay / 86400000.0);
        if (const auto* d = std::get_if<Date>(&value))
            return sortableDouble(julianOf(*d));
        break;
    case 'L':
        if (const auto* b = std::get_if<bool>(&value))
            return *b ? "T" : "F";
        // A null logical sorts as false.
        if (isNull(value))
            return "F";
        break;
    case 'I': {
        double d = 0;
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
            if (*i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
                throw Error("the number " + std::to_string(*i) + " does not fit a 4-byte integer key");
            // Flipping the sign bit puts negatives first: -1 encodes as 7F FF FF FF and 0 as 80 00
            // 00 00.
            return bigEndian(static_cast<std::uint32_t>(static_cast<std::int32_t>(*i)) ^ 0x80000000u, 4);
        }
        // Other numbers qualify only when whole and within 32 bits, so 2.5 falls through to the
        // error.
        if (numberOf(value, d) && d == std::trunc(d) && d >= std::numeric_limits<std::int32_t>::min() &&
            d <= std::numeric_limits<std::int32_t>::max())
            return bigEndian(static_cast<std::uint32_t>(static_cast<std::int32_t>(d)) ^ 0x80000000u, 4);
        break;
    }
    default:
        break;
    }
    // Reached by any value of the wrong kind, including a null for a key that is neither nullable
    // nor logical.
    throw Error(std::string("the value cannot be a key of type ") + type);
}

} // namespace

KeyShape inferKeyShape(const std::string& expression, int keyLength, const KeyFields* fields) {
    KeyShape shape;
    const std::string expr = trim(expression);
    std::string rest;
    const std::string name = leadingName(expr, rest);
    // An expression that does not start with a name keeps the default shape.
    if (name.empty())
        return shape;
    // A function call is typed by name alone, with or without the table's fields.
    if (rest.starts_with("(")) {
        shape.type = typeOfFunction(name);
    } else if (fields) {
        const auto& ds = fields->layout.descriptors;
        auto it = std::find_if(ds.begin(), ds.end(), [&](const FieldDescriptor& d) { return upper(d.name) == name; });
        // The long names are read at most once, then kept in fields for later tags.
        if (it == ds.end() && !fields->longNames)
            fields->longNames = fields->readLongNames ? fields->readLongNames() : std::vector<std::string>();
        const std::vector<std::string> none;
        const auto& longNames = fields->longNames ? *fields->longNames : none;
        // Long name i belongs to descriptor i.
        for (std::size_t i = 0; it == ds.end() && i < longNames.size() && i < ds.size(); ++i)
            if (upper(longNames[i]) == name)
                it = ds.begin() + static_cast<std::ptrdiff_t>(i);
        // Without its database, a long name is matched by the ten characters the header keeps.
        if (it == ds.end() && longNames.empty() && name.size() > 10)
            it = std::find_if(ds.begin(), ds.end(), [&](const FieldDescriptor& d) { return upper(d.name) == name.substr(0, 10); });
        if (it == ds.end())
            return shape;
        shape.type = typeOfField(*it, fields->layout.visualFoxPro);
        const int natural = shape.type == 'C' ? it->width : naturalLength(shape.type);
        // Nullable only when the field has a null bit, the key is the bare field, and the key is
        // one byte longer than the field: a 10-wide nullable text field keyed alone has length 11.
        shape.nullable = it->nullBit >= 0 && rest.empty() && keyLength == natural + 1;
    }
    // A key whose length no number of that type has is text after all.
    const int natural = naturalLength(shape.type);
    // Text has natural length 0 and is never reset; a numeric key of length 10, say, goes back to
    // the default.
    if (natural && keyLength != natural + (shape.nullable ? 1 : 0))
        shape = KeyShape{};
    return shape;
}

unsigned char keyFiller(char type) { return type == 'C' ? ' ' : 0; }

std::string encodeFoxKey(const KeyShape& shape, int keyLength, const Value& value) {
    // The value part excludes the marker byte of a nullable key.
    const auto length = static_cast<std::size_t>(std::max(0, keyLength - (shape.nullable ? 1 : 0)));
    if (shape.nullable) {
        // A null fills the whole key with zero bytes, sorting before any present value, which
        // starts with 0x80.
        if (isNull(value))
            return std::string(static_cast<std::size_t>(keyLength), '\0');
        return '\x80' + encodeBare(shape.type, length, value);
    }
    return encodeBare(shape.type, length, value);
}

} // namespace tabvue::engine::index::fox
