#include "export/excel_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/document.h"
#include "export/file_output.h"

namespace tabvue::exporter {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading spaces and an optional sign; returns the index after them.
std::size_t skipSpacesAndSign(std::string_view s, bool& negative) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    return i;
}

} // namespace

bool readDecimalNumber(std::string_view s, double& value) {
    bool negative = false;
    std::size_t i = skipSpacesAndSign(s, negative);
    if (i >= s.size()) return false;

    const std::size_t intStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    const std::string_view intDigits = s.substr(intStart, i - intStart);
    std::string_view fracDigits;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
        fracDigits = s.substr(fracStart, i - fracStart);
    }
    bool expNegative = false;
    std::string_view expDigits;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
        const std::size_t expStart = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        expDigits = s.substr(expStart, i - expStart);
        if (expDigits.empty()) return false;
    }
    if (i != s.size()) return false;

    // "." or "E5" holds no digit at all: it is a text, not a number.
    if (intDigits.empty() && fracDigits.empty()) return false;
    // The exponent, clamped: beyond six digits every nonzero mantissa over- or underflows.
    while (expDigits.size() > 1 && expDigits.front() == '0') expDigits.remove_prefix(1);
    long exponent = 0;
    if (expDigits.size() > 6) exponent = 9999999;
    else
        for (char c : expDigits) exponent = exponent * 10 + (c - '0');
    if (expNegative) exponent = -exponent;

    std::string text;
    text.reserve(intDigits.size() + fracDigits.size() + 12);
    text.append(intDigits.empty() ? std::string_view("0") : intDigits);
    if (!fracDigits.empty()) text.append(".").append(fracDigits);
    text.append("e").append(std::to_string(exponent));
    double parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc::result_out_of_range) {
        // The decimal magnitude of the first significant digit tells overflow from underflow.
        std::size_t lead = intDigits.find_first_not_of('0');
        long magnitude;
        if (lead != std::string_view::npos) {
            magnitude = exponent + static_cast<long>(intDigits.size() - lead);
        } else {
            std::size_t fracLead = fracDigits.find_first_not_of('0');
            if (fracLead == std::string_view::npos) fracLead = fracDigits.size();
            magnitude = exponent - static_cast<long>(fracLead);
        }
        if (magnitude > 0) return false; // too large for a double: stays text
        parsed = 0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    value = negative ? -parsed : parsed;
    return true;
}

bool readHexInteger(std::string_view s, std::int64_t& value) {
    bool negative = false;
    std::size_t i = skipSpacesAndSign(s, negative);
    if (i < s.size() && s[i] == '$') {
        i += 1;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        i += 1;
    } else {
        return false;
    }
    if (i >= s.size()) return false;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        int d = hexDigit(s[i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFu) return false;
    }
    value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
}

bool readInteger(std::string_view s, std::int64_t& value) {
    bool negative = false;
    std::size_t i = skipSpacesAndSign(s, negative);
    if (i < s.size() && isDigit(s[i]) && s.substr(i).find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t v = 0;
        for (; i < s.size(); ++i) {
            v = v * 10 + (s[i] - '0');
            if (v > 2147483648LL) return false;
        }
        v = negative ? -v : v;
        if (v > 2147483647LL) return false;
        value = v;
        return true;
    }
    return readHexInteger(s, value);
}

TypedCellText typeCellText(std::string_view text) {
    TypedCellText t;
    if (readDecimalNumber(text, t.number)) t.kind = TypedCellText::Kind::Number;
    else if (readHexInteger(text, t.integer)) t.kind = TypedCellText::Kind::Integer;
    return t;
}

namespace {

constexpr int kDefaultFont = 0; // header and footer text cells
constexpr int kHeaderFont = 1;  // the caption row
constexpr int kTableFont = 2;   // data and row-number cells

BIFFVersion biffFor(ExcelVersion v) {
    switch (v) {
    case ExcelVersion::xls21: return BIFFVersion::bvBIFF2;
    case ExcelVersion::xls30: return BIFFVersion::bvBIFF3;
    case ExcelVersion::xls40: return BIFFVersion::bvBIFF4;
    case ExcelVersion::xls50: break;
    }
    return BIFFVersion::bvBIFF5;
}

ExcelAlignment alignmentFor(int code) {
    switch (code) {
    case 1: return ExcelAlignment::eaLeft;
    case 2: return ExcelAlignment::eaRight;
    case 3: return ExcelAlignment::eaCenter;
    default: return ExcelAlignment::eaGeneral;
    }
}

[[noreturn]] void doesNotFit(const std::string& why) {
    throw Error("The table does not fit a sheet: " + why);
}

class ExcelWriter final : public FormatWriter {
public:
    // The header states the number of rows; the sheet refuses more rows than it holds up front.
    bool needsRecordTotal() const override { return true; }
    void preamble(Document& doc) override {
        const ExcelOptions& o = doc.component().excel();

        int columns = doc.hasOption(ExportOption::xoRowNumbers) ? 1 : 0;
        for (int i = 0; i < doc.columnCount(); ++i)
            if (doc.isExported(i)) ++columns;
        if (columns > NativeExcel::kLastColumn)
            doesNotFit(std::to_string(columns) + " columns to write, a sheet holds " +
                       std::to_string(NativeExcel::kLastColumn) + ".");

        sheet_.setFileName(doc.fileName());
        sheet_.setMoveAfterEnter(MoveAfterEnter::maRight);
        sheet_.setColumn(1);
        sheet_.setRow(1);
        sheet_.setBorders({});
        sheet_.setAlignment(ExcelAlignment::eaGeneral);
        sheet_.setBiff(biffFor(o.excelVersion));
        // Text in the ANSI page is written as its bytes and the sheet names no page. Text in any
        // other page is written in a page the sheet names: its own when a sheet can name it,
        // else carried into one character by character (a character that page lacks fails the
        // run, naming it).
        if (!doc.ansiText()) {
            const int page = sheetCodePage(doc.codePage().number());
            sheet_.setCodePage(page);
            if (page != doc.codePage().number())
                recoder_.emplace(doc.codePage(), engine::codePage(page));
        }
        sheet_.beginSheet();
        sheet_.writeFont(&o.defaultFont);
        sheet_.writeFont(&o.headerFont);
        sheet_.writeFont(&o.tableFont);
        if (!o.header.empty()) sheet_.writeHeader(sheetText(o.header));
        if (!o.footer.empty()) sheet_.writeFooter(sheetText(o.footer));
        if (o.options.contains(ExcelOption::reSetMargins)) {
            sheet_.writeLeftMargin(o.leftMargin);
            sheet_.writeBottomMargin(o.bottomMargin);
            sheet_.writeTopMargin(o.topMargin);
            sheet_.writeRightMargin(o.rightMargin);
        }
        if (o.options.contains(ExcelOption::reSetColumnWidths))
            sheet_.writeColumnWidth(1, NativeExcel::kLastColumn, o.columnWidth);

        useBorders_ = o.options.contains(ExcelOption::reUseBorders);
        cellsAsText_ = o.options.contains(ExcelOption::reCellsAsText);
    }

    // Header text lines, one per row in column 1, and an empty cell under them.
    void headerText(Document& doc) override {
        const auto& lines = doc.section();
        // The lines, the empty cell and the caption row's row must all be on the sheet.
        if (!lines.empty() && lines.size() + 2 > static_cast<std::size_t>(NativeExcel::kLastRow))
            doesNotFit(std::to_string(lines.size()) + " header text lines, a sheet holds " +
                       std::to_string(NativeExcel::kLastRow) + " rows.");
        sheet_.setMoveAfterEnter(MoveAfterEnter::maDown);
        sheet_.setActiveFont(kDefaultFont);
        sheet_.setBorders({});
        for (std::string_view line : lines) sheet_.writeText(sheetText(line));
        if (!lines.empty()) sheet_.writeBlank();
        sheet_.setMoveAfterEnter(MoveAfterEnter::maRight);
        tableRow_ = sheet_.row();
    }

    // A data row starts in column 1 of the row under the previous table row. The row is counted
    // here rather than taken from the cursor, which wraps to the next row after a cell in
    // column 256.
    void startRow(Document& doc, bool captionRow) override {
        if (captionRow) return;
        // When every record is written, a table that cannot fit is refused before its first row.
        const std::uint32_t total = doc.component().recordTotal();
        if (dataRows_ == 0 && !doc.hasOption(ExportOption::xoSelectedRowsOnly) &&
            static_cast<std::uint64_t>(tableRow_) + total > static_cast<std::uint64_t>(NativeExcel::kLastRow))
            doesNotFit(std::to_string(total) + " records, a sheet holds " + std::to_string(NativeExcel::kLastRow) +
                       " rows.");
        if (tableRow_ >= NativeExcel::kLastRow)
            doesNotFit("more rows to write than the " + std::to_string(NativeExcel::kLastRow) + " of a sheet.");
        ++tableRow_;
        ++dataRows_;
        sheet_.setRow(tableRow_);
        sheet_.setColumn(1);
    }

    void captionLeadingCell(Document&, std::string&) override {
        sheet_.setActiveFont(kHeaderFont);
        sheet_.writeBlank();
    }

    void rowNumberCell(Document&, std::string&, std::string_view number) override {
        sheet_.setActiveFont(kTableFont);
        sheet_.setBorders(borders());
        std::int64_t n = 0;
        if (!cellsAsText_ && readInteger(number, n)) sheet_.writeInteger(n);
        else sheet_.writeText(sheetText(number));
    }

    void cell(Document& doc, std::string& row, const Cell& c) override { encodeAndPlace(doc, row, c); }

    // A cell's text in the sheet's page, typed (a number, an integer or a text), is the cell's own;
    // the sheet's cursor, font and borders are the row's.
    bool encodesCells() const override { return true; }
    bool placesCells() const override { return true; }
    void encodeCell(const Document&, const Cell& c, CellBuffers& buffers, std::string& out) const override {
        std::string_view text = c.text;
        if (recoder_) {
            buffers.decoded.clear();
            recoder_->append(text, buffers.decoded);
            text = buffers.decoded;
        }
        const TypedCellText typed = cellsAsText_ ? TypedCellText{} : typeCellText(text);
        switch (typed.kind) {
        case TypedCellText::Kind::Number: appendTyped(out, 'N', &typed.number, sizeof typed.number); break;
        case TypedCellText::Kind::Integer: appendTyped(out, 'I', &typed.integer, sizeof typed.integer); break;
        case TypedCellText::Kind::Text: appendTyped(out, 'T', text.data(), text.size()); break;
        }
    }
    void placeCell(Document&, std::string&, const Cell& c, std::string_view encoded) override {
        sheet_.setAlignment(alignmentFor(c.alignment));
        sheet_.setActiveFont(c.captionRow ? kHeaderFont : kTableFont);
        sheet_.setBorders(borders());
        const std::string_view payload = encoded.substr(1);
        switch (encoded.front()) {
        case 'N': {
            double number = 0;
            std::memcpy(&number, payload.data(), sizeof number);
            sheet_.writeNumber(number);
            break;
        }
        case 'I': {
            std::int64_t integer = 0;
            std::memcpy(&integer, payload.data(), sizeof integer);
            sheet_.writeInteger(integer);
            break;
        }
        default: sheet_.writeText(payload); break;
        }
        sheet_.setAlignment(ExcelAlignment::eaGeneral);
    }

    // The sheet's cells are already written; nothing passes through the document's lines.
    void passLine(Document&, std::string_view) override {}

    // A long sheet goes to its file in pieces, as the other formats' lines do.
    void closeRow(Document&, bool) override {
        if (sheet_.bytes().size() < streamPieceSize()) return;
        if (!output_) output_ = std::make_unique<FileOutput>(sheet_.fileName());
        sheet_.moveBytesTo(*output_);
    }

    // Footer text lines, one per row in column 1, starting two rows below the table.
    void footer(Document& doc) override {
        // The sheet has no date line, but a date pattern that cannot be used fails the run here
        // as it does in every other format.
        if (doc.hasOption(ExportOption::xoShowExportDate))
            (void)doc.dateLine();
        const auto& lines = doc.section();
        if (lines.empty()) return;
        const int first = tableRow_ + 2;
        if (static_cast<std::size_t>(first) - 1 + lines.size() > static_cast<std::size_t>(NativeExcel::kLastRow))
            doesNotFit("the footer text ends below row " + std::to_string(NativeExcel::kLastRow) + ".");
        sheet_.setRow(first);
        sheet_.setMoveAfterEnter(MoveAfterEnter::maDown);
        sheet_.setColumn(1);
        sheet_.setActiveFont(kDefaultFont);
        sheet_.setBorders({});
        for (std::string_view line : lines) sheet_.writeText(sheetText(line));
    }

    void close(Document& doc) override {
        if (doc.component().excel().protectedSheet) sheet_.writeProtection(true);
        sheet_.endSheet();
        if (!output_) {
            sheet_.saveToFile();
            return;
        }
        sheet_.moveBytesTo(*output_);
        output_->commit();
        output_.reset();
    }

private:
    // A text in the sheet's page (valid until the next call).
    std::string_view sheetText(std::string_view text) {
        if (!recoder_) return text;
        recoded_.clear();
        recoder_->append(text, recoded_);
        return recoded_;
    }

    ExcelBorderSet borders() const { return useBorders_ ? ExcelBorderSet::all() : ExcelBorderSet{}; }
    // An encoded cell: its kind's letter, then its bytes (a number's or an integer's as in memory).
    static void appendTyped(std::string& out, char kind, const void* bytes, std::size_t size) {
        out += kind;
        out.append(static_cast<const char*>(bytes), size);
    }

    NativeExcel sheet_;
    int tableRow_ = 1; // the caption row's row, then the last data row's
    std::uint32_t dataRows_ = 0;
    std::unique_ptr<FileOutput> output_; // the sheet's file, once a long sheet has written to it
    bool useBorders_ = false;
    bool cellsAsText_ = false;
    std::optional<engine::Recoder> recoder_; // from the source's page to the sheet's
    std::string recoded_;
};

} // namespace

std::unique_ptr<FormatWriter> makeExcelWriter(ExportType) {
    return std::make_unique<ExcelWriter>();
}

} // namespace tabvue::exporter
