// The plain-text formats: TXT (and the clipboard, which receives the same text), CSV and TAB,
// and CSV and TAB in UTF-8.
#include <cstring>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/document.h"
#include "export/export_host.h"

namespace tabvue::exporter {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The characters of well-formed UTF-8 text: every byte that does not continue a character.
std::size_t utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (const char ch : s)
        n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

// TXT and the clipboard: cells padded to their column widths, separated by one space, dashed rules.
// Text in the ANSI page is written as its bytes; text in any other page is written in UTF-8 (a
// file starts with a byte-order mark), each cell padded by its characters.
class TxtWriter : public FormatWriter {
public:
    explicit TxtWriter(bool clipboard) : clipboard_(clipboard) {}

    void preamble(Document& doc) override {
        utf8_ = !doc.ansiText();
        if (!utf8_)
            return;
        doc.setUtf8Document();
        if (!clipboard_)
            doc.text() += ByteOrderMark;
    }
    void captionLeadingCell(Document& doc, std::string& row) override {
        row.append(static_cast<std::size_t>(doc.rowNumberWidth()) + 1, ' ');
    }
    void rowNumberCell(Document& doc, std::string& row, std::string_view number) override {
        padded(doc, row, number, doc.rowNumberWidth(), 2);
    }
    void cell(Document& doc, std::string& row, const Cell& cell) override {
        padded(doc, row, cell.text, cell.width, cell.alignment);
    }
    std::string_view separator() const override { return " "; }
    bool plainRows() const override { return true; }
    std::optional<PlainRowForm> plainRowForm() const override {
        PlainRowForm form;
        form.separator = ' ';
        form.utf8 = utf8_;
        form.padded = true;
        return form;
    }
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
        host->setClipboardText(std::string_view(text).substr(0, nul),
                               utf8_ ? engine::CodePage::kUtf8 : doc.component().documentCodePage());
        if (doc.hasOption(ExportOption::xoClipboardMessage))
            host->showInformation(doc.component().messages().copiedToClipboard);
    }

private:
    void padded(Document& doc, std::string& row, std::string_view text, int width, int alignment) {
        if (!utf8_) {
            appendPadded(row, text, width, alignment);
            return;
        }
        const std::string_view s = doc.utf8(text);
        appendPadded(row, s, width, alignment, utf8Length(s));
    }

    bool clipboard_;
    bool utf8_ = false;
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
    std::optional<PlainRowForm> plainRowForm() const override {
        PlainRowForm form;
        form.separator = ',';
        form.quotedBy = CsvQuotedBy;
        return form;
    }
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
    std::optional<PlainRowForm> plainRowForm() const override {
        PlainRowForm form;
        form.separator = '\t';
        return form;
    }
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
        doc.setUtf8Document();
        doc.text() += ByteOrderMark;
    }
    void headerText(Document& doc) override {
        if (!comma_)
            FormatWriter::headerText(doc);
    }
    void captionLeadingCell(Document&, std::string& row) override { row += separator_; }
    void rowNumberCell(Document& doc, std::string& row, std::string_view number) override {
        appendField(row, doc.utf8(number));
    }
    void cell(Document& doc, std::string& row, const Cell& cell) override { appendField(row, doc.utf8(cell.text)); }
    std::string_view separator() const override { return separator_; }
    bool plainRows() const override { return true; }
    std::optional<PlainRowForm> plainRowForm() const override {
        PlainRowForm form;
        form.separator = separator_[0];
        form.quotedBy = quoted_;
        form.utf8 = true;
        return form;
    }
    bool streamsLines() const override { return true; }
    bool rowsKeepLineBreaks() const override { return true; }
    void footer(Document& doc) override {
        if (!comma_)
            FormatWriter::footer(doc);
    }

private:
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
