/*
 * Writes a table as DIF text. The preamble states the column count (plus one for row numbers), the
 * row total from recordTotal, and the component's class name in capitals as the title. Each row
 * then opens with "-1,0" and "BOT", and every cell, caption and row number is written as a
 * two-line string value. close ends the data with "-1,0" and "EOD" and saves the lines.
 * appendQuotedValue does the quoting and is shared with other writers.
 */
#include "export/dif_writer.h"

#include <cctype>

#include "export/custom_export.h"
#include "export/document.h"

namespace tabvue::exporter {

namespace {

constexpr std::string_view CRLF = "\r\n";

std::string upperCase(std::string s) {
    for (char& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

class DifWriter final : public FormatWriter {
public:
    void preamble(Document& doc) override {
        CustomExport& c = doc.component();
        // The row-number column is one more vector: four columns with xoRowNumbers give "0,5".
        const int vectors = doc.columnCount() + (doc.hasOption(ExportOption::xoRowNumbers) ? 1 : 0);
        doc.appendLine("TABLE");
        doc.appendLine("0,1");
        std::string title = "\"";
        title += upperCase(c.className());
        title += '"';
        doc.appendLine(title);
        doc.appendLine("VECTORS");
        doc.appendLine("0," + std::to_string(vectors));
        doc.appendLine("\"\"");
        doc.appendLine("TUPLES");
        // The tuple count must be known before any row is written, which is why needsRecordTotal
        // returns true.
        doc.appendLine("0," + std::to_string(c.recordTotal()));
        doc.appendLine("\"\"");
        doc.appendLine("DATA");
        doc.appendLine("0,0");
        doc.appendLine("\"\"");
    }
    // Header and footer texts, rules and the date line have no place in a DIF file.
    void headerText(Document&) override {}
    void footer(Document&) override {}
    // The header states the number of rows.
    bool needsRecordTotal() const override { return true; }
    bool streamsLines() const override { return true; }

    // An empty string value fills the caption row's row-number slot, so captions line up with
    // their columns.
    void captionLeadingCell(Document&, std::string& row) override { value(row, {}); }
    void rowNumberCell(Document&, std::string& row, std::string_view number) override { value(row, number); }
    void cell(Document& doc, std::string& row, const Cell& cell) override { encodeAndPlace(doc, row, cell); }
    bool encodesCells() const override { return true; }
    bool appendsLines() const override { return true; }
    // Every value is two lines; a line break in a value is written as DifLineBreak.
    bool rowsAreLines() const override { return true; }
    void encodeCell(const Document&, const Cell& cell, CellBuffers&, std::string& row) const override {
        value(row, cell.text);
    }
    void openRow(Document& doc, bool) override {
        doc.appendLine("-1,0");
        doc.appendLine("BOT");
    }
    void close(Document& doc) override {
        doc.appendLine("-1,0");
        doc.appendLine("EOD");
        // saveLines writes the held text, or commits the streamed output, so nothing may be
        // appended after it.
        doc.saveLines();
    }

private:
    // A string value: its type line, then the quoted text on a line of its own.
    static void value(std::string& row, std::string_view text) {
        // For the text a"b this appends 1,0, CR LF, then "a""b" and CR LF.
        row += "1,0";
        row += CRLF;
        appendQuotedValue(row, text, DifLineBreak, false);
        row += CRLF;
    }
};

} // namespace

void appendQuotedValue(std::string& out, std::string_view s, std::string_view lineBreak, bool doubleSemicolons) {
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        switch (ch) {
        case '"':
            out += "\"\"";
            break;
        case ';':
            // DIF passes false here, so a semicolon stays single.
            out += doubleSemicolons ? ";;" : ";";
            break;
        case '\r':
            // CR LF counts as one break: "a\r\nb" becomes "a", lineBreak, "b".
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            out += lineBreak;
            break;
        case '\n':
            out += lineBreak;
            break;
        default:
            out += ch;
            break;
        }
    }
    out += '"';
}

std::unique_ptr<FormatWriter> makeDifWriter(ExportType) { return std::make_unique<DifWriter>(); }

} // namespace tabvue::exporter
