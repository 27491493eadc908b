#pragma once
// The grid's cells on the clipboard, as plain functions: tab-separated text as spreadsheets write
// and read it, and an HTML table, so that pasting into a spreadsheet or a text editor gives the
// same cells.
#include <QList>
#include <QString>
#include <QStringList>

namespace tabvue::gui {

using CellRows = QList<QStringList>;

// One line per row, cells separated by tabs. A cell holding a tab, a quote or a line break is
// quoted, its quotes doubled. Lines end in "\n", the last one too.
QString cellsToTsv(const CellRows& rows);

// The same cells as an HTML table (text escaped, line breaks as <br>).
QString cellsToHtml(const CellRows& rows);

// Reads tab-separated text back into rows of cells: quoted cells may hold tabs, quotes and line
// breaks; CR LF and LF end a row; a final line break does not start another row.
CellRows tsvToCells(const QString& text);

} // namespace tabvue::gui
