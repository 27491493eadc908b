#pragma once
// Runs the command-line program as a user would, with the code page pair the tests assume, and
// collects its exit status and both output streams.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/dbf_builder.h"

namespace tabvue::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// One word for the shell, whatever it holds.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `prefix` runs the program under another command, e.g. setpriv's to be another user.
inline CliRun cli(const TempDir& dir, const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string cmd = prefix + "env TABVUE_ANSI_CODEPAGE=1252 TABVUE_OEM_CODEPAGE=437 " + quote(TABVUE_CLI_PATH);
    for (const std::string& a : args)
        cmd += " " + quote(a);
    cmd += " >" + quote(dir.file("out.txt")) + " 2>" + quote(dir.file("err.txt"));
    CliRun r;
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readFile(dir.file("out.txt"));
    r.err = readFile(dir.file("err.txt"));
    return r;
}

} // namespace tabvue::testing
