#include "export/document.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/export_host.h"
#include "export/file_output.h"
#include "export/format_patterns.h"

namespace tabvue::exporter {

// ---- Document -----------------------------------------------------------------------------------

Document::Document(CustomExport& component, ExportHost* host, std::string fileName)
    : c_(component), host_(host), fileName_(std::move(fileName)) {}

Document::~Document() = default;

void Document::appendLine(std::string_view line) {
    text_ += line;
    text_ += "\r\n";
}

namespace {

// The first CR or LF in [p, end), or end. Most rows hold neither, and the library's memchr
// passes over a row faster than any byte loop.
const char* findLineBreak(const char* p, const char* end) {
    const std::size_t n = static_cast<std::size_t>(end - p);
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
    const char* limit = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(limit - p)));
    return cr ? cr : limit;
}

// Cuts [p, end) into lines at every CR, LF and CR LF; a break at the end adds no empty line.
void splitLines(const char* p, const char* end, std::vector<std::string_view>& lines) {
    while (p != end) {
        const char* stop = findLineBreak(p, end);
        lines.emplace_back(p, static_cast<std::size_t>(stop - p));
        if (stop == end)
            break;
        p = stop + 1;
        if (*stop == '\r' && p != end && *p == '\n')
            ++p;
    }
}

} // namespace

void Document::loadSection(std::string_view block) {
    // Keep a copy the line views can point into (the block may be a caller's temporary).
    if (utf8Document_) {
        std::string decoded;
        page_->decode(block, decoded);
        block_.swap(decoded);
    } else if (block.data() != block_.data() || block.size() != block_.size()) {
        block_.assign(block);
    }
    section_.clear();
    extraSection_.clear();
    splitLines(block_.data(), block_.data() + block_.size(), section_);
}

void Document::clearSection() {
    section_.clear();
    extraSection_.clear();
    block_.clear();
}

void Document::appendSectionLine(std::string line) {
    // Hand-added lines live in a deque, whose elements never move, so the views stay valid.
    extraSection_.push_back(std::move(line));
    section_.emplace_back(extraSection_.back());
}

void Document::layoutColumns() {
    columnCount_ = c_.columnCount();
    exported_.assign(static_cast<std::size_t>(columnCount_), 0);
    widths_.assign(static_cast<std::size_t>(columnCount_), 0);
    for (int i = 0; i < columnCount_; ++i) {
        exported_[static_cast<std::size_t>(i)] = c_.isColumnExported(i) ? 1 : 0;
        const int w = c_.columnWidth(i, c_.dataWidth(i));
        // Every cell is padded to its width: a width no text could need would only exhaust memory.
        if (w > MaxColumnWidth)
            throw Error("The width " + std::to_string(w) + " of column " + std::to_string(i + 1) +
                        " is too large (at most " + std::to_string(MaxColumnWidth) + ")");
        widths_[static_cast<std::size_t>(i)] = w;
    }
    alignments_.assign(static_cast<std::size_t>(columnCount_), 0);
    if (c_.hasOption(ExportOption::xoUseAlignments))
        for (int i = 0; i < columnCount_; ++i)
            alignments_[static_cast<std::size_t>(i)] = c_.columnAlignment(i);
    exportedCount_ = static_cast<int>(std::count(exported_.begin(), exported_.end(), 1));
    rowNumberWidth_ = c_.rowNumberWidth();
}

int Document::lineWidth() const {
    long long sum = 0;
    for (int i = 0; i < columnCount_; ++i)
        if (isExported(i))
            sum += width(i);
    const long long w = c_.hasOption(ExportOption::xoRowNumbers) ? sum + columnCount_ + rowNumberWidth_
                                                                 : sum + columnCount_ - 1;
    return static_cast<int>(std::min<long long>(w, INT32_MAX));
}

std::string Document::dateLine() const {
    const std::string now = host_ ? host_->currentDateTimeText() : ExportHost::localDateTimeText();
    std::string line = formatString(c_.messages().createdText + " %s", now);
    return utf8Document_ ? page_->decode(line) : line;
}

void Document::setUtf8Document() { utf8Document_ = true; }

std::string_view Document::utf8(std::string_view text) { return utf8(text, utf8_); }

std::string_view Document::utf8(std::string_view text, std::string& buffer) const {
    buffer.clear();
    page_->decode(text, buffer);
    return buffer;
}

std::string_view Document::fitted(std::string_view text, int width) { return fitted(text, width, cellText_); }

std::string_view Document::fitted(std::string_view text, int width, std::string& buffer) const {
    if (!c_.hasOption(ExportOption::xoTruncate) || width <= 0 || text.size() <= static_cast<std::size_t>(width))
        return text;
    // A text of no more bytes than the width fits in any page; only a longer one is counted.
    const bool single = page_->singleByte();
    if (!single && page_->charCount(text) <= static_cast<std::size_t>(width))
        return text;
    const std::string& symbol = c_.truncateSymbol_;
    const std::size_t symbolLength = single ? symbol.size() : page_->charCount(symbol);
    const long keep = std::max(0L, static_cast<long>(width) - static_cast<long>(symbolLength));
    std::size_t cut = static_cast<std::size_t>(keep);
    if (!single) {
        // The bytes of the first `keep` characters.
        cut = 0;
        char32_t c = 0;
        for (long n = 0; n < keep && cut < text.size(); ++n)
            cut += page_->nextChar(text.data() + cut, text.size() - cut, c);
    }
    buffer.assign(text.substr(0, cut));
    buffer += symbol;
    return buffer;
}

void Document::saveLines() {
    if (!output_) {
        writeWholeFile(fileName_, text_);
        return;
    }
    output_->write(text_);
    text_.clear();
    output_->commit();
    output_.reset();
}

namespace {
// The size at which a streaming document hands its lines on: small enough to stay in the caches.
constexpr std::size_t DefaultStreamPiece = std::size_t{1} << 18;
std::size_t streamPiece = DefaultStreamPiece;
} // namespace

void setStreamPieceSize(std::size_t bytes) { streamPiece = bytes == 0 ? DefaultStreamPiece : bytes; }

std::size_t streamPieceSize() { return streamPiece; }

void Document::flushLines() {
    if (!streaming_) {
        if (text_.size() > MaxHeldDocument)
            throw Error("The document is larger than " + std::to_string(MaxHeldDocument >> 20) +
                        " MB, more than can be held for the clipboard; export to a file instead");
        return;
    }
    if (text_.size() < streamPiece)
        return;
    if (!output_)
        output_ = std::make_unique<FileOutput>(fileName_);
    output_->write(text_);
    text_.clear();
}

template <class F> void Document::eachExportedCell(Cell& cell, F f) const {
    for (int i = 0; i < columnCount_; ++i) {
        if (!isExported(i))
            continue;
        const auto k = static_cast<std::size_t>(i);
        cell.column = i;
        cell.width = widths_[k];
        cell.alignment = alignments_[k];
        f(cell);
        ++cell.position;
    }
}

template <class CellOf>
void Document::buildCells(FormatWriter& writer, std::string& row, bool captionRow, bool withRowNumber,
                          std::size_t available, CellOf cellOf) {
    if (available < static_cast<std::size_t>(columnCount_))
        throw Error("A row holds fewer values than the source has columns");
    bool separate = false;
    if (withRowNumber && !captionRow) {
        writer.rowNumberCell(*this, row, c_.rowNumberText());
        separate = true;
    }
    const std::string_view sep = writer.separator();
    Cell cell;
    cell.captionRow = captionRow;
    eachExportedCell(cell, [&](Cell& c) {
        if (separate)
            row += sep;
        separate = true;
        cellOf(c.column, c);
        writer.cell(*this, row, c);
    });
    ++c_.outputRow_;
}

std::string_view Document::cellText(const Variant& value, int width, std::string& buffer) const {
    // A text that needs no cutting is its own cell text.
    const std::string* direct = std::get_if<std::string>(&value);
    if (direct && (!c_.hasOption(ExportOption::xoTruncate) || width <= 0 || direct->size() <= static_cast<std::size_t>(width)))
        return *direct;
    // A writer of typed values reads the value itself.
    if (typed_)
        return {};
    if (direct)
        return fitted(*direct, width, buffer);
    buffer.clear();
    c_.appendCellText(buffer, value, width);
    return buffer;
}

void Document::buildRow(FormatWriter& writer, std::string& row, const Values& values, bool captionRow,
                        bool withRowNumber) {
    buildCells(writer, row, captionRow, withRowNumber, values.size(), [&](int i, Cell& cell) {
        const Variant& value = values[static_cast<std::size_t>(i)];
        cell.text = cellText(value, cell.width, cellText_);
        cell.value = &value;
    });
}

void Document::encodeRow(const FormatWriter& writer, const Values& values, RowChunk& chunk) const {
    if (values.size() < static_cast<std::size_t>(columnCount_))
        throw Error("A row holds fewer values than the source has columns");
    // A writer that places its cells gets each one apart; any other's cells are joined by its
    // separator here, so that the calling thread takes the row's cells as one piece, already cut
    // into lines when that is all that passing them on would do.
    const bool places = writer.placesCells();
    const std::string_view sep = places ? std::string_view() : writer.separator();
    const std::size_t start = chunk.cells.size();
    Cell cell;
    eachExportedCell(cell, [&](Cell& c) {
        const Variant& value = values[static_cast<std::size_t>(c.column)];
        if (c.position > 0)
            chunk.cells += sep;
        c.value = &value;
        c.text = cellText(value, c.width, chunk.buffers.text);
        writer.encodeCell(*this, c, chunk.buffers, chunk.cells);
        if (places)
            chunk.ends.push_back(chunk.cells.size());
    });
    if (places)
        return;
    if (writer.appendsLines() && !writer.rowsAreLines())
        endPlainRow(chunk.cells, start, true);
    chunk.ends.push_back(chunk.cells.size());
}

void Document::placeRow(FormatWriter& writer, const RowChunk& chunk, std::size_t at, bool withRowNumber) {
    // A row of whole lines is built straight into the document's lines, after what opens it.
    const bool direct = writer.rowsAreLines();
    if (direct)
        writer.openRow(*this, false);
    std::string& row = direct ? text_ : row_;
    if (!direct)
        row.clear();
    bool separate = false;
    if (withRowNumber) {
        writer.rowNumberCell(*this, row, c_.rowNumberText());
        separate = true;
    }
    const std::string_view sep = writer.separator();
    const std::string_view cells = chunk.cells;
    std::size_t from = at == 0 ? 0 : chunk.ends[at - 1];
    if (writer.placesCells()) {
        Cell placed;
        eachExportedCell(placed, [&](Cell& c) {
            if (separate)
                row += sep;
            separate = true;
            const std::size_t to = chunk.ends[at++];
            writer.placeCell(*this, row, c, cells.substr(from, to - from));
            from = to;
        });
    } else {
        if (separate && exportedCount_ > 0)
            row += sep;
        const std::string_view rowCells = cells.substr(from, chunk.ends[at] - from);
        if (writer.appendsLines() && !direct) {
            // The cells were cut into their lines where they were encoded; the lines of what comes
            // before them end where the cells start (appendsLines), so no line break joins across.
            if (!rowCells.empty() && !row.empty() && row.back() != '\n')
                throw Error("A row's cells do not start a line of their own");
            ++c_.outputRow_;
            section_.clear();
            extraSection_.clear();
            splitLines(row.data(), row.data() + row.size(), section_);
            writer.openRow(*this, false);
            for (std::string_view line : section_)
                writer.passLine(*this, line);
            text_ += rowCells;
            writer.closeRow(*this, false);
            return;
        }
        row += rowCells;
    }
    ++c_.outputRow_;
    if (direct)
        writer.closeRow(*this, false);
    else
        passRow(writer, false);
}

void Document::writeRow(FormatWriter& writer, Values& values, const RowChunk* encoded, std::size_t at,
                        ExportHost* progress) {
    const bool selected = !c_.hasOption(ExportOption::xoSelectedRowsOnly) || c_.isRowSelected(c_.currentRow_);
    if (c_.onExport)
        c_.onExport(c_, c_.currentRow_, c_.recordTotal(), values, selected);
    if (progress)
        progress->setProgress(c_.currentRow_);
    if (selected) {
        const bool rowNumbers = c_.hasOption(ExportOption::xoRowNumbers);
        if (writer.plainRows()) {
            const std::size_t start = text_.size();
            buildRow(writer, text_, values, false, rowNumbers);
            finishPlainRow(writer, start);
        } else {
            writer.startRow(*this, false);
            if (encoded) {
                placeRow(writer, *encoded, at, rowNumbers);
            } else {
                row_.clear();
                buildRow(writer, row_, values, false, rowNumbers);
                passRow(writer, false);
            }
        }
        flushLines();
        ++c_.exportedRows_;
    }
    ++c_.currentRow_;
}

void Document::buildRow(FormatWriter& writer, std::string& row, const std::vector<std::string_view>& texts,
                        bool withRowNumber) {
    buildCells(writer, row, false, withRowNumber, texts.size(), [&](int i, Cell& cell) {
        cell.text = fitted(texts[static_cast<std::size_t>(i)], cell.width);
        cell.value = nullptr;
    });
}

std::string Document::captionText(int column) {
    const std::vector<std::string>& given = c_.captions();
    const auto k = static_cast<std::size_t>(column);
    return k < given.size() ? given[k] : c_.columnCaption(column);
}

void Document::finishPlainRow(FormatWriter& writer, std::size_t start) {
    // Built straight into the document; a plain writer's lines are the row's lines, each appended.
    endPlainRow(text_, start, !writer.rowsKeepLineBreaks());
}

void Document::appendRows(std::string_view rows) {
    // A streaming document hands a long run of rows on to its file as it is.
    if (streaming_ && text_.size() + rows.size() >= streamPiece) {
        if (!output_)
            output_ = std::make_unique<FileOutput>(fileName_);
        output_->write(text_);
        text_.clear();
        output_->write(rows);
        return;
    }
    text_ += rows;
    flushLines();
}

void Document::passRow(FormatWriter& writer, bool captionRow) {
    // The row buffer lives until the next row is built: the lines can point straight into it.
    section_.clear();
    extraSection_.clear();
    if (writer.rowsKeepLineBreaks()) {
        if (!row_.empty())
            section_.emplace_back(row_);
    } else {
        splitLines(row_.data(), row_.data() + row_.size(), section_);
    }
    writer.openRow(*this, captionRow);
    for (std::string_view line : section_)
        writer.passLine(*this, line);
    writer.closeRow(*this, captionRow);
}

std::optional<PlainRowForm> Document::composedRowForm(FormatWriter& writer) {
    // Rows with a row-number cell, a column left out or aligned otherwise than to the left, and
    // a choice of rows, are built cell by cell.
    std::optional<PlainRowForm> form = writer.plainRowForm();
    if (!form || c_.onExport || c_.hasOption(ExportOption::xoRowNumbers) ||
        c_.hasOption(ExportOption::xoSelectedRowsOnly))
        return std::nullopt;
    const bool aligned = c_.hasOption(ExportOption::xoUseAlignments);
    for (int i = 0; i < columnCount_; ++i)
        if (!isExported(i) || (aligned && c_.columnAlignment(i) > 1))
            return std::nullopt;
    form->cutsLineBreaks = !writer.rowsKeepLineBreaks();
    form->truncates = c_.hasOption(ExportOption::xoTruncate);
    form->widths = widths_;
    // The cells of the source's fixed texts, as the writer writes them.
    auto cellOf = [&](std::string_view text, std::string& out) {
        Cell cell;
        cell.text = text;
        writer.cell(*this, out, cell);
    };
    cellOf(NullCellText, form->nullText);
    cellOf(c_.messages().falseText, form->falseText);
    cellOf(c_.messages().trueText, form->trueText);
    if (!c_.prepareComposedRows(*form))
        return std::nullopt;
    return form;
}

void Document::run(FormatWriter& writer, ExportHost* progress) {
    page_ = &engine::codePage(c_.documentCodePage());
    ansiText_ = page_->number() == engine::ansiCodePage();
    layoutColumns();
    const bool rowNumbers = c_.hasOption(ExportOption::xoRowNumbers);

    // A streaming document holds one piece of its lines at a time; any other is held whole and
    // handed on in one piece: reserve for the plain-text size of the rows, up to the most such a
    // document may hold, so that the buffer rarely has to move (untouched reserve costs no memory).
    streaming_ = writer.streamsLines();
    {
        std::size_t perRow = static_cast<std::size_t>(std::max(0, lineWidth())) + 2;
        perRow += static_cast<std::size_t>(columnCount_) * 2;
        try {
            if (streaming_)
                text_.reserve(std::min(streamPiece, DefaultStreamPiece) + 2 * perRow);
            else
                text_.reserve(std::min(static_cast<std::size_t>(c_.recordTotal()) * perRow + 4096,
                                       MaxHeldDocument + DefaultStreamPiece));
        } catch (const std::exception&) {
            // Only an estimate: the buffer still grows as needed.
        }
    }

    writer.preamble(*this);

    std::string header;
    if (c_.onGetHeader)
        c_.onGetHeader(c_, c_.recordTotal(), header);
    loadSection(header);
    writer.headerText(*this);
    clearSection();

    bool captionWritten = false;
    if (c_.hasOption(ExportOption::xoShowHeader)) {
        Values captions(static_cast<std::size_t>(columnCount_));
        for (int i = 0; i < columnCount_; ++i)
            captions[static_cast<std::size_t>(i)] = captionText(i);
        writer.startRow(*this, true);
        row_.clear();
        if (rowNumbers)
            writer.captionLeadingCell(*this, row_);
        buildRow(writer, row_, captions, true, rowNumbers);
        passRow(writer, true);
        captionWritten = true;
    }
    const std::string rule = writer.headerRule(*this, captionWritten);
    if (!rule.empty())
        appendLine(rule);
    writer.beforeRows(*this, captionWritten);

    const bool selectedOnly = c_.hasOption(ExportOption::xoSelectedRowsOnly);
    const bool plain = writer.plainRows();
    // A plain-text document without an OnExport handler needs no row values: the source may hand
    // over its cell texts, which go straight into the document.
    bool textRows = plain && !c_.onExport;
    // The source may even write the rows itself, each in its final form.
    const bool composed = textRows && composedRowForm(writer).has_value();
    typed_ = writer.typedValues();
    std::vector<std::string_view> texts;
    Values values;
    // A row of the texts the source hands over, when it does (readRowTexts).
    auto textRow = [&] {
        if (!c_.readRowTexts(texts))
            return false;
        const bool selected = !selectedOnly || c_.isRowSelected(c_.currentRow_);
        if (progress)
            progress->setProgress(c_.currentRow_);
        if (selected) {
            const std::size_t start = text_.size();
            buildRow(writer, text_, texts, rowNumbers);
            finishPlainRow(writer, start);
            flushLines();
            ++c_.exportedRows_;
        }
        ++c_.currentRow_;
        return true;
    };
    if (composed) {
        c_.composeRows(
            [&](std::string_view rows, std::uint32_t n) {
                appendRows(rows);
                c_.currentRow_ += n;
                c_.exportedRows_ += n;
                c_.outputRow_ += n;
                if (progress && n)
                    progress->setProgress(c_.currentRow_ - 1);
            },
            [&] {
                if (!textRow())
                    throw Error("The source handed over no texts for a row it did not compose");
            });
    }
    // Rows built from values are read ahead on the scan's workers when the source can, and a
    // writer that encodes its cells apart has them encoded there too: the calling thread only
    // places each row in the document. Not with an OnExport handler: it is the caller's code,
    // run between rows, and may change the settings the workers read (the texts of logicals, the
    // page, the options) or the row's values.
    const bool ahead = !composed && !textRows && !c_.onExport && c_.readsRowsAhead();
    const bool encodeAhead = ahead && !plain && writer.encodesCells();
    if (ahead) {
        c_.readRowsAhead(
            typed_, !encodeAhead,
            [&](RowChunk& chunk, const Values& read) {
                if (encodeAhead)
                    encodeRow(writer, read, chunk);
            },
            [&](RowChunk& chunk) {
                // Each row's first entry in chunk.ends.
                const std::size_t step = writer.placesCells() ? static_cast<std::size_t>(exportedCount_) : 1;
                for (std::uint32_t r = 0; r < chunk.rows; ++r)
                    writeRow(writer, chunk.keepValues ? chunk.values[r] : values, encodeAhead ? &chunk : nullptr,
                             r * step, progress);
                if (chunk.failure)
                    std::rethrow_exception(chunk.failure);
            });
    }
    while (!composed && !ahead && !c_.eof()) {
        if (textRows && textRow())
            continue;
        textRows = false;
        if (typed_)
            c_.readRowValues(values);
        else
            c_.readRow(values);
        writeRow(writer, values, nullptr, 0, progress);
    }
    writer.afterRows(*this);
    // The walk has settled the number of rows.
    if (c_.recordTotalEstimated_) {
        c_.recordTotal_ = c_.currentRow_;
        c_.recordTotalEstimated_ = false;
    }

    std::string footerText;
    if (c_.onGetFooter)
        c_.onGetFooter(c_, c_.recordTotal(), footerText);
    loadSection(footerText);
    writer.footer(*this);
    writer.close(*this);
}

// ---- FormatWriter defaults ----------------------------------------------------------------------

FormatWriter::~FormatWriter() = default;

void FormatWriter::encodeAndPlace(Document& doc, std::string& row, const Cell& cell) {
    encoded_.clear();
    encodeCell(doc, cell, buffers_, encoded_);
    placeCell(doc, row, cell, encoded_);
}

void FormatWriter::headerText(Document& doc) {
    for (std::string_view line : doc.section())
        doc.appendLine(line);
}

void FormatWriter::footer(Document& doc) {
    const std::string rule = ruleLine(doc, false);
    if (!rule.empty())
        doc.appendLine(rule);
    for (std::string_view line : doc.section())
        doc.appendLine(line);
    if (doc.hasOption(ExportOption::xoShowExportDate))
        doc.appendLine(doc.dateLine());
}

std::unique_ptr<FormatWriter> makeFormatWriter(ExportType type) {
    switch (type) {
    case ExportType::xtTXT:
    case ExportType::xtCSV:
    case ExportType::xtTAB:
    case ExportType::xtClipboard:
        return makePlainTextWriter(type);
    case ExportType::xtHTML:
        return makeHtmlWriter(type);
    case ExportType::xtWord:
    case ExportType::xtRTF:
        return makeRtfWriter(type);
    case ExportType::xtDIF:
        return makeDifWriter(type);
    case ExportType::xtSYLK:
        return makeSylkWriter(type);
    case ExportType::xtExcel:
        return makeExcelWriter(type);
    case ExportType::xtSQLite:
        return makeSqliteWriter(type);
    case ExportType::xtXLSX:
        return makeXlsxWriter(type);
    }
    return nullptr;
}

// ---- Text utilities -----------------------------------------------------------------------------

std::string repeatChar(char ch, int n) { return n > 0 ? std::string(static_cast<std::size_t>(n), ch) : std::string(); }

std::string padLeft(std::string_view s, char ch, int width) {
    std::string out;
    const int pad = width - static_cast<int>(s.size());
    if (pad > 0)
        out.assign(static_cast<std::size_t>(pad), ch);
    out += s;
    return out;
}

std::string padRight(std::string_view s, char ch, int width) {
    std::string out(s);
    const int pad = width - static_cast<int>(s.size());
    if (pad > 0)
        out.append(static_cast<std::size_t>(pad), ch);
    return out;
}

std::string padCentre(std::string_view s, int width) {
    const int pad = width - static_cast<int>(s.size());
    if (pad <= 0)
        return std::string(s);
    const int before = pad / 2;
    std::string out(static_cast<std::size_t>(before), ' ');
    out += s;
    out.append(static_cast<std::size_t>(pad - before), ' ');
    return out;
}

std::string truncateText(std::string_view s, int width, std::string_view symbol) {
    if (static_cast<long>(s.size()) <= width)
        return std::string(s);
    const long keep = static_cast<long>(width) - static_cast<long>(symbol.size());
    std::string out(s.substr(0, static_cast<std::size_t>(std::max(0L, keep))));
    out += symbol;
    return out;
}

std::string quoteField(std::string_view s, bool always) {
    std::string out;
    out.reserve(s.size() + 2);
    for (char ch : s) {
        out += ch;
        if (ch == '"')
            out += '"';
    }
    if (always || out.find_first_of(" ,") != std::string::npos) {
        out.insert(out.begin(), '"');
        out += '"';
    }
    return out;
}

void appendCsvField(std::string& out, std::string_view s) {
    // A field needs quotes when it holds a space, comma, double quote, CR or LF; eight bytes are
    // tested at a time.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto has = [](std::uint64_t w, char ch) {
        const std::uint64_t x = w ^ (ones * static_cast<unsigned char>(ch));
        return (x - ones) & ~x;
    };
    bool quote = false;
    const char* p = s.data();
    const char* end = p + s.size();
    for (; end - p >= 8 && !quote; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t found = 0;
        for (const char ch : CsvQuotedBy)
            found |= has(w, ch);
        quote = (found & highs) != 0;
    }
    static constexpr auto special = [] {
        std::array<bool, 256> t{};
        for (const char ch : CsvQuotedBy)
            t[static_cast<unsigned char>(ch)] = true;
        return t;
    }();
    for (; p < end && !quote; ++p)
        quote = special[static_cast<unsigned char>(*p)];
    if (!quote) {
        out += s;
        return;
    }
    out += '"';
    std::size_t from = 0;
    for (std::size_t at = s.find('"'); at != std::string_view::npos; at = s.find('"', at + 1)) {
        out.append(s, from, at + 1 - from);
        out += '"';
        from = at + 1;
    }
    out.append(s, from);
    out += '"';
}

namespace {
// Whether every line break in [b, e) is a CR LF.
bool onlyCrLf(const char* b, const char* e) {
    for (const char* p = b; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)))); ++p)
        if (p == b || p[-1] != '\r')
            return false;
    for (const char* p = b; (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(e - p)))); ++p)
        if (p + 1 == e || p[1] != '\n')
            return false;
    return true;
}
} // namespace

void endPlainRow(std::string& text, std::size_t start, bool cutLines) {
    const char* b = text.data() + start;
    const char* e = text.data() + text.size();
    if (!cutLines || findLineBreak(b, e) == e) {
        if (b != e)
            text += "\r\n";
        return;
    }
    // A row whose lines are already ended by CR LF (an HTML row) keeps its bytes; only its last
    // line may need its end.
    if (onlyCrLf(b, e)) {
        if (e[-1] != '\n')
            text += "\r\n";
        return;
    }
    std::vector<std::string_view> lines;
    const std::string row(b, e);
    splitLines(row.data(), row.data() + row.size(), lines);
    text.resize(start);
    for (const std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
}

void appendPadded(std::string& out, std::string_view s, int width, int alignment) {
    appendPadded(out, s, width, alignment, s.size());
}

void appendPadded(std::string& out, std::string_view s, int width, int alignment, std::size_t length) {
    const long pad = static_cast<long>(width) - static_cast<long>(std::min<std::size_t>(length, INT32_MAX));
    if (pad <= 0) {
        out += s;
        return;
    }
    switch (alignment) {
    case 0:
    case 1:
        out += s;
        out.append(static_cast<std::size_t>(pad), ' ');
        break;
    case 2:
        out.append(static_cast<std::size_t>(pad), ' ');
        out += s;
        break;
    case 3: {
        const long before = pad / 2;
        out.append(static_cast<std::size_t>(before), ' ');
        out += s;
        out.append(static_cast<std::size_t>(pad - before), ' ');
        break;
    }
    default:
        out += s;
        break;
    }
}

} // namespace tabvue::exporter
