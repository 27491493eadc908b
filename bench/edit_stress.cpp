// Shared editing under load: several processes change one table at once through tabvue-cli.
//
//   bench_edit_stress --cli PATH [--processes N] [--increments M] [--appends K] [--dir DIR]
//
// Increments: N processes each run `tabvue-cli replace T COUNT=COUNT+1 --for RECNO()=1` M times;
// the counter must end at exactly N x M (no update lost). Appends: N processes each append K
// records naming themselves; the table must then hold every one of them exactly once, with no
// blank or torn record and a header count that matches the file. Exit status 0 when both hold.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string cli;
    int processes = 4;
    int increments = 100;
    int appends = 100;
    std::string dir;
};

void putLe(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t getLe(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// A dBase III table with the fields COUNT N(10), WHO N(4), SEQ N(6) and one record (0, 0, 0).
void writeTable(const std::string& path) {
    const char* names[] = {"COUNT", "WHO", "SEQ"};
    const int widths[] = {10, 4, 6};
    const int headerLength = 32 + 32 * 3 + 1;
    const int recordLength = 1 + 10 + 4 + 6;
    std::string h(32, '\0');
    h[0] = 0x03;
    h[1] = 124;
    h[2] = 1;
    h[3] = 1;
    putLe(h, 4, 1, 4);
    putLe(h, 8, headerLength, 2);
    putLe(h, 10, recordLength, 2);
    for (int i = 0; i < 3; ++i) {
        std::string d(32, '\0');
        std::memcpy(d.data(), names[i], std::strlen(names[i]));
        d[11] = 'N';
        d[16] = static_cast<char>(widths[i]);
        h += d;
    }
    h += '\r';
    h += " " + std::string(9, ' ') + "0" + std::string(3, ' ') + "0" + std::string(5, ' ') + "0";
    h += '\x1A';
    std::ofstream(path, std::ios::binary) << h;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the command in a child with its output discarded; the exit status.
int run(const std::vector<std::string>& argv) {
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Starts one worker process per index, each running body(index); true when all exited with 0.
template <typename Body>
bool inParallel(int processes, Body body) {
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(body(p) ? 0 : 1);
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--cli")
            o.cli = v;
        else if (a == "--processes")
            o.processes = std::atoi(v.c_str());
        else if (a == "--increments")
            o.increments = std::atoi(v.c_str());
        else if (a == "--appends")
            o.appends = std::atoi(v.c_str());
        else if (a == "--dir")
            o.dir = v;
        else
            return false;
    }
    return !o.cli.empty() && o.processes > 0 && o.increments >= 0 && o.appends >= 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: bench_edit_stress --cli PATH [--processes N] [--increments M] [--appends K] [--dir DIR]\n",
                   stderr);
        return 2;
    }
    std::string dir = o.dir;
    if (dir.empty()) {
        std::string tmpl = "/tmp/tabvue-stress-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            return 2;
        dir = tmpl;
    }
    const std::string table = dir + "/stress.dbf";
    writeTable(table);
    // A lock is held for a few milliseconds at a time, so the default wait is plenty; a longer one
    // keeps a loaded machine from failing a run.
    const std::vector<std::string> common{"--lock-timeout", "60"};
    bool ok = true;

    auto start = std::chrono::steady_clock::now();
    const bool incremented = inParallel(o.processes, [&](int) {
        for (int i = 0; i < o.increments; ++i) {
            std::vector<std::string> cmd{o.cli, "replace", table, "COUNT=COUNT+1", "--for", "RECNO()=1"};
            cmd.insert(cmd.end(), common.begin(), common.end());
            if (run(cmd) != 0)
                return false;
        }
        return true;
    });
    const double incrementSeconds = secondsSince(start);
    std::string bytes = readAll(table);
    const std::uint32_t headerLength = getLe(bytes, 8, 2), recordLength = getLe(bytes, 10, 2);
    const long long expected = static_cast<long long>(o.processes) * o.increments;
    const long long count = std::atoll(bytes.substr(headerLength + 1, 10).c_str());
    std::printf("increments: %d processes x %d = %lld, counter %lld, %.2f s (%.0f replaces/s)%s\n", o.processes,
                o.increments, expected, count, incrementSeconds,
                incrementSeconds > 0 ? static_cast<double>(expected) / incrementSeconds : 0.0,
                incremented ? "" : ", a command failed");
    ok = ok && incremented && count == expected;

    start = std::chrono::steady_clock::now();
    const bool appended = inParallel(o.processes, [&](int p) {
        for (int i = 1; i <= o.appends; ++i) {
            std::vector<std::string> cmd{o.cli, "append", table, "WHO=" + std::to_string(p + 1),
                                         "SEQ=" + std::to_string(i), "COUNT=1"};
            cmd.insert(cmd.end(), common.begin(), common.end());
            if (run(cmd) != 0)
                return false;
        }
        return true;
    });
    const double appendSeconds = secondsSince(start);
    bytes = readAll(table);
    const std::uint32_t headerCount = getLe(bytes, 4, 4);
    const std::uint64_t records = (bytes.size() - headerLength) / recordLength; // the end mark is not one
    const long long wanted = 1 + static_cast<long long>(o.processes) * o.appends;
    std::set<std::pair<int, int>> seen;
    long long blank = 0, torn = 0, repeated = 0;
    for (std::uint64_t r = 1; r < records && r < headerCount; ++r) {
        const std::string rec = bytes.substr(headerLength + r * recordLength, recordLength);
        if (rec.find_first_not_of(' ') == std::string::npos || rec.substr(1).find_first_not_of(' ') == std::string::npos) {
            ++blank;
            continue;
        }
        const int who = std::atoi(rec.substr(11, 4).c_str()), seq = std::atoi(rec.substr(15, 6).c_str());
        if (rec[0] != ' ' || std::atoi(rec.substr(1, 10).c_str()) != 1 || who < 1 || who > o.processes || seq < 1 ||
            seq > o.appends)
            ++torn;
        else if (!seen.insert({who, seq}).second)
            ++repeated;
    }
    const bool sizeRight = bytes.size() == headerLength + headerCount * recordLength + 1 &&
                           bytes.back() == '\x1A';
    std::printf("appends: %d processes x %d, header count %u of %lld, %zu distinct, %lld blank, %lld torn, "
                "%lld repeated, file size %s, %.2f s (%.0f appends/s)%s\n",
                o.processes, o.appends, headerCount, wanted, seen.size(), blank, torn, repeated,
                sizeRight ? "right" : "WRONG", appendSeconds,
                appendSeconds > 0 ? static_cast<double>(wanted - 1) / appendSeconds : 0.0,
                appended ? "" : ", a command failed");
    ok = ok && appended && headerCount == wanted && static_cast<long long>(seen.size()) == wanted - 1 && blank == 0 &&
         torn == 0 && repeated == 0 && sizeRight;

    if (o.dir.empty()) {
        ::unlink(table.c_str());
        ::rmdir(dir.c_str());
    }
    std::puts(ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
