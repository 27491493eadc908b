#pragma once
// Keys of Clipper index files: every key is text, compared byte by byte. Character values are
// padded with blanks; numbers are their STR(n, length, decimals) text with the leading blanks as
// '0' and, for a negative number, the sign dropped and each digit d written as the character
// '0' - d - 4 (so that greater magnitudes sort first); dates are "YYYYMMDD" (blanks when empty);
// logicals "T" or "F".
#include <string>

#include "engine/index/index_file.h"
#include "engine/value.h"

namespace tabvue::engine::index {

std::string ntxNumberKey(double value, int length, int decimals);
std::string encodeNtxKey(const TagInfo& tag, const Value& value, const std::string& path);
// The type a tag's keys most likely encode, from what the file says about them and its first key
// (a file names no field types): N for numbers' text, D for eight digits of a date, L, else C.
char ntxKeyType(const std::string& expression, int keyLength, int decimals, const std::string& firstKey);

// Shared with the other single-tag formats.
std::string padKey(std::string text, int length);
[[noreturn]] void refuseKey(const TagInfo& tag, const Value& value, const std::string& path);

} // namespace tabvue::engine::index
