#pragma once
// Runs a shell command and returns what it wrote on its standard output: the tests read our files
// back with other programs (python3 with dbfread, openpyxl or sqlite3, pgdbf, soffice).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace tabvue::testing {

inline std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0)
        out.append(buf, n);
    return out;
}

// Whether python3 can import the module; the read-back tests skip without it.
inline bool havePythonModule(const std::string& module) {
    return ::access("/usr/bin/python3", X_OK) == 0 && run("/usr/bin/python3 -c 'import " + module + "' 2>&1").empty();
}

} // namespace tabvue::testing
