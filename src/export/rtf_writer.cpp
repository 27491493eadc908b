/*
 * Builds a Rich Text Format document as raw bytes in the document's text buffer, driven by the
 * FormatWriter callbacks in run order. preamble writes the font table, colour table and margins,
 * and also builds the paragraph prefix and the three row prefixes that later callbacks append, so
 * it has to run before any of them. Each table row is one of those prefixes, the cells appended
 * into it, then RowEnd. The free functions below produce the pieces: font entries and styles,
 * colour entries, cell boundaries in twips, and escaped or Unicode-escaped text.
 */
#include "export/rtf_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/codepage.h"
#include "export/custom_export.h"
#include "export/document.h"

namespace tabvue::exporter {

namespace {

// Slot colours of the fixed templates, in slot order (red in the lowest byte).
constexpr std::array<std::array<Color, RtfSlotCount>, 4> TemplateColours{{
    {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x800000, 0x00FF80}, // rtStandard
    {0x000000, 0x0000FF, 0x000000, 0xFF0000, 0x000000, 0xFF8080}, // rtClassic
    {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x0000FF, 0x00FF80}, // rtColorful
    {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x808080, 0x80FF80}, // rtGray
}};

constexpr std::string_view CRLF = "\r\n";

// Written once, by headerText, right after the header paragraphs, so those paragraphs precede the
// style sheet in the output.
constexpr std::string_view StyleSheet =
    "\\par \\pard\\plain\\cgrid\r\n"
    "{\\stylesheet{\\nowidctlpar\\widctlpar\\adjustright \\fs20\\cgrid \\snext0 Normal;}\r\n"
    "{\\*\\cs10 \\additive Default Paragraph Font;}}\r\n"
    "{\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang{\\pntxta.}}\r\n"
    "{\\*\\pnseclvl2\\pnucltr\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}\r\n"
    "{\\*\\pnseclvl3\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxta.}}\r\n"
    "{\\*\\pnseclvl4\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxta)}}\r\n"
    "{\\*\\pnseclvl5\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}\r\n"
    "{\\*\\pnseclvl6\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}\r\n"
    "{\\*\\pnseclvl7\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}\r\n"
    "{\\*\\pnseclvl8\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}\r\n"
    "{\\*\\pnseclvl9\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}\r\n";

// A single border 10 twips wide on the top, left, bottom and right of a cell; rowStart adds it to
// every cell only under roShowGridLines.
constexpr std::string_view GridWords = "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10"
                                       "\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10";
// Ends the row definition and starts the paragraph inside the table; the text group that rowStart
// appends after it is closed by the leading brace of RowEnd.
constexpr std::string_view RowParagraph = "\\pard\\ri-123\\nowidctlpar\\widctlpar\\intbl\\adjustright";
// The leading brace closes the font and colour group opened by the row prefix, and {\row} ends the
// table row.
constexpr std::string_view RowEnd = "}\\pard \\nowidctlpar\\widctlpar\\intbl\\adjustright {\\row}\r\n";
// The group opened here stays open through the footer paragraphs and is closed by the first of the
// two braces that close writes.
constexpr std::string_view TableEnd = "\\pard\\nowidctlpar\\widctlpar\\adjustright {\r\n";

// The column layout is computed once in preamble, so every row has the same cells and only the
// prefix chosen in openRow differs.
class RtfWriter final : public FormatWriter {
public:
    void preamble(Document& doc) override;
    // Each line of the current section becomes a paragraph in the default font (font 0, colour 0).
    void headerText(Document& doc) override {
        for (std::string_view line : doc.section())
            paragraph(doc, line);
        doc.text() += StyleSheet;
    }
    // An empty cell that sits above the row-number column in a caption row.
    void captionLeadingCell(Document&, std::string& row) override { row += " \\cell "; }
    void rowNumberCell(Document& doc, std::string& row, std::string_view number) override {
        appendText(doc, row, number); // the row number's pattern is the user's text
        row += "\\cell ";
    }
    void cell(Document& doc, std::string& row, const Cell& cell) override { encodeAndPlace(doc, row, cell); }
    bool encodesCells() const override { return true; }
    // Alignment 1 is left, 2 right, 3 centred; any other value writes no alignment word, so the
    // paragraph keeps its default.
    void encodeCell(const Document& doc, const Cell& cell, CellBuffers&, std::string& row) const override {
        switch (cell.alignment) {
        case 1:
            row += "\\ql ";
            break;
        case 2:
            row += "\\qr ";
            break;
        case 3:
            row += "\\qc ";
            break;
        default:
            break;
        }
        appendText(doc, row, cell.text);
        row += "\\cell ";
    }
    // Caption rows take the header font, colour and background. A data row takes the odd-row
    // background only when roOddRowColoring is set and currentRow() % 2 is 1, so current rows 1
    // and 3 use oddRowStart_ and rows 0 and 2 use evenRowStart_.
    void openRow(Document& doc, bool captionRow) override {
        const CustomExport& c = doc.component();
        if (captionRow) {
            doc.text() += captionRowStart_;
        } else {
            const bool odd = c.docRtf().options.contains(RtfOption::roOddRowColoring) && (c.currentRow() % 2) == 1;
            doc.text() += odd ? oddRowStart_ : evenRowStart_;
        }
    }
    // Line breaks inside values are written as \line, so a row is always one piece.
    void passLine(Document& doc, std::string_view line) override { doc.text() += line; }
    void closeRow(Document& doc, bool) override { doc.text() += RowEnd; }
    void afterRows(Document& doc) override { doc.text() += TableEnd; }
    // The footer lines are written first, then the export date line, all as ordinary paragraphs.
    void footer(Document& doc) override {
        for (std::string_view line : doc.section())
            paragraph(doc, line);
        if (doc.hasOption(ExportOption::xoShowExportDate))
            paragraph(doc, doc.dateLine());
    }
    // The first brace closes the group opened by TableEnd and the second closes the {\rtf1 group
    // opened in preamble.
    void close(Document& doc) override {
        doc.text() += "}}";
        doc.saveLines();
    }
    bool streamsLines() const override { return true; }

private:
    void paragraph(Document& doc, std::string_view line) {
        std::string& s = doc.text();
        s += paragraphStart_;
        if (doc.ansiText())
            s += line;
        else
            appendRtfUnicode(s, line, doc.codePage(), false);
        s += CRLF;
    }
    // A cell's text, escaped.
    static void appendText(const Document& doc, std::string& out, std::string_view text) {
        if (doc.ansiText())
            appendRtfEscaped(out, text);
        else
            appendRtfUnicode(out, text, doc.codePage(), true);
    }
    std::string rowStart(const std::vector<long long>& boundaries, bool grid, std::string_view background,
                         std::string_view textGroup) const;

    // The four prefixes are empty until preamble fills them; openRow and paragraph only append
    // them.
    std::string paragraphStart_;
    std::string captionRowStart_;
    std::string evenRowStart_;
    std::string oddRowStart_;
};

// Each boundary adds one cell definition: vertically centred, optional borders, the background
// colour index passed in, then \cellx with the cell's right edge. For example, boundaries {104,
// 208} define two cells that end at 104 and 208 twips.
std::string RtfWriter::rowStart(const std::vector<long long>& boundaries, bool grid, std::string_view background,
                                std::string_view textGroup) const {
    std::string s = "\\trowd\\trgaph108\\trrh260\\trleft0";
    for (long long x : boundaries) {
        s += "\\clvertalc";
        if (grid)
            s += GridWords;
        s += background;
        s += "\\cltxlrtb\\cellx";
        s += std::to_string(x);
    }
    s += RowParagraph;
    s += textGroup;
    return s;
}

void RtfWriter::preamble(Document& doc) {
    const CustomExport& c = doc.component();
    const RtfOptions& rtf = c.docRtf();
    const RtfColors& settings = rtf.customSettings;
    ExportHost* host = doc.host();
    // Without a host, default-constructed metrics are used, and the family and charset words are
    // derived from whatever values those hold.
    const auto metrics = [&](const FontDescription& f) { return host ? host->fontMetrics(f) : FontMetrics{}; };

    std::string& s = doc.text();
    // \deff0 makes font 0 the default font; \deftab720 places default tab stops every 720 twips.
    s += "{\\rtf1\\ansi\\deff0\\deftab720\r\n";
    s += "{\\fonttbl";
    // The font numbers are fixed: \f0 is used by paragraphs, \f1 by caption rows and \f2 by data
    // rows.
    s += rtfFontEntry(0, settings.defaultFont, metrics(settings.defaultFont));
    s += rtfFontEntry(1, settings.headerFont, metrics(settings.headerFont));
    s += rtfFontEntry(2, settings.tableFont, metrics(settings.tableFont));
    s += "}\r\n";
    s += "{\\colortbl";
    // Writing header background before table background puts them at table indexes 3 and 4, which
    // is what \clcbpat3 (captions), \clcbpat4 (data rows) and \clcbpat5 (odd rows) below expect.
    for (int slot : {rsParagraphText, rsHeaderText, rsTableText, rsHeaderBackground, rsTableBackground,
                     rsOddRowBackground})
        s += rtfColorEntry(rtfSlotColor(rtf, slot));
    s += "}\r\n";
    // The margin values are written unconverted, so they must already be in twips.
    s += "\\margl" + std::to_string(rtf.leftMargin) + "\\margr" + std::to_string(rtf.rightMargin) + "\\margt" +
         std::to_string(rtf.topMargin) + "\\margb" + std::to_string(rtf.bottomMargin);

    // Every row of the run has the same cells; only their background differs.
    int ppi = host ? host->pixelsPerInch() : 96;
    // A zero or negative ppi would divide by zero or flip the sign in rtfCellBoundary, so it falls
    // back to 96.
    if (ppi <= 0)
        ppi = 96;
    // The row-number column adds one cell in front of the data columns.
    const int cells = doc.columnCount() + (doc.hasOption(ExportOption::xoRowNumbers) ? 1 : 0);
    std::vector<long long> boundaries;
    boundaries.reserve(static_cast<std::size_t>(cells));
    // Boundaries grow linearly with k, so all cells have the same width. With ppi 96 and cellWidth
    // 100 they are 104, 208 and 312, where the last comes from 312.5 rounded to even.
    for (int k = 1; k <= cells; ++k)
        boundaries.push_back(rtfCellBoundary(k, ppi, rtf.cellWidth));
    const bool grid = rtf.options.contains(RtfOption::roShowGridLines);
    // \cf1 and \cf2 select the header and table text colours at colour table indexes 1 and 2.
    const std::string headerGroup = " {\\f1" + rtfFontStyle(settings.headerFont) + "\\cf1\\cgrid0 ";
    const std::string tableGroup = " {\\f2" + rtfFontStyle(settings.tableFont) + "\\cf2\\cgrid0 ";
    captionRowStart_ = rowStart(boundaries, grid, " \\clcbpat3", headerGroup);
    evenRowStart_ = rowStart(boundaries, grid, " \\clcbpat4", tableGroup);
    oddRowStart_ = rowStart(boundaries, grid, " \\clcbpat5", tableGroup);
    // \par ends the previous paragraph, and \pard\plain resets paragraph and character formatting
    // before the default font is applied.
    paragraphStart_ = "\\par \\pard\\plain\\f0" + rtfFontStyle(settings.defaultFont) + "\\cf0 ";
}

} // namespace

// Any value outside the listed enumerators falls back to "froman".
std::string_view rtfFamilyWord(FontFamily family) {
    switch (family) {
    case FontFamily::Dontcare:
        return "fdontcare";
    case FontFamily::Roman:
        return "froman";
    case FontFamily::Swiss:
        return "fswiss";
    case FontFamily::Modern:
        return "fmodern";
    case FontFamily::Script:
        return "fscript";
    case FontFamily::Decorative:
        return "fdecorative";
    }
    return "froman";
}

std::string rtfCharsetWord(int charset) {
    // Readers decode a font's 8-bit text by this number; "fcharset1" (the default character set)
    // leaves them guessing, and LibreOffice then loses every byte above 127.
    if (charset < 0 || charset > 255)
        return "fcharset1";
    return "fcharset" + std::to_string(charset);
}

// For example, number 2, a Swiss family, charset 0 and the name Sans give "{\f2\fswiss\fcharset0
// Sans;}".
std::string rtfFontEntry(int number, const FontDescription& font, const FontMetrics& metrics) {
    std::string s = "{\\f" + std::to_string(number) + "\\";
    s += rtfFamilyWord(metrics.family);
    s += "\\";
    s += rtfCharsetWord(metrics.charset);
    s += " ";
    s += font.name;
    s += ";}";
    return s;
}

// \fs counts half-points, so a 10-point bold italic font gives "\fs20\b\i".
std::string rtfFontStyle(const FontDescription& font) {
    std::string s = "\\fs" + std::to_string(2 * font.size());
    if (font.style.contains(FontStyle::fsBold))
        s += "\\b";
    if (font.style.contains(FontStyle::fsItalic))
        s += "\\i";
    if (font.style.contains(FontStyle::fsUnderline))
        s += "\\ul";
    if (font.style.contains(FontStyle::fsStrikeOut))
        s += "\\strike";
    return s;
}

// An out-of-range slot gives 0. Templates 0 to 3 index the fixed table; any other value, including
// a negative one that wraps to a huge size_t, reads the custom settings, where every slot not
// named in the switch falls to the odd-row background.
Color rtfSlotColor(const RtfOptions& options, int slot) {
    if (slot < 0 || slot >= RtfSlotCount)
        return 0;
    const auto t = static_cast<std::size_t>(options.colorTemplate);
    if (t < TemplateColours.size())
        return TemplateColours[t][static_cast<std::size_t>(slot)];
    const RtfColors& c = options.customSettings;
    switch (slot) {
    case rsParagraphText:
        return c.defaultFont.color;
    case rsHeaderText:
        return c.headerFont.color;
    case rsTableText:
        return c.tableFont.color;
    case rsTableBackground:
        return c.tableBackground;
    case rsHeaderBackground:
        return c.headerBackground;
    default:
        return c.tableOddBackground;
    }
}

// For example, 0x123456 gives "\red86\green52\blue18;".
std::string rtfColorEntry(Color colour) {
    return "\\red" + std::to_string(colour & 0xFF) + "\\green" + std::to_string((colour >> 8) & 0xFF) + "\\blue" +
           std::to_string((colour >> 16) & 0xFF) + ";";
}

// For example, k 3, ppi 96 and cellWidth 100 give 3 * 100 / 96 * 100 = 312.5, which rounds to 312.
long long rtfCellBoundary(int k, int ppi, int cellWidth) {
    const double x = static_cast<double>(k) * 100.0 / static_cast<double>(ppi) * static_cast<double>(cellWidth);
    // nearbyint rounds in the current rounding mode, which is to nearest with ties to even. The
    // clamp only keeps absurd settings (a cell width of billions) inside the integer's range.
    return static_cast<long long>(std::nearbyint(std::clamp(x, -1e15, 1e15)));
}

void appendRtfEscaped(std::string& out, std::string_view text) {
    // start marks the first byte not yet copied, so text between special characters is appended in
    // bulk rather than byte by byte.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch != '\\' && ch != '{' && ch != '}' && ch != '\r' && ch != '\n')
            continue;
        out.append(text, start, i - start);
        start = i + 1;
        // A CR LF pair produces one \line, as do a lone CR and a lone LF, while LF CR produces
        // two. For example, "a\r\nb" becomes "a\line b".
        if (ch == '\r' || ch == '\n') {
            if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                start = ++i + 1;
            out += "\\line ";
            continue;
        }
        out += '\\';
        out += ch;
    }
    // The tail after the last special character; empty text appends nothing.
    out.append(text, start, text.size() - start);
}

void appendRtfUnicode(std::string& out, std::string_view text, const engine::CodePage& page, bool escape) {
    // ASCII runs go out as they are (escaped when asked); each other character as its escape.
    const auto appendRun = [&](std::string_view run) {
        if (escape)
            appendRtfEscaped(out, run);
        else
            out += run;
    };
    const auto appendUnit = [&](char32_t unit) {
        out += "\\u";
        out += std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(unit)));
        out += '?';
    };
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        // length is the number of bytes the character took, and it is used to advance i.
        const std::size_t length = page.nextChar(text.data() + i, text.size() - i, c);
        // Characters below 0x80 stay in the pending ASCII run, which is flushed only when a
        // non-ASCII character or the end of the text is reached.
        if (c >= 0x80) {
            appendRun(text.substr(run, i - run));
            if (c > 0xFFFF) {
                appendUnit(0xD800 + ((c - 0x10000) >> 10));
                appendUnit(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                appendUnit(c);
            }
            run = i + length;
        }
        i += length;
    }
    appendRun(text.substr(run));
}

// The type is not looked at, so every export type gets the same writer.
std::unique_ptr<FormatWriter> makeRtfWriter(ExportType) { return std::make_unique<RtfWriter>(); }

} // namespace tabvue::exporter
