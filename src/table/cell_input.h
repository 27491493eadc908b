#pragma once
// What a value typed or pasted into the grid (or a filter box) becomes before it is stored, as
// plain functions: tests reach them without a screen. The engine checks what fits the field; these
// read what the user meant and refuse what could be misread, never guessing.
#include <QDate>
#include <QString>
#include <optional>

#include "engine/table.h"

namespace tabvue::gui {

// The two date forms typed dates may take, as messages name them.
inline constexpr const char* typedDateForms = "dd.mm.yyyy or yyyy-mm-dd";

// A typed number in the engine's spelling: sign, digits, a decimal point, an exponent, no blanks.
// The decimal point is accepted always, the decimal comma when decimalPoint is ','. A text
// holding both, a group separator or anything else is unreadable: nullopt.
std::optional<QString> readTypedNumber(const QString& typed, QChar decimalPoint);

// A typed date: dd.mm.yyyy (one-digit day and month allowed) or ISO yyyy-mm-dd. Blank text gives
// a null QDate; anything else, including dates that do not exist, gives nullopt.
std::optional<QDate> readTypedDate(const QString& typed);

struct CellInput {
    QString text;  // what the engine is given
    QString error; // why the value is refused ("" when it is accepted)
};

// Checks a value typed into a cell of the field. Character fields refuse line breaks and tabs
// (their width the engine checks); dates and numbers are read as above and handed on in the
// engine's spelling (dates as dd.mm.yyyy). Other kinds pass unchanged.
CellInput checkCellInput(const engine::Field& field, const QString& typed, QChar decimalPoint);

} // namespace tabvue::gui
