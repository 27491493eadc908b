/*
 * Builds a byte table once per table and form, then composes each record's row through the
 * engine's display line using it. The table carries every byte of the table's single-byte page
 * into the document's written form. make returns nullptr for any combination the byte table cannot
 * express exactly, so the caller takes the general way. compose refuses a single row, leaving out
 * as it was, when a byte is lacking or a cell exceeds its truncating width. The LineStyle points
 * into the object's own byte table, widths and texts, so the object must outlive every compose
 * call.
 */
#include "export/table_rows.h"

#include <optional>

#include "engine/codepage.h"
#include "export/document.h"

namespace tabvue::exporter {

namespace {

// True when every byte is below 0x80, so the text's byte count equals its UTF-8 character count.
bool asciiText(std::string_view s) {
    for (const char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80)
            return false;
    return true;
}

} // namespace

std::unique_ptr<TableRows> TableRows::make(const engine::Table& table, int documentPage, const PlainRowForm& form) {
    const engine::CodePage& from = engine::codePage(table.textCodePage());
    const engine::CodePage& to = engine::codePage(documentPage);
    // Only single-byte pages on both sides let each byte of the table map to one fixed entry of
    // the byte table.
    if (!from.singleByte() || !to.singleByte())
        return nullptr;
    // Numbers, dates and the other texts the engine spells are ASCII and are written as they are.
    for (char32_t c = 0; c < 0x80; ++c)
        if (from.toUnicode(static_cast<unsigned char>(c)) != c || to.toUnicode(static_cast<unsigned char>(c)) != c)
            return nullptr;
    for (const engine::Field& f : table.fields())
        if (f.kind == engine::FieldKind::Blob)
            return nullptr;
    // The byte table only doubles '"' and the line style quotes with '"', so a quote set without
    // '"' takes the general way.
    if (!form.quotedBy.empty() && form.quotedBy.find('"') == std::string_view::npos)
        return nullptr;
    // Padding counts a fixed text's bytes as its characters.
    if (form.padded && form.utf8 && !(asciiText(form.nullText) && asciiText(form.falseText) && asciiText(form.trueText)))
        return nullptr;
    if (form.separator == 0)
        return nullptr;

    std::unique_ptr<TableRows> rows(new TableRows);
    // Each byte of the table's page as the document writes it.
    std::optional<engine::Recoder> recoder;
    // With the same page object on both sides, bytes pass through unchanged and no recoder is
    // made.
    if (&from != &to)
        recoder.emplace(from, to);
    // For each byte value: recode it, marking kLacking when the document's page has no
    // counterpart; decode it to UTF-8 if the form asks; mark quoting and cut line breaks; double
    // each '"'. For example, with a non-empty quote set, byte 0x22 is written as two quote
    // characters and carries kQuote.
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        std::string bytes;
        unsigned char marks = 0;
        if (!recoder)
            bytes = byte;
        else if (!recoder->tryAppend(byte, bytes))
            marks |= engine::ByteTable::kLacking;
        const std::string text = form.utf8 ? to.decode(bytes) : bytes;
        std::string written;
        for (const char ch : text) {
            if (form.quotedBy.find(ch) != std::string_view::npos)
                marks |= engine::ByteTable::kQuote;
            if (form.cutsLineBreaks && (ch == '\r' || ch == '\n'))
                marks |= engine::ByteTable::kBreak;
            written += ch;
            if (ch == '"' && !form.quotedBy.empty())
                written += ch;
        }
        // One entry too long for the byte table refuses the whole table, not just this byte.
        if (written.size() > engine::ByteTable::kMost)
            return nullptr;
        rows->bytes_.set(static_cast<unsigned char>(b), written, marks);
    }
    rows->separator_ = form.separator;
    rows->truncates_ = form.truncates;
    rows->widths_ = form.widths;
    rows->nullText_ = form.nullText;
    rows->falseText_ = form.falseText;
    rows->trueText_ = form.trueText;
    // Index 0 is false and 1 is true; the views point into the strings this object owns.
    rows->logicals_[0] = rows->falseText_;
    rows->logicals_[1] = rows->trueText_;
    engine::LineStyle& style = rows->style_;
    style.text = &rows->bytes_;
    style.nullText = rows->nullText_;
    style.nullTextOnlyText = true;
    style.quote = form.quotedBy.empty() ? 0 : '"';
    style.logicals = rows->logicals_;
    // padTo points into widths_, which stays unchanged from here on.
    style.padTo = form.padded ? rows->widths_.data() : nullptr;
    return rows;
}

bool TableRows::compose(engine::ScanView& view, engine::RecordNo rec, std::string& out,
                        std::vector<engine::TextSpan>& spans) const {
    // Where this row begins, so that a refused row can be cut back off.
    const std::size_t start = out.size();
    if (!view.appendDisplayTexts(rec, out, separator_, spans, style_))
        return false;
    unsigned char marks = 0;
    bool fits = true;
    // Marks gather over all cells of the appended row. With truncation on, a cell whose bytes
    // exceed a positive width refuses the row, and the general way does the cutting: width 5 and a
    // 7-byte cell make fits false.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        marks |= spans[i].marks;
        // A cell of no more bytes than its width has no more characters either.
        if (truncates_ && widths_[i] > 0 && spans[i].end - spans[i].start > static_cast<std::size_t>(widths_[i]))
            fits = false;
    }
    if (!fits || (marks & engine::ByteTable::kLacking)) {
        out.resize(start);
        return false;
    }
    // Only a row with a line break the form cuts at is looked at again.
    endPlainRow(out, start, (marks & engine::ByteTable::kBreak) != 0);
    return true;
}

} // namespace tabvue::exporter
