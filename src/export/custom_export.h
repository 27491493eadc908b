#pragma once
// CustomExport: the format-independent export component. It holds every export setting, runs an
// export (execute -> runExport -> writeDocument), reports every outcome through its events, and
// reaches the rows only through the record-source operations that a derived class provides
// (DataSetExport serves them from an engine::Table). The format writers see the component through
// the run's Document (document.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/field.h"
#include "export/export_options.h"

namespace tabvue::exporter {

class ExportHost;
class Document;
struct PlainRowForm;
struct RowChunk;

class CustomExport {
public:
    explicit CustomExport(std::string name = {});
    virtual ~CustomExport();
    CustomExport(const CustomExport&) = delete;
    CustomExport& operator=(const CustomExport&) = delete;

    // ---- Identity ---------------------------------------------------------------------------
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // The class name as the table name of DIF and SYLK documents: "TLUCUSTOMEXPORT",
    // "TLUDATASETEXPORT" (upper case).
    virtual std::string className() const { return "TluCustomExport"; }

    // ---- Settings, in declaration order -----------------------------------------------------
    const std::vector<std::string>& captions() const { return captions_; }
    std::vector<std::string>& captions() { return captions_; }
    void setCaptions(const std::vector<std::string>& lines) { captions_ = lines; }
    const std::vector<std::string>& columnWidths() const { return columnWidths_; }
    std::vector<std::string>& columnWidths() { return columnWidths_; }
    void setColumnWidths(const std::vector<std::string>& lines) { columnWidths_ = lines; }

    const std::string& dateFormat() const { return dateFormat_; }
    void setDateFormat(std::string f) { dateFormat_ = std::move(f); }
    const std::string& timeFormat() const { return timeFormat_; }
    void setTimeFormat(std::string f) { timeFormat_ = std::move(f); }
    const std::string& dateTimeFormat() const { return dateTimeFormat_; }
    void setDateTimeFormat(std::string f) { dateTimeFormat_ = std::move(f); }

    // Setting either keeps ExportType a member of ExportTypes.
    ExportType exportType() const { return exportType_; }
    void setExportType(ExportType t);
    ExportTypeSet exportTypes() const { return exportTypes_; }
    void setExportTypes(ExportTypeSet types);
    ExportStyle exportStyle() const { return exportStyle_; }
    void setExportStyle(ExportStyle s) { exportStyle_ = s; }
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string f) { fileName_ = std::move(f); }
    // Where the save dialog starts; empty: the folder of the program's executable.
    const std::string& saveDialogFolder() const { return saveDialogFolder_; }
    void setSaveDialogFolder(std::string folder) { saveDialogFolder_ = std::move(folder); }

    HtmlOptions& html() { return html_; }
    const HtmlOptions& html() const { return html_; }
    MessagesOptions& messages() { return messages_; }
    const MessagesOptions& messages() const { return messages_; }

    // The temporary folder (with its trailing '/'). Setting it stores the new text only when it
    // differs from the current one after one trailing separator is dropped from each, ignoring
    // letter case.
    const std::string& tempDir() const { return tempDir_; }
    void setTempDir(const std::string& dir);
    // True when the value differs, by the same comparison, from the system's temporary folder
    // (only then does a stored setting need to hold it).
    bool tempDirIsStored() const;

    const std::string& truncateSymbol() const { return truncateSymbol_; }
    void setTruncateSymbol(std::string s) { truncateSymbol_ = std::move(s); }

    // Taken only when it contains "%d"; otherwise the host shows
    // "The format has to contain %d string." and the old value stays. Returns whether it was taken.
    const std::string& rowNumberFormat() const { return rowNumberFormat_; }
    bool setRowNumberFormat(const std::string& f);

    RtfOptions& docRtf() { return docRtf_; } // "DOC_RTF"
    const RtfOptions& docRtf() const { return docRtf_; }
    ExcelOptions& excel() { return excel_; } // "EXCEL"
    const ExcelOptions& excel() const { return excel_; }

    // CSV and TAB written in UTF-8 with a byte-order mark, every field quoted that holds the
    // separator, a quote, a tab or a line break (quotes doubled), lines ended by CRLF. Off: the
    // formats' own bytes. The other formats ignore it. The save dialog's "CSV UTF-8" choice sets it.
    bool utf8Text() const { return utf8Text_; }
    void setUtf8Text(bool on) { utf8Text_ = on; }

    ExportOptionSet options() const { return options_; }
    void setOptions(ExportOptionSet o) { options_ = o; }
    bool hasOption(ExportOption o) const { return options_.contains(o); }

    // "2.37"; writing is accepted and ignored.
    static std::string version();
    void setVersion(std::string_view) {}

    // ---- Events -----------------------------------------------------------------------------
    std::function<void(CustomExport& sender)> onBeginExport;
    std::function<void(CustomExport& sender)> onEndExport;
    std::function<void(CustomExport& sender, std::string& extension)> onGetExtension;
    std::function<void(CustomExport& sender, ExportError error)> onError;
    std::function<void(CustomExport& sender, std::uint32_t current, std::uint32_t total, Values& values,
                       bool canExport)>
        onExport;
    std::function<void(CustomExport& sender, std::uint32_t recordCount, std::string& header)> onGetHeader;
    std::function<void(CustomExport& sender, std::uint32_t recordCount, std::string& footer)> onGetFooter;
    std::function<void(CustomExport& sender, const std::string& outputFileName, bool& canOverWrite)>
        onFileExist;

    // ---- Host ---------------------------------------------------------------------------------
    // The desktop services of a run (dialogs, clipboard, shell). Not owned.
    ExportHost* host() const { return host_; }
    void setHost(ExportHost* host) { host_ = host; }

    // ---- The run ------------------------------------------------------------------------------
    // Lets the user choose a format and style, asks for a file name when one is needed and writes.
    // Every outcome is reported through the events. Needs a host.
    void execute();
    void execute(ExportHost& host) {
        setHost(&host);
        execute();
    }
    // Forms the target name and writes (what execute does after a confirmed selection).
    void runExport();
    // Writes the document of the current ExportType to fileName (or the clipboard).
    void writeDocument(const std::string& fileName);
    // Why the last run reported xeGeneralExportError (the failure's message), for a caller that
    // tells the user; empty when the last run had no such failure.
    const std::string& lastErrorMessage() const { return lastErrorMessage_; }

    // "XLS", "HTML"/"HTM", ... without the dot.
    std::string defaultExtension() const;
    // "Excel Files (*.xls)|*.XLS"; empty for the clipboard.
    std::string saveDialogFilter() const;
    // Temporary name for view-style runs: TempDir + "LUM" + hex n + "." + extension, the first n
    // from 1 up whose name is free. Throws Error when no free name is found.
    std::string temporaryFileName(const std::string& extension) const;

    // ---- Run counters (meaningful during a run) -----------------------------------------------
    std::uint32_t recordTotal() const { return recordTotal_; }
    std::uint32_t currentRow() const { return currentRow_; }
    std::uint32_t exportedRows() const { return exportedRows_; }
    std::uint32_t outputRow() const { return outputRow_; }

    // ---- Cell values shared by every writer ----------------------------------------------------
    // The ColumnWidths line i read as a whole integer, else defaultWidth.
    int columnWidth(int column, int defaultWidth) const;
    // The value's text: null -> "** NULL **"; truncated under xoTruncate when 0 < width < length.
    std::string cellText(const Variant& value, int width) const;
    void appendCellText(std::string& out, const Variant& value, int width) const;
    // The row-number text of the next written row (ExportedRows + 1) and the row-number width
    // (the length of the format applied to RecordTotal); both fall back to "%d".
    std::string rowNumberText() const;
    int rowNumberWidth() const;
    // Whether column i is written: xoExportInvisibles or isColumnVisible(i).
    bool isColumnExported(int column);

    // ---- Record-source operations (virtual, in slot order) -------------------------------------
    virtual void beginTraversal() {}
    virtual void endTraversal() {}
    virtual void first() = 0;
    virtual int columnAlignment(int /*index*/) { return 0; } // 0 none, 1 left, 2 right, 3 centre
    virtual bool isSourceReady() = 0;
    virtual bool eof() = 0;
    virtual bool isColumnVisible(int index) = 0;
    virtual bool isRowSelected(std::uint32_t index) = 0;
    virtual int dataWidth(int index) = 0;
    virtual std::string columnCaption(int index) = 0;
    virtual int columnCount() = 0;
    virtual void readRow(Values& values) = 0; // fill from the current record, then move on
    // The faster form of readRow for the plain-text formats: the text of every column of the
    // current record, exactly as appendCellText would give it for the value readRow reads (before
    // truncation), then moves on. The views stay valid until the next call. A source without this
    // form answers false and stays where it is. A source that changes what readRow reads must
    // change these texts alike (or answer false).
    virtual bool readRowTexts(std::vector<std::string_view>& /*texts*/) { return false; }
    virtual std::uint32_t countRecords() = 0;
    // The number of records a walk visits as far as it is known without counting them (the
    // progress window's total when the format does not need the count first). Default:
    // countRecords().
    virtual std::uint32_t estimatedRecords() { return countRecords(); }
    // The fastest form for the plain-text formats: the source writes every row of the walk in its
    // final form itself, as the writer would (PlainRowForm, document.h), line ends included, on
    // as many threads as the engine's scans use. prepareComposedRows answers whether it can for
    // this run. composeRows then walks from the first row to the end, handing the rows on in
    // their order: rows(text, n) with the text of n rows, and, for a row it cannot compose,
    // general() with the source on that record, for the document to build the row through
    // readRowTexts. The bytes never depend on the threads.
    virtual bool prepareComposedRows(const PlainRowForm&) { return false; }
    virtual void composeRows(const std::function<void(std::string_view text, std::uint32_t rows)>& /*rows*/,
                             const std::function<void()>& /*general*/) {}
    // The rows of the whole walk read ahead on as many threads as the engine's scans use, for
    // every row built from values (readRow's, or readRowValues' when typed). readsRowsAhead
    // answers whether the source can. readRowsAhead then reads each row of the walk on a worker
    // into chunk.nextValues() and calls row(chunk, values) there, which adds what it makes of
    // the row to the chunk (a row it throws for ends the chunk: chunk.failure); done(chunk) runs
    // on the calling thread for each chunk in the walk's order (chunk.clear(keepValues) first).
    // The source's own position does not move. The bytes never depend on the threads.
    virtual bool readsRowsAhead() { return false; }
    virtual void readRowsAhead(bool /*typed*/, bool /*keepValues*/,
                               const std::function<void(RowChunk& chunk, const Values& values)>& /*row*/,
                               const std::function<void(RowChunk& chunk)>& /*done*/) {}
    // The code page of the texts the source hands over (cells and captions) and of the
    // component's own texts (header and footer text, messages): the process's ANSI page unless
    // the source says otherwise. In the ANSI page every format writes these bytes as they are; in
    // any other page a format keeps every character: HTML, TXT, CSV and TAB are written in UTF-8
    // (declared by a charset or a byte-order mark), RTF writes the characters beyond ASCII as
    // Unicode escapes, the sheet declares its code page (a page the sheet cannot declare is
    // carried into one it can, refusing a character that page lacks), DIF and SYLK stay in this
    // page, and XLSX, SQLite and the clipboard decode from it.
    virtual int documentCodePage();
    // For the formats that type their cells by the field. The table field behind a column
    // (nullptr when the source has none: the column holds text).
    virtual const engine::Field* columnField(int /*index*/) { return nullptr; }
    // The current record's values typed by their fields (numbers, dates, logicals, bytes; a null
    // or blank value as null; texts decoded to UTF-8), then moves on. Default: readRow's values
    // with their texts decoded from documentCodePage().
    virtual void readRowValues(Values& values);
    // What a database table made from the source is called (the table file's name without its
    // folder and extension); the component's name by default.
    virtual std::string sourceName() { return name_.empty() ? std::string("data") : name_; }

protected:
    void fireError(ExportError e) {
        if (onError)
            onError(*this, e);
    }

private:
    friend class Document;
    // writeDocument, answering whether the document was written.
    bool writeDocumentReporting(const std::string& fileName);

    std::string name_;
    std::vector<std::string> captions_;
    std::vector<std::string> columnWidths_;
    std::string fileName_;
    std::string saveDialogFolder_;
    ExportType exportType_ = ExportType::xtExcel;
    ExportStyle exportStyle_ = ExportStyle::xsView;
    ExportTypeSet exportTypes_ = AllExportTypes;
    std::string truncateSymbol_ = "...";
    std::string tempDir_;
    HtmlOptions html_;
    RtfOptions docRtf_;
    MessagesOptions messages_;
    std::string rowNumberFormat_ = "%d";
    std::string dateFormat_;
    std::string timeFormat_;
    std::string dateTimeFormat_;
    ExcelOptions excel_;
    ExportOptionSet options_ = DefaultExportOptions;
    bool utf8Text_ = false;
    ExportHost* host_ = nullptr;
    std::string lastErrorMessage_;

    std::uint32_t recordTotal_ = 0;
    bool recordTotalEstimated_ = false; // recordTotal_ is estimatedRecords() until the walk ends
    std::uint32_t currentRow_ = 0;
    std::uint32_t exportedRows_ = 0;
    std::uint32_t outputRow_ = 1;
};

// The text of a null value in a cell.
inline constexpr std::string_view NullCellText = "** NULL **";

// The system's temporary folder with a trailing '/'.
std::string systemTempDir();

} // namespace tabvue::exporter
