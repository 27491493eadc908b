/*
 * Reads the code-page options that every text-reading command shares and turns the chosen mode
 * into settings on a table. A command's own parsing loop offers each argument to
 * takeCodePageOption, which fills one CodePageChoice. applyCodePage is called after the table is
 * open.
 */
#include "cli/code_page_option.h"

#include <cstdio>

#include "engine/codepage.h"
#include "engine/table.h"

namespace tabvue::cli {

OptionUse takeCodePageOption(const char* command, const std::vector<std::string>& args, std::size_t& i,
                             CodePageChoice& choice) {
    const std::string& a = args[i];
    if (a == "--oem") {
        choice.mode = CodePageChoice::Mode::Oem;
    } else if (a == "--ansi") {
        choice.mode = CodePageChoice::Mode::Ansi;
    } else if (a == "--codepage") {
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "tabvue-cli %s: --codepage needs a value\n", command);
            return OptionUse::Invalid;
        }
        const std::string& v = args[++i];
        const int n = engine::codePageFromName(v);
        // A zero from codePageFromName is taken to mean the name was not recognised, so the
        // command stops here.
        if (n == 0) {
            std::fprintf(stderr, "tabvue-cli %s: invalid code page '%s'\n", command, v.c_str());
            return OptionUse::Invalid;
        }
        choice.mode = CodePageChoice::Mode::CodePage;
        choice.codePage = n;
    } else {
        return OptionUse::NotMine;
    }
    return OptionUse::Taken;
}

void applyCodePage(engine::Table& table, const CodePageChoice& choice) {
    switch (choice.mode) {
    // Own is the default mode, so a command given none of these options comes here.
    case CodePageChoice::Mode::Own:
        if (table.tableCodePage().known())
            table.setTextCodePage(table.tableCodePage().number);
        else
            table.setOemTranslate(true);
        break;
    case CodePageChoice::Mode::Oem:
        table.setOemTranslate(true);
        break;
    case CodePageChoice::Mode::Ansi:
        table.setOemTranslate(false);
        break;
    case CodePageChoice::Mode::CodePage:
        table.setTextCodePage(choice.codePage);
        break;
    }
}

} // namespace tabvue::cli
