#pragma once
#include <functional>
#include <string_view>

#include "engine/field.h"
#include "engine/value.h"

namespace tabvue::engine {

// Compiles a condition of the filter expression language against a table's fields.
// Throws Error("Invalid Query Expression\n<what is wrong and where>") when the text is not one;
// an empty or blank text gives an empty predicate (no restriction).
//
// The language, in brief (keywords, field and function names in any letter case):
//   operands   field names (as the dataset names them), numbers, 'text', "text", [text],
//              .T. .F. .Y. .N. True False
//   logic      AND OR NOT, .AND. .OR. .NOT. !
//   compare    = == <> # != < <= > >=, $ (contained in), LIKE and NOT LIKE with % and _
//   arithmetic + - * / on numbers (x/0 is 0), + and - on text, date + days, date - date
//   functions  UPPER LOWER TRIM RTRIM LTRIM ALLTRIM SUBSTR LEFT RIGHT LEN AT VAL STR DTOC DTOS
//              STOD CTOD YEAR MONTH DAY DATE EMPTY DELETED RECNO IIF ABS INT ROUND BETWEEN
//              INLIST TTOC TTOD PADL PADR PADC BINTOC; a function name may be cut to four or
//              more letters when no other function starts with them (SUBS, ALLT)
//   fields     by name, or as alias->name and FIELD->name (the alias is the table's file name
//              without its extension)
// Text comparisons ignore trailing blanks and are case-sensitive; < and > compare bytes. LIKE
// matches the whole text, ignoring letter case of the table's text code page. In UTF-8 and the
// multi-byte pages LEN, SUBSTR, LEFT, RIGHT, AT, LIKE's "_" and $ count and find whole characters,
// and UPPER, LOWER and LIKE change the case of every letter, not only ASCII ones. A blank number is
// 0, a blank date the empty date (before every date), a logical without value false, a null
// value the blank value of its type. CTOD reads day.month.year with a four-digit year; anything
// else is the empty date. Text literals are bytes in the table's text code page
// (Table::textCodePage), like the field text they are compared with.
// The functions index keys are built with behave as xBase has them: STR(n, width, decimals)
// rounds halves away from zero, gives up decimals that do not fit and shows asterisks when the
// whole part does not; ROUND rounds the same way. TTOC(t) is "dd.mm.yyyy hh:mm:ss", TTOC(t, 1)
// "yyyymmddhhmmss", TTOC(t, 2) "hh:mm:ss", TTOC(t, 3) "yyyy-mm-ddThh:mm:ss" (blanks in place of
// the digits for an empty date-time). PADL/PADR/PADC(x, n [, c]) pad to n characters with blanks
// or c's first character (cutting longer text to its first n), numbers and dates first made text.
// BINTOC(n [, size]) gives n as 1, 2 or 4 (default) big-endian bytes with the sign bit flipped,
// so that the bytes sort as the numbers do (held to the size's range, fractions cut off); size 8
// gives the 8-byte double the same way; flags as text instead of a size: "1" "2" "4" "8", "B"
// (double), "F" (4-byte float), "R" (bytes reversed), "S" (sign bit kept).
//
// The predicate reads the record's bytes in place and is evaluated by one thread at a time.
RecordPredicate compileFilter(std::string_view text, const Table& table);

// An expression of the same language giving a value for one record (what a replace assigns):
// a number gives a double, text a string, a date a Date, a date-time a DateTime, a condition a
// bool. Throws Error("Invalid Query Expression\n...") like compileFilter, also for a blank text.
using RecordExpression = std::function<Value(const Table&, RecordNo, const unsigned char* record)>;
RecordExpression compileExpression(std::string_view text, const Table& table);

// The same two with letter case (UPPER, LOWER, LIKE) and whole characters as the given code page
// has them instead of the page the table's text is shown in: an index's keys are the ones its
// owner computed in the table's own page, whatever page the window shows.
RecordPredicate compileFilter(std::string_view text, const Table& table, int codePage);
RecordExpression compileExpression(std::string_view text, const Table& table, int codePage);

} // namespace tabvue::engine
