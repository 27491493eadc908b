/*
 * Turns text typed into a grid cell into the spelling the engine expects, or into a refusal
 * message that names the field. checkCellInput chooses by field kind. Character fields are checked
 * for line breaks and tabs, dates and numbers go through readTypedDate and readTypedNumber, and
 * the other kinds pass unchanged. No state is kept apart from the compiled regular expressions.
 */
#include "table/cell_input.h"

#include <QRegularExpression>

namespace tabvue::gui {

using engine::FieldKind;

std::optional<QString> readTypedNumber(const QString& typed, QChar decimalPoint) {
    QString text = typed.trimmed();
    // With a decimal comma, "1,5" becomes "1.5", while "1.234,5" holds both signs and is refused.
    if (decimalPoint == QLatin1Char(',')) {
        if (text.contains(QLatin1Char('.')) && text.contains(QLatin1Char(',')))
            return std::nullopt; // one of them would be a group separator
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    // This pattern accepts "5", "-5.", ".5" and "1e3". With decimalPoint '.', "1,5" fails here
    // because a comma is never matched.
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    return text;
}

std::optional<QDate> readTypedDate(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return QDate();
    // dotted captures day, month and year in that order. QDate checks that the day exists, so
    // 31.02.2024 is invalid and refused.
    static const QRegularExpression dotted(QStringLiteral("^([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{4})$"));
    static const QRegularExpression iso(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    QDate date;
    if (const QRegularExpressionMatch m = dotted.match(text); m.hasMatch())
        date = QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    else if (const QRegularExpressionMatch i = iso.match(text); i.hasMatch())
        date = QDate(i.captured(1).toInt(), i.captured(2).toInt(), i.captured(3).toInt());
    // Text matching neither form leaves date null, which is not valid, so such text is refused as
    // well.
    if (!date.isValid() || date.year() < 1)
        return std::nullopt;
    return date;
}

namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

} // namespace

CellInput checkCellInput(const engine::Field& field, const QString& typed, QChar decimalPoint) {
    const QString refusal = QStringLiteral("Invalid value for field %1: ").arg(QString::fromLatin1(field.name));
    switch (field.kind) {
    case FieldKind::String:
        if (typed.contains(QLatin1Char('\n')) || typed.contains(QLatin1Char('\r')) || typed.contains(QLatin1Char('\t')))
            return {typed, refusal + QStringLiteral("a character field cannot hold a line break or a tab")};
        return {typed, {}};
    case FieldKind::Date:
    case FieldKind::DateTime: {
        // A date and time is the date, a blank and the time; the date part is read as a date.
        const QString trimmed = typed.trimmed();
        // The date part ends at the first blank, and what follows is passed on unchanged, so
        // "2024-03-05 10:00" becomes "05.03.2024 10:00".
        const qsizetype space = field.kind == FieldKind::DateTime ? trimmed.indexOf(QLatin1Char(' ')) : -1;
        const QString datePart = space < 0 ? trimmed : trimmed.left(space);
        const std::optional<QDate> date = readTypedDate(datePart);
        if (!date)
            return {typed, refusal + quoted(datePart) + QStringLiteral(" is not a date: type it as ") +
                               QLatin1String(typedDateForms)};
        // A blank date is accepted and gives empty text.
        QString text = date->isNull() ? QString() : date->toString(QStringLiteral("dd.MM.yyyy"));
        if (space >= 0)
            text += trimmed.mid(space);
        return {text, {}};
    }
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::AutoInc:
    case FieldKind::Float:
    case FieldKind::Currency: {
        // A blank number is accepted as empty text, before the number check could refuse it.
        if (typed.trimmed().isEmpty())
            return {QString(), {}};
        const std::optional<QString> number = readTypedNumber(typed, decimalPoint);
        if (!number) {
            const QString point = decimalPoint == QLatin1Char(',') ? QStringLiteral("a decimal point or comma")
                                                                    : QStringLiteral("a decimal point");
            return {typed, refusal + quoted(typed.trimmed()) + QStringLiteral(" is not a number (digits, ") + point +
                               QStringLiteral(", no thousands separators)")};
        }
        return {*number, {}};
    }
    case FieldKind::Memo:
    case FieldKind::Boolean:
    case FieldKind::Blob:
        break;
    }
    // Memo, boolean and blob values reach here and pass unchanged.
    return {typed, {}};
}

} // namespace tabvue::gui
