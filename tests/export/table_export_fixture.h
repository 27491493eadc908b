#pragma once
// A table in a temporary folder exported through the dataset export to a fake desktop, without
// the progress window: the fixture of the writers that read the table's typed values.
#include <gtest/gtest.h>

#include <string>

#include "engine/table.h"
#include "export/dataset_export.h"
#include "fake_export.h"

namespace tabvue::exporter::testing {

struct TableExport : ::testing::Test {
    TempDir dir;
    engine::Table table;
    DataSetExport d{"dsexport"};
    FakeHost host;

    void openTable(const std::string& name, ExportType type) {
        table.open(dir.file(name));
        d.setDataSet(&table);
        d.setHost(&host);
        d.setOptions(d.options() - ExportOptionSet{ExportOption::xoShowProgress});
        d.setExportType(type);
    }
};

} // namespace tabvue::exporter::testing
