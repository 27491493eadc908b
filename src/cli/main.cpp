/*
 * Dispatches the first argument to a subcommand, passing it every argument after the command name.
 * Before that, TABVUE_SCAN_CHUNK can set the scan chunk size. A missing or unknown command prints
 * usage and exits 1, while --help or -h prints it and exits 0. A std::exception escaping any
 * subcommand is printed to stderr and turns into exit status 1.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/scan.h"

namespace {

void usage() {
    std::fputs("usage: tabvue-cli info FILE [--index FILE]...\n"
               "       tabvue-cli structure FILE\n"
               "       tabvue-cli dump FILE [--oem|--ansi|--codepage N] [--deleted|--deleted-only]\n"
               "                            [--limit N] [--filter EXPR|--grid-filter TEXT]\n"
               "                            [--order FIELD[:desc][,FIELD[:desc]]... | --tag NAME]\n"
               "                            [--index FILE]...\n"
               "       tabvue-cli count FILE [--oem|--ansi|--codepage N] [--deleted|--deleted-only]\n"
               "                             [--limit N] [--filter EXPR|--grid-filter TEXT]\n"
               "       tabvue-cli check-index FILE [--index FILE]...\n"
               "       tabvue-cli reindex FILE [--index FILE]... [--lock-timeout SECONDS]\n"
               "       tabvue-cli export FORMAT FILE [TARGET] [--set NAME=VALUE]... [--header TEXT]\n"
               "                            [--footer TEXT] [--no-date] [--oem|--ansi|--codepage N]\n"
               "       tabvue-cli replace FILE FIELD=EXPR... [--for EXPR] [EDIT OPTIONS]\n"
               "       tabvue-cli append FILE FIELD=TEXT... [EDIT OPTIONS]\n"
               "       tabvue-cli delete FILE --for EXPR [EDIT OPTIONS]\n"
               "       tabvue-cli recall FILE --for EXPR [EDIT OPTIONS]\n"
               "       tabvue-cli pack FILE [EDIT OPTIONS]\n"
               "EDIT OPTIONS: --lock-timeout SECONDS (default 5) --allow-stale-index --index FILE (repeatable)\n"
               "Every command takes --threads N: the threads a scan of many records runs on\n"
               "(default: the machine's cores); the output is the same whatever N is.\n",
               stderr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 1;
    }
    // For tests: chunks of this many records, however few records a pass has, so that a small
    // table is cut into many chunks over the threads.
    if (const char* chunk = std::getenv("TABVUE_SCAN_CHUNK")) {
        // strtoull parses base 10 and returns 0 for text with no leading digits, e.g. "abc", so
        // such a value leaves the tuning untouched.
        const unsigned long long n = std::strtoull(chunk, nullptr, 10);
        if (n > 0)
            tabvue::engine::setScanTuning({n, 0});
    }
    const std::string command = argv[1];
    // The program name and the command itself are excluded, so each subcommand sees only its own
    // arguments.
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "info")
            return tabvue::cli::runInfo(args);
        if (command == "structure")
            return tabvue::cli::runStructure(args);
        if (command == "dump")
            return tabvue::cli::runDump(args);
        if (command == "count")
            return tabvue::cli::runCount(args);
        if (command == "reindex")
            return tabvue::cli::runReindex(args);
        if (command == "check-index")
            return tabvue::cli::runCheckIndex(args);
        if (command == "export")
            return tabvue::cli::runExport(args);
        if (command == "replace")
            return tabvue::cli::runReplace(args);
        if (command == "append")
            return tabvue::cli::runAppend(args);
        if (command == "delete")
            return tabvue::cli::runDelete(args);
        if (command == "recall")
            return tabvue::cli::runRecall(args);
        if (command == "pack")
            return tabvue::cli::runPack(args);
        // Help is matched only after every command name; it is the single path that prints usage
        // and returns 0.
        if (command == "--help" || command == "-h") {
            usage();
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Reached when no command name matched; nothing inside the try returns for it.
    std::fprintf(stderr, "tabvue-cli: unknown command '%s'\n", command.c_str());
    usage();
    return 1;
}
