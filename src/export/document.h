#pragma once
// The document skeleton shared by every export format.
//
// How a format writer plugs in
// ----------------------------
// CustomExport::writeDocument() builds one Document for the run and asks makeFormatWriter() for
// the FormatWriter of the current ExportType. The skeleton then walks the sections in a fixed
// order and calls the writer's hooks; a writer overrides only the hooks where its format differs
// from plain text:
//
//   preamble                      document start (HTML head, RTF header, DIF header, sheet set-up)
//   headerText                    the onGetHeader lines, already cut into doc.section()
//   -- caption row (xoShowHeader) ----------------------------------------------------------
//   startRow(caption=true)        before the row is built (the sheet moves to its next row)
//   captionLeadingCell            under xoRowNumbers: the empty first cell *with* its separator
//   cell / separator              one call per exported column; the builder puts separator()
//                                 between cells and after a data row's row-number cell
//   openRow(caption=true)         after the row is built and cut into doc.section()
//   passLine                      each line of doc.section() (default: doc.appendLine)
//   closeRow(caption=true)
//   headerRule(captionWritten)    text appended to the document's lines when not empty
//   beforeRows(captionWritten)    (HTML opens its table here when there is no caption row)
//   -- each exported record: startRow / rowNumberCell + cells / openRow / passLine / closeRow --
//   afterRows                     (HTML closes its table, RTF its last row)
//   footer                        footer rule, onGetFooter lines, the date line (default: TXT)
//   close                         save the document's lines (default) or the writer's own bytes
//
// A writer appends whole lines to the document's lines with doc.appendLine() (CRLF is added), or
// adds raw bytes to doc.text() (RTF), and saves them in close() with doc.saveLines(). Everything a
// writer needs is on the Document: the component and its options (doc.component()), the counters,
// the columns and their widths, the row-number text and width, the cell texts.
//
// Rows read ahead: a source that reads its rows on the engine's scan threads (CustomExport::
// readsRowsAhead) hands them over in chunks, in their order. A writer answering encodesCells()
// then has the part of each data cell that depends on the cell alone made on the workers
// (encodeCell), and only what depends on the row's place made on the calling thread (placeCell,
// the row-number cell, startRow, openRow, closeRow), in order, so that its bytes never depend on
// the threads. With an OnExport handler every row is read on the calling thread: the handler is
// the caller's code, free to change the component's settings that the workers read.
//
// Each format's factory (declared below) lives in that writer's own source file and
// makeFormatWriter() dispatches on ExportType. A factory that answers nullptr marks its format as
// not available in the build: the run reports onError(xeGeneralExportError) and the CLI says
// "not available".
//
// Failures are exceptions (tabvue::Error); the run catches them, reports xeGeneralExportError and
// writes nothing: a target file is created or replaced only by saveLines(), through a
// temporary file in the target's folder that is renamed over it. A writer whose lines stream
// (streamsLines) has them written to that temporary file in pieces while the rows are built; a
// failed run removes it. Every file format streams, so a document of any length needs memory for
// one piece only; the clipboard, which takes the whole text at once, is held whole and fails the
// run with a clear message beyond MaxHeldDocument bytes.
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/custom_export.h"
#include "export/export_options.h"

namespace tabvue::engine {
class CodePage;
}

namespace tabvue::exporter {

class FileOutput;
class FormatWriter;

// One cell as the row builder hands it to a writer.
struct Cell {
    int column = 0;               // index among all columns of the source
    int position = 0;             // index among the exported columns of the row
    const Variant* value = nullptr; // the row's value (a caption text in the caption row)
    int width = 0;                // columnWidth(i, dataWidth(i))
    std::string_view text;        // cellText(value, width)
    int alignment = 0;            // columnAlignment(i) under xoUseAlignments, else 0
    bool captionRow = false;
};

// How a plain-text writer writes the cells of its data rows, for a source that composes each row
// itself in its final form (CustomExport::prepareComposedRows): every column in order, each cell
// exactly as FormatWriter::cell writes it, joined by the separator. The writer gives the first
// four members (FormatWriter::plainRowForm); the document adds the rest for the run.
struct PlainRowForm {
    char separator = 0;
    // A cell holding any of these bytes is wrapped in double quotes and its quotes are doubled
    // (the quote itself is one of them); empty: no cell is quoted.
    std::string_view quotedBy;
    bool utf8 = false;   // the texts in UTF-8, decoded from the document's page
    bool padded = false; // each cell padded with blanks after its text to its column's width in characters

    bool cutsLineBreaks = true; // a row holding a line break is cut into lines (FormatWriter::rowsKeepLineBreaks)
    bool truncates = false;     // a cell longer than its column's width is cut (xoTruncate)
    std::vector<int> widths;    // each column's width
    // The cells of a null text and of the two logical values as the writer writes them (unpadded).
    std::string nullText, falseText, trueText;
};

// The scratch text of the cells made on one thread: `text` holds a cell's text when the document
// cuts it or spells it from a value (cell.text may point into it); a writer's encodeCell may use
// the others.
struct CellBuffers {
    std::string text;
    std::string full;    // a value's whole text
    std::string decoded; // a text in another form (UTF-8, another page)
};

// A piece of the walk read ahead on a scan's worker (CustomExport::readRowsAhead), handed back in
// the walk's order: its rows' values, when the document keeps them, and their cells as the writer
// encodes them, one after another.
struct RowChunk {
    std::uint32_t rows = 0;
    bool keepValues = false;
    std::vector<Values> values;      // each row's values (keepValues), else only the row being read
    std::string cells;               // every encoded cell of the rows, in order
    // Where each encoded cell ends in `cells` when the writer places its cells, else where each
    // row's cells end (joined by the writer's separator, and cut into lines when it appends lines).
    std::vector<std::size_t> ends;
    CellBuffers buffers;
    std::exception_ptr failure;      // why the row after the last one could not be read or encoded

    void clear(bool keep) {
        rows = 0;
        keepValues = keep;
        cells.clear();
        ends.clear();
        failure = nullptr;
    }
    // Where the next row's values are read into.
    Values& nextValues() {
        const std::size_t at = keepValues ? rows : 0;
        if (values.size() <= at)
            values.resize(at + 1);
        return values[at];
    }
};

// The state of one call of writeDocument: the document's lines (text()), the lines of the current
// section (section()), the column layout of the run, and access to the component.
class Document {
public:
    Document(CustomExport& component, ExportHost* host, std::string fileName);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    CustomExport& component() { return c_; }
    const CustomExport& component() const { return c_; }
    ExportHost* host() { return host_; } // may be null outside a desktop run
    ExportType type() const { return c_.exportType(); }
    ExportOptionSet options() const { return c_.options(); }
    bool hasOption(ExportOption o) const { return c_.hasOption(o); }
    const std::string& fileName() const { return fileName_; }

    // The code page of every text the writer is handed (cell texts, captions, header and footer
    // lines, the date line): the source's, CustomExport::documentCodePage().
    const engine::CodePage& codePage() const { return *page_; }
    // Whether that is the process's ANSI page. Every format then writes its own bytes, as it
    // always has. Text in any other page must keep every character in the document: a format
    // declares the page it writes, or writes UTF-8 (setUtf8Document).
    bool ansiText() const { return ansiText_; }
    // Called by a writer whose document is in UTF-8 (in its preamble): from then on the header
    // and footer lines (section()) and dateLine() are handed over in UTF-8; the writer decodes
    // its cell texts with utf8().
    void setUtf8Document();
    bool utf8Document() const { return utf8Document_; }
    // A text of codePage() in UTF-8, valid until the next call.
    std::string_view utf8(std::string_view text);
    // The same into a buffer of the caller's, on any thread.
    std::string_view utf8(std::string_view text, std::string& buffer) const;

    // The document's lines, kept as one growing buffer: every appended line is followed by CRLF.
    // A writer that builds no lines (RTF) adds its raw bytes here.
    void appendLine(std::string_view line);
    const std::string& text() const { return text_; }
    std::string& text() { return text_; }

    // The section's lines (header or footer text, a built row): loadSection() cuts a block into
    // lines at every CR, LF and CR LF; a break at the end adds no empty line; an empty block gives
    // no lines. A NUL byte is data like any other (it does not end the block, so no cell after it
    // is lost). The views stay valid until the next load.
    void loadSection(std::string_view block);
    const std::vector<std::string_view>& section() const { return section_; }
    void clearSection();
    void appendSectionLine(std::string line); // a line that is not part of a loaded block

    // Columns of the run (computed once when the document starts).
    int columnCount() const { return columnCount_; }
    bool isExported(int column) const { return exported_[static_cast<std::size_t>(column)]; }
    int width(int column) const { return widths_[static_cast<std::size_t>(column)]; }
    int rowNumberWidth() const { return rowNumberWidth_; }
    std::string rowNumberText() const { return c_.rowNumberText(); }
    // The caption of a column: its Captions line when there is one, else the source's caption.
    std::string captionText(int column);

    // The largest column width a document accepts (a larger one ends the run with an error).
    static constexpr int MaxColumnWidth = 1 << 20;
    // The largest document held whole in memory (the clipboard's text); a larger one ends the run
    // with an error instead of exhausting memory.
    static constexpr std::size_t MaxHeldDocument = std::size_t{256} << 20;

    // A cell's text cut to its width under xoTruncate: the width's characters less the truncation
    // symbol's, then the symbol. Widths count characters of codePage(); a character is never cut
    // in two. Returns text itself when it fits; otherwise a view valid until the next call.
    std::string_view fitted(std::string_view text, int width);
    // The same into a buffer of the caller's, on any thread.
    std::string_view fitted(std::string_view text, int width, std::string& buffer) const;

    // The width of a plain-text row, for the dashed rule.
    int lineWidth() const;
    // The export date line: messages().createdText + " %s" formatted with the current date and
    // time. Throws Error when the created text holds a directive that does not fit one string
    // argument.
    std::string dateLine() const;

    // Writes the document's lines to fileName() (what part of them was not written while the rows were
    // built, when the writer streams its lines): a temporary file in the target's folder renamed
    // over the target.
    void saveLines();

private:
    friend class CustomExport;
    // The sections of the document in their order, from the preamble to the closing.
    void run(FormatWriter& writer, ExportHost* progress);
    void layoutColumns();
    void buildRow(FormatWriter& writer, std::string& row, const Values& values, bool captionRow, bool withRowNumber);
    void buildRow(FormatWriter& writer, std::string& row, const std::vector<std::string_view>& texts, bool withRowNumber);
    // The text of a data cell of value, as a writer is handed it (cut to width under xoTruncate,
    // spelled from a value that is not a text; nothing for a writer of typed values).
    std::string_view cellText(const Variant& value, int width, std::string& buffer) const;
    // Calls f(cell) for each exported column in order, the cell's column, width, alignment and
    // position set (cell.position counts from where it stood).
    template <class F> void eachExportedCell(Cell& cell, F f) const;
    // The row's cells in order; cellOf(i, cell) sets cell.text and cell.value of column i.
    template <class CellOf>
    void buildCells(FormatWriter& writer, std::string& row, bool captionRow, bool withRowNumber, std::size_t available,
                    CellOf cellOf);
    // A plain data row built at the end of the document's lines gets its line end (endPlainRow).
    void finishPlainRow(FormatWriter& writer, std::size_t start);
    // Rows in their final form, line ends included, added to the document's lines.
    void appendRows(std::string_view rows);
    // The form of the rows a source composes itself, when this run's rows can be composed so.
    std::optional<PlainRowForm> composedRowForm(FormatWriter& writer);
    // Under a streaming writer, hands a full buffer of lines on to the target file; under any
    // other, checks that the document still fits MaxHeldDocument.
    void flushLines();
    void passRow(FormatWriter& writer, bool captionRow);
    // A data row read (values) and written: the OnExport handler, the progress, the choice of
    // rows, and the row built from its values or (encoded) placed from the cells the writer
    // encoded ahead (placeRow).
    void writeRow(FormatWriter& writer, Values& values, const RowChunk* encoded, std::size_t at,
                  ExportHost* progress);
    // Appends to chunk the cells of a data row as writer.encodeCell makes them (on a worker).
    void encodeRow(const FormatWriter& writer, const Values& values, RowChunk& chunk) const;
    // Writes a data row of cells encoded ahead (from chunk.ends[at]): the row-number cell, the
    // separators, each cell placed by the writer, the row passed on.
    void placeRow(FormatWriter& writer, const RowChunk& chunk, std::size_t at, bool withRowNumber);

    CustomExport& c_;
    ExportHost* host_;
    std::string fileName_;
    std::string text_;
    bool streaming_ = false;
    std::unique_ptr<FileOutput> output_; // the target, once a streaming run has written to it
    std::string block_;
    std::vector<std::string_view> section_;
    std::deque<std::string> extraSection_;
    std::string row_;
    std::string cellText_;
    int columnCount_ = 0;
    std::vector<char> exported_;
    std::vector<int> widths_;
    std::vector<int> alignments_; // each column's under xoUseAlignments, else 0
    int exportedCount_ = 0;
    int rowNumberWidth_ = 0;
    bool typed_ = false; // the writer types its cells by their values
    const engine::CodePage* page_ = nullptr;
    bool ansiText_ = true;
    bool utf8Document_ = false;
    std::string utf8_;
};

// One output format. Defaults are the plain-text (TXT) behaviour where a default makes sense.
class FormatWriter {
public:
    virtual ~FormatWriter();

    virtual void preamble(Document&) {}
    // The header text lines are in doc.section(). Default: each one appended with doc.appendLine().
    virtual void headerText(Document& doc);

    virtual void startRow(Document&, bool /*captionRow*/) {}
    // Under xoRowNumbers, the caption row's empty first cell including the separator after it.
    virtual void captionLeadingCell(Document&, std::string& /*row*/) {}
    // The row-number field of a data row (number = doc.rowNumberText()).
    virtual void rowNumberCell(Document&, std::string& row, std::string_view number) = 0;
    virtual void cell(Document&, std::string& row, const Cell& cell) = 0;
    // Cells in two steps, for a writer whose data cells may be made on the scan's worker threads
    // while the calling thread writes the rows before them (encodesCells): encodeCell appends
    // to out the part of a cell that depends on the cell alone (its text, value and column),
    // safe to run on several threads at once (it changes nothing but buffers and out), and
    // placeCell puts that into the row on the calling thread with what depends on the row's
    // place in the document (by default, nothing: the encoded bytes are the cell; placesCells
    // says a writer adds more). The cell() of such a writer is the two in turn (encodeAndPlace).
    virtual bool encodesCells() const { return false; }
    virtual bool placesCells() const { return false; }
    // True when passLine keeps its default (each line of a row appended with doc.appendLine) and
    // a data row's row-number cell with the separator after it ends a line: a row whose cells are
    // encoded apart is then cut into its lines where it is encoded.
    virtual bool appendsLines() const { return false; }
    // True when, besides, every data row the writer builds (row number and cells) is whole lines,
    // each ended by CR LF, with no other line break in it, and building it does not depend on
    // openRow: a row whose cells are encoded apart is then built straight into the document's
    // lines, between openRow and closeRow.
    virtual bool rowsAreLines() const { return false; }
    virtual void encodeCell(const Document&, const Cell&, CellBuffers&, std::string& /*out*/) const {}
    virtual void placeCell(Document&, std::string& row, const Cell&, std::string_view encoded) { row += encoded; }
    virtual std::string_view separator() const { return {}; }
    virtual void openRow(Document&, bool /*captionRow*/) {}
    virtual void passLine(Document& doc, std::string_view line) { doc.appendLine(line); }
    virtual void closeRow(Document&, bool /*captionRow*/) {}

    // The dashed rule under the caption row (isHeader) or above the footer; empty for most formats.
    virtual std::string ruleLine(Document&, bool /*isHeader*/) { return {}; }
    // The header rule after the caption row. Default: ruleLine(true).
    virtual std::string headerRule(Document& doc, bool /*captionRowWritten*/) { return ruleLine(doc, true); }
    virtual void beforeRows(Document&, bool /*captionRowWritten*/) {}
    virtual void afterRows(Document&) {}

    // The footer section; the footer text lines are in doc.section(). Default: ruleLine(false)
    // when not empty, the footer lines, and under xoShowExportDate the date line, all appended.
    virtual void footer(Document& doc);
    // Closing. Default: doc.saveLines().
    virtual void close(Document& doc) { doc.saveLines(); }

    // True when a data row is nothing but its lines appended with doc.appendLine(): startRow, openRow,
    // passLine and closeRow keep their defaults. The skeleton then builds such rows in place.
    virtual bool plainRows() const { return false; }
    // True when close() ends with saveLines() and nothing reads doc.text() back: the lines may
    // then go to the file in pieces while the rows are built.
    virtual bool streamsLines() const { return false; }
    // True when a line break inside a built row belongs to a quoted field: the row stays one line
    // with its breaks as they are, instead of being cut into lines.
    virtual bool rowsKeepLineBreaks() const { return false; }
    // The writer's part of PlainRowForm when its data rows are plain rows of cells that a source
    // may compose itself; nullopt when they are not.
    virtual std::optional<PlainRowForm> plainRowForm() const { return std::nullopt; }
    // True when the document needs the number of rows before its first row (CustomExport::
    // recordTotal()); otherwise the walk is not preceded by a count, recordTotal() is only the
    // source's estimate until the rows are written, and exact for the footer.
    virtual bool needsRecordTotal() const { return false; }
    // True when the writer types its cells by their values: the rows are read with
    // CustomExport::readRowValues (onExport sees those values), and cell.value is the typed value
    // (texts in UTF-8).
    virtual bool typedValues() const { return false; }

protected:
    void encodeAndPlace(Document& doc, std::string& row, const Cell& cell);

private:
    CellBuffers buffers_;
    std::string encoded_;
};

// The size at which a streaming document hands its lines on to its file (0: the default). The
// bytes of a document never depend on it; tests set it to show that.
void setStreamPieceSize(std::size_t bytes);
std::size_t streamPieceSize();

// The writer of a format, or nullptr when that format is not available in this build.
std::unique_ptr<FormatWriter> makeFormatWriter(ExportType type);

// Per-format factories, each in its writer's source file (<format>_writer.cpp).
std::unique_ptr<FormatWriter> makePlainTextWriter(ExportType type); // xtTXT, xtCSV, xtTAB, xtClipboard
// CSV and TAB in UTF-8 (CustomExport::utf8Text); nullptr for any other type.
std::unique_ptr<FormatWriter> makeUtf8TextWriter(ExportType type);
std::unique_ptr<FormatWriter> makeHtmlWriter(ExportType type);
std::unique_ptr<FormatWriter> makeRtfWriter(ExportType type); // xtRTF and xtWord
std::unique_ptr<FormatWriter> makeDifWriter(ExportType type);
std::unique_ptr<FormatWriter> makeSylkWriter(ExportType type);
std::unique_ptr<FormatWriter> makeExcelWriter(ExportType type);
std::unique_ptr<FormatWriter> makeSqliteWriter(ExportType type);
std::unique_ptr<FormatWriter> makeXlsxWriter(ExportType type);

// ---- Text utilities (8-bit strings, one character per byte) ----------------------------------

std::string repeatChar(char ch, int n);
std::string padLeft(std::string_view s, char ch, int width);
std::string padRight(std::string_view s, char ch, int width);
std::string padCentre(std::string_view s, int width);
std::string truncateText(std::string_view s, int width, std::string_view symbol);
// Doubles every '"'; wraps in quotes when `always`, or when the result holds a space or a comma.
std::string quoteField(std::string_view s, bool always);
// The CSV form of a field: as quoteField(s, false), and also wrapped when it holds a '"', a CR or
// an LF, so every value reads back as it was.
void appendCsvField(std::string& out, std::string_view s);
// The bytes that make appendCsvField quote a field.
inline constexpr std::string_view CsvQuotedBy = " ,\"\r\n";
// Ends the plain row text[start..) with CRLF; when it holds line breaks and cutLines is set, cuts
// it into lines at every CR, LF and CR LF instead (a break at its end adds no empty line), each
// ended by CRLF. An empty row gets no line end.
void endPlainRow(std::string& text, std::size_t start, bool cutLines);

// Appending forms used in the hot paths: s padded with blanks to width (alignment 0 or 1 left, 2
// right, 3 centred); `length` is what s measures (its characters), by default its bytes.
void appendPadded(std::string& out, std::string_view s, int width, int alignment);
void appendPadded(std::string& out, std::string_view s, int width, int alignment, std::size_t length);

} // namespace tabvue::exporter
