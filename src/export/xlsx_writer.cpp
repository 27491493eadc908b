// The workbook format (.xlsx), written with libxlsxwriter in its constant-memory mode: each row goes
// to a temporary file as soon as it is complete, so memory stays flat whatever the table's size.
// Cells are typed by their fields, not by their texts.
#include <xlsxwriter.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/document.h"
#include "export/excel_writer.h"

namespace tabvue::exporter {

namespace {

// The export drives this writer in order. preamble opens a temporary workbook and its first sheet,
// the row callbacks write cells at row_, afterRows sets the last sheet's autofilter, footer adds
// text below the data, and close renames the finished file onto the target; all of them share
// sheet_, row_ and the cached formats.
class XlsxWriter : public FormatWriter {
public:
    // close clears book_ before closing, so a workbook is freed here only when close was never
    // reached. temp_ is cleared only after a successful rename, so a half-written file left beside
    // the target is removed here.
    ~XlsxWriter() override {
        if (book_)
            lxw_workbook_free(book_); // only after a failure: nothing more is written
        if (!temp_.empty())
            ::unlink(temp_.c_str());
    }

    bool typedValues() const override { return true; }

    void preamble(Document& doc) override {
        CustomExport& c = doc.component();
        page_ = &engine::codePage(c.documentCodePage());
        // The workbook is written beside its target and takes the target's name only when complete.
        target_ = doc.fileName();
        std::string pattern = target_ + ".XXXXXX";
        // mkstemp replaces the six X's in place and creates the file, so afterwards pattern holds
        // the real temporary name.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw Error("Cannot create a file beside " + target_);
        // The workbook gets the permissions of any new file, not those of a temporary one.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const int modeSet = ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
        // temp_ is set before the fchmod result is checked, so the destructor also removes the
        // file when that step fails.
        temp_ = pattern;
        if (modeSet != 0)
            throw Error("Cannot create a file beside " + target_);
        lxw_workbook_options options{};
        // In constant-memory mode the library takes rows in increasing order, so row_ is only ever
        // advanced within a sheet, never stepped back.
        options.constant_memory = LXW_TRUE;
        book_ = workbook_new_opt(temp_.c_str(), &options);
        if (!book_)
            throw Error("Cannot start the workbook " + target_);
        // The four fixed formats are made once per workbook and shared by every sheet; number
        // formats are added on demand by numberFormat.
        bold_ = workbook_add_format(book_);
        format_set_bold(bold_);
        wrap_ = workbook_add_format(book_);
        format_set_text_wrap(wrap_);
        date_ = workbook_add_format(book_);
        format_set_num_format(date_, "dd.mm.yyyy");
        dateTime_ = workbook_add_format(book_);
        format_set_num_format(dateTime_, "dd.mm.yyyy hh:mm:ss");
        rowNumbers_ = c.hasOption(ExportOption::xoRowNumbers);
        // columns_ holds the indexes of the exported columns in order. Its size sets how many
        // sheet columns get widths and how far the autofilter reaches.
        for (int i = 0; i < doc.columnCount(); ++i)
            if (doc.isExported(i))
                columns_.push_back(i);
        newSheet(doc);
    }

    void headerText(Document& doc) override {
        // Each header line is decoded and written in column 0, one row per line. A non-empty
        // header is followed by one blank row.
        for (std::string_view line : doc.section())
            writeText(row_++, 0, decoded(line), nullptr);
        if (!doc.section().empty())
            ++row_;
    }

    // A row number that reads as an integer is stored as a number, so the column sorts
    // numerically; anything else stays text.
    void rowNumberCell(Document&, std::string&, std::string_view number) override {
        std::int64_t n = 0;
        if (readInteger(number, n))
            check(worksheet_write_number(sheet_, row_, 0, static_cast<double>(n), nullptr));
        else
            writeText(row_, 0, number, nullptr);
    }

    void cell(Document& doc, std::string&, const Cell& cell) override {
        // When row numbers are on, they take column 0, so the data columns shift one to the right.
        const auto col = static_cast<lxw_col_t>(cell.position + (rowNumbers_ ? 1 : 0));
        if (cell.captionRow) {
            // The caption whole: a typed writer's cells are never cut to their widths.
            const std::string* caption = cell.value ? std::get_if<std::string>(cell.value) : nullptr;
            // The decoded caption is kept so that closeRow can repeat the caption row on each new
            // sheet.
            captions_.push_back(page_->decode(caption ? std::string_view(*caption) : cell.text));
            writeText(row_, col, captions_.back(), bold_);
            return;
        }
        // A cell without a value is left blank.
        if (cell.value)
            writeValue(doc.component().columnField(cell.column), col, *cell.value);
    }

    void closeRow(Document& doc, bool captionRow) override {
        // The caption row is remembered for the autofilter and frozen: the panes split below it,
        // so it stays in view while scrolling.
        if (captionRow) {
            captionRow_ = row_;
            hasCaptions_ = true;
            worksheet_freeze_panes(sheet_, row_ + 1, 0);
            ++row_;
            return;
        }
        ++row_;
        // LXW_ROW_MAX is the library's row limit per sheet. Reaching it ends this sheet, because
        // the next row index would not fit.
        if (row_ >= LXW_ROW_MAX) {
            // The sheet is full: the rows go on, under their caption row, on the next one.
            finishSheet();
            newSheet(doc);
            // Captions are repeated only when a caption row was written. In that case the new
            // sheet's frozen row and autofilter start at its row 0.
            if (hasCaptions_) {
                for (std::size_t k = 0; k < captions_.size(); ++k)
                    writeText(row_, static_cast<lxw_col_t>(k + (rowNumbers_ ? 1 : 0)), captions_[k], bold_);
                captionRow_ = row_;
                worksheet_freeze_panes(sheet_, row_ + 1, 0);
                ++row_;
            }
        }
    }

    void afterRows(Document&) override { finishSheet(); }

    void footer(Document& doc) override {
        if (doc.section().empty())
            return;
        // One blank row separates the footer from the data. Footer lines that would pass the
        // sheet's last row are dropped.
        ++row_;
        for (std::string_view line : doc.section()) {
            if (row_ >= LXW_ROW_MAX)
                break;
            writeText(row_++, 0, decoded(line), nullptr);
        }
    }

    void close(Document&) override {
        // book_ is cleared first so that the destructor never frees a workbook that has already
        // been handed to workbook_close.
        lxw_workbook* book = book_;
        book_ = nullptr;
        const lxw_error e = workbook_close(book);
        if (e != LXW_NO_ERROR)
            throw Error("Cannot write the workbook " + target_ + ": " + lxw_strerror(e));
        // On POSIX, rename replaces an existing target in one step, so the old file stays intact
        // until the new one is complete.
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            throw Error("Cannot replace " + target_);
        temp_.clear();
    }

private:
    // The row in the message is counted from 1, as a spreadsheet shows it, while row_ counts from
    // 0.
    void check(lxw_error e) const {
        if (e != LXW_NO_ERROR)
            throw Error("Cannot write a cell in row " + std::to_string(row_ + 1) + " of Sheet" +
                        std::to_string(sheetNumber_) + ": " + lxw_strerror(e));
    }

    // The returned view points into utf8_ and is valid only until the next call, so callers pass
    // it on at once.
    std::string_view decoded(std::string_view text) {
        utf8_.clear();
        page_->decode(text, utf8_);
        return utf8_;
    }

    // Empty text writes nothing, which leaves the cell blank rather than holding an empty string.
    void writeText(lxw_row_t row, lxw_col_t col, std::string_view text, lxw_format* format) {
        if (text.empty())
            return;
        // The library checks the length: a text longer than a cell holds fails the run, named.
        cellText_.assign(text);
        check(worksheet_write_string(sheet_, row, col, cellText_.c_str(), format));
    }

    // One format is kept per number of decimals, cached in numbers_: 2 gives "0.00", while 0 or
    // fewer gives "0".
    lxw_format* numberFormat(int decimals) {
        auto it = numbers_.find(decimals);
        if (it != numbers_.end())
            return it->second;
        lxw_format* f = workbook_add_format(book_);
        const std::string pattern = decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
        format_set_num_format(f, pattern.c_str());
        numbers_.emplace(decimals, f);
        return f;
    }

    // millis counts from midnight. For example, 45296789 gives hour 12, minute 754 % 60 = 34 and
    // second 56789 / 1000.0 = 56.789, which is 12:34:56.789.
    static lxw_datetime moment(const engine::Date& d, int millis) {
        lxw_datetime t{};
        t.year = d.year;
        t.month = d.month;
        t.day = d.day;
        t.hour = millis / 3600000;
        t.min = millis / 60000 % 60;
        t.sec = (millis % 60000) / 1000.0;
        return t;
    }

    void writeValue(const engine::Field* field, lxw_col_t col, const Variant& value) {
        // Without a field, the value is treated as plain text with no decimals.
        const engine::FieldKind kind = field ? field->kind : engine::FieldKind::String;
        const int decimals = field ? field->decimals : 0;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    // An empty cell.
                } else if constexpr (std::is_same_v<T, std::string>) {
                    // Only a memo holding a line break gets the wrap format, so its lines show
                    // within the cell.
                    writeText(row_, col, v, kind == engine::FieldKind::Memo && v.find('\n') != std::string::npos ? wrap_ : nullptr);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    check(worksheet_write_number(sheet_, row_, col, static_cast<double>(v), numberFormat(0)));
                } else if constexpr (std::is_same_v<T, double>) {
                    check(worksheet_write_number(sheet_, row_, col, v, numberFormat(decimals)));
                } else if constexpr (std::is_same_v<T, engine::Currency>) {
                    // scaled holds the amount times 10000, so 123450 is written as 12.345 with
                    // four decimals.
                    check(worksheet_write_number(sheet_, row_, col, static_cast<double>(v.scaled) / 10000.0, numberFormat(4)));
                } else if constexpr (std::is_same_v<T, engine::Date>) {
                    writeDate(col, v, 0, date_);
                } else if constexpr (std::is_same_v<T, engine::DateTime>) {
                    writeDate(col, v.date, v.millisOfDay, dateTime_);
                } else if constexpr (std::is_same_v<T, bool>) {
                    check(worksheet_write_boolean(sheet_, row_, col, v ? 1 : 0, nullptr));
                } else {
                    // Any other alternative is written as a note giving its byte count instead of
                    // its contents.
                    writeText(row_, col, "(binary, " + std::to_string(v.size()) + " bytes)", nullptr);
                }
            },
            value);
    }

    void writeDate(lxw_col_t col, const engine::Date& d, int millis, lxw_format* format) {
        // An empty date leaves the cell blank.
        if (d.empty())
            return;
        // The workbook's calendar starts in 1900: an earlier date stays a date as a text.
        if (d.year < 1900) {
            std::string text;
            engine::appendDate(d, text);
            writeText(row_, col, text, nullptr);
            return;
        }
        lxw_datetime t = moment(d, millis);
        check(worksheet_write_datetime(sheet_, row_, col, &t, format));
    }

    // Sheets are named Sheet1, Sheet2 and so on, in order. For each one, row_ restarts at 0 and
    // the column widths are set again.
    void newSheet(Document& doc) {
        ++sheetNumber_;
        const std::string name = "Sheet" + std::to_string(sheetNumber_);
        sheet_ = workbook_add_worksheet(book_, name.c_str());
        if (!sheet_)
            throw Error("Cannot add the sheet " + name + " to the workbook");
        row_ = 0;
        lxw_col_t col = 0;
        if (rowNumbers_) {
            worksheet_set_column(sheet_, 0, 0, std::max(6, doc.rowNumberWidth() + 2), nullptr);
            ++col;
        }
        for (int i : columns_) {
            // Each width gets two characters of margin and stays within 6 to 60: a width of 70
            // becomes 60, and a width of 2 becomes 6.
            const int width = std::clamp(doc.width(i) + 2, 6, 60);
            worksheet_set_column(sheet_, col, col, width, nullptr);
            ++col;
        }
    }

    void finishSheet() {
        // Without a caption row or exported columns there is nothing to filter. sheetFinished_
        // keeps the same sheet from getting its autofilter twice.
        if (!hasCaptions_ || columns_.empty() || sheetFinished_ == sheetNumber_)
            return;
        sheetFinished_ = sheetNumber_;
        // For example, three exported columns with row numbers give columns 0 to 3.
        const auto last = static_cast<lxw_col_t>(columns_.size() + (rowNumbers_ ? 1 : 0) - 1);
        // The filter spans from the caption row down to the last data row (row_ - 1); with no data
        // rows it covers the caption row alone.
        worksheet_autofilter(sheet_, captionRow_, 0, row_ > captionRow_ + 1 ? row_ - 1 : captionRow_, last);
    }

    const engine::CodePage* page_ = nullptr;
    std::string target_;
    std::string temp_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* wrap_ = nullptr;
    lxw_format* date_ = nullptr;
    lxw_format* dateTime_ = nullptr;
    std::map<int, lxw_format*> numbers_;
    std::vector<int> columns_;
    std::vector<std::string> captions_;
    bool rowNumbers_ = false;
    bool hasCaptions_ = false;
    int sheetNumber_ = 0;
    int sheetFinished_ = 0;
    lxw_row_t row_ = 0;
    lxw_row_t captionRow_ = 0;
    std::string utf8_;
    std::string cellText_;
};

} // namespace

std::unique_ptr<FormatWriter> makeXlsxWriter(ExportType type) {
    // Any other export type gets no writer from here.
    if (type != ExportType::xtXLSX)
        return nullptr;
    return std::make_unique<XlsxWriter>();
}

} // namespace tabvue::exporter
