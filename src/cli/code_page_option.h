#pragma once
// The code page a command reads a table's text in, as every command that reads text takes it:
// --oem, --ansi, --codepage N (a number or a name: 65001, KOI8-R, GBK), or by default the table's
// own page when it is known and OEM translation otherwise.
#include <cstddef>
#include <string>
#include <vector>

namespace tabvue::engine {
class Table;
}

namespace tabvue::cli {

struct CodePageChoice {
    enum class Mode { Own, Oem, Ansi, CodePage } mode = Mode::Own;
    int codePage = 0;
};

enum class OptionUse { NotMine, Taken, Invalid };
// Takes args[i] (and its value, moving i past it) when it is one of the options. Invalid after a
// message on stderr naming the command.
OptionUse takeCodePageOption(const char* command, const std::vector<std::string>& args, std::size_t& i,
                             CodePageChoice& choice);
// Sets the table to read its text in the chosen page.
void applyCodePage(engine::Table& table, const CodePageChoice& choice);

} // namespace tabvue::cli
