/*
 * Turns values into Clipper index keys and guesses a tag's key type from its first key.
 * encodeNtxKey dispatches on the value's kind: text and logicals are padded, numbers go through
 * ntxNumberKey, dates become eight digits, and nulls follow the tag's guessed type; other kinds
 * are refused. ntxKeyType makes that guess by reading the digit characters ntxNumberKey produces.
 */
#include "engine/index/clipper_keys.h"

#include <algorithm>
#include <cstdio>

#include "engine/error.h"
#include "engine/expr/text.h"

namespace tabvue::engine::index {

namespace {

// Names variant alternatives by index for error messages; indices 2 to 4 all read as number.
const char* typeName(const Value& value) {
    switch (value.index()) {
    case 0:
        return "null";
    case 1:
        return "text";
    case 2:
    case 3:
    case 4:
        return "number";
    case 5:
        return "date";
    case 6:
        return "date-time";
    case 7:
        return "logical";
    default:
        return "binary";
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The characters negative digits are written as: '0' - 9 - 4 for 9, up to '0' - 4 for 0.
bool isNegativeDigit(char c) { return c >= '0' - 9 - 4 && c <= '0' - 4; }

} // namespace

std::string padKey(std::string text, int length) {
    // Longer text is cut and shorter text padded with blanks; a negative length gives an empty
    // key.
    text.resize(static_cast<std::size_t>(std::max(length, 0)), ' ');
    return text;
}

void refuseKey(const TagInfo& tag, const Value& value, const std::string& path) {
    throw Error("A " + std::string(typeName(value)) + " value cannot be a key of tag " + tag.name + " (" + path +
                ").");
}

std::string ntxNumberKey(double value, int length, int decimals) {
    std::string key;
    expr::appendStr(key, value, length, decimals);
    const std::size_t width = static_cast<std::size_t>(std::max(length, 0));
    // Fits the text to the width: it is cut on the right, or padded on the left with '*' when the
    // text already shows overflow.
    if (key.size() > width)
        key.resize(width);
    else
        key.insert(0, width - key.size(), key.find('*') != std::string::npos ? '*' : ' ');
    if (key.find('*') != std::string::npos)
        return key; // too wide for its width, as STR() shows it
    const bool negative = key.find('-') != std::string::npos;
    // Example: 42 at length 5 with 0 decimals is "   42" and becomes "00042". For a negative
    // number the sign and blanks turn to '0' first, and then every digit is mapped, those zeros
    // included.
    for (char& c : key) {
        if (c == ' ' || c == '-')
            c = '0';
        if (negative && isDigit(c))
            c = static_cast<char>('0' - (c - '0') - 4);
    }
    return key;
}

std::string encodeNtxKey(const TagInfo& tag, const Value& value, const std::string& path) {
    const int length = tag.keyLength;
    if (const auto* s = std::get_if<std::string>(&value))
        return padKey(*s, length);
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return ntxNumberKey(static_cast<double>(*i), length, tag.decimals);
    if (const auto* d = std::get_if<double>(&value))
        return ntxNumberKey(*d, length, tag.decimals);
    if (const auto* c = std::get_if<Currency>(&value))
        return ntxNumberKey(static_cast<double>(c->scaled) / 10000.0, length, tag.decimals);
    if (const auto* d = std::get_if<Date>(&value)) {
        if (d->empty())
            return padKey("", length);
        char buf[16];
        // The modulos keep each field within its width.
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->year % 10000, d->month % 100, d->day % 100);
        return padKey(buf, length);
    }
    if (const auto* b = std::get_if<bool>(&value))
        return padKey(*b ? "T" : "F", length);
    if (isNull(value)) {
        // A field without a value: what the owner reads from it.
        if (tag.keyType == 'N')
            return ntxNumberKey(0, length, tag.decimals);
        if (tag.keyType == 'L')
            return padKey("F", length);
        return padKey("", length);
    }
    // Date-times, binary values and any other kinds end here; refuseKey always throws.
    refuseKey(tag, value, path);
}

char ntxKeyType(const std::string& expression, int keyLength, int decimals, const std::string& firstKey) {
    if (decimals > 0)
        return 'N';
    // Without a full-width first key, only the expression can tell: one starting with '-' is taken
    // as numeric.
    if (firstKey.empty() || static_cast<int>(firstKey.size()) != keyLength)
        return expression.starts_with("-") ? 'N' : 'C';
    if (keyLength == 1 && (firstKey == "T" || firstKey == "F"))
        return 'L';
    bool digits = true;
    bool negative = false;
    for (char c : firstKey) {
        negative |= isNegativeDigit(c);
        digits &= isDigit(c) || isNegativeDigit(c);
    }
    if (!digits)
        return 'C';
    // Eight non-negative digits count as a date when they read as year ≥ 1, month 1–12 and day
    // 1–31. "00000042" fails on its year and stays N.
    if (keyLength == 8 && !negative) {
        const int year = std::stoi(firstKey.substr(0, 4));
        const int month = std::stoi(firstKey.substr(4, 2));
        const int day = std::stoi(firstKey.substr(6, 2));
        if (year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31)
            return 'D';
    }
    return 'N';
}

} // namespace tabvue::engine::index
