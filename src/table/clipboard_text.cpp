/*
 * Converts grid cells to and from clipboard text. cellsToTsv quotes a cell that holds a tab, quote
 * or line break and doubles its quotes, and tsvToCells reads that quoting back. cellsToHtml gives
 * the same rows as an HTML table.
 */
#include "table/clipboard_text.h"

namespace tabvue::gui {

namespace {

bool needsQuotes(const QString& cell) {
    for (const QChar c : cell)
        if (c == QLatin1Char('\t') || c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return true;
    return false;
}

} // namespace

QString cellsToTsv(const CellRows& rows) {
    QString out;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                out += QLatin1Char('\t');
            const QString& cell = row[i];
            if (needsQuotes(cell))
                out += QLatin1Char('"') + QString(cell).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
            else
                out += cell;
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QString cellsToHtml(const CellRows& rows) {
    QString out = QStringLiteral("<table>");
    for (const QStringList& row : rows) {
        out += QStringLiteral("<tr>");
        for (const QString& cell : row) {
            QString text = cell.toHtmlEscaped();
            // Escaping comes first so that the inserted <br> tags are not escaped. CR LF is
            // replaced before a lone CR or LF, so it gives one break rather than two.
            text.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
            text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
            text.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
            out += QStringLiteral("<td>") + text + QStringLiteral("</td>");
        }
        out += QStringLiteral("</tr>");
    }
    out += QStringLiteral("</table>");
    return out;
}

CellRows tsvToCells(const QString& text) {
    CellRows rows;
    QStringList row;
    QString cell;
    bool quoted = false;     // inside a quoted cell
    bool cellStarted = false; // the current row has content (or a separator)
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes, a doubled quote stands for one quote. A single quote closes the
                // quoting, and any later characters join the same cell.
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        // A quote opens a quoted cell only at the start of a cell; a quote after other text is
        // kept as a character.
        if (c == QLatin1Char('"') && cell.isEmpty()) {
            quoted = true;
            cellStarted = true;
        } else if (c == QLatin1Char('\t')) {
            row.append(cell);
            cell.clear();
            cellStarted = true;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // A CR followed by LF ends one row, not two, and a lone CR ends a row as well.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            row.append(cell);
            rows.append(row);
            row.clear();
            cell.clear();
            cellStarted = false;
        } else {
            cell += c;
            cellStarted = true;
        }
    }
    // After a final line break nothing is pending, so no empty row is added. For example, "a\tb\n"
    // gives one row [a, b], while "a\t" gives [a, ""].
    if (cellStarted || !cell.isEmpty() || !row.isEmpty()) {
        row.append(cell);
        rows.append(row);
    }
    return rows;
}

} // namespace tabvue::gui
