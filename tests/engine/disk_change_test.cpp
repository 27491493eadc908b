// A table that changes on disk while it is open: rewritten with another structure, replaced by
// another file, deleted, truncated, its memo file replaced. No write lands in a file that is not
// the one shown, the engine names the case, and a reopen shows what is there now.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/code_pages.h"
#include "common/dbf_builder.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::readFile;
using tabvue::testing::sameBytes;
using tabvue::testing::TempDir;

namespace {

// NAME C(6), NOTE M (dBase III with memo): the table the window shows.
DbfBuilder shown() {
    DbfBuilder b(0x83, {{"NAME", 'C', 6}, {"NOTE", 'M', 10}});
    b.row({"apple", "first memo"}).row({"pear", ""}, true);
    return b;
}

// Another table under the same name: other fields, other record length.
std::string otherTable() {
    DbfBuilder b(0x03, {{"CODE", 'N', 4}, {"CITY", 'C', 20}, {"ZIP", 'C', 5}});
    b.row({"1", "Lisbon", "1000"}).row({"2", "Porto", "4000"}).row({"3", "Braga", "4700"});
    return b.bytes();
}

// Runs fn in another process (another program changing the files), and waits for it.
void inOtherProcess(const std::function<void()>& fn) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fn();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

enum class Change { RewrittenInPlace, RenamedOver, Deleted, Truncated, GarbledHeader, MemoReplaced };

struct ChangeCase {
    const char* name;
    Change change;
    DiskState state;
};

const ChangeCase kChanges[] = {
    {"rewritten in place with another structure", Change::RewrittenInPlace, DiskState::LayoutChanged},
    {"another table renamed over it", Change::RenamedOver, DiskState::Replaced},
    {"deleted", Change::Deleted, DiskState::Missing},
    {"truncated to nothing", Change::Truncated, DiskState::Damaged},
    {"header garbled", Change::GarbledHeader, DiskState::Damaged},
    {"memo file replaced", Change::MemoReplaced, DiskState::Replaced},
};

// The files of one case: the table and its memo, with hard links that keep the opened files
// reachable after a rename or deletion, so their bytes can be compared.
struct Files {
    TempDir dir;
    std::string table, memo, heldTable, heldMemo;
    std::string tableBefore, memoBefore;

    Files() {
        const DbfBuilder b = shown();
        table = dir.write("shop.dbf", b.bytes());
        memo = dir.write("shop.dbt", b.memoBytes());
        heldTable = dir.file("held.dbf");
        heldMemo = dir.file("held.dbt");
        std::filesystem::create_hard_link(table, heldTable);
        std::filesystem::create_hard_link(memo, heldMemo);
    }

    void apply(Change change) {
        inOtherProcess([&] {
            switch (change) {
            case Change::RewrittenInPlace:
                dir.write("shop.dbf", otherTable()); // same inode, truncated and written
                break;
            case Change::RenamedOver:
                std::filesystem::rename(dir.write("new.dbf", otherTable()), table);
                break;
            case Change::Deleted:
                std::filesystem::remove(table);
                break;
            case Change::Truncated:
                std::filesystem::resize_file(table, 0);
                break;
            case Change::GarbledHeader: {
                std::string bytes = readFile(table);
                bytes[8] = 5; // header length 5: no header at all
                bytes[9] = 0;
                dir.write("shop.dbf", bytes);
                break;
            }
            case Change::MemoReplaced:
                std::filesystem::rename(dir.write("new.dbt", tabvue::testing::dbase3Memo({"other memo"})), memo);
                break;
            }
        });
        // What is on disk now, under the names and in the files the table opened.
        tableBefore = readFile(heldTable);
        memoBefore = readFile(heldMemo);
    }

    std::string underPath() const { return std::filesystem::exists(table) ? readFile(table) : std::string(); }
};

// The kinds of write; each one is made with the files changed between open and the write.
enum class Write { BeginEdit, PostEdit, PostMemo, Append, Delete, Recall };

struct WriteCase {
    const char* name;
    Write write;
};

const WriteCase kWrites[] = {
    {"begin an edit", Write::BeginEdit}, {"post an edit", Write::PostEdit}, {"post a memo", Write::PostMemo},
    {"append", Write::Append},           {"delete", Write::Delete},         {"recall", Write::Recall},
};

TEST(DiskChange, NoWriteLandsInAFileThatIsNotTheOneShown) {
    for (const ChangeCase& c : kChanges) {
        for (const WriteCase& w : kWrites) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            Files f;
            Table t;
            t.open(f.table);
            ASSERT_EQ(t.displayText(1, 0), "apple");
            // Edits begun before the change are posted after it; the others start after it.
            const bool begunBefore = w.write == Write::PostEdit || w.write == Write::PostMemo || w.write == Write::Append;
            if (w.write == Write::Append)
                t.beginAppend();
            else if (begunBefore)
                t.beginEdit(1);
            if (begunBefore)
                t.setFieldText(w.write == Write::PostMemo ? 1 : 0, "kiwi");
            f.apply(c.change);
            const std::string pathBytes = f.underPath();
            DiskState seen = DiskState::Same;
            std::string message;
            try {
                switch (w.write) {
                case Write::BeginEdit: t.beginEdit(1); break;
                case Write::PostEdit:
                case Write::PostMemo:
                case Write::Append: t.post(); break;
                case Write::Delete: t.deleteRecord(1); break;
                case Write::Recall: t.recallRecord(2); break;
                }
                ADD_FAILURE() << "the write went ahead";
            } catch (const TableChangedError& e) {
                seen = e.state();
                message = e.what();
            }
            EXPECT_EQ(seen, c.state);
            EXPECT_NE(message.find("Nothing was written."), std::string::npos) << message;
            // Nothing moved: not in the file under the path, not in the files opened.
            EXPECT_TRUE(sameBytes(f.underPath(), pathBytes));
            EXPECT_TRUE(sameBytes(readFile(f.heldTable), f.tableBefore));
            EXPECT_TRUE(sameBytes(readFile(f.heldMemo), f.memoBefore));
            // An edit that could not be posted is still there to be told about, and the table
            // stays read-only with the reason until it is opened again.
            EXPECT_EQ(t.editing(), begunBefore);
            EXPECT_EQ(t.diskState(), c.state);
            EXPECT_TRUE(t.readOnly());
            EXPECT_NE(t.readOnlyReason().find("reloaded"), std::string::npos) << t.readOnlyReason();
        }
    }
}

TEST(DiskChange, RefreshNamesTheCaseAndShowsWhatCanStillBeTrusted) {
    struct Case {
        Change change;
        DiskState state;
        RecordNo records; // the records the table still shows
        std::string first; // record 1's NAME ("" when none shown)
    };
    const Case cases[] = {
        // The bytes of a rewritten file no longer mean what the old fields say.
        {Change::RewrittenInPlace, DiskState::LayoutChanged, 0, ""},
        // A file renamed away or over is still open: the old records stay on show.
        {Change::RenamedOver, DiskState::Replaced, 2, "apple"},
        {Change::Deleted, DiskState::Missing, 2, "apple"},
        {Change::Truncated, DiskState::Damaged, 0, ""},
        {Change::MemoReplaced, DiskState::Replaced, 2, "apple"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        Files f;
        Table t;
        t.open(f.table);
        EXPECT_EQ(t.refresh(), DiskState::Same);
        f.apply(c.change);
        // Found by a check or by a refresh, the case shows the same records.
        EXPECT_EQ(t.checkOnDisk(), c.state);
        EXPECT_EQ(t.refresh(), c.state);
        EXPECT_EQ(t.recCount(), c.records);
        if (c.records > 0) {
            EXPECT_EQ(t.displayText(1, 0), c.first);
        }
        EXPECT_FALSE(t.diskStateText().empty());
        // Checked again, the case holds until the table is opened anew.
        EXPECT_EQ(t.checkOnDisk(), c.state);
    }
}

TEST(DiskChange, ReopenReadsTheNewStructureAndWritesGoThere) {
    Files f;
    Table t;
    t.open(f.table);
    t.setFilter("NAME = 'apple'");
    t.setFiltered(true);
    f.apply(Change::RewrittenInPlace);
    EXPECT_EQ(t.refresh(), DiskState::LayoutChanged);
    t.reopen();
    EXPECT_EQ(t.diskState(), DiskState::Same);
    EXPECT_FALSE(t.readOnly());
    ASSERT_EQ(t.fields().size(), 3u);
    EXPECT_EQ(t.fields()[1].name, "CITY");
    EXPECT_EQ(t.recCount(), 3u);
    // The filter names a field that is gone: the table shows every record.
    EXPECT_FALSE(t.filtered());
    EXPECT_EQ(t.viewRecord(2), 3u);
    t.beginEdit(2);
    t.setFieldText(1, "Faro");
    t.post();
    EXPECT_EQ(readFile(f.table).substr(t.header().headerLength + t.recordLength() + 5, 20), "Faro" + std::string(16, ' '));

    // A table replaced by another file: reopened, the new file is the one written.
    Files g;
    Table u;
    u.open(g.table);
    g.apply(Change::RenamedOver);
    EXPECT_EQ(u.checkOnDisk(), DiskState::Replaced);
    u.reopen();
    EXPECT_EQ(u.checkOnDisk(), DiskState::Same);
    EXPECT_TRUE(u.deleteRecord(1));
    EXPECT_EQ(readFile(g.table)[u.header().headerLength], '*');
    EXPECT_TRUE(sameBytes(readFile(g.heldTable), g.tableBefore));

    // Reopening a path with nothing under it fails like opening does; the table is closed.
    Files h;
    Table v;
    v.open(h.table);
    h.apply(Change::Deleted);
    EXPECT_THROW(v.reopen(), Error);
    EXPECT_FALSE(v.isOpen());
}

TEST(DiskChange, RecordsAnotherProgramAppendsAreCountedAndEditsGoOn) {
    Files f;
    Table t;
    t.open(f.table);
    t.beginEdit(1);
    t.setFieldText(0, "kiwi");
    // Another program appends a record with the same layout (header count and the record).
    DbfBuilder more = shown();
    more.row({"plum", ""});
    inOtherProcess([&] { f.dir.write("shop.dbf", more.bytes()); });
    EXPECT_EQ(t.checkOnDisk(), DiskState::CountChanged);
    EXPECT_EQ(t.post(), 1u);
    EXPECT_EQ(t.refresh(), DiskState::CountChanged);
    EXPECT_EQ(t.refresh(), DiskState::Same);
    EXPECT_EQ(t.recCount(), 3u);
    EXPECT_EQ(t.displayText(1, 0), "kiwi");
    EXPECT_EQ(t.displayText(3, 0), "plum");
    EXPECT_EQ(t.diskState(), DiskState::Same);
}

} // namespace
