// --threads: every command takes it, and what a command prints is the same whatever the number of
// threads and however small the chunks the table is cut into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cli_run.h"
#include "common/dbf_builder.h"

using tabvue::testing::cli;
using tabvue::testing::CliRun;
using tabvue::testing::DbfBuilder;
using tabvue::testing::TempDir;

namespace {

// 500 records of text, numbers, dates and memos; every seventh deleted.
std::string generatedTable(const TempDir& dir) {
    // With a memo field and version 0x83, row() stores each note in a dBase III memo file.
    DbfBuilder b(0x83, {{"NAME", 'C', 10}, {"AMOUNT", 'N', 7, 2}, {"BORN", 'D', 8}, {"NOTE", 'M', 10}});
    for (int i = 1; i <= 500; ++i) {
        // Names repeat across records: for example, i = 5 gives "Par84" because 185 % 101 is 84.
        // Sorting by NAME therefore meets ties that AMOUNT must break.
        const std::string name = std::string(i % 5 == 0 ? "Par" : "Ro") + std::to_string(i * 37 % 101);
        // Notes are empty for every fourth record, hold a tab, and for every third record end in
        // two-byte UTF-8 sequences.
        const std::string note = i % 4 == 0 ? "" : "note\t" + std::to_string(i % 9) + (i % 3 ? "" : " \xC3\xA9t\xC3\xA9");
        // For i = 1 this gives AMOUNT "13.5" and BORN 19510612. Every seventh record is deleted,
        // which is 71 of the 500.
        b.row({name, std::to_string(i * 13 % 1000) + ".5", "19" + std::to_string(50 + i % 50) + "0612", note},
              i % 7 == 0);
    }
    const std::string path = dir.file("gen.dbf");
    EXPECT_TRUE(b.write(path));
    return path;
}

// The runs compared with one thread: threads and records per chunk.
struct Split {
    const char* threads;
    const char* chunk;
};
// A chunk of 1 record and a chunk of 7, which does not divide 500, put chunk edges at many places
// across the table.
const Split kSplits[] = {{"2", "1"}, {"3", "2"}, {"2", "7"}, {"3", "0"}};

CliRun runWith(const TempDir& dir, std::vector<std::string> args, const Split& split) {
    args.push_back("--threads");
    args.push_back(split.threads);
    // The chunk size reaches the program through the environment. cli() places this prefix before
    // its own env command.
    return cli(dir, args, std::string("env TABVUE_SCAN_CHUNK=") + split.chunk + " ");
}

TEST(ThreadsCli, OutputIsTheSameOverAnyNumberOfThreads) {
    TempDir dir;
    const std::string table = generatedTable(dir);
    const std::vector<std::vector<std::string>> commands = {
        {"count", table},
        {"count", table, "--deleted-only"},
        {"count", table, "--filter", "NAME LIKE 'Par%' AND AMOUNT > 200"},
        {"count", table, "--grid-filter", "(NAME <> NULL) AND (AMOUNT > 20)"},
        {"dump", table, "--deleted"},
        {"dump", table, "--deleted-only", "--codepage", "65001"}, // decoded by whole characters
        {"dump", table, "--filter", "AMOUNT > 300 OR 'note' $ NOTE"},
        {"dump", table, "--order", "NAME:desc,AMOUNT", "--deleted"},
        {"dump", table, "--order", "BORN", "--filter", "NOT EMPTY(NOTE)", "--limit", "77"},
    };
    for (const auto& command : commands) {
        // The one-thread run is the reference, and it must be non-empty so that matching outputs
        // cannot pass by both being empty.
        const CliRun one = runWith(dir, command, {"1", "0"});
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_FALSE(one.out.empty());
        for (const Split& split : kSplits) {
            const CliRun r = runWith(dir, command, split);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, one.out) << command[0] << " " << command.back() << " with " << split.threads
                                      << " threads, chunks of " << split.chunk;
        }
    }
}

TEST(ThreadsCli, EveryCommandTakesTheOptionAndRefusesABadValue) {
    TempDir dir;
    const std::string table = generatedTable(dir);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"info", table}, {"structure", table}, {"count", table}, {"check-index", table},
          {"export", "csv", table, dir.file("out.csv")}, {"delete", table, "--for", "RECNO() = 1"}}) {
        std::vector<std::string> args = command;
        // The option is placed straight after the command name to show it is accepted before the
        // table path. Export is the exception because FORMAT must come first.
        args.insert(args.begin() + 1, {"--threads", "2"});
        if (command[0] == "export") // FORMAT comes first
            args = {"export", "csv", "--threads", "2", table, dir.file("out.csv")};
        const CliRun good = cli(dir, args);
        EXPECT_EQ(good.status, 0) << command[0] << ": " << good.err;
        // Zero, a negative number, a word, trailing letters and the empty string are each refused
        // with status 1. The message quotes the value back and states the range 1 to 1024.
        for (const char* bad : {"0", "-1", "two", "3x", ""}) {
            std::vector<std::string> wrong = command;
            wrong.push_back("--threads");
            wrong.push_back(bad);
            const CliRun r = cli(dir, wrong);
            EXPECT_EQ(r.status, 1) << command[0] << " --threads '" << bad << "'";
            EXPECT_NE(r.err.find("--threads needs a number of threads from 1 to 1024, not '" + std::string(bad) + "'"),
                      std::string::npos)
                << r.err;
        }
    }
    // The option given last with no value has its own message.
    const CliRun missing = cli(dir, {"count", table, "--threads"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("--threads needs a value"), std::string::npos) << missing.err;
}

} // namespace
