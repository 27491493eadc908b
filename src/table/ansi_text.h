#pragma once
#include <QString>
#include <string>
#include <string_view>

namespace tabvue::engine { class Table; }

namespace tabvue::gui {

// Table text is bytes in the process's ANSI code page; the screen shows Unicode.
QString fromAnsi(std::string_view bytes);
// Encodes for the engine; characters the code page lacks become '?' and clear *lossless.
std::string toAnsi(const QString& text, bool* lossless = nullptr);

// A table's text is bytes in the code page the table says its text is in (textCodePage).
QString fromTable(const engine::Table& table, std::string_view bytes);
// Encodes for the table; throws tabvue::Error naming the first character and the code page when
// the page cannot hold a character (nothing is replaced).
std::string toTable(const engine::Table& table, const QString& text);

} // namespace tabvue::gui
