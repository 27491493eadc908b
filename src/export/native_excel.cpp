/*
 * Builds one worksheet as a BIFF record stream in a byte string, with every record passing through
 * writeRecordHeader. beginSheet clears the bytes and writes BOF, an optional CODEPAGE and
 * DIMENSIONS, and setBiff and setCodePage call it whenever their value changes, so they discard
 * what was written. After endSheet any record silently starts a fresh sheet, which also discards
 * the bytes, so a finished sheet must be saved or moved on first. Cell writers stamp the cursor
 * position and the current formatting into a seven-byte prefix and then move the cursor.
 */
#include "export/native_excel.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/export_options.h"
#include "export/file_output.h"

namespace tabvue::exporter {

namespace {

// Record numbers.
constexpr std::uint16_t kDimensions2 = 0x0000;
constexpr std::uint16_t kBlank = 0x0001;
constexpr std::uint16_t kInteger = 0x0002;
constexpr std::uint16_t kNumber = 0x0003;
constexpr std::uint16_t kLabel = 0x0004;
constexpr std::uint16_t kBoolErr = 0x0005;
constexpr std::uint16_t kBof2 = 0x0009;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kProtect = 0x0012;
constexpr std::uint16_t kHeader = 0x0014;
constexpr std::uint16_t kFooter = 0x0015;
constexpr std::uint16_t kColWidth = 0x0024;
constexpr std::uint16_t kLeftMargin = 0x0026;
constexpr std::uint16_t kRightMargin = 0x0027;
constexpr std::uint16_t kTopMargin = 0x0028;
constexpr std::uint16_t kBottomMargin = 0x0029;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kDimensions3 = 0x0200;
constexpr std::uint16_t kBof3 = 0x0209;
constexpr std::uint16_t kBof4 = 0x0409;
constexpr std::uint16_t kBof5 = 0x0809;

constexpr std::uint16_t kBofVersion = 0x0200; // the same version word in every BOF
constexpr std::uint16_t kWorksheet = 0x0010;
constexpr std::uint16_t kCellPrefix = 7;      // row, column, three attribute bytes

// Value byte and kind flag of each BOOLERR kind.
struct BoolErrBytes {
    std::uint8_t value;
    std::uint8_t flag;
};
constexpr BoolErrBytes kBoolErrBytes[] = {
    {0x01, 0}, {0x00, 0},                                              // true, false
    {0x00, 1}, {0x07, 1}, {0x0F, 1}, {0x17, 1}, {0x1D, 1}, {0x24, 1}, {0x2A, 1}, // errors
};
constexpr int kBoolErrNull = 2;
constexpr int kBoolErrValue = 4;
constexpr int kBoolErrNA = 8;

std::string_view untilNul(std::string_view text) {
    std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}


// Civil date from a day count since 1970-01-01 (proleptic Gregorian calendar).
void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // Subtracting before dividing makes the division round down for negative counts, where plain
    // integer division would round toward zero.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

} // namespace

std::string dateTimeText(double days) {
    // Non-finite values and counts beyond three million days give an empty string, which
    // writeValue then writes as an empty label.
    if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return {};
    // The integral part counts days from 30.12.1899; the fraction is the time of day, taken
    // as its absolute value for dates before that day.
    double whole = std::trunc(days);
    double fraction = std::fabs(days - whole);
    std::int64_t millis = std::llround(fraction * 86400000.0);
    // A fraction just below one rounds to a whole day, so it is held at the last millisecond; the
    // time then reads 23:59:59 and the date does not move on a day.
    if (millis >= 86400000) millis = 86400000 - 1;
    int y = 0, m = 0, d = 0;
    // Shifts the 1899-based day count to the 1970-based count civilFromDays takes. For days = 1.5:
    // whole 1, fraction 0.5, millis 43200000, giving "31.12.1899 12:00:00". For days = -0.25:
    // whole 0, time 06:00:00, date 30.12.1899.
    civilFromDays(static_cast<std::int64_t>(whole) - 25569, y, m, d);
    char buffer[48];
    int n = std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", d, m, y);
    std::int64_t seconds = millis / 1000;
    // A time under half a second rounds to zero seconds and is left out, like midnight.
    if (seconds != 0) {
        n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), " %02d:%02d:%02d",
                           static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                           static_cast<int>(seconds % 60));
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool sheetCanNameCodePage(int page) {
    switch (page) {
    case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 858: case 860: case 861:
    case 862: case 863: case 864: case 865: case 866: case 869: case 874: case 932: case 936: case 949:
    case 950: case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257:
    case 1258: case 10000:
        return true;
    default:
        return false;
    }
}

int sheetCodePage(int page) {
    if (sheetCanNameCodePage(page)) return page;
    switch (page) {
    case 20866: case 21866: case 28595: case 10007: return 1251; // KOI8-R, KOI8-U, ISO-8859-5, Mac Cyrillic
    case 28591: case 28605: return 1252;                          // ISO-8859-1, ISO-8859-15
    case 28592: return 1250;                                      // ISO-8859-2
    case 28597: return 1253;                                      // ISO-8859-7
    case 28599: return 1254;                                      // ISO-8859-9
    case 28598: return 1255;                                      // ISO-8859-8
    case 28596: return 1256;                                      // ISO-8859-6
    case 28594: case 28603: return 1257;                          // ISO-8859-4, ISO-8859-13
    case 54936: return 936;                                       // GB18030
    case 51932: return 932;                                       // EUC-JP
    case 51949: return 949;                                       // EUC-KR
    default: break;
    }
    // Pages with no mapping fall back to the process's ANSI page when a sheet can name it, else to
    // 1252.
    const int ansi = engine::ansiCodePage();
    return sheetCanNameCodePage(ansi) ? ansi : 1252;
}

// The sheet is opened at once, so bytes() holds BOF and DIMENSIONS before anything else is
// written; with codePage_ 0 no CODEPAGE record is written.
NativeExcel::NativeExcel() {
    beginSheet();
}

void NativeExcel::beginSheet() {
    // The state is set to Open before any header is written, because writeRecordHeader calls
    // beginSheet while the state is Closed and would otherwise call it again.
    state_ = SheetState::Open;
    fontCount_ = 0;
    bytes_.clear();
    const bool biff2 = biff_ == BIFFVersion::bvBIFF2;
    switch (biff_) {
    case BIFFVersion::bvBIFF2: writeRecordHeader(kBof2, 4); break;
    case BIFFVersion::bvBIFF3: writeRecordHeader(kBof3, 6); break;
    case BIFFVersion::bvBIFF4: writeRecordHeader(kBof4, 6); break;
    case BIFFVersion::bvBIFF5: writeRecordHeader(kBof5, 6); break;
    }
    put16(kBofVersion);
    put16(kWorksheet);
    // The BIFF2 BOF holds two words (length 4); the later versions add a third, zero word (length
    // 6).
    if (!biff2) put16(0);

    if (codePage_ != 0) {
        writeRecordHeader(kCodePage, 2);
        put16(static_cast<unsigned>(codePage_));
    }

    // DIMENSIONS takes its bounds from the fields: rows 0 to 65535 and columns 0 to 256 as
    // initialised. BIFF2 uses the 8-byte form, the others add a zero word.
    writeRecordHeader(biff2 ? kDimensions2 : kDimensions3, biff2 ? 8 : 10);
    put16(firstRow_);
    put16(lastRow_);
    put16(firstColumn_);
    put16(lastColumn_);
    if (!biff2) put16(0);
}

void NativeExcel::endSheet() {
    // Leaves the bytes in place; only the next record, through beginSheet, clears them.
    writeRecordHeader(kEof, 0);
    state_ = SheetState::Closed;
}

void NativeExcel::writeRecordHeader(std::uint16_t number, std::uint16_t length) {
    if (state_ == SheetState::Closed) beginSheet();
    put16(number);
    put16(length);
}

void NativeExcel::putDouble(double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) put8(static_cast<unsigned>(bits >> (8 * i)));
}

void NativeExcel::writeFont(const FontDescription* font) {
    if (font) writeFont(font->name, font->size(), static_cast<std::uint16_t>(font->style.bits()));
}

void NativeExcel::writeFont(std::string_view face, int sizePoints, std::uint16_t styleBits) {
    // Begins the new sheet before the limit check, so fontCount_ is reset to 0 first and a closed
    // sheet's fonts do not count against the new one.
    if (state_ == SheetState::Closed) beginSheet(); // the font belongs to the new sheet
    if (fontCount_ >= kMaxFonts) return;
    face = fitText(face);
    // Length is 2 bytes of height, 2 of style, 1 length byte and the face; fitText keeps the face
    // at 255 bytes at most, so it fits the length byte.
    writeRecordHeader(kFont, static_cast<std::uint16_t>(face.size() + 5));
    ++fontCount_;
    // Example: 10 points give a height of 200.
    put16(static_cast<unsigned>(sizePoints) * 20u);
    // Only the four style bits named in the header are kept.
    put16(styleBits & 0x000Fu);
    put8(static_cast<unsigned>(face.size()));
    bytes_.append(face);
}

void NativeExcel::writeTextRecord(std::uint16_t number, std::string_view text) {
    text = fitText(text);
    writeRecordHeader(number, static_cast<std::uint16_t>(text.size() + 1));
    put8(static_cast<unsigned>(text.size()));
    bytes_.append(text);
}

void NativeExcel::writeHeader(std::string_view text) { writeTextRecord(kHeader, text); }
void NativeExcel::writeFooter(std::string_view text) { writeTextRecord(kFooter, text); }

void NativeExcel::writeColumnWidth(int firstColumn, int lastColumn, int widthChars) {
    writeRecordHeader(kColWidth, 4);
    // Columns are 1-based here and 0-based in the record, so columns 1..256 become bytes 0..255.
    put8(static_cast<unsigned>(firstColumn) - 1u);
    put8(static_cast<unsigned>(lastColumn) - 1u);
    // Width in 256ths of a character: 10 characters give 2560.
    put16(static_cast<unsigned>(widthChars) * 256u);
}

void NativeExcel::writeMargin(std::uint16_t number, double inches) {
    writeRecordHeader(number, 8);
    putDouble(inches);
}

void NativeExcel::writeLeftMargin(double inches) { writeMargin(kLeftMargin, inches); }
void NativeExcel::writeRightMargin(double inches) { writeMargin(kRightMargin, inches); }
void NativeExcel::writeTopMargin(double inches) { writeMargin(kTopMargin, inches); }
void NativeExcel::writeBottomMargin(double inches) { writeMargin(kBottomMargin, inches); }

void NativeExcel::writeProtection(bool protect) {
    writeRecordHeader(kProtect, 2);
    put16(protect ? 1 : 0);
}

void NativeExcel::writeCellHeader(std::uint16_t number, std::uint16_t valueLength) {
    writeRecordHeader(number, static_cast<std::uint16_t>(kCellPrefix + valueLength));
    // The position is written before moveCursor, so the record carries the cell's own place and
    // the cursor then points at the next cell.
    put16(static_cast<unsigned>(row_ - 1));
    put16(static_cast<unsigned>(column_ - 1));
    moveCursor();

    unsigned a0 = (locked_ ? 0x40u : 0u) | (hidden_ ? 0x80u : 0u);
    // Only fonts 1 to 3 go into the top two bits; font 0 leaves them clear.
    unsigned a1 = activeFont_ >= 1 && activeFont_ <= 3 ? static_cast<unsigned>(activeFont_) << 6 : 0u;
    static constexpr unsigned kAlignmentBits[] = {0, 1, 3, 2, 4, 7}; // by ExcelAlignment member
    unsigned a2 = kAlignmentBits[static_cast<int>(alignment_)];
    // Border and shading bits share the byte with the alignment code in its low three bits.
    if (borders_.contains(ExcelBorders::ebLeft)) a2 |= 0x08;
    if (borders_.contains(ExcelBorders::ebRight)) a2 |= 0x10;
    if (borders_.contains(ExcelBorders::ebTop)) a2 |= 0x20;
    if (borders_.contains(ExcelBorders::ebBottom)) a2 |= 0x40;
    if (shading_) a2 |= 0x80;
    put8(a0);
    put8(a1);
    put8(a2);
}

// At an edge the cursor wraps along the other axis. With maRight, column 256 of row 5 goes to
// column 1 of row 6; at the sheet's last cell in that direction it stays where it is.
void NativeExcel::moveCursor() {
    switch (moveAfterEnter_) {
    case MoveAfterEnter::maNone:
        break;
    case MoveAfterEnter::maUp:
        if (row_ > 1) --row_;
        else if (column_ > 1) { row_ = kLastRow; --column_; }
        break;
    case MoveAfterEnter::maDown:
        if (row_ < kLastRow) ++row_;
        else if (column_ < kLastColumn) { row_ = 1; ++column_; }
        break;
    case MoveAfterEnter::maLeft:
        if (column_ > 1) --column_;
        else if (row_ > 1) { column_ = kLastColumn; --row_; }
        break;
    case MoveAfterEnter::maRight:
        if (column_ < kLastColumn) ++column_;
        else if (row_ < kLastRow) { column_ = 1; ++row_; }
        break;
    }
}

void NativeExcel::writeBlank() {
    writeCellHeader(kBlank, 0);
}

void NativeExcel::writeInteger(std::int64_t value) {
    if (value < 0 || value > 0xFFFF) {
        writeNumber(static_cast<double>(value));
        return;
    }
    writeCellHeader(kInteger, 2);
    put16(static_cast<unsigned>(value));
}

void NativeExcel::writeNumber(double value) {
    writeCellHeader(kNumber, 8);
    putDouble(value);
}

void NativeExcel::writeText(std::string_view text) {
    // The text is cut before the header so that the record length matches the bytes appended.
    text = fitText(text);
    writeCellHeader(kLabel, static_cast<std::uint16_t>(text.size() + 1));
    put8(static_cast<unsigned>(text.size()));
    bytes_.append(text);
}

void NativeExcel::writeBoolErr(int kind) {
    // Checked before writeCellHeader, so a bad kind leaves the bytes and the cursor untouched.
    if (kind < 0 || kind > kBoolErrNA) throw std::invalid_argument("BOOLERR kind out of range");
    writeCellHeader(kBoolErr, 2);
    put8(kBoolErrBytes[kind].value);
    put8(kBoolErrBytes[kind].flag);
}

void NativeExcel::writeBoolean(bool value) {
    writeBoolErr(value ? 0 : 1);
}

void NativeExcel::writeValue(const CellVariant& value) {
    switch (static_cast<VariantKind>(value.kind)) {
    case VariantKind::varEmpty: writeBlank(); break;
    case VariantKind::varNull: writeBoolErr(kBoolErrNull); break;
    case VariantKind::varSmallint:
    case VariantKind::varInteger:
    case VariantKind::varByte: writeInteger(value.integer); break;
    case VariantKind::varSingle:
    case VariantKind::varDouble:
    case VariantKind::varCurrency: writeNumber(value.number); break;
    // Dates become text, so an out-of-range date writes an empty label.
    case VariantKind::varDate: writeText(dateTimeText(value.number)); break;
    case VariantKind::varOleStr:
    case VariantKind::varString:
    case VariantKind::varUString: writeText(value.text); break;
    case VariantKind::varDispatch:
    case VariantKind::varError:
    case VariantKind::varUnknown:
    case VariantKind::varAny: writeBoolErr(kBoolErrNA); break;
    case VariantKind::varBoolean: writeBoolean(value.integer != 0); break;
    case VariantKind::varVariant: writeBoolErr(kBoolErrValue); break;
    // varShortInt, varWord, varLongWord, varInt64, varDecimal and any kind carrying the varArray
    // or varByRef flag end up here.
    default: break; // no cell form: nothing written, the cursor stays
    }
}

void NativeExcel::saveToFile() const {
    writeWholeFile(fileName_, bytes_);
}

void NativeExcel::moveBytesTo(FileOutput& out) {
    // The sheet stays open, and later records append to the now empty buffer.
    out.write(bytes_);
    bytes_.clear();
}

std::string_view NativeExcel::fitText(std::string_view text) const {
    text = untilNul(text);
    if (text.size() <= kMaxTextLength) return text;
    // Without a code page, or with a single-byte page, the cut is a plain byte cut.
    if (codePage_ == 0) return text.substr(0, kMaxTextLength);
    const engine::CodePage& page = engine::codePage(codePage_);
    if (page.singleByte()) return text.substr(0, kMaxTextLength);
    std::size_t cut = 0;
    char32_t c = 0;
    // Walks whole characters and stops before the first one that would end past byte 255. A
    // 254-byte prefix followed by a two-byte character is cut at 254. The loop ends because the
    // text is known to be longer than the limit.
    for (;;) {
        const std::size_t next = cut + page.nextChar(text.data() + cut, text.size() - cut, c);
        if (next > kMaxTextLength) break;
        cut = next;
    }
    return text.substr(0, cut);
}

void NativeExcel::setCodePage(int page) {
    // An unchanged page returns early, so the bytes written so far survive; 0 is accepted and
    // removes the CODEPAGE record.
    if (page == codePage_) return;
    if (page != 0 && !sheetCanNameCodePage(page))
        throw Error("A sheet cannot name code page " + std::to_string(page));
    codePage_ = page;
    // Restarting puts the CODEPAGE record right after BOF, and it discards every record written so
    // far.
    beginSheet();
}

void NativeExcel::setBiff(BIFFVersion v) {
    if (v == biff_) return;
    biff_ = v;
    beginSheet();
}

void NativeExcel::setFileName(const std::string& name) {
    if (name == fileName_) return;
    fileName_ = name;
    std::size_t nameStart = fileName_.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = fileName_.rfind('.');
    // A dot is only an extension when it lies after the last '/', so "dir.v1/report" becomes
    // "dir.v1/report.XLS".
    if (dot == std::string::npos || dot < nameStart) {
        fileName_ += ".XLS";
        return;
    }
    std::string ext = fileName_.substr(dot);
    bool isXls = ext.size() == 4;
    for (std::size_t i = 0; isXls && i < 4; ++i) {
        char c = ext[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        isXls = c == ".XLS"[i];
    }
    // "data.csv" becomes "data.XLS", "data.xlsx" becomes "data.XLS" because its extension is five
    // bytes long, and "data.xls" is kept as it is.
    if (!isXls) fileName_.replace(dot, std::string::npos, ".XLS");
}

void NativeExcel::setRow(int row) {
    // Out-of-range rows are ignored rather than clamped.
    if (row != row_ && row >= 1 && row <= lastRow_) row_ = row;
}

void NativeExcel::setColumn(int column) {
    if (column != column_ && column >= 1 && column <= lastColumn_) column_ = column;
}

void NativeExcel::setActiveFont(int font) {
    // The bound is the font count at the time of the call; a later beginSheet resets fontCount_
    // but keeps activeFont_.
    if (font != activeFont_ && font >= 0 && font <= fontCount_) activeFont_ = font;
}

std::string NativeExcel::version() const {
    // The high byte is the major number and the low byte the minor: 0x0117 gives "1.23".
    return std::to_string(kVersionNumber >> 8) + "." + std::to_string(kVersionNumber & 0xFF);
}

} // namespace tabvue::exporter
