// The XLSX and SQLite exports load their libraries on first use: a library that cannot be loaded,
// or that lacks a function, fails that export with a message naming it and leaves no file; the next
// export, with the library back, succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/dbf_builder.h"
#include "export/lazy_libraries.h"
#include "table_export_fixture.h"

namespace tabvue::exporter {
namespace {

using namespace testing;
using tabvue::testing::DbfBuilder;

struct Case {
    ExportType type;
    OptionalLibrary library;
    const char* target;
    const char* loadFrom; // what the library is loaded from instead
    const char* message;  // the start of the export's error
};

struct UnloadableLibrary : TableExport, ::testing::WithParamInterface<Case> {
    void TearDown() override { reloadOptionalLibraryForTesting(GetParam().library, nullptr); }
};

TEST_P(UnloadableLibrary, FailsOnlyThatExportAndLeavesNoFile) {
    const Case& c = GetParam();
    DbfBuilder b(0x03, {{"NAME", 'C', 8}});
    b.record({"Alpha"});
    dir.write("t.dbf", b.bytes());
    TableExport::openTable("t.dbf", c.type);
    const std::string target = dir.file(c.target);

    reloadOptionalLibraryForTesting(c.library, c.loadFrom);
    d.writeDocument(target);
    EXPECT_EQ(d.lastErrorMessage().rfind(c.message, 0), 0u) << d.lastErrorMessage();
    EXPECT_FALSE(std::filesystem::exists(target));

    reloadOptionalLibraryForTesting(c.library, nullptr);
    d.writeDocument(target);
    EXPECT_EQ(d.lastErrorMessage(), "");
    EXPECT_TRUE(std::filesystem::exists(target));
}

INSTANTIATE_TEST_SUITE_P(
    Exports, UnloadableLibrary,
    ::testing::Values(Case{ExportType::xtXLSX, OptionalLibrary::xlsxwriter, "t.xlsx", "libtabvue-absent.so.9",
                           "Cannot load libtabvue-absent.so.9, which the XLSX export needs: "},
                      Case{ExportType::xtSQLite, OptionalLibrary::sqlite, "t.sqlite", "libtabvue-absent.so.9",
                           "Cannot load libtabvue-absent.so.9, which the SQLite export needs: "},
                      // A library that loads but is not the one expected.
                      Case{ExportType::xtSQLite, OptionalLibrary::sqlite, "t.sqlite", "libz.so.1",
                           "libz.so.1, which the SQLite export needs, has no function sqlite3_open_v2"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::to_string(param.index); });

} // namespace
} // namespace tabvue::exporter
