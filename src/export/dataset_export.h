#pragma once
// DataSetExport: the export component bound to an engine::Table.
//
// Usage (the main window owns one, named "dsexport"):
//
//     exporter::DataSetExport dsexport("dsexport");
//     dsexport.setDateFormat("dd.MM.yyyy");
//     dsexport.setTimeFormat("h:mm");
//     dsexport.setDateTimeFormat("h:mm dd.MM.yyyy");
//     dsexport.onError = [&](exporter::CustomExport&, exporter::ExportError e) { ... message box ... };
//     ...
//     dsexport.setDataSet(&activeTable);   // before every run; not owned
//     dsexport.execute(qtHost);            // QtExportHost(mainWindow)
//
// The component reports outcomes only through its events; a caller that wants the user told
// about failures attaches onError (xeUserCancelled is the user's own choice and needs no message).
// When the table goes away before the component, call dataSetRemoved(&table) (or setDataSet).
#include <optional>

#include "engine/codepage.h"
#include "engine/table.h"
#include "export/custom_export.h"
#include "export/table_rows.h"

namespace tabvue::exporter {

class DataSetExport : public CustomExport {
public:
    explicit DataSetExport(std::string name = {});
    ~DataSetExport() override;

    std::string className() const override { return "TluDataSetExport"; }

    engine::Table* dataSet() const { return dataSet_; }
    void setDataSet(engine::Table* table) { dataSet_ = table; }
    // The removal notice: clears DataSet when it is the table being removed.
    void dataSetRemoved(const engine::Table* table) {
        if (table == dataSet_)
            dataSet_ = nullptr;
    }

    // The natural width of a date, time or date-time column: the length of the sample moment
    // 12.12.1999 12:12:12.012 formatted with DateFormat, TimeFormat or DateTimeFormat.
    int dateColumnWidth(engine::FieldKind kind) const;

    void beginTraversal() override;
    void endTraversal() override;
    void first() override;
    bool isSourceReady() override;
    bool eof() override;
    bool isColumnVisible(int index) override;
    bool isRowSelected(std::uint32_t index) override;
    int dataWidth(int index) override;
    std::string columnCaption(int index) override;
    int columnCount() override;
    void readRow(Values& values) override;
    bool readRowTexts(std::vector<std::string_view>& texts) override;
    std::uint32_t countRecords() override;
    std::uint32_t estimatedRecords() override;
    bool prepareComposedRows(const PlainRowForm& form) override;
    void composeRows(const std::function<void(std::string_view text, std::uint32_t rows)>& rows,
                     const std::function<void()>& general) override;
    // The ANSI page for text read in the ANSI or the OEM page (the OEM page's text is carried
    // into the ANSI page character by character); the table's text page otherwise.
    int documentCodePage() override;
    const engine::Field* columnField(int index) override;
    void readRowValues(Values& values) override;
    bool readsRowsAhead() override { return true; }
    void readRowsAhead(bool typed, bool keepValues,
                       const std::function<void(RowChunk& chunk, const Values& values)>& row,
                       const std::function<void(RowChunk& chunk)>& done) override;
    std::string sourceName() override;

protected:
    // Whether column i of the row readRowTexts has just read is null (its text is NullCellText).
    bool cellIsNull(std::size_t i) const;

private:
    // Reads a record's cells, through the table (the walk's cursor) or through a scan's view of it
    // (on a worker): the same code either way. One reader per thread.
    struct RowReader {
        std::string line;
        std::vector<engine::TextSpan> spans;
        std::string recoded;
        // The record's display texts, separated by tabs, into line and where each lies; in the
        // document's page.
        template <class Source>
        void readTexts(const DataSetExport& source, Source& from, engine::RecordNo rec);
        std::string_view fieldText(std::size_t i) const;
        template <class Source>
        void readRow(const DataSetExport& source, Source& from, engine::RecordNo rec, Values& values);
        template <class Source>
        void readRowValues(const DataSetExport& source, Source& from, engine::RecordNo rec, Values& values);
    };
    engine::Table* dataSet_ = nullptr;
    engine::RecordNo bookmark_ = 0;
    bool bookmarked_ = false;
    RowReader reader_;
    // From the table's text page to the document's, while a run recodes; the document's page.
    std::optional<engine::Recoder> recoder_;
    int documentPage_ = 0;
    // This run's rows composed in their final form, when they can be.
    std::unique_ptr<TableRows> rows_;
};

} // namespace tabvue::exporter
