// LibreOffice reads our bare BIFF streams back, in each of the four record versions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/dbf_builder.h"
#include "export/custom_export.h"

namespace tabvue::exporter {
namespace {

namespace fs = std::filesystem;

// An in-memory source: every column is visible, every row is selected and every data width is 10.
// readRow hands out rows through a cursor that first() resets, so each writeDocument call rereads
// the rows from the top.
class RowSource : public CustomExport {
public:
    std::vector<std::string> captions;
    std::vector<Values> rows;
    // Set by the error callback and never cleared, so one check after each export in the loop also
    // catches an error from an earlier version.
    bool failed = false;

    RowSource() {
        onError = [this](CustomExport&, ExportError) { failed = true; };
    }
    void first() override { at_ = 0; }
    bool isSourceReady() override { return true; }
    bool eof() override { return at_ >= rows.size(); }
    bool isColumnVisible(int) override { return true; }
    bool isRowSelected(std::uint32_t) override { return true; }
    int dataWidth(int) override { return 10; }
    std::string columnCaption(int i) override { return captions[static_cast<std::size_t>(i)]; }
    int columnCount() override { return static_cast<int>(captions.size()); }
    void readRow(Values& values) override { values = rows[at_++]; }
    std::uint32_t countRecords() override { return static_cast<std::uint32_t>(rows.size()); }

private:
    std::size_t at_ = 0;
};

using ::tabvue::testing::readFile;

// Asks the shell to look the command up; a zero exit status means soffice is on the path.
bool haveSoffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

TEST(ExcelExportReader, LibreOfficeReadsEveryValueInEachVersion) {
    if (!haveSoffice()) GTEST_SKIP() << "soffice is not installed";
    std::string t = (fs::temp_directory_path() / "tabvue-xls-lo-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the mutable buffer of a string
    // copy.
    const fs::path dir = ::mkdtemp(t.data());

    RowSource s;
    s.captions = {"NAME", "QTY", "NOTE"};
    const std::string longText(300, 'x');
    // The rows mix quotes and a comma, a Latin-1 byte, decimal, exponent and hex forms, texts that
    // only look numeric, a null value and a 300-character text. The expected CSV shows which of
    // them become numbers.
    s.rows = {
        {std::string("Apple, \"red\""), std::string("12.5"), std::string("24.12.2003")},
        {std::string("caf\xE9"), std::string("-3"), std::string("12,5")},
        {std::string("Pear"), std::string("1e3"), std::string("1 000")},
        {std::string("  7"), std::string("$1F"), std::string("0x10")},
        {std::string("big"), std::string("$10000"), std::monostate{}},
        {std::string("long"), std::string("."), longText},
    };
    s.setOptions(s.options().insert(ExportOption::xoRowNumbers));
    s.onGetHeader = [](CustomExport&, std::uint32_t, std::string& h) { h = "Stock list"; };
    s.onGetFooter = [](CustomExport&, std::uint32_t, std::string& f) { f = "The end"; };

    const ExcelVersion versions[] = {ExcelVersion::xls21, ExcelVersion::xls30, ExcelVersion::xls40,
                                     ExcelVersion::xls50};
    std::string files;
    // Only the version changes between writes of the same source; `files` gathers the quoted paths
    // so a single soffice call converts all four.
    for (int v = 0; v < 4; ++v) {
        s.excel().excelVersion = versions[v];
        const fs::path target = dir / ("v" + std::to_string(v) + ".xls");
        s.writeDocument(target.string());
        ASSERT_FALSE(s.failed);
        files += " '" + target.string() + "'";
    }
    // A profile of our own, so the conversion never meets another running instance.
    const std::string command = "cd '" + dir.string() + "' && LANG=C.UTF-8 LC_ALL=C.UTF-8 timeout 180 soffice" +
                                " -env:UserInstallation=file://" + dir.string() + "/profile --headless" +
                                " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" +
                                dir.string() + "/csv'" + files + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // Row numbers take the first column, so the captions start in column 2 and the header and
    // footer sit in column 1, each one empty row away from the table. The é comes back as UTF-8,
    // the null as ** NULL **, and the 300-character text as 255 characters.
    const std::string expected = "Stock list,,,\n"
                                 ",,,\n"
                                 ",NAME,QTY,NOTE\n"
                                 "1,\"Apple, \"\"red\"\"\",12.5,24.12.2003\n"
                                 "2,caf\xC3\xA9,-3,\"12,5\"\n"
                                 "3,Pear,1000,1 000\n"
                                 "4,7,31,16\n"
                                 "5,big,65536,** NULL **\n"
                                 "6,long,.," + std::string(255, 'x') + "\n"
                                 ",,,\n"
                                 "The end,,,\n";
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        // All four versions must yield the identical CSV, so every record format carries the same
        // values.
        EXPECT_EQ(readFile(dir / "csv" / ("v" + std::to_string(v) + ".csv")), expected);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace tabvue::exporter
