/*
 * Converts between QString and byte strings through the engine's code pages. fromAnsi and toAnsi
 * use the process's ANSI code page, and fromTable and toTable use the table's own page, where
 * toTable refuses by exception what that page cannot hold.
 */
#include "table/ansi_text.h"

#include "engine/codepage.h"
#include "engine/table.h"

namespace tabvue::gui {

QString fromAnsi(std::string_view bytes) {
    return QString::fromStdString(engine::codePage(engine::ansiCodePage()).decode(bytes));
}

std::string toAnsi(const QString& text, bool* lossless) {
    return engine::codePage(engine::ansiCodePage()).encode(text.toStdString(), lossless);
}

QString fromTable(const engine::Table& table, std::string_view bytes) {
    std::string utf8;
    engine::codePage(table.textCodePage()).decode(bytes, utf8);
    return QString::fromStdString(utf8);
}

std::string toTable(const engine::Table& table, const QString& text) {
    return engine::codePage(table.textCodePage()).encodeOrThrow(text.toStdString());
}

} // namespace tabvue::gui
