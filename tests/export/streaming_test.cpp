// Every file format goes to its file in pieces while the rows are built, with the same bytes as a
// document written in one piece; the clipboard's text, held whole, has a limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/safe_file.h"
#include "export/document.h"
#include "export/fake_export.h"
#include "export/property_table.h"

namespace tabvue::exporter {
namespace {

using testing::FakeExport;
using testing::FakeHost;
using testing::TempDir;
using testing::readFile;
using testing::sameBytes;

// Some thousands of rows whose cells hold what each format treats specially: line breaks, quotes,
// separators, markup, numbers, empty texts.
FakeExport& manyRows(FakeExport& e) {
    e.columns = {{"NAME", 12}, {"NOTE", 24}, {"AMOUNT", 8, true, 2}};
    static const char* notes[] = {"plain", "two\r\nlines", "say \"hi\"", "a, b; c", "<b>&amp;</b>", "{\\rtf}",
                                  "", "http://example.org/x", "tab\there", "one\nbreak"};
    e.rows.clear();
    for (int i = 0; i < 3000; ++i)
        e.rows.push_back({std::string("Name ") + std::to_string(i), std::string(notes[i % 10]),
                          std::to_string(i % 977) + "." + std::to_string(i % 10)});
    e.setOptions(e.options() | ExportOptionSet{ExportOption::xoRowNumbers});
    e.html().options.insert(HtmlOption::hoOddRowColoring);
    e.html().options.insert(HtmlOption::hoAutoLink);
    e.onGetHeader = [](CustomExport&, std::uint32_t, std::string& h) { h = "Head one\r\nHead two"; };
    e.onGetFooter = [](CustomExport&, std::uint32_t, std::string& f) { f = "Foot"; };
    return e;
}

// The bytes of one run, and how many pieces went to the target's temporary file (which has no
// name to look at while it is written) while rows were still built.
struct Written {
    std::string bytes;
    int piecesWhileBuilding = 0;
};

Written exportWithPiece(ExportType type, std::size_t piece) {
    FakeExport e;
    manyRows(e);
    FakeHost host;
    TempDir dir;
    Written w;
    int pieces = 0;
    engine::SafeFile::setStepHook([&](std::string_view step, const std::string&) {
        if (step == "write")
            ++pieces;
    });
    e.onExport = [&](CustomExport&, std::uint32_t, std::uint32_t, Values&, bool) { w.piecesWhileBuilding = pieces; };
    setStreamPieceSize(piece);
    e.setExportType(type);
    e.setHost(&host);
    const std::string path = dir.file("out.xls"); // the name the spreadsheet keeps
    e.writeDocument(path);
    setStreamPieceSize(0);
    engine::SafeFile::setStepHook({});
    w.bytes = std::filesystem::exists(path) ? readFile(path) : std::string();
    return w;
}

class StreamedFormat : public ::testing::TestWithParam<ExportType> {};

TEST_P(StreamedFormat, BytesDoNotDependOnThePieces) {
    const Written whole = exportWithPiece(GetParam(), std::numeric_limits<std::size_t>::max());
    ASSERT_GT(whole.bytes.size(), 50'000u);
    EXPECT_EQ(whole.piecesWhileBuilding, 0) << "nothing is written before the document is complete";

    const Written rowByRow = exportWithPiece(GetParam(), 1);
    EXPECT_TRUE(sameBytes(rowByRow.bytes, whole.bytes));
    EXPECT_GT(rowByRow.piecesWhileBuilding, 1000) << "the rows reach the file while they are built";

    EXPECT_TRUE(sameBytes(exportWithPiece(GetParam(), 4096).bytes, whole.bytes));
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamedFormat,
                         ::testing::Values(ExportType::xtTXT, ExportType::xtCSV, ExportType::xtTAB, ExportType::xtHTML,
                                           ExportType::xtRTF, ExportType::xtWord, ExportType::xtDIF,
                                           ExportType::xtSYLK, ExportType::xtExcel),
                         ::testing::PrintToStringParamName());

// A source whose every row is one long text, made as it is read.
class LongRows : public FakeExport {
public:
    explicit LongRows(std::size_t rowCount) : FakeExport({{"TEXT", 1 << 20}}, std::vector<Values>(rowCount)) {}
    void readRow(Values& values) override {
        values.assign(1, std::string(1 << 20, 'x'));
        ++cursor;
    }
};

TEST(ClipboardDocument, LargerThanTheLimitFailsAndCopiesNothing) {
    LongRows e(Document::MaxHeldDocument / (1 << 20) + 2);
    FakeHost host;
    e.setExportType(ExportType::xtClipboard);
    e.setHost(&host);
    std::vector<ExportError> errors;
    e.onError = [&](CustomExport&, ExportError error) { errors.push_back(error); };
    e.writeDocument("unused");
    EXPECT_EQ(errors, std::vector<ExportError>{ExportError::xeGeneralExportError});
    EXPECT_NE(e.lastErrorMessage().find("more than can be held for the clipboard"), std::string::npos)
        << e.lastErrorMessage();
    EXPECT_TRUE(host.clipboard.empty());
}

TEST(ClipboardDocument, BelowTheLimitIsCopiedWhole) {
    // The rows, their caption and two dashed rules, each a line of 1 MB, stay below the limit.
    LongRows e(Document::MaxHeldDocument / (1 << 20) - 4);
    FakeHost host;
    e.setExportType(ExportType::xtClipboard);
    e.setHost(&host);
    e.writeDocument("unused");
    EXPECT_TRUE(host.errors.empty());
    EXPECT_GT(host.clipboard.size(), e.rows.size() << 20);
}

} // namespace
} // namespace tabvue::exporter
