// The plain-text formats: TXT (and the clipboard, which receives the same text), CSV and TAB,
// and CSV and TAB in UTF-8.
#include <cstring>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/document.h"
#include "export/export_host.h"

namespace tabvue::exporter {

namespace {

// TXT and the clipboard: cells padded to their column widths, separated by one space, dashed rules.
class TxtWriter : public FormatWriter {
public:
    explicit TxtWriter(bool clipboard) : clipboard_(clipboard) {}

    void captionLeadingCell(Document& doc, std::string& row) override {
        row.append(static_cast<std::size_t>(doc.rowNumberWidth()) + 1, ' ');
    }
    void rowNumberCell(Document& doc, std::string& row, std::string_view number) override {
        appendPadded(row, number, doc.rowNumberWidth(), 2);
    }
    void cell(Document&, std::string& row, const Cell& cell) override {
        appendPadded(row, cell.text, cell.width, cell.alignment);
    }
    std::string_view separator() const override { return " "; }
    bool plainRows() const override { return true; }
    bool streamsLines() const override { return !clipboard_; }
    std::string ruleLine(Document& doc, bool isHeader) override {
        const ExportOption option = isHeader ? ExportOption::xoHeaderLine : ExportOption::xoFooterLine;
        return doc.hasOption(option) ? repeatChar('-', doc.lineWidth()) : std::string();
    }
    void close(Document& doc) override {
        if (!clipboard_) {
            doc.saveLines();
            return;
        }
        ExportHost* host = doc.host();
        if (!host)
            throw Error("The clipboard is not available");
        // The clipboard's 8-bit text ends at its first NUL byte.
        const std::string& text = doc.text();
        const std::size_t nul = text.find('\0');
        host->setClipboardText(std::string_view(text).substr(0, nul), doc.component().documentCodePage());
        if (doc.hasOption(ExportOption::xoClipboardMessage))
            host->showInformation(doc.component().messages().copiedToClipboard);
    }

private:
    bool clipboard_;
};

// CSV: fields quoted as needed, no header text, rules, footer text or date line.
class CsvWriter : public FormatWriter {
public:
    void headerText(Document&) override {}
    void captionLeadingCell(Document&, std::string& row) override { row += ','; }
    void rowNumberCell(Document&, std::string& row, std::string_view number) override { appendCsvField(row, number); }
    void cell(Document&, std::string& row, const Cell& cell) override { appendCsvField(row, cell.text); }
    std::string_view separator() const override { return ","; }
    bool plainRows() const override { return true; }
    bool streamsLines() const override { return true; }
    void footer(Document&) override {}
};

// TAB: texts as they are, separated by tabs; header and footer texts and the date line, no rules.
class TabWriter : public FormatWriter {
public:
    void captionLeadingCell(Document&, std::string& row) override { row += '\t'; }
    void rowNumberCell(Document&, std::string& row, std::string_view number) override { row += number; }
    void cell(Document&, std::string& row, const Cell& cell) override { row += cell.text; }
    std::string_view separator() const override { return "\t"; }
    bool plainRows() const override { return true; }
    bool streamsLines() const override { return true; }
};

// CSV and TAB in UTF-8: a byte-order mark, every text decoded from the document's code page, a
// field quoted when it holds the separator, a quote, a tab, a CR or an LF (quotes doubled, line
// breaks kept inside the quotes), lines ended by CRLF. Which texts appear is the format's own
// choice: CSV has no header or footer text and no date line, TAB has them (decoded, unquoted).
class Utf8DelimitedWriter : public FormatWriter {
public:
    explicit Utf8DelimitedWriter(ExportType type) : comma_(type == ExportType::xtCSV), separator_(comma_ ? "," : "\t") {}

    void preamble(Document& doc) override {
        page_ = &engine::codePage(doc.component().documentCodePage());
        doc.text() += "\xEF\xBB\xBF";
    }
    void headerText(Document& doc) override {
        if (!comma_)
            for (std::string_view line : doc.section())
                doc.appendLine(decoded(line));
    }
    void captionLeadingCell(Document&, std::string& row) override { row += separator_; }
    void rowNumberCell(Document&, std::string& row, std::string_view number) override { appendField(row, number); }
    void cell(Document&, std::string& row, const Cell& cell) override { appendField(row, decoded(cell.text)); }
    std::string_view separator() const override { return separator_; }
    bool plainRows() const override { return true; }
    bool streamsLines() const override { return true; }
    bool rowsKeepLineBreaks() const override { return true; }
    void footer(Document& doc) override {
        if (comma_)
            return;
        for (std::string_view line : doc.section())
            doc.appendLine(decoded(line));
        if (doc.hasOption(ExportOption::xoShowExportDate))
            doc.appendLine(decoded(doc.dateLine()));
    }

private:
    // The text in UTF-8, held until the next call.
    std::string_view decoded(std::string_view text) {
        utf8_.clear();
        page_->decode(text, utf8_);
        return utf8_;
    }
    void appendField(std::string& out, std::string_view s) const {
        if (s.find_first_of(quoted_) == std::string_view::npos) {
            out += s;
            return;
        }
        out += '"';
        for (char ch : s) {
            if (ch == '"')
                out += '"';
            out += ch;
        }
        out += '"';
    }

    bool comma_;
    std::string_view separator_;
    std::string_view quoted_ = comma_ ? std::string_view(",\"\t\r\n") : std::string_view("\"\t\r\n");
    const engine::CodePage* page_ = nullptr;
    std::string utf8_;
};

} // namespace

std::unique_ptr<FormatWriter> makeUtf8TextWriter(ExportType type) {
    if (type != ExportType::xtCSV && type != ExportType::xtTAB)
        return nullptr;
    return std::make_unique<Utf8DelimitedWriter>(type);
}

std::unique_ptr<FormatWriter> makePlainTextWriter(ExportType type) {
    switch (type) {
    case ExportType::xtTXT:
        return std::make_unique<TxtWriter>(false);
    case ExportType::xtClipboard:
        return std::make_unique<TxtWriter>(true);
    case ExportType::xtCSV:
        return std::make_unique<CsvWriter>();
    case ExportType::xtTAB:
        return std::make_unique<TabWriter>();
    default:
        return nullptr;
    }
}

} // namespace tabvue::exporter
