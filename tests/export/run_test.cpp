// The export run driven through a fake host: events and their order, error codes, target names.
#include <gtest/gtest.h>

#include <filesystem>

#include "export/document.h"
#include "fake_export.h"

namespace tabvue::exporter {
namespace {

using namespace testing;

// Records every event of a run as one text per event.
struct EventLog {
    // Filled by the handlers that attach installs, in the order they fire; tests clear it between
    // runs so each expectation covers one run.
    std::vector<std::string> events;
    // Assigns every handler, replacing any already set; a test that later assigns one handler,
    // such as onFileExist or onExport, loses only that entry's logging.
    void attach(CustomExport& e) {
        e.onGetExtension = [this](CustomExport&, std::string& ext) { events.push_back("GetExtension " + ext); };
        e.onBeginExport = [this](CustomExport&) { events.push_back("BeginExport"); };
        e.onFileExist = [this](CustomExport&, const std::string&, bool&) { events.push_back("FileExist"); };
        e.onGetHeader = [this](CustomExport&, std::uint32_t n, std::string&) {
            events.push_back("GetHeader " + std::to_string(n));
        };
        // Each row is logged as "Export cur/total", with " skip" appended when can is false, so an
        // unselected first row of two reads "Export 0/2 skip".
        e.onExport = [this](CustomExport&, std::uint32_t cur, std::uint32_t total, Values&, bool can) {
            events.push_back("Export " + std::to_string(cur) + "/" + std::to_string(total) + (can ? "" : " skip"));
        };
        e.onGetFooter = [this](CustomExport&, std::uint32_t n, std::string&) {
            events.push_back("GetFooter " + std::to_string(n));
        };
        e.onEndExport = [this](CustomExport&) { events.push_back("EndExport"); };
        e.onError = [this](CustomExport&, ExportError err) {
            // Indexed by the error's integer value, so these texts are right only while they
            // follow the order of ExportError's members.
            static const char* names[] = {"xeInvalidFileName", "xeFileExist", "xeComponentIsNull",
                                          "xeGeneralExportError", "xeUserCancelled"};
            events.push_back(std::string("Error ") + names[static_cast<int>(err)]);
        };
    }
};

using Events = std::vector<std::string>;

// Each test starts from the two-row worked example, with every event logged, temporary files kept
// in dir and desktop calls going to host; saveAnswer is unset, so a run that asks for a file name
// is cancelled unless the test sets one.
struct RunFixture : ::testing::Test {
    FakeExport e;
    FakeHost host;
    EventLog log;
    TempDir dir;
    void SetUp() override {
        workedExample(e);
        log.attach(e);
        // Given with a trailing separator, so temporary names such as LUM3.TXT are placed inside
        // dir.
        e.setTempDir(dir.path() + "/");
        e.setHost(&host);
    }
};

TEST_F(RunFixture, FileStyleRunFiresEventsInOrder) {
    host.chooseType = ExportType::xtCSV;
    host.chooseStyle = ExportStyle::xsFile;
    host.saveAnswer = dir.file("people.txt");
    e.execute();
    // GetHeader and GetFooter get the record count, 2, and each row's event numbers it from 0; no
    // FileExist fires because people.CSV did not exist yet.
    EXPECT_EQ(log.events, (Events{"GetExtension CSV", "BeginExport", "GetHeader 2", "Export 0/2", "Export 1/2",
                                  "GetFooter 2", "EndExport"}));
    // The chosen extension is replaced by the format's; the save dialog fills FileName for later.
    EXPECT_TRUE(std::filesystem::exists(dir.file("people.CSV")));
    // FileName keeps the name exactly as the dialog returned it, .txt included; only the file
    // written gets the format's extension.
    EXPECT_EQ(e.fileName(), dir.file("people.txt"));
    ASSERT_EQ(host.saveRequests.size(), 1u);
    EXPECT_EQ(host.saveRequests[0].filter, "CSV (Comma delimited) (*.csv)|*.CSV");
    EXPECT_EQ(host.saveRequests[0].defaultExtension, "CSV");
    EXPECT_EQ(host.saveRequests[0].title, "Save document");
    // countRecords runs once inside the traversal and gives the total that "showProgress 2" shows.
    EXPECT_EQ(e.calls, (std::vector<std::string>{"beginTraversal", "countRecords", "endTraversal"}));
    EXPECT_EQ(host.log, (std::vector<std::string>{"selectFormat", "saveFileName", "showProgress 2", "closeProgress"}));
    // Progress is reported once per row with the zero-based row index: 0, then 1 for two rows.
    EXPECT_EQ(host.progress, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(host.opened.empty());

    // A second file-style run asks for no name and overwrites the same path.
    log.events.clear();
    // Only the type changes; the style and the file name remain from the first run, so no dialog
    // asks for a name.
    host.chooseType = ExportType::xtTXT;
    e.execute();
    EXPECT_EQ(host.saveRequests.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("people.TXT")));
}

TEST_F(RunFixture, SecondRunOverwritesUnlessRefused) {
    // The name is set before the run, so the save dialog is never shown.
    e.setExportStyle(ExportStyle::xsFile);
    e.setFileName(dir.file("out.dat"));
    host.chooseType = ExportType::xtTAB;
    // TAB writes with the TXT extension, so out.dat becomes out.TXT.
    e.execute();
    const std::string first = readFile(dir.file("out.TXT"));
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(host.saveRequests.empty());

    // Existing file: OnFileExist comes after OnBeginExport; a refusal reports two errors and
    // leaves the file untouched.
    writeFile(dir.file("out.TXT"), "keep");
    log.events.clear();
    // Replaces the logging handler for this event; setting can to false refuses the overwrite.
    e.onFileExist = [&](CustomExport&, const std::string& name, bool& can) {
        log.events.push_back("FileExist " + std::filesystem::path(name).filename().string());
        can = false;
    };
    e.execute();
    EXPECT_EQ(log.events, (Events{"GetExtension TXT", "BeginExport", "FileExist out.TXT", "Error xeFileExist",
                                  "Error xeGeneralExportError", "EndExport"}));
    EXPECT_EQ(readFile(dir.file("out.TXT")), "keep");

    // Allowed: replaced as a whole.
    e.onFileExist = [](CustomExport&, const std::string&, bool&) {};
    e.execute();
    // Byte for byte the first run's output, so nothing of "keep" survives.
    EXPECT_EQ(readFile(dir.file("out.TXT")), first);
}

TEST_F(RunFixture, RowFailureAfterPiecesWereWrittenLeavesTheTargetAlone) {
    // Enough rows that the text formats have handed pieces of the document to the file before
    // the failing row; the target keeps its old bytes and no temporary file stays behind.
    struct FailingExport : FakeExport {
        // readRow throws once cursor, the count of rows already read, reaches failAt.
        std::size_t failAt = 0;
        void readRow(Values& values) override {
            if (cursor == failAt)
                throw std::runtime_error("unreadable row");
            FakeExport::readRow(values);
        }
    } f;
    f.columns = {{"TEXT", 100}};
    // 20000 rows of 100 characters make about 2 MB of text. The failure comes at row 15000, late
    // enough that pieces have already been written.
    f.rows.assign(20000, Values{std::string(100, 'x')});
    f.failAt = 15000;
    f.setExportStyle(ExportStyle::xsFile);
    f.setFileName(dir.file("out.dat"));
    f.setHost(&host);
    for (ExportType type : {ExportType::xtCSV, ExportType::xtTXT, ExportType::xtTAB}) {
        f.setExportType(type);
        // The target follows the type: out.CSV for CSV and out.TXT for both TXT and TAB.
        const std::string target = dir.file("out." + f.defaultExtension());
        writeFile(target, "keep");
        // runExport uses the set file name directly, with no format or save dialog.
        f.runExport();
        EXPECT_EQ(f.lastErrorMessage(), "unreadable row");
        EXPECT_EQ(readFile(target), "keep");
        // The target should be the only entry in dir; a temporary file left behind would make the
        // count 2.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
        std::filesystem::remove(target);
    }
    // Without the failure the whole document arrives.
    f.failAt = f.rows.size();
    f.setExportType(ExportType::xtCSV);
    f.runExport();
    // The caption line, then one CRLF-ended line per row: 6 + 20000 × 102 = 2,040,006 bytes.
    std::string whole = "TEXT\r\n";
    for (std::size_t i = 0; i < f.rows.size(); ++i)
        whole += std::string(100, 'x') + "\r\n";
    EXPECT_TRUE(sameBytes(readFile(dir.file("out.CSV")), whole));
}

TEST_F(RunFixture, CancelledDialogs) {
    // Refusing the format dialog ends the run, but FakeHost has already applied the chosen type
    // and style.
    host.confirm = false;
    host.chooseType = ExportType::xtRTF;
    host.chooseStyle = ExportStyle::xsFile;
    e.execute();
    // Not even an error event is raised for the refused dialog.
    EXPECT_TRUE(log.events.empty());
    // The choices made before cancelling stay.
    EXPECT_EQ(e.exportType(), ExportType::xtRTF);
    EXPECT_EQ(e.exportStyle(), ExportStyle::xsFile);

    host.confirm = true;
    host.chooseType = ExportType::xtCSV;
    e.execute(); // saveAnswer is nullopt: the save dialog is cancelled
    // A cancelled save dialog raises only xeUserCancelled; the run does not reach GetExtension or
    // BeginExport.
    EXPECT_EQ(log.events, Events{"Error xeUserCancelled"});
    // The name stays empty, which is why the next run shows the dialog again.
    EXPECT_EQ(e.fileName(), "");
    e.execute();
    EXPECT_EQ(host.saveRequests.size(), 2u); // asked again
}

TEST_F(RunFixture, SourceWithoutColumnsWritesNothingAndEndsQuietly) {
    e.columns.clear();
    host.chooseType = ExportType::xtCSV;
    e.execute();
    // With no columns the run stops after BeginExport: no header, rows, footer or EndExport, and
    // no file is written or opened.
    EXPECT_EQ(log.events, (Events{"GetExtension CSV", "BeginExport"}));
    EXPECT_TRUE(host.opened.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The progress window is still closed.
    EXPECT_EQ(host.log.back(), "closeProgress");
}

TEST_F(RunFixture, UnreadySourceOnlyReportsComponentIsNull) {
    e.ready = false;
    host.chooseType = ExportType::xtCSV;
    host.chooseStyle = ExportStyle::xsFile;
    host.saveAnswer = dir.file("x.csv");
    e.execute();
    // The dialogs come first: the user still picks a format and a name.
    EXPECT_EQ(host.log, (std::vector<std::string>{"selectFormat", "saveFileName"}));
    // The readiness check comes after the dialogs, and its failure raises this single event.
    EXPECT_EQ(log.events, Events{"Error xeComponentIsNull"});
    // The source is never traversed or counted.
    EXPECT_TRUE(e.calls.empty());
}

TEST_F(RunFixture, FileStyleWithoutNameReportsInvalidFileName) {
    e.setExportStyle(ExportStyle::xsFile);
    e.setExportType(ExportType::xtCSV);
    e.runExport();
    // The missing name is found after the traversal has begun, so endTraversal still runs and
    // countRecords is never called.
    EXPECT_EQ(log.events, Events{"Error xeInvalidFileName"});
    EXPECT_EQ(e.calls, (std::vector<std::string>{"beginTraversal", "endTraversal"}));
}

TEST_F(RunFixture, ViewStyleUsesTheFirstFreeTemporaryName) {
    e.html().extension = HtmlExtension::exHTM;
    host.chooseType = ExportType::xtTXT;
    // LUM1, LUM2 and LUMA are taken, so the first free name is LUM3.
    writeFile(dir.file("LUM1.TXT"), "");
    writeFile(dir.file("LUM2.TXT"), "");
    writeFile(dir.file("LUMA.TXT"), "");
    // Replaces the logging handler and keeps the extension at TXT.
    e.onGetExtension = [](CustomExport&, std::string& ext) { ext = "TXT"; };
    e.execute();
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0], dir.file("LUM3.TXT"));
    EXPECT_FALSE(readFile(dir.file("LUM3.TXT")).empty());
    // Takes LUM3 to LUM9. With LUMA also taken, the next free name is LUMB.
    for (int n = 3; n <= 9; ++n)
        writeFile(dir.file("LUM" + std::to_string(n) + ".TXT"), "");
    e.execute();
    EXPECT_EQ(host.opened.back(), dir.file("LUMB.TXT")); // hexadecimal: A is taken, B is next
}

TEST_F(RunFixture, ViewStyleDocumentThatFailedIsNotOpened) {
    // A folder that does not exist, so the temporary document cannot be written.
    e.setTempDir(dir.file("missing") + "/");
    host.chooseType = ExportType::xtTXT;
    e.execute();
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(log.events.back(), "EndExport");
    // The general error is raised just before EndExport, which still fires last.
    EXPECT_EQ(log.events.at(log.events.size() - 2), "Error xeGeneralExportError");
}

TEST_F(RunFixture, ViewStyleTheDesktopCannotOpenIsToldAndRemoved) {
    host.chooseType = ExportType::xtTXT;
    host.openFails = true;
    e.execute();
    ASSERT_EQ(host.opened.size(), 1u);
    // The file the desktop could not open is deleted, and the single error message contains its
    // path.
    EXPECT_FALSE(std::filesystem::exists(host.opened[0]));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find(host.opened[0]), std::string::npos);
    EXPECT_EQ(log.events.back(), "EndExport");
}

TEST_F(RunFixture, SaveDialogStartsInTheGivenFolder) {
    host.chooseType = ExportType::xtCSV;
    host.chooseStyle = ExportStyle::xsFile;
    // saveAnswer is unset, so the dialog is cancelled and only its request is recorded.
    e.execute(); // cancelled
    e.setSaveDialogFolder(dir.path());
    e.execute();
    ASSERT_EQ(host.saveRequests.size(), 2u);
    // With no folder set, the dialog starts in the host's executable folder.
    EXPECT_EQ(host.saveRequests[0].initialDir, host.executableDir());
    EXPECT_EQ(host.saveRequests[1].initialDir, dir.path());
}

TEST_F(RunFixture, SelectedRowsOnlyWithNoSelectionStillVisitsEveryRecord) {
    // Every row is unselected, yet each one is still visited with can false, and only the caption
    // line is written.
    e.selectedRows = {false, false};
    e.setOptions({ExportOption::xoSelectedRowsOnly, ExportOption::xoShowHeader});
    host.chooseType = ExportType::xtCSV;
    e.execute();
    EXPECT_EQ(log.events, (Events{"GetExtension CSV", "BeginExport", "GetHeader 2", "Export 0/2 skip",
                                  "Export 1/2 skip", "GetFooter 2", "EndExport"}));
    EXPECT_EQ(readFile(host.opened.at(0)), "NAME,CITY\r\n");
}

TEST_F(RunFixture, OnExportMayChangeTheWrittenValues) {
    // Values changed in the handler are what the row writes: the row number as text and an int64
    // printed as 42.
    e.onExport = [](CustomExport&, std::uint32_t cur, std::uint32_t, Values& v, bool) {
        v[0] = std::string("row") + std::to_string(cur);
        v[1] = std::int64_t{42};
    };
    // Clearing the options drops the caption line, so the output starts with the rows.
    e.setOptions({});
    host.chooseType = ExportType::xtCSV;
    e.execute();
    EXPECT_EQ(readFile(host.opened.at(0)), "row0,42\r\nrow1,42\r\n");
}

TEST_F(RunFixture, ClipboardNeedsNoDialogAndOpensNothingInEitherStyle) {
    // Both styles are checked because the clipboard ignores style: no save dialog, no file in dir
    // and nothing opened.
    for (ExportStyle style : {ExportStyle::xsView, ExportStyle::xsFile}) {
        host.log.clear();
        host.chooseType = ExportType::xtClipboard;
        host.chooseStyle = style;
        e.execute();
        EXPECT_EQ(host.log, (std::vector<std::string>{"selectFormat", "showProgress 2", "setClipboardText",
                                                      "showInformation", "closeProgress"}));
        EXPECT_TRUE(host.opened.empty());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// The host throws from setClipboardText; the run reports a general error instead of the
// confirmation message.
TEST_F(RunFixture, ClipboardFailureIsAGeneralErrorWithoutMessage) {
    host.clipboardFails = true;
    host.chooseType = ExportType::xtClipboard;
    e.execute();
    EXPECT_TRUE(host.informations.empty());
    // Second to last, because EndExport still follows.
    EXPECT_EQ(log.events.at(log.events.size() - 2), "Error xeGeneralExportError");
}

TEST_F(RunFixture, FailureBeforeTheGuardedPartReachesTheCaller) {
    // The exception escapes execute, yet the traversal is still ended.
    e.onBeginExport = [](CustomExport&) { throw std::runtime_error("handler failed"); };
    host.chooseType = ExportType::xtCSV;
    EXPECT_THROW(e.execute(), std::runtime_error);
    // The source is restored even then.
    EXPECT_EQ(e.calls, (std::vector<std::string>{"beginTraversal", "endTraversal"}));
}

TEST_F(RunFixture, FormatNotAvailableIsAGeneralError) {
    // makeFormatWriter gives an empty result for a format that is not built; this test only
    // applies then.
    if (makeFormatWriter(ExportType::xtDIF))
        GTEST_SKIP() << "the DIF writer is built";
    host.chooseType = ExportType::xtDIF;
    e.execute();
    EXPECT_EQ(log.events.at(log.events.size() - 2), "Error xeGeneralExportError");
    EXPECT_TRUE(host.opened.empty());
}

} // namespace
} // namespace tabvue::exporter
