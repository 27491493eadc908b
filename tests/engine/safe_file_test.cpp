// Files written whole: nothing half-written, nothing left behind, nothing replaced that may not be,
// and a table copy whose pair at the target is always whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "common/code_pages.h"
#include "common/dbf_builder.h"
#include "common/lock_holder.h"
#include "engine/error.h"
#include "engine/safe_file.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::LockHolder;
using tabvue::testing::readFile;
using tabvue::testing::TempDir;

namespace {

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    // directory_iterator skips the dot entries, so an empty folder gives an empty vector, and the
    // sort makes the comparisons below independent of the order the file system returns names in.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fails the named step (for the file whose name ends so) while the object lives.
class FailStep {
public:
    // Installs a single global hook that SafeFile calls with each step name and path; the empty
    // default fileEnd matches every path, because a zero-length compare returns 0.
    FailStep(std::string step, std::string fileEnd = "") {
        SafeFile::setStepHook([step, fileEnd](std::string_view name, const std::string& path) {
            // The size check keeps path.size() - fileEnd.size() from wrapping; for example,
            // fileEnd "copy.dbt" against "/tmp/x/copy.dbt" compares only the last 8 characters.
            if (name == step && path.size() >= fileEnd.size() && path.compare(path.size() - fileEnd.size(), fileEnd.size(), fileEnd) == 0)
                throw Error("injected");
        });
    }
    // Clearing the hook on scope exit means a later write in the same test, such as the retry
    // after a failed copy, runs unhooked.
    ~FailStep() { SafeFile::setStepHook({}); }
};

// Runs fn in a child process as an ordinary user (root writes anything); its exit status.
int asOrdinaryUser(const std::function<int()>& fn) {
    // Flushing stdio before fork keeps buffered output from being written twice, once by the
    // parent and once by the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only a root process drops to 65534; setgid comes first because after setuid the process
        // could no longer change its group, and 99 keeps a failed drop apart from fn's own
        // statuses.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches none of the statuses the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SafeFile, AFailureAtAnyStepLeavesTheTargetAndTheFolderAsTheyWere) {
    for (const char* step : {"write", "finish", "rename"}) {
        SCOPED_TRACE(step);
        // A fresh folder for each step, so a leftover from one step cannot hide or cause a failure
        // in the next.
        TempDir dir;
        const std::string target = dir.write("out.txt", "old");
        {
            FailStep fail(step);
            EXPECT_THROW(writeWholeFile(target, "new"), Error);
        }
        EXPECT_EQ(readFile(target), "old");
        // Only out.txt remaining shows that the temporary file was removed whichever step failed.
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
    }
}

TEST(SafeFile, UnfinishedFilesHaveNoNameWhereTheFileSystemAllows) {
    TempDir dir;
    // The probe asks for an unnamed O_TMPFILE file in the folder; where the file system refuses
    // one, the rest of the test does not apply.
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0)
        GTEST_SKIP() << "no unnamed files on this file system";
    ::close(probe);
    std::vector<std::string> during;
    // The listing is taken while the new bytes are being written, when a named temporary would be
    // visible.
    SafeFile::setStepHook([&](std::string_view step, const std::string&) {
        if (step == "write")
            during = listing(dir.path());
    });
    writeWholeFile(dir.file("out.txt"), "new");
    SafeFile::setStepHook({});
    EXPECT_EQ(during, std::vector<std::string>{}); // a killed writer would leave nothing
    EXPECT_EQ(readFile(dir.file("out.txt")), "new");
}

TEST(SafeFile, KeepsTheModeAndWritesThroughSymbolicLinks) {
    TempDir dir;
    const std::string target = dir.write("data.txt", "old");
    ::chmod(target.c_str(), 0640);
    // The relative link target resolves inside the same folder.
    std::filesystem::create_symlink("data.txt", dir.file("link.txt"));
    writeWholeFile(dir.file("link.txt"), "new");
    // The link is still a link, so the write replaced the file it points to rather than the link
    // itself.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(readFile(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SafeFile, ReadOnlyTargetsAreRefused) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string target = dir.write("data.txt", "old");
    ::chmod(target.c_str(), 0444);
    const int status = asOrdinaryUser([&] {
        try {
            writeWholeFile(target, "new");
        } catch (const Error& e) {
            // 0 for the exact message, 2 for any other Error, 1 when nothing was thrown.
            return std::string(e.what()) == target + " is read-only" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(target), "old");
}

TEST(SafeFile, StaleTemporaryFilesOfOursGoWhenATableOpens) {
    TempDir dir;
    const std::string table = dir.write("t.dbf", DbfBuilder(0x03, {{"A", 'C', 1}}).row({"x"}).bytes());
    // Aged files are two days old; .tabvue-fresh1 keeps its current time to show that recent files
    // are not removed.
    const std::time_t twoDaysAgo = std::time(nullptr) - 2 * 24 * 60 * 60;
    auto age = [&](const std::string& path) {
        struct utimbuf times {twoDaysAgo, twoDaysAgo};
        ::utime(path.c_str(), &times);
    };
    age(dir.write(".tabvue-stale1", "x"));
    age(dir.write(".tabvue-locked", "x"));
    dir.write(".tabvue-fresh1", "x");
    age(dir.write(".tabvue-other-name", "x")); // not a name of ours
    age(dir.write("notes.txt", "x"));
    // The held lock marks .tabvue-locked as still being written, so it must survive even though it
    // is aged.
    LockHolder writer(dir.file(".tabvue-locked"), 0, 0); // a writer that still runs
    ASSERT_TRUE(writer.ready());
    Table t;
    t.open(table);
    // Of all the files, only .tabvue-stale1 is expected to be gone after the open.
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{".tabvue-fresh1", ".tabvue-locked", ".tabvue-other-name", "notes.txt", "t.dbf"}));
}

// A table with a memo, copied over an older pair at the target.
struct CopyFixture {
    TempDir dir;
    std::string source, target, targetMemo, oldTable, oldMemo;
    CopyFixture() {
        // Version 0x83 with an M field produces a memo file beside the table; the listings below
        // expect it as src.dbt.
        DbfBuilder b(0x83, {{"NAME", 'C', 6}, {"NOTE", 'M', 10}});
        b.row({"new", "new memo"});
        source = dir.file("src.dbf");
        if (!b.write(source))
            std::abort();
        // The old target pair is plain text, not a table; only its bytes are compared afterwards.
        target = dir.write("copy.dbf", "old table");
        targetMemo = dir.write("copy.dbt", "old memo");
        oldTable = readFile(target);
        oldMemo = readFile(targetMemo);
    }
};

TEST(TableCopyFailures, ThePairAtTheTargetIsTheOldOneOrTheNewOne) {
    struct Case {
        const char* step;
        const char* file; // the file whose step fails
    };
    // Each case fails one step of one of the two target files; whichever file it is, both old
    // files must still be in place.
    const Case cases[] = {
        {"write", "copy.dbf"}, {"write", "copy.dbt"}, {"finish", "copy.dbt"},
        {"rename", "copy.dbf"}, {"rename", "copy.dbt"}, // between the two renames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.file);
        CopyFixture f;
        Table t;
        t.open(f.source);
        {
            FailStep fail(c.step, c.file);
            EXPECT_THROW(t.copyTo(f.target), Error);
        }
        EXPECT_EQ(readFile(f.target), f.oldTable);
        EXPECT_EQ(readFile(f.targetMemo), f.oldMemo);
        // Only the four real files remain, so no temporary of either target file is left behind.
        EXPECT_EQ(listing(f.dir.path()), (std::vector<std::string>{"copy.dbf", "copy.dbt", "src.dbf", "src.dbt"}));
        // Without the failure the new pair arrives whole.
        EXPECT_TRUE(t.copyTo(f.target));
        EXPECT_EQ(readFile(f.target), readFile(f.source));
        EXPECT_EQ(readFile(f.targetMemo), readFile(f.dir.file("src.dbt")));
    }
}

TEST(TableCopyFailures, AFolderInTheWayOfTheTableLeavesTheOldMemo) {
    CopyFixture f;
    std::filesystem::remove(f.target);
    // A folder under the table's name makes replacing the table fail; the memo must not be
    // replaced either.
    std::filesystem::create_directory(f.target);
    Table t;
    t.open(f.source);
    EXPECT_THROW(t.copyTo(f.target), Error);
    EXPECT_EQ(readFile(f.targetMemo), f.oldMemo);
}

TEST(TableCopyFailures, AReadOnlyTargetIsRefusedAndKeepsItsMode) {
    CopyFixture f;
    ::chmod(f.dir.path().c_str(), 0777);
    ::chmod(f.source.c_str(), 0644);
    ::chmod(f.dir.file("src.dbt").c_str(), 0644);
    ::chmod(f.target.c_str(), 0444);
    const int status = asOrdinaryUser([&] {
        Table t;
        t.open(f.source);
        try {
            t.copyTo(f.target);
        } catch (const Error& e) {
            // find rather than equality allows the message to carry more text than the read-only
            // phrase.
            return std::string(e.what()).find(f.target + " is read-only") != std::string::npos ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(f.target), f.oldTable);
    EXPECT_EQ(readFile(f.targetMemo), f.oldMemo);
    // Replaced by someone who may, it keeps its mode.
    ::chmod(f.target.c_str(), 0640);
    Table t;
    t.open(f.source);
    EXPECT_TRUE(t.copyTo(f.target));
    struct stat st {};
    ASSERT_EQ(::stat(f.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

} // namespace
