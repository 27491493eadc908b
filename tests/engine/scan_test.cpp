// Scans over worker threads give exactly what one thread gives: the view (count, positions),
// the deleted count, and lines composed per chunk and handed back in order, whatever the number
// of threads and however small the chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "common/dbf_builder.h"
#include "engine/error.h"
#include "engine/find.h"
#include "engine/scan.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::TempDir;

namespace {

// Puts the default scan settings back after each test.
class Scan : public ::testing::Test {
protected:
    void TearDown() override {
        setScanThreads(0);
        setScanTuning({});
    }
    // threads workers, chunks of `chunk` records, however few records there are; the records
    // read through a mapping of the file or through the record cache.
    static void use(unsigned threads, RecordNo chunk, bool mapped = false) {
        setScanThreads(threads);
        setScanTuning({chunk, 0, mapped ? 0 : UINT64_MAX});
    }
};

// A table with text, numbers, dates, logicals and memos; some records deleted, some memos empty.
std::string mixedTable(const TempDir& dir, int n) {
    DbfBuilder b(0x83, {{"NAME", 'C', 12}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}, {"NOTE", 'M', 10}});
    std::mt19937 rng(23);
    const char* names[] = {"Paris", "Parma", "Oslo", "Lima", "Rome", "\x81lm", "", "Porto"};
    for (int i = 1; i <= n; ++i) {
        const std::string name = names[rng() % 8] + std::to_string(rng() % 50);
        const std::string amount = std::to_string(rng() % 1000) + "." + std::to_string(rng() % 90 + 10);
        const std::string born = rng() % 10 == 0 ? "" : std::to_string(1950 + rng() % 60) + "0" + std::to_string(1 + rng() % 9) + "15";
        const std::string ok = std::string(1, "TF? "[rng() % 4]);
        const std::string note = rng() % 3 == 0 ? "" : "note " + std::to_string(rng() % 7) + (rng() % 2 ? " red" : " blue");
        b.row({name, amount, born, ok, note}, rng() % 9 == 0);
    }
    const std::string path = dir.path() + "/mixed.dbf";
    EXPECT_TRUE(b.write(path));
    return path;
}

// What the view shows, settled in one call, and the deleted count.
struct ViewFacts {
    std::int64_t count = 0;
    std::vector<RecordNo> records;
    std::uint64_t deleted = 0;
    bool operator==(const ViewFacts&) const = default;
};

ViewFacts viewFacts(Table& t) {
    ViewFacts f;
    while (!t.advanceView(1u << 20)) {
    }
    f.count = t.viewCount();
    for (std::int64_t pos = 0; pos < f.count; ++pos)
        f.records.push_back(t.viewRecord(pos));
    f.deleted = t.countDeleted();
    return f;
}

// Every line of the view, composed on the workers, in the order they are handed back.
std::string linesOfView(Table& t) {
    std::string all;
    scanTable<std::string>(
        t,
        [](ScanView& view, const ScanChunk& chunk, std::string& out) {
            out.clear();
            std::vector<TextSpan> spans;
            LineStyle style;
            style.nullText = "\\N";
            style.deletedMark = "*";
            view.forEachInView(chunk, [&](RecordNo rec) {
                out += std::to_string(rec) + ":";
                view.appendDisplayTexts(rec, out, '|', spans, style);
                out += "|" + view.memoText(rec, 4) + "|" + (view.logicalValue(rec, 3) ? "T" : "-") + "\n";
            });
        },
        [&all](std::string& out) {
            all += out;
            return true;
        });
    return all;
}

// The same lines through the table's own functions, walking the view position by position.
std::string linesByTable(Table& t) {
    std::string all;
    std::vector<TextSpan> spans;
    LineStyle style;
    style.nullText = "\\N";
    style.deletedMark = "*";
    for (std::int64_t pos = 0;; ++pos) {
        const RecordNo rec = t.viewRecord(pos);
        if (rec == 0)
            break;
        all += std::to_string(rec) + ":";
        t.appendDisplayTexts(rec, all, '|', spans, style);
        all += "|" + t.memoText(rec, 4) + "|" + (t.logicalValue(rec, 3) ? "T" : "-") + "\n";
    }
    return all;
}

// Finds from a few places, with a budget that runs out and one that does not: what each step
// answers, where, and how many records it looked at.
std::vector<std::int64_t> findFacts(Table& t) {
    const FindQuery queries[] = {
        {"par", -1, FindMode::Contains, false},
        {"Rome1", 0, FindMode::StartsWith, false},
        {"red", 4, FindMode::Contains, true},
        {"30.", 1, FindMode::Contains, false},
    };
    std::vector<std::int64_t> facts;
    for (const FindQuery& q : queries) {
        for (std::int64_t from : {0, 207}) {
            for (std::size_t budget : {150u, 65536u}) {
                Finder finder(t, q, from);
                for (int steps = 0; steps < 400; ++steps) {
                    const FindStatus s = finder.step(budget);
                    facts.insert(facts.end(), {static_cast<std::int64_t>(s), finder.position(),
                                               static_cast<std::int64_t>(finder.record()),
                                               static_cast<std::int64_t>(finder.examined())});
                    if (s == FindStatus::NotFound)
                        break;
                }
            }
        }
    }
    return facts;
}

// The settings of the table the view is compared under.
struct ViewCase {
    const char* name;
    const char* filter; // "" for none
    bool showDeleted;
    bool order;       // by NAME descending, then AMOUNT
    bool recordOrder; // the records given in a shuffled list of two thirds of them
};

const ViewCase kViewCases[] = {
    {"plain", "", false, false, false},
    {"deleted shown", "", true, false, false},
    {"filter on bytes", "(NAME LIKE 'Par%') AND (AMOUNT > 300)", false, false, false},
    {"filter on memo", "'red' $ NOTE OR OK", true, false, false},
    {"filter and order", "AMOUNT > 100 AND NOT EMPTY(BORN)", false, true, false},
    {"order, deleted shown", "", true, true, false},
    {"record order and filter", "INT(RECNO() / 3) * 3 <> RECNO() - 1", false, false, true},
};

void apply(Table& t, const ViewCase& c) {
    t.setShowDeleted(c.showDeleted);
    t.setFilter(c.filter);
    t.setFiltered(c.filter[0] != '\0');
    if (c.order)
        t.setOrder({{0, true}, {1, false}});
    if (c.recordOrder) {
        std::vector<RecordNo> records;
        for (RecordNo r = 1; r <= t.recCount(); ++r)
            if (r % 3 != 0)
                records.push_back(r);
        std::shuffle(records.begin(), records.end(), std::mt19937(5));
        t.setRecordOrder(records);
    }
}

TEST_F(Scan, EveryThreadCountAndChunkSizeGivesWhatOneThreadGives) {
    TempDir dir;
    const std::string path = mixedTable(dir, 400);
    for (const ViewCase& c : kViewCases) {
        SCOPED_TRACE(c.name);
        use(1, 0);
        Table one;
        one.open(path);
        apply(one, c);
        const ViewFacts expected = viewFacts(one);
        const std::string expectedLines = linesByTable(one);
        const std::vector<std::int64_t> expectedFinds = findFacts(one);
        ASSERT_GT(expected.count, 10);
        EXPECT_EQ(linesOfView(one), expectedLines);
        for (const auto& [threads, chunk, mapped] : {std::tuple<unsigned, RecordNo, bool>{2, 1, false}, {3, 2, true},
                                                      {2, 37, false}, {3, 37, true}, {1, 0, true}}) {
            {
                SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk) +
                             (mapped ? ", mapped" : ""));
                use(threads, chunk, mapped);
                Table t;
                t.open(path);
                apply(t, c);
                EXPECT_EQ(viewFacts(t), expected);
                EXPECT_EQ(linesOfView(t), expectedLines);
                const std::vector<std::int64_t> finds = findFacts(t);
                const auto differ = std::mismatch(finds.begin(), finds.end(), expectedFinds.begin(), expectedFinds.end());
                EXPECT_TRUE(differ.first == finds.end() && differ.second == expectedFinds.end())
                    << "find facts differ at " << (differ.first - finds.begin()) << " (step answer, position, record, "
                    << "examined in fours): " << (differ.first == finds.end() ? -1 : *differ.first) << " against "
                    << (differ.second == expectedFinds.end() ? -1 : *differ.second);
            }
        }
    }
}

// Every corpus table that opens: the view with deleted records shown and every line of it.
TEST_F(Scan, CorpusTablesReadTheSameOverThreads) {
    const std::string corpus = std::string(TABVUE_SHARED_DIR) + "/corpus/dbf";
    std::ifstream manifest(corpus + "/MANIFEST.tsv");
    if (!manifest)
        GTEST_SKIP() << "no corpus at " << corpus;
    std::string line;
    std::getline(manifest, line);
    int tables = 0;
    while (std::getline(manifest, line)) {
        const std::string path = corpus + "/" + line.substr(0, line.find('\t'));
        SCOPED_TRACE(path);
        const auto facts = [&](unsigned threads, RecordNo chunkRecords, bool mapped) {
            use(threads, chunkRecords, mapped);
            Table t;
            t.open(path);
            t.setShowDeleted(true);
            std::string lines;
            scanTable<std::string>(
                t,
                [](ScanView& view, const ScanChunk& chunk, std::string& out) {
                    out.clear();
                    std::vector<TextSpan> spans;
                    view.forEachInView(chunk, [&](RecordNo rec) {
                        view.appendDisplayTexts(rec, out, '|', spans);
                        out += '\n';
                    });
                },
                [&lines](std::string& out) {
                    lines += out;
                    return true;
                });
            return std::make_pair(viewFacts(t), lines);
        };
        try {
            const auto expected = facts(1, 0, false);
            EXPECT_EQ(facts(2, 1, false), expected);
            EXPECT_EQ(facts(3, 2, true), expected);
            EXPECT_EQ(facts(1, 0, true), expected);
            ++tables;
        } catch (const Error&) {
            // A damaged table that does not open is the corpus tests' concern.
        }
    }
    EXPECT_GT(tables, 200);
}

TEST_F(Scan, SettlingInSlicesKeepsTheIncrementalContract) {
    TempDir dir;
    const std::string path = mixedTable(dir, 700);
    use(1, 0);
    Table one;
    one.open(path);
    apply(one, kViewCases[2]);
    const ViewFacts expected = viewFacts(one);
    use(3, 5);
    Table t;
    t.open(path);
    apply(t, kViewCases[2]);
    // Slices over the workers, each one adding to what the ones before settled.
    std::int64_t last = 0;
    int slices = 0;
    for (bool complete = false; !complete; ++slices) {
        complete = t.advanceView(64);
        EXPECT_GE(t.viewCount(), last);
        last = t.viewCount();
    }
    EXPECT_EQ(slices, 11);
    EXPECT_EQ(viewFacts(t), expected);
}

TEST_F(Scan, AFilterGivenAsAFunctionRunsOnTheCallingThread) {
    TempDir dir;
    Table t;
    t.open(mixedTable(dir, 300));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    t.setFilterPredicate([&](const Table& table, RecordNo rec, const unsigned char*) {
        elsewhere += std::this_thread::get_id() != caller;
        return table.value(rec, 3) == Value(true);
    });
    use(1, 0);
    const ViewFacts expected = viewFacts(t);
    use(3, 4);
    t.setShowDeleted(true);
    t.setShowDeleted(false);
    EXPECT_EQ(viewFacts(t), expected);
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(Scan, StoppingEarlyAndFailuresEndEveryThread) {
    TempDir dir;
    Table t;
    t.open(mixedTable(dir, 300));
    use(3, 7);
    // done() says stop after the fourth chunk: exactly four are handed back, in order.
    std::vector<RecordNo> firsts;
    scanTable<RecordNo>(
        t, [](ScanView&, const ScanChunk& chunk, RecordNo& out) { out = chunk.first; },
        [&firsts](RecordNo& first) {
            firsts.push_back(first);
            return firsts.size() < 4;
        });
    EXPECT_EQ(firsts, (std::vector<RecordNo>{1, 8, 15, 22}));
    // A failure on a worker, and one in done(), reach the caller.
    for (bool inWork : {true, false}) {
        int handed = 0;
        const auto work = [inWork](ScanView&, const ScanChunk& chunk, int& out) {
            if (inWork && chunk.index == 5)
                throw Error("chunk 5 failed");
            out = static_cast<int>(chunk.index);
        };
        const auto done = [&handed, inWork](int& index) {
            if (!inWork && index == 5)
                throw Error("chunk 5 failed");
            EXPECT_EQ(index, handed++);
            return true;
        };
        try {
            scanTable<int>(t, work, done);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "chunk 5 failed");
        }
        EXPECT_EQ(handed, 5);
    }
    // A range: only its records, and nothing at all for an empty one.
    RecordNo seen = 0;
    scanTable<RecordNo>(
        t, [](ScanView&, const ScanChunk& chunk, RecordNo& out) { out = chunk.last - chunk.first + 1; },
        [&seen](RecordNo& n) {
            seen += n;
            return true;
        },
        100, 1000);
    EXPECT_EQ(seen, 201u);
    scanTable<RecordNo>(
        t, [](ScanView&, const ScanChunk&, RecordNo&) { ADD_FAILURE(); }, [](RecordNo&) { return true; }, 9, 8);
}

TEST_F(Scan, ThreadSettingResolvesToTheMachinesCores) {
    setScanThreads(0);
    EXPECT_GE(scanThreads(), 1u);
    setScanThreads(5);
    EXPECT_EQ(scanThreads(), 5u);
}

} // namespace
