// Ordering a table's view by a field and finding text that only its last record holds, through
// the engine library directly.
//
//   bench_order_find FILE [--field NAME] [--budget MB] [--find TEXT] [--repeat N] [--threads N] [--check]
//
// Prints one line of key=value pairs:
//   order_ms_median/min     Table::setOrder over the field (ascending, without case), wall time
//   order_cpu_ms_median     the same in CPU time of the process, every thread's (steadier on a
//                           shared machine; the memory sampler's few wake-ups included)
//   order_peak_anon_kb      the most anonymous resident memory above that before the first order
//                           (sampled every 5 ms while ordering), against budget_kb
//   runs                    whether the sort went to temporary files (external=1)
//   find_ms_median/min      a Finder over every field, Contains, from position 0, to its match
//   find_cpu_ms_median      the same in CPU time
//   find_record             the record it found
// --threads N: the threads the engine's scans run on (default: the machine's cores).
// --check prints the ordered field's display texts in UTF-8, one a line, to stdout (nothing else), to be
// compared with `sort` over the dump.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/codepage.h"
#include "engine/find.h"
#include "engine/scan.h"
#include "engine/table.h"

namespace {

using Clock = std::chrono::steady_clock;
using tabvue::engine::Finder;
using tabvue::engine::FindMode;
using tabvue::engine::FindStatus;
using tabvue::engine::RecordNo;
using tabvue::engine::Table;

long anonKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atol(line.c_str() + 8);
    return 0;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the process (the scans' workers too): steadier than wall time on a machine shared
// with other work.
double cpuMs() {
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::string file, field = "NAME", text;
    std::size_t budgetMb = 64;
    int repeat = 5;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--field" && i + 1 < argc)
            field = argv[++i];
        else if (a == "--budget" && i + 1 < argc)
            budgetMb = static_cast<std::size_t>(std::atol(argv[++i]));
        else if (a == "--find" && i + 1 < argc)
            text = argv[++i];
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads" && i + 1 < argc)
            tabvue::engine::setScanThreads(static_cast<unsigned>(std::max(1, std::atoi(argv[++i]))));
        else if (a == "--check")
            check = true;
        else
            file = a;
    }
    if (file.empty()) {
        std::fputs("usage: bench_order_find FILE [--field NAME] [--budget MB] [--find TEXT] [--repeat N] [--threads N]\n"
                   "                        [--check]\n", stderr);
        return 2;
    }
    Table t;
    t.open(file);
    t.setOemTranslate(true);
    t.setOrderMemoryBudget(budgetMb << 20);
    const int f = t.fieldIndex(field);
    if (f < 0) {
        std::fprintf(stderr, "no field %s\n", field.c_str());
        return 2;
    }
    if (check) {
        t.setOrder({{f, false}});
        const tabvue::engine::CodePage& page = tabvue::engine::codePage(t.textCodePage());
        std::string out;
        for (std::int64_t pos = 0;; ++pos) {
            const RecordNo rec = t.viewRecord(pos);
            if (rec == 0)
                break;
            page.decode(t.displayText(rec, f), out);
            out += '\n';
            if (out.size() > (1u << 20)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }

    // The record count is read before anything is measured, so that the view exists.
    t.viewRecord(0);
    const long before = anonKb();
    std::atomic<bool> sampling{true};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), anonKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<double> orderMs, orderCpu;
    for (int i = 0; i < repeat; ++i) {
        t.setOrder({});
        const auto start = Clock::now();
        const double cpu = cpuMs();
        t.setOrder({{f, false}});
        orderCpu.push_back(cpuMs() - cpu);
        orderMs.push_back(msSince(start));
    }
    sampling = false;
    sampler.join();

    // The text to find: by default the last record's first field, which no other record holds.
    t.setOrder({});
    if (text.empty())
        text = t.displayText(t.recCount(), 0);
    std::vector<double> findMs, findCpu;
    RecordNo found = 0;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        const double cpu = cpuMs();
        Finder finder(t, {text, -1, FindMode::Contains, false}, 0);
        FindStatus s;
        while ((s = finder.step(1u << 16)) == FindStatus::Continue) {
        }
        findCpu.push_back(cpuMs() - cpu);
        findMs.push_back(msSince(start));
        found = s == FindStatus::Found ? finder.record() : 0;
    }
    std::printf("order_ms_median=%.1f order_ms_min=%.1f order_cpu_ms_median=%.1f order_peak_anon_kb=%ld "
                "budget_kb=%zu find_ms_median=%.1f find_ms_min=%.1f find_cpu_ms_median=%.1f find_text=%s "
                "find_record=%llu records=%llu\n",
                median(orderMs), *std::min_element(orderMs.begin(), orderMs.end()), median(orderCpu),
                peak.load() - before, budgetMb << 10, median(findMs), *std::min_element(findMs.begin(), findMs.end()),
                median(findCpu), text.c_str(),
                static_cast<unsigned long long>(found), static_cast<unsigned long long>(t.recCount()));
    return 0;
}
