// Index files kept in step with every write: posts, appends, deletions, recalls and pack update
// every tag as a rebuild would, unique tags keeping the first record of each key; rebuilds under
// the table's exclusive lock; the guard over index files that cannot be kept in step.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/dbf_builder.h"
#include "common/lock_holder.h"
#include "common/run_command.h"
#include "engine/error.h"
#include "engine/index/index_check.h"
#include "engine/index/fox_index.h"
#include "engine/index/index_file.h"
#include "engine/table.h"

using tabvue::Error;
using tabvue::engine::RecordNo;
using tabvue::engine::Table;
using namespace tabvue::engine::index;
using tabvue::testing::DbfBuilder;
using tabvue::testing::LockHolder;
using tabvue::testing::readFile;
using tabvue::testing::run;
using tabvue::testing::TempDir;

namespace {

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

TagInfo tag(std::string name, std::string key, char type, int length, int decimals = 0, std::string forExpr = {},
            bool unique = false, bool descending = false) {
    TagInfo t;
    t.name = std::move(name);
    t.keyExpression = std::move(key);
    t.forExpression = std::move(forExpr);
    t.keyType = type;
    t.keyLength = length;
    t.decimals = decimals;
    t.unique = unique;
    t.descending = descending;
    return t;
}

// The Clipper tags of the people table, one .ntx file each: t.ntx (the table's own name, kept
// by default) and the others named with setIndexPaths.
struct TagFile {
    const char* file;
    TagInfo info;
};
const std::vector<TagFile>& peopleTags() {
    static const std::vector<TagFile> tags = {
        {"t.ntx", tag("UNAME", "UPPER(NAME)", 'C', 8)},
        {"amount.ntx", tag("AMOUNT", "AMOUNT", 'N', 7, 2, "", false, true)},
        {"born.ntx", tag("BORN", "DTOS(BORN)", 'C', 8)},
        {"okname.ntx", tag("OKNAME", "NAME", 'C', 8, 0, "OK")},
        {"uuname.ntx", tag("UUNAME", "UPPER(NAME)", 'C', 8, 0, "", true)},
    };
    return tags;
}

// NAME C(8), AMOUNT N(7,2), BORN D, OK L, with index files that are empty until rebuilt.
std::string peopleTable(const TempDir& dir, int records) {
    DbfBuilder b(0x03, {{"NAME", 'C', 8}, {"AMOUNT", 'N', 7, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}});
    const char* names[] = {"bob", "Bob", "alice", "carol", "dave", "BOB", "eve"};
    for (int i = 0; i < records; ++i)
        b.row({names[i % 7], std::to_string(i % 5 * 3 - 4) + ".25", "2001010" + std::to_string(1 + i % 9),
               i % 3 ? "T" : "F"});
    const std::string path = dir.write("t.dbf", b.bytes());
    for (const TagFile& t : peopleTags())
        writeIndexFile(dir.file(t.file), IndexFormat::Ntx, {t.info}, {{}});
    return path;
}

std::vector<std::string> otherFiles(const TempDir& dir) {
    std::vector<std::string> paths;
    for (const TagFile& t : peopleTags())
        if (std::string(t.file) != "t.ntx")
            paths.push_back(dir.file(t.file));
    return paths;
}

// Every tag of one index file agrees with the table.
void expectInStepWith(const Table& table, const std::string& indexPath) {
    const auto file = IndexFile::open(indexPath, true, table.path());
    for (std::size_t t = 0; t < file->tags().size(); ++t) {
        const TagCheck check = checkTag(table, *file, static_cast<int>(t));
        EXPECT_TRUE(check.ok()) << file->tags()[t].name << ": missing " << check.missing << ", extra " << check.extra
                                << ", out of order " << check.outOfOrder << ", " << check.error
                                << (check.examples.empty() ? "" : "\n" + check.examples.front());
    }
}

// Every index file agrees with the table (opened afresh, as another program would); only t.ntx
// unless all are kept.
void expectInStep(const Table& table, const TempDir& dir, bool all = true) {
    for (const TagFile& t : peopleTags())
        if (all || std::string(t.file) == "t.ntx")
            expectInStepWith(table, dir.file(t.file));
}

std::vector<std::uint32_t> recordsOf(const TempDir& dir, const std::string& file, const std::string& table) {
    std::vector<std::uint32_t> r;
    for (const IndexEntry& e : IndexFile::open(dir.file(file), true, table)->entries(0))
        r.push_back(e.record);
    return r;
}

// A tag as another reader computes it from the table's values (python3's dbfread): a Python
// expression for the key of row r and one for whether r is in the tag ("" for every row), with
// the helpers text(v, n) and up(v, n) (text as n bytes, upper-cased), num(v) (a blank number is
// 0), day(d) and stamp(t) (a blank date or date-time first) and flag(v) (T or F).
struct OtherTag {
    std::string label; // names the tag in the listing
    std::string key;
    std::string keep;
    bool unique = false;          // only the first record of each key
    bool descending = false;      // from the greatest key
    bool tiesDescending = false;  // equal keys from the highest record (a FoxPro descending tag)
};

// The tags computed by that other reader, each as its record numbers in the tag's order, a line
// "LABEL rec rec ..." per tag. Every record is in the tags, those marked deleted too.
std::string independentOrders(const TempDir& dir, const std::string& table, const std::vector<OtherTag>& tags) {
    const std::string script = dir.write("orders.py", R"(import struct, sys, dbfread
path, tag_list = sys.argv[1], sys.argv[2]
with open(path, 'rb') as f:
    head = f.read(32)
    count, hlen, rlen = struct.unpack('<IHH', head[4:12])
    flags = []
    for i in range(count):
        f.seek(hlen + i * rlen)
        flags.append(f.read(1))
t = dbfread.DBF(path, char_decode_errors='replace')
live, gone = iter(t.records), iter(t.deleted)
rows = [(i + 1, next(gone if flags[i] == b'*' else live)) for i in range(count)]
def text(v, n): return (v or '').ljust(n)[:n].encode('latin-1')
def up(v, n): return text(v, n).upper()
def num(v): return float(v or 0)
def day(d): return d.toordinal() if d else 0
def stamp(v): return (v.toordinal(), v.hour, v.minute, v.second) if v else (0,)
def flag(v): return 'T' if v is True else 'F'
for line in open(tag_list):
    label, key, keep, options = line.rstrip('\n').split('\t')
    key, keep = eval('lambda r: ' + key), eval('lambda r: ' + (keep or 'True'))
    entries = [(key(r), n) for n, r in rows if keep(r)]
    if 'u' in options:
        first = {}
        for k, n in entries:
            first.setdefault(k, n)
        entries = [(k, n) for k, n in first.items()]
    entries.sort(key=lambda e: e[1], reverse='r' in options)
    entries.sort(key=lambda e: e[0], reverse='d' in options)
    print(label, ' '.join(str(n) for k, n in entries))
)");
    std::string tagList;
    for (const OtherTag& t : tags)
        tagList += t.label + "\t" + t.key + "\t" + t.keep + "\t" + (t.unique ? "u" : "") + (t.descending ? "d" : "") +
                (t.tiesDescending ? "r" : "") + "\n";
    const std::string tagFile = dir.write("orders.txt", tagList);
    return run("/usr/bin/python3 " + script + " '" + table + "' '" + tagFile + "' 2>&1");
}

// The people tags as that reader computes them.
std::vector<OtherTag> otherPeopleTags() {
    return {
        {"UNAME", "up(r['NAME'], 8)", ""},
        {"AMOUNT", "num(r['AMOUNT'])", "", false, true},
        {"BORN", "day(r['BORN'])", ""},
        {"OKNAME", "text(r['NAME'], 8)", "r['OK'] is True"},
        {"UUNAME", "up(r['NAME'], 8)", "", true},
    };
}

std::string ourOrders(const TempDir& dir, const std::string& table) {
    std::string out;
    for (const TagFile& t : peopleTags()) {
        out += t.info.name;
        for (const std::uint32_t r : recordsOf(dir, t.file, table))
            out += " " + std::to_string(r);
        out += "\n";
    }
    return out;
}

void setName(Table& t, RecordNo rec, const std::string& name) {
    t.beginEdit(rec);
    t.setFieldText(0, name);
    t.post();
}

} // namespace

TEST(IndexUpkeep, EveryWriteKeepsEveryTagInStep) {
    TempDir dir;
    Table table;
    table.open(peopleTable(dir, 7));
    table.setIndexPaths(otherFiles(dir));
    table.rebuildIndexes();
    EXPECT_EQ(table.maintainedIndexPaths().size(), peopleTags().size());
    EXPECT_FALSE(table.staleIndexGuard());
    EXPECT_EQ(table.readOnlyReason(), "");
    expectInStep(table, dir);
    struct Step {
        const char* what;
        std::function<void(Table&)> run;
    };
    const Step steps[] = {
        {"a key changes", [](Table& t) { setName(t, 3, "zed"); }},
        {"a number changes", [](Table& t) { t.beginEdit(1); t.setFieldText(1, "-99.5"); t.post(); }},
        {"a field in no key changes", [](Table& t) { t.beginEdit(2); t.setFieldText(2, "19990101"); t.post(); }},
        {"the FOR condition turns false", [](Table& t) { t.beginEdit(2); t.setFieldText(3, "F"); t.post(); }},
        {"the FOR condition turns true", [](Table& t) { t.beginEdit(3); t.setFieldText(3, "T"); t.post(); }},
        {"a record is deleted", [](Table& t) { t.deleteRecord(4); }},
        {"a deleted record is edited", [](Table& t) { setName(t, 4, "mallory"); }},
        {"a record is recalled", [](Table& t) { t.recallRecord(4); }},
        {"records are appended", [](Table& t) {
             for (const char* n : {"aaron", "bob", "zed"}) {
                 t.beginAppend();
                 t.setFieldText(0, n);
                 t.setFieldText(3, "T");
                 t.post();
             }
         }},
        // The first BOB (record 1) gives up its key: the next record with it (2, "Bob") takes
        // its place in the unique tag; a later record taking a key keeps the earlier one's.
        {"a unique key passes on", [](Table& t) { setName(t, 1, "yves"); }},
        {"a unique key is taken by an earlier record", [](Table& t) { setName(t, 1, "zed"); }},
        {"all records are recalled", [](Table& t) { t.deleteRecord(5); t.deleteRecord(6); t.recallAll(); }},
        {"the table is packed", [](Table& t) { t.deleteRecord(2); t.deleteRecord(9); t.pack(); }},
        {"an edit after the pack", [](Table& t) { setName(t, 2, "alice"); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run(table);
        expectInStep(table, dir);
    }
    if (tabvue::testing::havePythonModule("dbfread")) {
        EXPECT_EQ(ourOrders(dir, table.path()), independentOrders(dir, table.path(), otherPeopleTags()));
    }
}

TEST(IndexUpkeep, RandomWritesKeepEveryTagAsTheTableGivesIt) {
    if (!tabvue::testing::havePythonModule("dbfread"))
        GTEST_SKIP() << "python3 with dbfread is not installed";
    TempDir dir;
    Table t;
    t.open(peopleTable(dir, 40));
    t.setIndexPaths(otherFiles(dir));
    t.rebuildIndexes();
    std::mt19937 random(22);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* names[] = {"bob", "Bob", "BOB", "alice", "carol", "dave", "eve", "zed", "", "mallory"};
    const char* amounts[] = {"", "0", "-1.5", "12.25", "-99.99", "100", "3"};
    for (int batch = 0; batch < 10; ++batch) {
        for (int op = 0; op < 60; ++op) {
            const RecordNo rec = 1 + static_cast<RecordNo>(pick(static_cast<int>(t.recCount())));
            switch (pick(6)) {
            case 0:
                t.beginAppend();
                t.setFieldText(0, names[pick(10)]);
                t.setFieldText(1, amounts[pick(7)]);
                t.setFieldText(3, pick(2) ? "T" : "F");
                t.post();
                break;
            case 1:
                t.deleteRecord(rec);
                break;
            case 2:
                t.recallRecord(rec);
                break;
            default:
                if (t.beginEdit(rec) == tabvue::engine::EditStart::Deleted)
                    break; // deleted since the table last read it
                t.setFieldText(0, names[pick(10)]);
                t.setFieldText(1, amounts[pick(7)]);
                if (pick(3) == 0)
                    t.setFieldText(2, pick(2) ? "" : "2020020" + std::to_string(1 + pick(9)));
                t.setFieldText(3, pick(2) ? "T" : "F");
                t.post();
                break;
            }
        }
        SCOPED_TRACE("batch " + std::to_string(batch));
        ASSERT_EQ(ourOrders(dir, t.path()), independentOrders(dir, t.path(), otherPeopleTags()));
        expectInStep(t, dir);
    }
}

TEST(IndexUpkeep, RebuildIsRefusedWhileAnotherProgramHoldsALock) {
    TempDir dir;
    const std::string path = peopleTable(dir, 5);
    Table t;
    t.open(path);
    t.setLockTimeout(std::chrono::milliseconds(200));
    const std::string before = readFile(dir.file("t.ntx"));
    {
        LockHolder other(path, 1000000003, 1); // a record lock where Clipper's programs take it
        ASSERT_TRUE(other.ready());
        EXPECT_EQ(errorOf([&] { t.rebuildIndexes(); }), "The table is in use by another program");
        EXPECT_EQ(readFile(dir.file("t.ntx")), before);
    }
    t.rebuildIndexes();
    EXPECT_NE(readFile(dir.file("t.ntx")), before);
    expectInStep(t, dir, false);
}

TEST(IndexUpkeep, TheGuardStaysForWhatCannotBeKeptAndNamesIt) {
    struct Case {
        const char* what;
        const char* file;
        TagInfo tag;       // written as the file (a .ntx), or garbage for other names
        const char* reason; // in readOnlyReason
    };
    const Case cases[] = {
        {"a dBase IV index", "t.mdx", {}, "t.mdx: index files of dBase IV and later are not kept up to date"},
        {"an unreadable file", "t.ndx", {}, "t.ndx cannot be read"},
        {"an expression the language lacks", "t.ntx", tag("ODD", "NOSUCH(NAME)", 'C', 8),
         "t.ntx: Tag T: the key expression NOSUCH(NAME) cannot be evaluated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        DbfBuilder b(0x03, {{"NAME", 'C', 8}});
        b.row({"bob"});
        const std::string path = dir.write("t.dbf", b.bytes());
        if (c.tag.name.empty())
            dir.write(c.file, std::string(2048, 'x'));
        else
            writeIndexFile(dir.file(c.file), IndexFormat::Ntx, {c.tag}, {{}});
        Table t;
        t.open(path);
        EXPECT_TRUE(t.staleIndexGuard());
        EXPECT_NE(t.readOnlyReason().find(c.reason), std::string::npos) << t.readOnlyReason();
        EXPECT_THROW(t.beginEdit(1), Error);
        t.allowStaleIndexes(); // the user's choice: the file goes stale
        setName(t, 1, "kiwi");
        EXPECT_EQ(t.displayText(1, 0), "kiwi");
    }
}

TEST(IndexUpkeep, AnIndexOutOfStepIsFoundAtTheFirstChangeAndRebuildLiftsTheGuard) {
    TempDir dir;
    const std::string path = peopleTable(dir, 5);
    {
        Table t;
        t.open(path);
        t.rebuildIndexes();
    }
    // Another program changes a key without updating the index.
    std::string bytes = readFile(path);
    const std::size_t first = bytes.size() - 1 - 5 * 25 + 1; // record 1's NAME
    bytes.replace(first, 3, "ZZZ");
    dir.write("t.dbf", bytes);
    Table t;
    t.open(path);
    EXPECT_FALSE(t.staleIndexGuard()); // not compared yet: opening reads no more than it shows
    const std::string error = errorOf([&] { t.beginEdit(2); });
    EXPECT_NE(error.find("t.ntx: tag T is out of step with the table (rebuild the indexes"), std::string::npos)
        << error;
    EXPECT_TRUE(t.staleIndexGuard());
    t.rebuildIndexes();
    EXPECT_FALSE(t.staleIndexGuard());
    setName(t, 2, "kiwi");
    expectInStep(t, dir, false);
}
TEST(IndexUpkeep, TwoProgramsReplacingThroughTheCommandLineLoseNoKey) {
    if (::access(TABVUE_CLI_PATH, X_OK) != 0)
        GTEST_SKIP() << "tabvue-cli is not built";
    TempDir dir;
    // A Visual FoxPro table with its structural index: NAME C(10), tag NAME on UPPER(NAME).
    DbfBuilder b(0x30, {{"NAME", 'C', 10}, {"N", 'N', 4}});
    b.tableFlags(0x01);
    for (int i = 1; i <= 40; ++i)
        b.row({"r" + std::to_string(i), std::to_string(i)});
    const std::string path = dir.write("t.dbf", b.bytes());
    TagInfo name = tag("NAME", "UPPER(NAME)", 'C', 10);
    name.collation = "MACHINE";
    writeIndexFile(dir.file("t.cdx"), IndexFormat::Cdx, {name}, {{}});
    {
        Table t;
        t.open(path);
        t.rebuildIndexes();
    }
    // Two programs at once, each renaming its own half of the records one by one.
    std::string script = "cd '" + dir.path() + "' && (";
    for (int writer = 0; writer < 2; ++writer) {
        script += std::string(writer ? " & " : "") + "(for i in $(seq " + std::to_string(1 + writer) + " 2 40); do '" +
                  TABVUE_CLI_PATH + "' replace t.dbf \"NAME='w" + std::to_string(writer) +
                  "_'+LTRIM(STR(N))\" --for \"N = $i\" >/dev/null || echo failed $i; done)";
    }
    script += "; wait) 2>&1";
    EXPECT_EQ(run(script), "");
    Table t;
    t.open(path);
    const auto file = IndexFile::open(dir.file("t.cdx"), true, path);
    const TagCheck check = checkTag(t, *file, 0);
    EXPECT_TRUE(check.ok()) << "missing " << check.missing << ", extra " << check.extra << ", out of order "
                            << check.outOfOrder << (check.examples.empty() ? "" : "\n" + check.examples.front());
    EXPECT_EQ(check.found, 40u);
    const auto entries = file->entries(0);
    EXPECT_EQ(entries.front().key, "W0_1      ");
    EXPECT_EQ(entries.back().key, "W1_8      ");
}

TEST(IndexUpkeep, WhatAnotherProgramWroteBetweenTwoEditsIsReadAgain) {
    // Our table stays open with its index file open and its tags compiled; between two of its
    // edits another program grows the index (new pages at the file's end) and then puts a rebuilt
    // file in its place. Each of our later edits goes into the file as it is then.
    for (const IndexFormat format : {IndexFormat::Cdx, IndexFormat::Ntx}) {
        SCOPED_TRACE(format == IndexFormat::Cdx ? "cdx" : "ntx");
        TempDir dir;
        DbfBuilder b(0x03, {{"NAME", 'C', 8}});
        for (int i = 1; i <= 30; ++i)
            b.row({"n" + std::to_string(i)});
        const std::string path = dir.write("t.dbf", b.bytes());
        TagInfo name = tag("NAME", "NAME", 'C', 8);
        if (format == IndexFormat::Cdx)
            name.collation = "MACHINE";
        const std::string index = dir.file(format == IndexFormat::Cdx ? "t.cdx" : "t.ntx");
        writeIndexFile(index, format, {name}, {{}});
        Table ours;
        ours.open(path);
        ours.rebuildIndexes();
        setName(ours, 1, "zed");
        {
            Table other;
            other.open(path);
            for (int i = 0; i < 300; ++i) {
                other.beginAppend();
                other.setFieldText(0, "a" + std::to_string(i * 7919 % 1000));
                other.post();
            }
        }
        setName(ours, 2, "amy");
        {
            Table other;
            other.open(path);
            other.rebuildIndexes();
        }
        setName(ours, 3, "ann");
        Table fresh;
        fresh.open(path);
        ASSERT_EQ(fresh.recCount(), 330u);
        const TagCheck check = checkTag(fresh, *IndexFile::open(index, true, path), 0);
        EXPECT_TRUE(check.ok()) << "missing " << check.missing << ", extra " << check.extra << ", out of order "
                                << check.outOfOrder << (check.examples.empty() ? "" : "\n" + check.examples.front());
    }
}

// The pages an index file read stay with it from one change to the next only while the file
// proves unchanged. Between two changes of ours another writer changes the file: raising the
// change counter as every writer of the format should; or, wrongly, leaving the counter as it
// was while the file grows; or leaving counter and size as they were, at another time. Each time
// our next change goes into the file as the other writer left it.
TEST(IndexUpkeep, PagesKeptBetweenChangesGiveWayToAnotherWritersChange) {
    enum class Other { RaisesCounter, GrowsKeepingCounter, ChangesInPlaceKeepingCounter };
    for (const IndexFormat format : {IndexFormat::Cdx, IndexFormat::Ntx}) {
        for (const Other other : {Other::RaisesCounter, Other::GrowsKeepingCounter, Other::ChangesInPlaceKeepingCounter}) {
            SCOPED_TRACE((format == IndexFormat::Cdx ? "cdx, case " : "ntx, case ") + std::to_string(int(other)));
            TempDir dir;
            const std::string table = dir.write("t.dbf", DbfBuilder(0x03, {{"NAME", 'C', 20}}).bytes());
            const std::string index = dir.file(format == IndexFormat::Cdx ? "t.cdx" : "t.ntx");
            // Where the format keeps its change counter, and its width.
            const std::size_t counterAt = format == IndexFormat::Cdx ? 8 : 2;
            const std::size_t counterSize = format == IndexFormat::Cdx ? 4 : 2;
            TagInfo name = tag("NAME", "NAME", 'C', 20);
            name.collation = format == IndexFormat::Cdx ? "MACHINE" : "";
            writeIndexFile(index, format, {name}, {{}});
            std::vector<IndexEntry> expected;
            auto add = [&](IndexFile& file, std::uint32_t record) {
                const IndexEntry e{file.encodeKey(0, "n" + std::to_string(record * 7919 % 1000)), record};
                file.insert(0, e);
                expected.push_back(e);
            };
            // Ours holds pages of every level of the tree when the other writer grows it.
            const auto ours = IndexFile::open(index, false, table);
            ours->refresh();
            for (std::uint32_t r = 1; r <= (other == Other::GrowsKeepingCounter ? 40u : 3u); ++r)
                add(*ours, r);
            ours->publish();
            struct stat before {};
            ASSERT_EQ(::stat(index.c_str(), &before), 0);
            const std::string counter = readFile(index).substr(counterAt, counterSize);
            {
                const auto theirs = IndexFile::open(index, false, table);
                theirs->refresh();
                for (std::uint32_t r = 100; r < (other == Other::GrowsKeepingCounter ? 400u : 101u); ++r)
                    add(*theirs, r);
                theirs->publish();
            }
            if (other != Other::RaisesCounter) {
                std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(static_cast<std::streamoff>(counterAt));
                f.write(counter.data(), static_cast<std::streamsize>(counter.size()));
            }
            struct stat after {};
            ASSERT_EQ(::stat(index.c_str(), &after), 0);
            if (other == Other::GrowsKeepingCounter) {
                ASSERT_GT(after.st_size, before.st_size);
                const timespec times[2] = {before.st_atim, before.st_mtim}; // only the size tells
                ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), times, 0), 0);
            }
            if (other == Other::ChangesInPlaceKeepingCounter) {
                ASSERT_EQ(after.st_size, before.st_size);
                const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 2, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), times, 0), 0);
            }
            const auto byRecord = [](std::vector<IndexEntry> v) {
                std::sort(v.begin(), v.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.record < b.record; });
                return v;
            };
            ours->refresh();
            EXPECT_EQ(byRecord(ours->entries(0)), byRecord(expected));
            add(*ours, 50);
            ours->publish();
            EXPECT_EQ(byRecord(IndexFile::open(index, true, table)->entries(0)), byRecord(expected));
        }
    }
}

// A candidate tag (a Visual FoxPro primary key) holds each key once: an edit or an append that
// would give a second record its key is refused, naming the tag and the value, and neither the
// table nor its index changes; the same through the command line. A record keeping its own key
// is no duplicate.
TEST(IndexUpkeep, ACandidateTagRefusesADuplicateKeyAndChangesNothing) {
    TempDir dir;
    DbfBuilder b(0x30, {{"CODE", 'C', 6}, {"N", 'N', 4}});
    b.tableFlags(0x01);
    for (const char* code : {"a1", "b2", "c3"})
        b.row({code, "1"});
    const std::string path = dir.write("t.dbf", b.bytes());
    TagInfo primary = tag("CODE", "UPPER(CODE)", 'C', 6);
    primary.candidate = true;
    primary.collation = "MACHINE";
    TagInfo byN = tag("N", "N", 'N', 8);
    byN.collation = "MACHINE";
    writeIndexFile(dir.file("t.cdx"), IndexFormat::Cdx, {byN, primary}, {{}, {}});
    Table t;
    t.open(path);
    t.rebuildIndexes();
    ASSERT_FALSE(t.staleIndexGuard()) << t.readOnlyReason();
    const std::string table = readFile(path), index = readFile(dir.file("t.cdx"));
    const std::string refusal = "The tag CODE of t.cdx allows each value only once: \"A1\" is the value of record 1 already.";

    t.beginEdit(2);
    t.setFieldText(0, "A1"); // the same key as record 1's a1
    EXPECT_EQ(errorOf([&] { t.post(); }), refusal);
    t.cancel();
    t.beginAppend();
    t.setFieldText(0, "a1");
    EXPECT_EQ(errorOf([&] { t.post(); }), refusal);
    t.cancel();
    EXPECT_EQ(readFile(path), table);
    EXPECT_EQ(readFile(dir.file("t.cdx")), index);

    if (::access(TABVUE_CLI_PATH, X_OK) == 0) {
        const std::string cli = std::string("cd '") + dir.path() + "' && '" + TABVUE_CLI_PATH + "' ";
        EXPECT_EQ(run(cli + "replace t.dbf \"CODE='a1'\" --for \"CODE = 'c3'\" 2>&1; echo status $?"),
                  refusal + "\nstatus 1\n");
        EXPECT_EQ(run(cli + "append t.dbf CODE=A1 2>&1; echo status $?"), refusal + "\nstatus 1\n");
        EXPECT_EQ(readFile(path), table);
        EXPECT_EQ(readFile(dir.file("t.cdx")), index);
    }

    // Its own key again, or a key no other record has, goes through.
    t.beginEdit(1);
    t.setFieldText(0, "A1");
    t.setFieldText(1, "7");
    t.post();
    t.beginEdit(2);
    t.setFieldText(0, "d4");
    t.post();
    expectInStepWith(t, dir.file("t.cdx"));
}

// Text that hardly compresses in a compact leaf: a few keys to a page, so that single edits split
// and merge pages.
std::string longText(int n) {
    std::string s;
    while (s.size() < 90)
        s += std::to_string(n * 7919 + static_cast<int>(s.size())) + "/";
    return s;
}

// An edit whose index change fails between two page writes (a full disk, an I/O error) writes no
// record; the .cdx stays one that our reader reads, keeping every other record's key, and
// check-index names the tag left stale.
// Each write of a run of edits fails in turn, on a fresh copy.
TEST(IndexUpkeep, AFailureBetweenCdxPageWritesLeavesAReadableFileThatCheckIndexNames) {
    if (::access(TABVUE_CLI_PATH, X_OK) != 0)
        GTEST_SKIP() << "tabvue-cli is not built";
    TempDir dir;
    DbfBuilder b(0x30, {{"NAME", 'C', 100}, {"N", 'N', 4}});
    b.tableFlags(0x01);
    for (int i = 1; i <= 40; ++i)
        b.row({longText(i), std::to_string(i)});
    const std::string path = dir.write("t.dbf", b.bytes());
    TagInfo name = tag("NAME", "UPPER(NAME)", 'C', 100), number = tag("N", "N", 'N', 8);
    name.collation = number.collation = "MACHINE";
    writeIndexFile(dir.file("t.cdx"), IndexFormat::Cdx, {name, number}, {{}, {}});
    {
        Table t;
        t.open(path);
        t.rebuildIndexes();
    }
    const std::string table = readFile(path), index = readFile(dir.file("t.cdx"));
    int stale = 0, stopAt = 0;
    for (;; ++stopAt) {
        SCOPED_TRACE("failing at page write " + std::to_string(stopAt));
        dir.write("t.dbf", table);
        dir.write("t.cdx", index);
        std::string error;
        RecordNo failed = 0;
        {
            Table t;
            t.open(path);
            int writes = 0;
            tabvue::engine::index::fox::setPageWriteHook([&](std::uint32_t) {
                if (writes++ == stopAt)
                    throw Error("injected failure");
            });
            for (RecordNo rec = 1; rec <= 36 && error.empty(); rec += 7) {
                error = errorOf([&] { setName(t, rec, longText(100 + static_cast<int>(rec))); });
                failed = rec;
            }
            tabvue::engine::index::fox::setPageWriteHook({});
        }
        if (error.empty())
            break;
        EXPECT_NE(error.find("Record " + std::to_string(failed) + " was not written"), std::string::npos) << error;
        Table t;
        t.open(path);
        EXPECT_EQ(t.displayText(failed, 0), longText(static_cast<int>(failed)));
        const auto file = IndexFile::open(dir.file("t.cdx"), true, path);
        for (int tagNo = 0; tagNo < 2; ++tagNo)
            EXPECT_NO_THROW(file->entries(tagNo));
        const std::string check =
            run(std::string("cd '") + dir.path() + "' && '" + TABVUE_CLI_PATH + "' check-index t.dbf; echo status $?");
        EXPECT_NE(check.find("t.cdx N: in step, 40 keys\n"), std::string::npos) << check;
        if (check.find("status 0") != std::string::npos)
            continue; // the failure came before the change was linked: the file is as it was
        // Out of step in the failed record's keys only: its old key gone, its new one there, or both.
        EXPECT_NE(check.find("t.cdx NAME: out of step: "), std::string::npos) << check;
        std::istringstream lines(check);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("  ")) {
                EXPECT_TRUE(line.starts_with("  Record " + std::to_string(failed) + " (")) << check;
            }
        }
        ++stale;
    }
    EXPECT_GT(stopAt, 20) << "the edits wrote too few pages";
    EXPECT_GT(stale, 0);
}

TEST(IndexUpkeep, KeysSortedAsBytesTakeEachFormatsOrder) {
    // Many equal keys, ascending and descending, unique or not, in every format whose keys sort as
    // bytes: the entries a rebuild writes are in the order the format's own comparison gives
    // (equal keys by record, from the last record in a descending .cdx tag), once per key in a
    // unique tag, the first record keeping it.
    TempDir dir;
    DbfBuilder b(0x03, {{"NAME", 'C', 4}});
    for (int i = 0; i < 200; ++i)
        b.row({"k" + std::to_string(i * 37 % 11)});
    const std::string path = dir.write("t.dbf", b.bytes());
    Table table;
    table.open(path);
    for (const IndexFormat format : {IndexFormat::Cdx, IndexFormat::Ntx, IndexFormat::Ndx}) {
        for (const bool descending : {false, true}) {
            for (const bool unique : {false, true}) {
                if (format == IndexFormat::Ndx && descending)
                    continue; // the format has no descending tags
                SCOPED_TRACE(std::to_string(static_cast<int>(format)) + (descending ? " descending" : "") +
                             (unique ? " unique" : ""));
                TagInfo t = tag("NAME", "NAME", 'C', 4, 0, "", unique, descending);
                if (format == IndexFormat::Cdx)
                    t.collation = "MACHINE";
                const std::string file =
                    dir.file(format == IndexFormat::Cdx ? "o.cdx" : format == IndexFormat::Ntx ? "o.ntx" : "o.ndx");
                writeIndexFile(file, format, {t}, {{}});
                const auto index = IndexFile::open(file, true, path);
                ASSERT_TRUE(index->keysCompareAsBytes(0));
                const std::vector<IndexEntry> entries = computeEntries(table, *index, 0);
                EXPECT_EQ(entries.size(), unique ? 11u : 200u);
                for (std::size_t i = 1; i < entries.size(); ++i)
                    ASSERT_LT(index->compareEntries(0, entries[i - 1], entries[i]), 0) << "at " << i;
                if (unique) {
                    for (const IndexEntry& e : entries)
                        EXPECT_LE(e.record, 11u) << e.key; // each key's first record is among the first 11
                }
            }
        }
    }
}

namespace {

// One tag of the random test: its file, as the file holds it, and as the other reader computes it.
struct RandomTag {
    const char* file;
    TagInfo info;
    OtherTag other;
};

TagInfo foxTag(std::string name, std::string key, char type, int length, std::string forExpr = {}, bool unique = false,
               bool descending = false) {
    TagInfo t = tag(std::move(name), std::move(key), type, length, 0, std::move(forExpr), unique, descending);
    t.collation = "MACHINE";
    return t;
}

// Every kind of index file on one Visual FoxPro table, with keys of every type, both directions,
// FOR conditions and unique tags: the structural t.cdx, a compact and a plain .idx, Clipper .ntx
// and dBase III .ndx files (the types their keys can be). Names of 40 bytes that hardly compress
// put few keys on a page.
const std::vector<RandomTag>& randomTags() {
    static const std::vector<RandomTag> tags = [] {
        TagInfo plain = tag("PLAIN", "UPPER(NAME)", 'C', 40, 0, "AMOUNT > 0"); // no collation: the plain kind
        return std::vector<RandomTag>{
            {"t.cdx", foxTag("UNAME", "UPPER(NAME)", 'C', 40), {"", "up(r['NAME'], 40)", ""}},
            {"t.cdx", foxTag("NAMED", "NAME", 'C', 40, "", false, true), {"", "text(r['NAME'], 40)", "", false, true, true}},
            {"t.cdx", foxTag("AMOUNT", "AMOUNT", 'N', 8), {"", "num(r['AMOUNT'])", ""}},
            {"t.cdx", foxTag("BORN", "BORN", 'D', 8, "", false, true), {"", "day(r['BORN'])", "", false, true, true}},
            {"t.cdx", foxTag("OK", "OK", 'L', 1), {"", "flag(r['OK'])", ""}},
            {"t.cdx", foxTag("QTY", "QTY", 'I', 4), {"", "r['QTY']", ""}},
            {"t.cdx", foxTag("STAMP", "STAMP", 'T', 8), {"", "stamp(r['STAMP'])", ""}},
            {"t.cdx", foxTag("PRICE", "PRICE", 'Y', 8, "", false, true), {"", "num(r['PRICE'])", "", false, true, true}},
            {"t.cdx", foxTag("OKNAME", "NAME", 'C', 40, "OK"), {"", "text(r['NAME'], 40)", "r['OK'] is True"}},
            {"t.cdx", foxTag("UUNAME", "UPPER(NAME)", 'C', 40, "", true), {"", "up(r['NAME'], 40)", "", true}},
            {"qty.idx", foxTag("QTY", "QTY", 'I', 4, "", false, true), {"", "r['QTY']", "", false, true, true}},
            {"plain.idx", plain, {"", "up(r['NAME'], 40)", "num(r['AMOUNT']) > 0"}},
            {"name.ntx", tag("NAME", "UPPER(NAME)", 'C', 40, 0, "", true), {"", "up(r['NAME'], 40)", "", true}},
            {"amount.ntx", tag("AMOUNT", "AMOUNT", 'N', 10, 2, "", false, true), {"", "num(r['AMOUNT'])", "", false, true}},
            {"born.ntx", tag("BORN", "BORN", 'D', 8, 0, "OK"), {"", "day(r['BORN'])", "r['OK'] is True"}},
            {"name.ndx", tag("NAME", "UPPER(NAME)", 'C', 40), {"", "up(r['NAME'], 40)", ""}},
            {"amount.ndx", tag("AMOUNT", "AMOUNT", 'N', 8, 0, "", true), {"", "num(r['AMOUNT'])", "", true}},
            {"born.ndx", tag("BORN", "BORN", 'D', 8), {"", "day(r['BORN'])", ""}},
        };
    }();
    return tags;
}

std::string labelOf(const RandomTag& t) { return std::string(t.file) + ":" + t.info.name; }

// XBase reads the plain kind of single-tag FoxPro file, not the compact one.
bool perlReads(const RandomTag& t) { return std::string(t.file) != "qty.idx"; }

// Each tag's record numbers in the order the file walks them, a line "file:TAG rec rec ..." each;
// or, asPerl, for the tags Perl reads and from each file's first page to its last (a FoxPro file
// keeps a descending tag ascending and walks it from the end).
std::string fileOrders(const TempDir& dir, const std::string& table, bool asPerl = false) {
    std::string out;
    for (const RandomTag& t : randomTags()) {
        if (asPerl && !perlReads(t))
            continue;
        const auto file = IndexFile::open(dir.file(t.file), true, table);
        int number = 0;
        while (file->tags()[static_cast<std::size_t>(number)].name != t.info.name)
            ++number;
        std::vector<IndexEntry> entries = file->entries(number);
        const bool fox = file->format() == IndexFormat::Cdx || file->format() == IndexFormat::Idx;
        if (asPerl && fox && t.info.descending)
            std::reverse(entries.begin(), entries.end());
        out += labelOf(t);
        for (const IndexEntry& e : entries)
            out += " " + std::to_string(e.record);
        out += "\n";
    }
    return out;
}

// The same lines for the tags Perl's XBase reads, as it walks them (compound .cdx tags, plain
// .idx, .ntx and .ndx files).
std::string perlOrders(const TempDir& dir) {
    const std::string script = dir.write("walk.pl", R"(use strict; use XBase::Index;
while (@ARGV) {
    my ($file, $tag, $label) = splice(@ARGV, 0, 3);
    my $i = XBase::Index->new($file, type => 'C', ($tag ne '' ? (tag => $tag) : ())) or die XBase::Index->errstr;
    $i->prepare_select or die $i->errstr;
    my @r;
    while (my @d = $i->fetch) { push @r, $d[1]; }
    print join(' ', $label, @r), "\n";
}
)");
    std::string args;
    for (const RandomTag& t : randomTags())
        if (perlReads(t))
            args += " '" + dir.file(t.file) + "' '" + (std::string(t.file) == "t.cdx" ? t.info.name : "") + "' '" +
                    labelOf(t) + "'";
    return run("perl " + script + args + " 2>&1");
}

// Line by line, each tag's line of one listing against the other's.
void expectSameLines(const std::string& ours, const std::string& theirs, const char* reader) {
    std::istringstream a(ours), b(theirs);
    std::string x, y;
    while (std::getline(a, x)) {
        ASSERT_TRUE(std::getline(b, y)) << reader << " lists no line for " << x.substr(0, x.find(' '));
        EXPECT_EQ(x, y) << reader;
    }
    EXPECT_FALSE(std::getline(b, y)) << reader << " lists more: " << y;
}

} // namespace

// Thousands of random appends, edits and deletions (and a pack) keep every tag of every kind of
// index file exactly as the table's values give it, computed by another reader; every file
// passes the check and reads back the same in Perl's XBase.
TEST(IndexUpkeep, ThousandsOfRandomWritesKeepEveryKindOfIndexAsAnotherReaderComputesIt) {
    if (!tabvue::testing::havePythonModule("dbfread"))
        GTEST_SKIP() << "python3 with dbfread is not installed";
    const bool perl = run("perl -MXBase::Index -e 'print 1' 2>/dev/null") == "1";
#if defined(__SANITIZE_ADDRESS__)
    const int operations = 1000; // the sanitizers' build runs several times slower
#else
    const int operations = 3000;
#endif
    const int batches = 10;
    // In memory when the system has it: every write syncs its files, which on a disk would take
    // ten times as long as the rest of the test.
    TempDir dir("/dev/shm");
    DbfBuilder b(0x30, {{"NAME", 'C', 40}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1},
                        {"QTY", 'I', 4}, {"STAMP", 'T', 8}, {"PRICE", 'Y', 8}});
    b.tableFlags(0x01);
    const std::string path = dir.write("t.dbf", b.bytes());
    std::vector<std::string> files, named;
    for (const RandomTag& t : randomTags())
        if (std::find(files.begin(), files.end(), t.file) == files.end())
            files.push_back(t.file);
    std::vector<OtherTag> others;
    for (const std::string& file : files) {
        std::vector<TagInfo> infos;
        for (const RandomTag& t : randomTags()) {
            if (t.file != file)
                continue;
            infos.push_back(t.info);
            others.push_back(t.other);
            others.back().label = labelOf(t);
        }
        const std::string ext = file.substr(file.size() - 3);
        const IndexFormat format = ext == "cdx" ? IndexFormat::Cdx
                                   : ext == "idx" ? IndexFormat::Idx
                                   : ext == "ntx" ? IndexFormat::Ntx
                                                  : IndexFormat::Ndx;
        writeIndexFile(dir.file(file), format, infos, std::vector<std::vector<IndexEntry>>(infos.size()));
        if (file != "t.cdx")
            named.push_back(dir.file(file));
    }
    Table t;
    t.open(path);
    t.setIndexPaths(named);
    t.rebuildIndexes();
    ASSERT_EQ(t.maintainedIndexPaths().size(), files.size()) << t.readOnlyReason();

    // Names that differ in letter case only, or not at all, give unique tags keys to share.
    std::mt19937 random(2213);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        std::string name;
        for (int c = 0, length = 25 + pick(16); c < length; ++c)
            name += static_cast<char>("aBcDeFgHiJ"[pick(10)]);
        names.push_back(name);
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    auto number = [&](int digits, int decimals) {
        std::string n = std::to_string(pick(2000000000) % static_cast<int>(std::pow(10, digits)));
        if (decimals > 0) {
            n.insert(0, std::string(static_cast<std::size_t>(std::max(0, decimals + 1 - static_cast<int>(n.size()))), '0'));
            n.insert(n.size() - static_cast<std::size_t>(decimals), ".");
        }
        return (pick(3) == 0 ? "-" : "") + n;
    };
    auto date = [&] {
        char buf[40]; // room for any int, as the compiler counts
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", 1990 + pick(40), 1 + pick(12), 1 + pick(28));
        return std::string(buf);
    };
    for (int batch = 0; batch < batches; ++batch) {
        // Later batches crowd the names into a few keys and take most records out of the FOR
        // tags, so that pages empty and merge.
        const bool crowd = batch >= batches / 2;
        auto fill = [&](bool all) {
            auto some = [&] { return all || pick(3) == 0; };
            if (some())
                t.setFieldText(0, crowd && pick(4) ? names[names.size() - 1 - static_cast<std::size_t>(pick(6))]
                                                   : names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))]);
            if (some())
                t.setFieldText(1, pick(8) ? number(5, 2) : "");
            if (some())
                t.setFieldText(2, pick(8) ? date() : "");
            if (some())
                t.setFieldText(3, pick(crowd ? 8 : 3) ? "F" : "T");
            if (some())
                t.setFieldText(4, number(3, 0));
            if (some())
                t.setFieldText(5, pick(8) ? date() + " " + std::to_string(pick(24)) + ":" + std::to_string(pick(60)) : "");
            if (some())
                t.setFieldText(6, number(9, 4));
        };
        for (int op = 0; op < operations / batches; ++op) {
            const int what = t.recCount() < 20 ? 0 : pick(10);
            const RecordNo rec = 1 + static_cast<RecordNo>(pick(static_cast<int>(std::max<RecordNo>(1, t.recCount()))));
            if (what < 3) {
                t.beginAppend();
                fill(true);
                t.post();
            } else if (what < 8) {
                if (t.beginEdit(rec) == tabvue::engine::EditStart::Deleted)
                    continue;
                fill(false);
                t.post();
            } else if (what < 9) {
                t.deleteRecord(rec);
            } else {
                t.recallRecord(rec);
            }
        }
        if (batch == batches / 2 - 1)
            t.pack();
        SCOPED_TRACE("batch " + std::to_string(batch) + ", " + std::to_string(t.recCount()) + " records");
        expectSameLines(fileOrders(dir, path), independentOrders(dir, path, others), "python3's dbfread");
        for (const std::string& file : files)
            expectInStepWith(t, dir.file(file));
        if (perl)
            expectSameLines(fileOrders(dir, path, true), perlOrders(dir), "Perl's XBase");
        if (::testing::Test::HasFailure())
            return;
    }
}
