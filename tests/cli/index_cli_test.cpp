// The index commands on the tables of the corpus with the index files their owners wrote: info
// lists the tags, dump --tag walks them as Perl's XBase reads them, check-index compares them with
// the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/cli_run.h"
#include "common/dbf_builder.h"
#include "common/run_command.h"
#include "engine/index/index_file.h"

using tabvue::testing::cli;
using tabvue::testing::CliRun;
using tabvue::testing::quote;
using tabvue::testing::run;
using tabvue::testing::TempDir;

namespace {

namespace fs = std::filesystem;

// Each test first checks this folder exists and skips when it does not, so the corpus can be
// absent from a checkout without the suite failing.
fs::path corpus() { return fs::path(TABVUE_SHARED_DIR) / "corpus" / "index"; }

// std::getline drops the final newline, so output ending in "\n" yields exactly one element per
// printed line, with no empty last element. That lets the sizes be compared with record counts.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Skips `index` tabs and takes the text up to the next tab, or to the end on the last column. For
// example, "a\tb\tc" with index 1 gives from = 2 and yields "b".
std::string column(const std::string& line, int index) {
    std::size_t from = 0;
    for (int i = 0; i < index; ++i)
        from = line.find('\t', from) + 1;
    return line.substr(from, line.find('\t', from) - from);
}

// Stderr is discarded, so a missing module yields empty output rather than an error text that
// could be mistaken for a result.
bool havePerlXBase() { return run("perl -MXBase -e 'print 1' 2>/dev/null") == "1"; }

// A .cdx beside the table is reported as a production index file. A file named with --index is not
// listed among the index files, but its tags still appear. Tag lines are tab-separated, with the
// FOR and flags columns left empty when there is nothing to show.
TEST(IndexCli, InfoListsTheTagsOfTheTablesFilesAndTheOnesNamed) {
    if (!fs::exists(corpus()))
        GTEST_SKIP() << "corpus not present";
    TempDir dir;
    CliRun r = cli(dir, {"info", (corpus() / "dbd-xbase/rooms.dbf").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Index files: rooms.cdx (production)\n"
                         "Index tags (file, tag, expression, FOR, flags):\n"
                         "\trooms.cdx\tAUDIO\troomname\tTRIM(UPPER(facility))==\"AUDIO\"\tMACHINE\n"
                         "\trooms.cdx\tFACILITY\tfacility\t\tMACHINE\n"),
              std::string::npos)
        << r.out;
    r = cli(dir, {"info", (corpus() / "xsharp/Customer.dbf").string(), "--index",
                  (corpus() / "xsharp/Custname.ntx").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Index files: none\nIndex tags (file, tag, expression, FOR, flags):\n"
                         "\tCustname.ntx\tCUSTNAME\tlastname + firstname\t\t\n"),
              std::string::npos)
        << r.out;
}

// dump --tag gives the records in the order Perl's XBase walks the owner's file: the key field's
// column of every line against the keys Perl fetches, record by record.
TEST(IndexCli, DumpWalksATagAsAnotherReaderDoes) {
    if (!fs::exists(corpus()))
        GTEST_SKIP() << "corpus not present";
    if (!havePerlXBase())
        GTEST_SKIP() << "Perl's XBase module not installed";
    // `column` is the tab-separated column of a dump line that holds `field`. `records` is the
    // count both readers must produce, which is 13 for AUDIO because of its FOR condition.
    struct Case {
        const char* table;
        const char* index; // the file as Perl opens it; "" when the table's own .cdx
        const char* tag;
        const char* field;
        int column;
        std::size_t records;
    };
    const Case cases[] = {
        {"dbd-xbase/rooms.dbf", "", "ROOMNAME", "ROOMNAME", 0, 42},
        {"dbd-xbase/rooms.dbf", "", "AUDIO", "ROOMNAME", 0, 13},
        {"dbd-xbase/rooms.dbf", "", "FACILITY", "FACILITY", 1, 42},
        {"dbd-xbase/ntx-char.dbf", "dbd-xbase/ntx-char.ntx", "ntx-char", "V1", 0, 68},
        {"xsharp/TEST10K.DBF", "xsharp/10kState.ntx", "10kstate", "STATE", 4, 10000},
        {"xsharp/TEST10K.DBF", "", "LAST", "LAST", 1, 10000},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.tag);
        const std::string table = (corpus() / c.table).string();
        // Cuts off the three-letter extension and matches the case of its last letter.
        // "TEST10K.DBF" gives "TEST10K.CDX" and "rooms.dbf" gives "rooms.cdx".
        std::string cdx = table.substr(0, table.size() - 3) + (table.back() == 'F' ? "CDX" : "cdx");
        const std::string index = *c.index ? (corpus() / c.index).string() : cdx;
        // A single-tag file is passed to Perl as a path alone. A tag of the compound .cdx is
        // passed as an array of file and tag.
        const std::string perlIndex = *c.index ? quote(index) : "[" + quote(index) + "," + quote(c.tag) + "]";
        // Perl selects only the key field through the index and prints one value per line. Its
        // stderr is merged into the output so that a failure shows in the message at the size
        // check.
        const std::string perl = run("perl -MXBase -e " +
                                     quote("my $t = XBase->new(" + quote(table) + ") or die; "
                                           "my $c = $t->prepare_select_with_index(" + perlIndex + ", '" + c.field +
                                           "') or die $t->errstr; "
                                           "while (my @d = $c->fetch) { print \"$d[0]\\n\" }") +
                                     " 2>&1");
        std::vector<std::string> args{"dump", table, "--tag", c.tag};
        if (*c.index)
            args.insert(args.end(), {"--index", index});
        const CliRun r = cli(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> ours = lines(r.out), theirs = lines(perl);
        // Both sizes are checked before the per-line loop, so a short output fails here instead of
        // indexing past the end.
        ASSERT_EQ(ours.size(), c.records);
        ASSERT_EQ(theirs.size(), c.records) << perl.substr(0, 300);
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(column(ours[i], c.column), theirs[i]) << "line " << i + 1;
    }
}

// The exit status is 0 when every tag matches the table and 1 when any tag is out of step or any
// file cannot be read.
TEST(IndexCli, CheckIndexNamesTheTagsOutOfStep) {
    if (!fs::exists(corpus()))
        GTEST_SKIP() << "corpus not present";
    TempDir dir;
    // The owner's files as they are: in step.
    CliRun r = cli(dir, {"check-index", (corpus() / "dbd-xbase/rooms.dbf").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rooms.cdx AUDIO: in step, 13 keys\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rooms.cdx ROOMNAME: in step, 42 keys\n"), std::string::npos) << r.out;

    // A record changed behind the index's back: its old key is extra, its new one missing.
    const std::string table = dir.file("rooms.dbf");
    // The table and index are copied into the temporary folder, so the corpus files are never
    // altered by this test.
    fs::copy_file(corpus() / "dbd-xbase/rooms.dbf", table);
    fs::copy_file(corpus() / "dbd-xbase/rooms.cdx", dir.file("rooms.cdx"));
    std::string bytes = tabvue::testing::readFile(table);
    // The header length is stored little-endian in bytes 8 and 9, and the first record starts
    // there. Byte 0 of a record is the deletion flag, so header + 1 is the first field of record
    // 1, and 10 bytes of it are overwritten.
    const std::size_t header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    bytes.replace(header + 1, 10, "Zzz       ");
    dir.write("rooms.dbf", bytes);
    r = cli(dir, {"check-index", table});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // A changed key leaves the count equal (42 expected, 42 found) while reporting one missing and
    // one extra. FACILITY is still in step because its field was not touched.
    EXPECT_NE(r.out.find("rooms.cdx ROOMNAME: out of step: 1 missing, 1 extra, 0 out of order (42 keys expected, 42 found)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("rooms.cdx FACILITY: in step, 42 keys\n"), std::string::npos) << r.out;

    // reindex writes the files anew from the table: in step again, the other tags as they were.
    r = cli(dir, {"reindex", table});
    EXPECT_EQ(r.status, 0) << r.err;
    // The exact text is checked, so reindex names each rebuilt file and then the total.
    EXPECT_EQ(r.out, "rooms.cdx rebuilt\n1 index files rebuilt\n");
    r = cli(dir, {"check-index", table});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("rooms.cdx ROOMNAME: in step, 42 keys\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rooms.cdx AUDIO: in step, 13 keys\n"), std::string::npos) << r.out;

    // Files named with --index, and a file that cannot be read.
    const std::string garbage = dir.write("junk.ntx", std::string(40, '\x06'));
    r = cli(dir, {"check-index", table, "--index", garbage});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("junk.ntx: cannot be read: "), std::string::npos) << r.out;
    // A copy under another name has no plain.cdx beside it, so no index file is found and the
    // status stays 0.
    r = cli(dir, {"check-index", dir.write("plain.dbf", tabvue::testing::readFile(table))});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "The table has no index files.\n");
}

// The editing commands keep the index files named with --index in step besides the table's own;
// a file of another name that is not named goes stale, as check-index then says.
TEST(IndexCli, EditingCommandsKeepTheIndexFilesNamed) {
    using namespace tabvue::engine::index;
    TempDir dir;
    // Four live records, numbered 1 to 4, all with N = 1.
    tabvue::testing::DbfBuilder b(0x03, {{"NAME", 'C', 8}, {"N", 'N', 3}});
    for (const char* name : {"pear", "fig", "apple", "kiwi"})
        b.row({name, "1"});
    const std::string table = dir.write("t.dbf", b.bytes());
    TagInfo byName;
    byName.name = "BYNAME";
    byName.keyExpression = "UPPER(NAME)";
    byName.keyLength = 8;
    // The tag "T" lives in t.ntx, which is named like the table, so it is kept without --index.
    // byname.ntx is only kept when named.
    TagInfo own = byName;
    own.name = "T";
    own.keyExpression = "N";
    own.keyType = 'N';
    own.keyLength = 10;
    // Both files are written with an empty entry list. The reindex that follows fills them from
    // the table.
    writeIndexFile(dir.file("t.ntx"), IndexFormat::Ntx, {own}, {{}});
    const std::string named = dir.file("byname.ntx");
    writeIndexFile(named, IndexFormat::Ntx, {byName}, {{}});
    ASSERT_EQ(cli(dir, {"reindex", table, "--index", named}).out, "t.ntx rebuilt\nbyname.ntx rebuilt\n2 index files rebuilt\n");

    // Worked through: banana is appended as record 5, fig becomes cherry, and records 1 to 4 (all
    // N = 1) are deleted. Kiwi is then recalled, and pack drops pear, cherry and apple. That
    // leaves kiwi as record 1 and banana as record 2.
    const std::vector<std::vector<std::string>> edits = {
        {"append", table, "NAME=banana", "N=7"},
        {"replace", table, "NAME='cherry'", "--for", "NAME = 'fig'"},
        {"delete", table, "--for", "N = 1"},
        {"recall", table, "--for", "NAME = 'kiwi'"},
        {"pack", table},
    };
    // `args` is taken by value so --index can be appended without changing `edits`.
    for (std::vector<std::string> args : edits) {
        SCOPED_TRACE(args[0]);
        args.insert(args.end(), {"--index", named});
        const CliRun r = cli(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const CliRun check = cli(dir, {"check-index", table, "--index", named});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("byname.ntx BYNAME: in step"), std::string::npos) << check.out;
    }
    std::vector<std::uint32_t> order;
    // Entries of the first tag in key order. The expected order follows from UPPER(NAME), with
    // BANANA before KIWI.
    for (const IndexEntry& e : IndexFile::open(named)->entries(0))
        order.push_back(e.record);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1})); // BANANA, KIWI after the pack

    // Without --index only t.ntx follows the edit. In byname.ntx, KIWI stays as an extra key and
    // ZED is missing.
    const CliRun r = cli(dir, {"replace", table, "NAME='zed'", "--for", "NAME = 'kiwi'"});
    ASSERT_EQ(r.status, 0) << r.err;
    const CliRun check = cli(dir, {"check-index", table, "--index", named});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("t.ntx T: in step, 2 keys\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("byname.ntx BYNAME: out of step: 1 missing, 1 extra"), std::string::npos) << check.out;
}

} // namespace
