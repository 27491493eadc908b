// The cost of keeping a compound index in step with a table, through the engine library.
//
//   bench_index_upkeep --prepare TABLE COPY
//       copies TABLE to COPY and writes beside it COPY's .cdx with three tags (NAME, AMOUNT,
//       BDATE), built by Table::rebuildIndexes. Prints rebuild_ms and rebuild_cpu_ms.
//   bench_index_upkeep --append N TABLE WORKDIR
//       copies TABLE into WORKDIR twice, once alone and once with the three-tag index, and appends
//       N records to each through one open table (beginAppend, setFieldText on NAME, AMOUNT and
//       BDATE, post: as the window and `tabvue-cli append` do). The indexed run includes the
//       check of the index at the first change. Prints plain_ms, plain_cpu_ms, indexed_ms,
//       indexed_cpu_ms and index_ok (every tag compared with the table afterwards: 1 when all
//       agree).
//   bench_index_upkeep --append-to N TABLE
//       appends N records as above to TABLE as it is (kept in step with the index files beside it,
//       if any), for profiling one side alone. Prints ms and cpu_ms.
//
// Output: one line of key=value pairs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/index/index_check.h"
#include "engine/index/index_file.h"
#include "engine/table.h"

namespace {

namespace fs = std::filesystem;
namespace ix = tabvue::engine::index;
using Clock = std::chrono::steady_clock;
using tabvue::engine::Table;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the process (user and system): the sort of the rebuild may use more than one thread.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string indexBeside(const std::string& table) { return fs::path(table).replace_extension(".cdx").string(); }

ix::TagInfo tag(const char* name, const char* key, char type, int length) {
    ix::TagInfo t;
    t.name = name;
    t.keyExpression = key;
    t.keyType = type;
    t.keyLength = length;
    t.collation = "MACHINE";
    return t;
}

void copyTable(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    std::error_code ec;
    fs::remove(indexBeside(to), ec);
}

// The three tags, empty, then filled from the table's records.
void makeIndex(const std::string& table, double& wallMs, double& cpu) {
    const std::vector<ix::TagInfo> tags = {tag("NAME", "NAME", 'C', 30), tag("AMOUNT", "AMOUNT", 'N', 8),
                                           tag("BDATE", "BDATE", 'D', 8)};
    ix::writeIndexFile(indexBeside(table), ix::IndexFormat::Cdx, tags, {{}, {}, {}});
    Table t;
    t.open(table);
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    t.rebuildIndexes({indexBeside(table)});
    wallMs = msSince(t0);
    cpu = cpuMs() - c0;
}

// Appends n records, each with a name, an amount and a date of its own.
void append(const std::string& table, long n, double& wallMs, double& cpu) {
    Table t;
    t.open(table);
    const int name = t.fieldIndex("NAME"), amount = t.fieldIndex("AMOUNT"), date = t.fieldIndex("BDATE");
    if (name < 0 || amount < 0 || date < 0)
        throw tabvue::Error(table + " is not a benchmark table (NAME, AMOUNT, BDATE).");
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    unsigned state = 12345;
    char text[64];
    for (long i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        t.beginAppend();
        std::snprintf(text, sizeof text, "Appended %08u", state);
        t.setFieldText(name, text);
        std::snprintf(text, sizeof text, "%u.%02u", state % 100000u, (state >> 8) % 100u);
        t.setFieldText(amount, text);
        std::snprintf(text, sizeof text, "%04u%02u%02u", 1950 + state % 70u, 1 + (state >> 4) % 12u,
                      1 + (state >> 9) % 28u);
        t.setFieldText(date, text);
        t.post();
    }
    wallMs = msSince(t0);
    cpu = cpuMs() - c0;
}

bool indexAgrees(const std::string& table) {
    Table t;
    t.open(table);
    const auto file = ix::IndexFile::open(indexBeside(table), true, table);
    return ix::checkIndex(t, *file).ok();
}

int usage() {
    std::fprintf(stderr, "usage: bench_index_upkeep --prepare TABLE COPY | --append N TABLE WORKDIR | --append-to N TABLE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "--prepare") {
            copyTable(args[1], args[2]);
            double wall = 0, cpu = 0;
            makeIndex(args[2], wall, cpu);
            std::printf("rebuild_ms=%.1f rebuild_cpu_ms=%.1f\n", wall, cpu);
            return 0;
        }
        if (args.size() == 4 && args[0] == "--append") {
            const long n = std::atol(args[1].c_str());
            const std::string plain = (fs::path(args[3]) / "append_plain.dbf").string();
            const std::string indexed = (fs::path(args[3]) / "append_indexed.dbf").string();
            copyTable(args[2], plain);
            copyTable(args[2], indexed);
            double wall = 0, cpu = 0, build = 0, buildCpu = 0;
            makeIndex(indexed, build, buildCpu);
            append(plain, n, wall, cpu);
            std::printf("plain_ms=%.1f plain_cpu_ms=%.1f", wall, cpu);
            append(indexed, n, wall, cpu);
            std::printf(" indexed_ms=%.1f indexed_cpu_ms=%.1f", wall, cpu);
            std::printf(" index_ok=%d\n", indexAgrees(indexed) ? 1 : 0);
            fs::remove(plain);
            fs::remove(indexed);
            fs::remove(indexBeside(indexed));
            return 0;
        }
        if (args.size() == 3 && args[0] == "--append-to") {
            double wall = 0, cpu = 0;
            append(args[2], std::atol(args[1].c_str()), wall, cpu);
            std::printf("ms=%.1f cpu_ms=%.1f\n", wall, cpu);
            return 0;
        }
        return usage();
    } catch (const tabvue::Error& e) {
        std::fprintf(stderr, "bench_index_upkeep: %s\n", e.what());
        return 1;
    }
}
