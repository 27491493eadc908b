/*
 * Implements the format-independent export component: it keeps the export settings, turns cell
 * values into text and drives one export run. execute asks the host for format and style and, when
 * needed, a file name; runExport then brackets the record source with beginTraversal/endTraversal,
 * picks the target (a free temporary name for view and clipboard runs, otherwise FileName with the
 * format's extension) and calls writeDocumentReporting. That method picks a format writer, counts
 * or estimates the records, shows progress and hands the walk to a Document. Failures become
 * onError events plus lastErrorMessage rather than exceptions; only a missing host makes execute
 * throw.
 */
#include "export/custom_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/document.h"
#include "export/export_host.h"
#include "export/export_strings.h"
#include "export/format_patterns.h"

namespace tabvue::exporter {

namespace {

bool fileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as an existing name.
    return ::lstat(path.c_str(), &st) == 0;
}

// The folder text as the TempDir rule compares it: one trailing separator dropped, unless the
// text is a root ("/" or a drive root such as "C:\"), then compared without letter case.
std::string comparableDir(std::string_view dir) {
    std::string s(dir);
    // Example: "C:\Temp\" becomes "c:\temp", while "C:\" and "/" keep their only separator.
    const bool driveRoot = s.size() == 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
                           (s[2] == '\\' || s[2] == '/');
    // The size check keeps a lone "/" intact; only one trailing separator is dropped, so "a//"
    // becomes "a/".
    if (!driveRoot && s.size() > 1 && (s.back() == '/' || s.back() == '\\'))
        s.pop_back();
    for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// FileName with its extension replaced (or added): the extension is what follows the last '.'
// of the last path element.
std::string changeExtension(const std::string& path, const std::string& extension) {
    // Only '/' separates path elements here, so a dot in a folder name is not taken as an
    // extension.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.find_last_of('.');
    // Examples: ("out/report.xls", "CSV") gives "out/report.CSV"; ("my.dir/file", "CSV") has its
    // last dot before the name, so it gives "my.dir/file.CSV".
    if (dot == std::string::npos || dot < nameStart)
        dot = path.size();
    return path.substr(0, dot) + "." + extension;
}

void appendDouble(std::string& out, double v) {
    // General format with 15 significant digits, as the toolkit's float-to-text conversion.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s(buf);
    const std::size_t e = s.find('E');
    if (e != std::string::npos) {
        // "1.5E+020" style exponents become "1.5E20" / "1.5E-5".
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-'))
            exp.erase(0, 1);
        // Leading zeros go but one digit always stays: "+020" becomes "20", "-05" becomes "-5",
        // and "00" becomes "0".
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        s = mant + "E" + (neg ? "-" : "") + exp;
    }
    out += s;
}

} // namespace

std::string systemTempDir() {
    const char* env = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to "/tmp".
    std::string dir = env && *env ? env : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

CustomExport::CustomExport(std::string name)
    : name_(std::move(name)), tempDir_(systemTempDir()) {
    dateFormat_ = "dd.mm.yyyy";
    timeFormat_ = "h:mm";
    dateTimeFormat_ = timeFormat_ + " " + dateFormat_;
}

CustomExport::~CustomExport() = default;

void CustomExport::setExportType(ExportType t) {
    if (t != exportType_)
        exportType_ = t;
    // Keeps the invariant that the current type is always a member of the allowed set.
    if (!exportTypes_.contains(exportType_))
        exportTypes_.insert(exportType_);
}

void CustomExport::setExportTypes(ExportTypeSet types) {
    if (types != exportTypes_)
        exportTypes_ = types;
    // A new set that leaves out the current type gets it added back, so the set is never without
    // ExportType.
    if (!exportTypes_.contains(exportType_))
        exportTypes_.insert(exportType_);
}

void CustomExport::setTempDir(const std::string& dir) {
    // A text that differs only in letter case or one trailing separator is not stored, so the old
    // spelling stays.
    if (comparableDir(dir) != comparableDir(tempDir_))
        tempDir_ = dir;
}

bool CustomExport::tempDirIsStored() const { return comparableDir(tempDir_) != comparableDir(systemTempDir()); }

bool CustomExport::setRowNumberFormat(const std::string& f) {
    // The old value stays on rejection, and the error is shown only when a host is set.
    if (f.find("%d") == std::string::npos) {
        if (host_)
            host_->showError(std::string(exportString(StringId::RowNumberFormatError)));
        return false;
    }
    rowNumberFormat_ = f;
    return true;
}

std::string CustomExport::version() {
    constexpr int packed = 0x0225;
    // The high byte is the major and the low byte the minor number: 0x02 and 0x25 give "2.37".
    return std::to_string(packed >> 8) + "." + std::to_string(packed & 0xFF);
}

std::string CustomExport::defaultExtension() const {
    switch (exportType_) {
    case ExportType::xtHTML:
        return html_.extension == HtmlExtension::exHTM ? "HTM" : "HTML";
    case ExportType::xtExcel:
        return "XLS";
    case ExportType::xtWord:
        return "DOC";
    case ExportType::xtTXT:
        return "TXT";
    case ExportType::xtCSV:
        return "CSV";
    case ExportType::xtTAB:
        return "TXT";
    case ExportType::xtRTF:
        return "RTF";
    case ExportType::xtDIF:
        return "DIF";
    case ExportType::xtSYLK:
        return "SLK";
    case ExportType::xtClipboard:
        return "TMP";
    case ExportType::xtSQLite:
        return "SQLITE";
    case ExportType::xtXLSX:
        return "XLSX";
    }
    return "TMP";
}

std::string CustomExport::saveDialogFilter() const {
    const DocumentFilter& f = messages_.documentFilter;
    const std::string* description = nullptr;
    switch (exportType_) {
    case ExportType::xtHTML: description = &f.html; break;
    case ExportType::xtExcel: description = &f.excel; break;
    case ExportType::xtWord: description = &f.word; break;
    case ExportType::xtTXT: description = &f.text; break;
    case ExportType::xtCSV: description = &f.comma; break;
    case ExportType::xtTAB: description = &f.tab; break;
    case ExportType::xtRTF: description = &f.rtf; break;
    case ExportType::xtDIF: description = &f.dif; break;
    case ExportType::xtSYLK: description = &f.sylk; break;
    case ExportType::xtSQLite: description = &f.sqlite; break;
    case ExportType::xtXLSX: description = &f.xlsx; break;
    // The clipboard has no file, so no filter is offered.
    case ExportType::xtClipboard: return {};
    }
    const std::string ext = defaultExtension();
    std::string lower = ext;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Example for Excel: "<excel description> (*.xls)|*.XLS", with the pattern lower-cased in the
    // shown part only.
    return *description + " (*." + lower + ")|*." + ext;
}

std::string CustomExport::temporaryFileName(const std::string& extension) const {
    std::string dir = tempDir_;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    // The platform's temporary names use the low 16 bits of the number: LUM1 ... LUMFFFF.
    for (unsigned n = 1; n <= 0xFFFF; ++n) {
        char hex[8];
        // Uppercase hex: n = 26 gives "LUM1A", so the names run LUM1 ... LUMFFFF.
        std::snprintf(hex, sizeof hex, "%X", n);
        std::string name = dir + "LUM" + hex + "." + extension;
        if (!fileExists(name))
            return name;
    }
    // Reached only when all 65535 names exist in the folder.
    throw Error("No free temporary file name in " + dir);
}

int CustomExport::columnWidth(int column, int defaultWidth) const {
    if (column < 0 || static_cast<std::size_t>(column) >= columnWidths_.size())
        return defaultWidth;
    const std::string& line = columnWidths_[static_cast<std::size_t>(column)];
    // The whole line must read as an integer (an optional sign, then digits).
    const char* b = line.data();
    const char* e = line.data() + line.size();
    // from_chars rejects '+', so it is skipped here; a line of just "+" then leaves nothing and
    // falls back.
    if (b != e && *b == '+')
        ++b;
    int value = 0;
    auto r = std::from_chars(b, e, value);
    // Falls back on overflow, on trailing text such as "12px" and on an empty line; "-3" is
    // accepted as it stands.
    if (r.ec != std::errc{} || r.ptr != e || b == e)
        return defaultWidth;
    return value;
}

void CustomExport::appendCellText(std::string& out, const Variant& value, int width) const {
    // Truncation below must measure only this cell's text, not what out held before.
    const std::size_t start = out.size();
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += NullCellText;
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += v;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, v);
                out.append(buf, r.ptr);
            } else if constexpr (std::is_same_v<T, double>) {
                appendDouble(out, v);
            } else if constexpr (std::is_same_v<T, engine::Currency>) {
                // Currency with the trailing zeros of its four decimals dropped.
                const std::int64_t units = v.scaled;
                // Negating in unsigned arithmetic also gives the magnitude of the smallest int64
                // without overflow.
                const std::uint64_t mag = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
                if (units < 0)
                    out += '-';
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, mag / 10000);
                out.append(buf, r.ptr);
                std::uint64_t frac = mag % 10000;
                if (frac != 0) {
                    out += '.';
                    // Digits are written from the thousandths' place down and stop once the rest
                    // is zero: scaled 10050 gives "1" and frac 50, then "0", "0", "5", so "1.005";
                    // scaled -15000 gives "-1.5".
                    for (std::uint64_t digit = 1000; frac != 0; digit /= 10) {
                        out += static_cast<char>('0' + frac / digit);
                        frac %= digit;
                    }
                }
            } else if constexpr (std::is_same_v<T, engine::Date>) {
                out += shortDateText(v);
            } else if constexpr (std::is_same_v<T, engine::DateTime>) {
                out += dateTimeText(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "True" : "False";
            } else {
                // Bytes cannot be shown as cell text, so a byte value fails the whole cell.
                throw Error("Could not convert variant of type (Array Byte) into type (String)");
            }
        },
        value);
    if (options_.contains(ExportOption::xoTruncate) && width > 0) {
        const std::size_t len = out.size() - start;
        // Example: width 5, symbol "...", text "abcdefgh" (8 bytes) keeps 2 bytes and gives
        // "ab...". With width 2 nothing is kept and the cell is the symbol alone, longer than
        // width.
        if (static_cast<std::size_t>(width) < len) {
            const long keep = static_cast<long>(width) - static_cast<long>(truncateSymbol_.size());
            out.resize(start + static_cast<std::size_t>(std::max(0L, keep)));
            out += truncateSymbol_;
        }
    }
}

std::string CustomExport::cellText(const Variant& value, int width) const {
    std::string s;
    appendCellText(s, value, width);
    return s;
}

namespace {
std::string rowNumber(const std::string& format, std::int64_t n) {
    // The plain format skips formatInteger; any format formatInteger fails on falls back to plain
    // decimal.
    if (format == "%d")
        return std::to_string(n);
    try {
        return formatInteger(format, n);
    } catch (const Error&) {
        return std::to_string(n);
    }
}
} // namespace

// Widened before adding one so the last uint32 row number does not wrap to 0.
std::string CustomExport::rowNumberText() const { return rowNumber(rowNumberFormat_, std::int64_t{exportedRows_} + 1); }

// Example: 1500 records with "%d" give width 4, enough for every row number of the run.
int CustomExport::rowNumberWidth() const { return static_cast<int>(rowNumber(rowNumberFormat_, recordTotal_).size()); }

bool CustomExport::isColumnExported(int column) {
    return options_.contains(ExportOption::xoExportInvisibles) || isColumnVisible(column);
}

// ---- The run ------------------------------------------------------------------------------------

void CustomExport::execute() {
    // The dialogs below all go through the host, so without one nothing can run.
    if (!host_)
        throw Error("The export needs a host for its dialogs");
    if (!exportTypes_.contains(exportType_))
        exportTypes_.insert(exportType_);
    // A declined selection ends the run silently, with no event.
    if (!host_->selectFormat(*this))
        return;
    // The dialog appears only while FileName is empty; the chosen name is kept in fileName_, so a
    // later execute skips the dialog.
    if (fileName_.empty() && exportStyle_ == ExportStyle::xsFile && exportType_ != ExportType::xtClipboard) {
        SaveDialogRequest request;
        request.title = messages_.saveTitle;
        request.filter = saveDialogFilter();
        request.defaultExtension = defaultExtension();
        request.initialDir = saveDialogFolder_.empty() ? host_->executableDir() : saveDialogFolder_;
        // CSV may also be written in UTF-8: a second choice of the dialog's file types.
        const bool offersUtf8 = exportType_ == ExportType::xtCSV;
        if (offersUtf8) {
            request.moreFilters.push_back(std::string(exportString(StringId::FilterCommaUtf8)) + " (*.csv)|*.CSV");
            // Index 1 is the UTF-8 entry added after the main filter; the answer's filter index
            // sets utf8Text_ back the same way.
            request.selectedFilter = utf8Text_ ? 1 : 0;
        }
        std::optional<SaveDialogAnswer> chosen = host_->saveFileChoice(request);
        if (!chosen || chosen->fileName.empty()) {
            fireError(ExportError::xeUserCancelled);
            return;
        }
        fileName_ = chosen->fileName;
        if (offersUtf8)
            utf8Text_ = chosen->filter == 1;
    }
    runExport();
}

int CustomExport::documentCodePage() { return engine::ansiCodePage(); }

void CustomExport::readRowValues(Values& values) {
    readRow(values);
    const engine::CodePage& page = engine::codePage(documentCodePage());
    // Only text values are decoded; numbers, dates and the other kinds pass through unchanged.
    for (Variant& v : values)
        if (auto* s = std::get_if<std::string>(&v))
            *s = page.decode(*s);
}

void CustomExport::runExport() {
    // Checked before beginTraversal, so an unready source is never entered and never restored.
    if (!isSourceReady()) {
        fireError(ExportError::xeComponentIsNull);
        return;
    }
    beginTraversal();
    // The source goes back to its record and repaints on every way out, failures included.
    struct EndTraversal {
        CustomExport& c;
        ~EndTraversal() { c.endTraversal(); }
    } restore{*this};

    const bool clipboard = exportType_ == ExportType::xtClipboard;
    if (exportStyle_ == ExportStyle::xsFile && !clipboard && fileName_.empty()) {
        fireError(ExportError::xeInvalidFileName);
        return;
    }
    std::string extension = defaultExtension();
    if (onGetExtension)
        onGetExtension(*this, extension);

    std::string target;
    if (exportStyle_ == ExportStyle::xsView || clipboard) {
        try {
            target = temporaryFileName(extension);
        } catch (const Error& e) {
            // The message is kept so a caller can tell why xeGeneralExportError was reported.
            lastErrorMessage_ = e.what();
            fireError(ExportError::xeGeneralExportError);
            return;
        }
    } else {
        target = changeExtension(fileName_, extension);
    }
    const bool written = writeDocumentReporting(target);
    // A document that was not written is not handed to the desktop. One the desktop cannot open
    // is of no use to anybody: the user is told and the temporary file goes.
    if (exportStyle_ == ExportStyle::xsView && !clipboard && written && host_ && !host_->openDocument(target)) {
        std::remove(target.c_str());
        host_->showError("No program could be found to open " + target + ". The exported file was removed.");
    }
}

void CustomExport::writeDocument(const std::string& fileName) { writeDocumentReporting(fileName); }

bool CustomExport::writeDocumentReporting(const std::string& fileName) {
    lastErrorMessage_.clear();
    // Fires before the writer and count are chosen, so a handler can still change settings that
    // affect them.
    if (onBeginExport)
        onBeginExport(*this);
    Document doc(*this, host_, fileName);
    // CSV and TAB of text in another page than the ANSI page are written in UTF-8 too: their
    // classic form cannot say which page its bytes are in.
    const bool utf8 = utf8Text_ || documentCodePage() != engine::ansiCodePage();
    std::unique_ptr<FormatWriter> writer = utf8 && (exportType_ == ExportType::xtCSV || exportType_ == ExportType::xtTAB)
                                               ? makeUtf8TextWriter(exportType_)
                                               : makeFormatWriter(exportType_);
    // The records are counted before the walk only when something needs the number first: the
    // format, the header text, the row numbers' width, or an OnExport handler. Otherwise the walk
    // itself settles it, and the progress window starts from the source's estimate.
    recordTotalEstimated_ = writer && !writer->needsRecordTotal() && !onGetHeader && !onExport &&
                            !options_.contains(ExportOption::xoRowNumbers);
    recordTotal_ = recordTotalEstimated_ ? estimatedRecords() : countRecords();

    // Progress needs a host to show the window.
    const bool progress = options_.contains(ExportOption::xoShowProgress) && host_;
    struct ProgressWindow {
        ExportHost* host = nullptr;
        void close() {
            if (host)
                host->closeProgress();
            // Cleared so the destructor after an explicit close does not close the window a second
            // time.
            host = nullptr;
        }
        ~ProgressWindow() { close(); }
    } window;
    if (progress) {
        ProgressRequest request;
        request.caption = messages_.caption;
        request.text = messages_.text;
        request.width = messages_.width;
        request.height = messages_.height;
        request.total = recordTotal_;
        window.host = host_;
        host_->showProgress(request);
    }

    bool written = false;
    try {
        if (fileExists(fileName)) {
            bool canOverWrite = true;
            if (onFileExist)
                onFileExist(*this, fileName, canOverWrite);
            if (!canOverWrite) {
                // The xeFileExist event comes first; the throw then also reports
                // xeGeneralExportError through the catch below.
                fireError(ExportError::xeFileExist);
                throw Error("The file " + fileName + " exists and may not be overwritten");
            }
        }
        // Counters are reset before first() so the walk and the writers start numbering from the
        // first row.
        currentRow_ = 0;
        exportedRows_ = 0;
        outputRow_ = 1;
        first();
        if (columnCount() == 0) {
            // This early return skips onEndExport although onBeginExport has fired.
            window.close();
            return false; // nothing to write, and no OnEndExport
        }
        if (!writer)
            throw Error("This export format is not available");
        // The host is passed only when a progress window is shown, so the document updates nothing
        // otherwise.
        doc.run(*writer, progress ? host_ : nullptr);
        written = true;
    } catch (const std::exception& e) {
        lastErrorMessage_ = e.what();
        fireError(ExportError::xeGeneralExportError);
    } catch (...) {
        fireError(ExportError::xeGeneralExportError);
    }
    window.close();
    // Fires after failures too, once the progress window is closed, so a handler sees the final
    // state.
    if (onEndExport)
        onEndExport(*this);
    return written;
}

} // namespace tabvue::exporter
