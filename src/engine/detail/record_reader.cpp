/*
 * Turns the bytes of a table record into values and text. attach works out, for each field of the
 * layout, a FieldRef telling whether its bytes can be copied straight into a line (text, number,
 * date or logical) and how many bytes it may take there. value and appendDisplay decode one field,
 * reading memo fields through the attached MemoFile. appendLine writes a whole row into room
 * reserved ahead from those bounds, and goes through appendDisplayOf for any field it cannot copy
 * directly. The layout and memo file are kept as pointers and must stay alive until detach or the
 * next attach.
 */
#include "engine/detail/record_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/byte_table.h"
#include "engine/codepage.h"
#include "engine/detail/field_codec.h"
#include "engine/detail/memo_file.h"

namespace tabvue::engine {

namespace {

DateTime dateTimeAt(const unsigned char* p, char type, bool dbase7) {
    // T, and Harbour's = and @ outside dBase 7 tables: little-endian Julian day, milliseconds.
    if (type == 'T' || type == '=' || (type == '@' && !dbase7)) {
        const std::int32_t day = codec::readLe32(p);
        const std::int32_t ms = codec::readLe32(p + 4);
        const Date d = codec::dateFromJulianDay(day);
        if (d.empty())
            return {};
        // A millisecond count outside one day reads as the start of the day; the date itself is
        // kept.
        return {d, (ms >= 0 && ms < 86400000) ? ms : 0};
    }
    bool blank = true;
    // Eight blank or zero bytes mean no value.
    for (int i = 0; i < 8; ++i)
        if (p[i] != 0 && p[i] != ' ')
            blank = false;
    if (blank)
        return {};
    // Every other type is a big-endian double counting milliseconds, checked for range before it
    // becomes an integer.
    const double v = codec::readBeDouble(p);
    if (!std::isfinite(v) || v < 0 || v > 4e14)
        return {};
    const auto total = static_cast<std::int64_t>(v);
    // The whole days, moved by this fixed offset, give a Julian day; the remainder of the division
    // is the time of day.
    const Date d = codec::dateFromJulianDay(total / 86400000 + 1721425);
    if (d.empty())
        return {};
    return {d, static_cast<int>(total % 86400000)};
}

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A number already spelled the way it is shown: blanks, an optional '-', digits without a
// leading zero (a single "0" aside), and with decimals a '.' and exactly that many digits,
// then blanks to the end. Writes it at w and returns the end, or nullptr when it is not such
// a number. A negative zero is refused (it is shown without its sign).
char* copyCanonicalNumber(const unsigned char* p, int width, int decimals, char* w) {
    int i = 0;
    // Blanks are trimmed at both ends, leaving the text from i up to e.
    while (i < width && p[i] == ' ')
        ++i;
    int e = width;
    while (e > i && p[e - 1] == ' ')
        --e;
    if (i == e)
        return nullptr;
    const bool negative = p[i] == '-';
    const int start = i;
    if (negative)
        ++i;
    const int intStart = i;
    unsigned nonZero = 0;
    // Every digit is ORed into nonZero, so once the decimals are read a value of zero can be told
    // from any other.
    while (i < e && digit(p[i]))
        nonZero |= p[i++] - '0';
    const int intLen = i - intStart;
    // With width 6 and 2 decimals, "  1.50" is copied as "1.50", while " 01.50" (leading zero) and
    // " .50" (no integer digit) are refused.
    if (intLen == 0 || (intLen > 1 && p[intStart] == '0'))
        return nullptr;
    if (decimals > 0) {
        // With decimals the rest must be exactly a '.' and that many digits, so "  1.5" is refused
        // for having 2 decimals.
        if (e - i != decimals + 1 || p[i] != '.')
            return nullptr;
        for (++i; i < e; ++i) {
            if (!digit(p[i]))
                return nullptr;
            nonZero |= p[i] - '0';
        }
    } else if (i != e) {
        return nullptr;
    }
    // "-0.00" is refused, so it goes through the slower path that shows it without its sign.
    if (negative && nonZero == 0)
        return nullptr;
    // The copy starts at the sign and ends at the last digit, so it is never longer than the
    // field.
    const auto n = static_cast<std::size_t>(e - start);
    std::memcpy(w, p + start, n);
    return w + n;
}

// Copies a C field without its trailing blanks to w in one pass and returns its length;
// `plain` tells whether the text is plainText.
std::size_t copyTrimmedText(const unsigned char* f, std::size_t width, char* w, bool& plain) {
    // The field is first trimmed of trailing blanks; only that part is copied and checked.
    const std::size_t n = codec::trimmedLength(reinterpret_cast<const char*>(f), width);
    std::uint64_t bad = 0;
    std::size_t i = 0;
    // Eight bytes go at a time; nonPlainBytes gives a nonzero result for a word that holds a byte
    // that is not plain, and any such result marks the text not plain.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, f + i, 8);
        std::memcpy(w + i, &word, 8);
        bad |= nonPlainBytes(word);
    }
    if (i < n) {
        // For a text of 13 bytes, the first word covers bytes 0 to 7 and this one bytes 5 to 12,
        // copying 5 to 7 twice with the same values.
        if (n >= 8) {
            // The last eight bytes, overlapping the words already copied.
            std::uint64_t word;
            std::memcpy(&word, f + n - 8, 8);
            std::memcpy(w + n - 8, &word, 8);
            bad |= nonPlainBytes(word);
        } else {
            // Text shorter than eight bytes is copied and checked byte by byte.
            for (; i < n; ++i) {
                const unsigned char c = f[i];
                w[i] = static_cast<char>(c);
                if (!plainByte(c))
                    bad = 1;
            }
        }
    }
    plain = bad == 0;
    return n;
}

// "yyyymmdd" as "dd.mm.yyyy" when it is a valid date; nullptr otherwise.
char* copyDate(const unsigned char* p, char* w) {
    // Blanks fail this check; the caller treats an all-blank date as empty.
    for (int i = 0; i < 8; ++i)
        if (!digit(p[i]))
            return nullptr;
    const int year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    const int month = (p[4] - '0') * 10 + (p[5] - '0');
    const int day = (p[6] - '0') * 10 + (p[7] - '0');
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return nullptr;
    // February 29 passes only in leap years: 2024 and 2000 are leap years, 1900 is not.
    if (day > days[month - 1] &&
        !(month == 2 && day == 29 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)))
        return nullptr;
    // For example "20240315" is written as "15.03.2024".
    std::memcpy(w, p + 6, 2);
    w[2] = '.';
    std::memcpy(w + 3, p + 4, 2);
    w[5] = '.';
    std::memcpy(w + 6, p, 4);
    return w + 10;
}

} // namespace

void RecordReader::attach(const DbfLayout& layout, const MemoFile& memo) {
    layout_ = &layout;
    memo_ = &memo;
    refs_.clear();
    lineBound_ = 0;
    textBound_ = 0;
    for (const Field& fld : layout.fields) {
        // A field that matches none of the cases below keeps this FieldRef and is written through
        // appendDisplayOf.
        FieldRef ref{fld.kind, &layout.descriptors[static_cast<std::size_t>(fld.descriptor)]};
        const FieldDescriptor& d = *ref.d;
        const auto w = static_cast<std::size_t>(d.width);
        // The bound is the most bytes the field takes in a line: the width for text, width + 1 for
        // a number, 10 for a dd.mm.yyyy date and 1 for T or F.
        if (fld.kind == FieldKind::String && d.type == 'C')
            ref = {fld.kind, ref.d, Direct::Text, w};
        else if ((fld.kind == FieldKind::SmallInt || fld.kind == FieldKind::Float) &&
                 (d.type == 'N' || d.type == 'F') && d.decimals >= 0 && d.decimals < d.width)
            ref = {fld.kind, ref.d, Direct::Number, w + 1};
        else if (fld.kind == FieldKind::Date && d.type == 'D' && d.width == 8)
            ref = {fld.kind, ref.d, Direct::Date, 10};
        else if (fld.kind == FieldKind::Boolean && d.width >= 1)
            ref = {fld.kind, ref.d, Direct::Logic, 1};
        refs_.push_back(ref);
        // Each field adds one byte for its separator; textBound_ sums the text widths alone, so
        // appendLine can scale them by the widest translation of a byte table.
        lineBound_ += ref.bound + 1;
        if (ref.direct == Direct::Text)
            textBound_ += ref.bound;
    }
}

void RecordReader::detach() {
    layout_ = nullptr;
    memo_ = nullptr;
    refs_.clear();
    lineBound_ = 0;
    textBound_ = 0;
}

// The stored text of a C or V field, without trailing blanks.
std::string_view RecordReader::rawText(const unsigned char* rec, const FieldDescriptor& d) const {
    const char* p = reinterpret_cast<const char*>(rec + d.offset);
    std::size_t n = static_cast<std::size_t>(d.width);
    // With its short-value bit set, a V field stores its length in its last byte, capped at width
    // - 1: width 10 with a last byte of 4 gives 4 bytes.
    if (d.type == 'V' && flagBit(*layout_, rec, d.varLengthBit) && n > 0)
        n = std::min<std::size_t>(static_cast<unsigned char>(p[n - 1]), n - 1);
    return {p, codec::trimmedLength(p, n)};
}

std::string RecordReader::memoData(const unsigned char* rec, const FieldDescriptor& d) const {
    // Without an open memo file a memo reads as empty.
    if (!memo_->isOpen())
        return {};
    return memo_->read(memoBlockOf(rec + d.offset, d.width));
}

Bytes RecordReader::blobBytes(const unsigned char* rec, const FieldDescriptor& d) const {
    std::string s;
    if (d.type == 'Q') {
        std::size_t n = static_cast<std::size_t>(d.width);
        // A Q field has the same short-value rule as V, but its bytes are not trimmed.
        if (flagBit(*layout_, rec, d.varLengthBit) && n > 0)
            n = std::min<std::size_t>(rec[d.offset + n - 1], n - 1);
        s.assign(reinterpret_cast<const char*>(rec + d.offset), n);
    } else {
        s = memoData(rec, d);
    }
    return Bytes(s.begin(), s.end());
}

std::int64_t RecordReader::integerAt(const unsigned char* p, char type) const {
    // '^' is 8 bytes little-endian; other integers are 4 bytes, dBase 7 encoded in dBase 7 tables
    // and little-endian elsewhere.
    if (type == '^')
        return codec::readLe64(p);
    return layout_->dbase7 ? codec::readDbase7Int(p) : codec::readLe32(p);
}

double RecordReader::doubleAt(const unsigned char* p, char type) const {
    if (type == 'O' && layout_->dbase7)
        return codec::readDbase7Double(p);
    return codec::readLeDouble(p);
}

Value RecordReader::value(const unsigned char* rec, int field) const {
    const FieldRef& ref = refs_[static_cast<std::size_t>(field)];
    const FieldDescriptor& d = *ref.d;
    // A null field reads as std::monostate whatever its kind.
    if (isNull(rec, d))
        return std::monostate{};
    const unsigned char* p = rec + d.offset;
    switch (ref.kind) {
    case FieldKind::String:
        return std::string(rawText(rec, d));
    case FieldKind::Memo:
        return memoData(rec, d);
    case FieldKind::Date:
        return codec::parseDate(p, d.width);
    case FieldKind::DateTime:
        return dateTimeAt(p, d.type, layout_->dbase7);
    case FieldKind::SmallInt: {
        double v = 0;
        codec::parseNumber(p, d.width, v);
        // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
        return static_cast<std::int64_t>(std::llround(v));
    }
    case FieldKind::Float: {
        // N and F keep numbers as text; other float types are binary.
        if (d.type == 'N' || d.type == 'F') {
            double v = 0;
            codec::parseNumber(p, d.width, v);
            return v;
        }
        return doubleAt(p, d.type);
    }
    case FieldKind::Integer:
    case FieldKind::AutoInc:
        return integerAt(p, d.type);
    case FieldKind::Currency:
        return Currency{codec::readLe64(p)};
    case FieldKind::Boolean:
        // Only 1 and 0 map to true and false; any other answer of logicalOf reads as null.
        switch (codec::logicalOf(p[0])) {
        case 1:
            return true;
        case 0:
            return false;
        default:
            return std::monostate{};
        }
    case FieldKind::Blob:
        return blobBytes(rec, d);
    }
    return std::monostate{};
}

void RecordReader::appendDisplay(const unsigned char* rec, int field, std::string& out) const {
    const FieldRef& ref = refs_[static_cast<std::size_t>(field)];
    // A null field appends nothing.
    if (!isNull(rec, *ref.d))
        appendDisplayOf(rec, ref, out);
}

// The display text of a field that is not null.
void RecordReader::appendDisplayOf(const unsigned char* rec, const FieldRef& ref, std::string& out) const {
    const FieldDescriptor& d = *ref.d;
    const unsigned char* p = rec + d.offset;
    switch (ref.kind) {
    case FieldKind::String:
        out.append(rawText(rec, d));
        return;
    case FieldKind::Memo:
        out += memoData(rec, d);
        return;
    case FieldKind::Date:
        codec::appendDateField(p, d.width, out);
        return;
    case FieldKind::DateTime:
        codec::appendDateTime(dateTimeAt(p, d.type, layout_->dbase7), out);
        return;
    case FieldKind::SmallInt:
    case FieldKind::Float:
        // N and F fields are shown from their stored digits; binary floats in their shortest form.
        if (d.type == 'N' || d.type == 'F')
            codec::appendNumberText(p, d.width, d.decimals, out);
        else
            codec::appendShortest(doubleAt(p, d.type), out);
        return;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
        codec::appendInteger(integerAt(p, d.type), out);
        return;
    case FieldKind::Currency:
        codec::appendCurrency(codec::readLe64(p), out);
        return;
    case FieldKind::Boolean:
        if (const int v = codec::logicalOf(p[0]); v >= 0)
            out.push_back(v ? 'T' : 'F');
        return;
    case FieldKind::Blob:
        // The binary types named here show a placeholder; any other type shows its bytes in hex,
        // two digits each, so byte 0xAB becomes "AB".
        if (std::string_view("BGPQW").find(d.type) == std::string_view::npos) {
            // A type we do not know, or a binary value too narrow for its type: its bytes.
            static const char hex[] = "0123456789ABCDEF";
            for (int i = 0; i < d.width; ++i) {
                out.push_back(hex[p[i] >> 4]);
                out.push_back(hex[p[i] & 15]);
            }
            return;
        }
        out += "** BINARY **";
        return;
    }
}

namespace {

bool textKind(FieldKind kind) { return kind == FieldKind::String || kind == FieldKind::Memo; }

// Writes the translation of f[0..n) at w, wrapped in quote when it holds a byte the table marks
// kQuote, and returns its end. The room at w must hold two bytes more than the translation's.
char* copyQuoted(const ByteTable& table, char quote, const unsigned char* f, std::size_t n, char* w,
                 unsigned char& marks) {
    // The translation is written one byte past w, leaving room for an opening quote. When no byte
    // needs quoting, the text is moved back one byte and its end moves with it.
    unsigned char m = 0;
    char* e = table.translate(f, n, w + 1, m);
    marks |= m;
    if (m & ByteTable::kQuote) {
        *w = quote;
        *e = quote;
        return e + 1;
    }
    std::memmove(w, w + 1, static_cast<std::size_t>(e - (w + 1)));
    return e - 1;
}

} // namespace

void RecordReader::appendLine(const unsigned char* p, std::string& out, char separator, std::vector<TextSpan>& spans,
                              const LineStyle& style) const {
    const std::size_t n = refs_.size();
    spans.resize(n);
    // Null flags are looked at only in tables that have a null-flags field.
    const bool nullable = layout_->nullFlagsDescriptor >= 0;
    const ByteTable* table = style.text;
    const bool quoting = table && style.quote;
    // An export's cells: the marks are collected, and a field may take more room than its bound.
    const bool cells = quoting || style.logicals || style.padTo;
    // The longer of the two logical texts, reserved for each logical field.
    const std::size_t longestLogical =
        style.logicals ? std::max(style.logicals[0].size(), style.logicals[1].size()) : 0;
    // A direct text field takes up to `grow` bytes of the line per stored byte.
    const std::size_t grow = table ? table->widest() : 1;
    // The most bytes the fields from `from` on take, with a separator each. A byte table writes
    // each byte's translation as one word, so it gets the slack of one word more.
    auto roomFrom = [&](std::size_t from) {
        // The slack of one word, because a byte table writes each byte's translation as a whole
        // word.
        std::size_t room = table ? ByteTable::kMost : 0;
        for (std::size_t i = from; i < n; ++i) {
            const FieldRef& ref = refs_[i];
            // A direct text field may grow by the widest translation per stored byte; other fields
            // take their bound, and every field takes one byte for its separator.
            room += (ref.direct == Direct::Text ? ref.bound * grow : ref.bound) + 1;
            if (!cells)
                continue;
            room += quoting ? 2 : 0;
            if (ref.kind == FieldKind::Boolean)
                room += longestLogical;
            if (style.padTo && style.padTo[i] > 0)
                room += static_cast<std::size_t>(style.padTo[i]);
        }
        return room;
    };
    // Room for every direct field and separator; a field that is not direct (or whose stored
    // bytes are unusual, or that is null) is appended through the string and the room is made
    // again after it for the fields that follow.
    std::size_t at = out.size();
    // Without cells this equals roomFrom(0) without the loop. Two text fields of width 10 and a
    // number of width 8 with grow 3 give lineBound_ 11 + 11 + 10 = 32 and textBound_ 20, so 32 +
    // 20 * 2 = 72 bytes plus kMost.
    out.resize(at + (cells ? roomFrom(0) : lineBound_ + textBound_ * (grow - 1) + (table ? ByteTable::kMost : 0)));
    char* w = out.data() + at;
    for (std::size_t i = 0; i < n; ++i) {
        const FieldRef& ref = refs_[i];
        if (i)
            *w++ = separator;
        TextSpan& span = spans[i];
        // The span starts after the separator, so it covers only the field's own text.
        span.start = static_cast<std::size_t>(w - out.data());
        span.null = nullable && isNull(p, *ref.d);
        span.plain = false;
        span.marks = 0;
        const unsigned char* f = p + ref.d->offset;
        const int width = ref.d->width;
        char* done = nullptr;
        std::size_t chars = 0; // the characters written, for the padding
        if (style.logicals && ref.kind == FieldKind::Boolean) {
            // Index 1 only for a field that is not null, has a byte and reads as true; null and
            // false both take the first text.
            const std::string_view t = style.logicals[!span.null && width >= 1 && codec::logicalOf(f[0]) == 1];
            std::memcpy(w, t.data(), t.size());
            done = w + t.size();
            chars = t.size();
        } else if (!span.null) {
            switch (ref.direct) {
            case Direct::Text: {
                const std::size_t length = codec::trimmedLength(reinterpret_cast<const char*>(f), static_cast<std::size_t>(width));
                if (quoting)
                    done = copyQuoted(*table, style.quote, f, length, w, span.marks);
                else if (table && cells)
                    done = table->translate(f, length, w, span.marks);
                else if (table)
                    done = table->translate(f, length, w);
                else
                    done = w + copyTrimmedText(f, static_cast<std::size_t>(width), w, span.plain);
                // chars counts stored bytes, one per character, however many bytes the translation
                // wrote.
                chars = length;
                break;
            }
            case Direct::Number:
                // A number not in its shown form leaves done null and goes through appendDisplayOf
                // below.
                done = copyCanonicalNumber(f, width, ref.d->decimals, w);
                break;
            case Direct::Date:
                done = copyDate(f, w);
                // An all-blank date writes nothing; any other date copyDate refuses goes through
                // appendDisplayOf.
                if (!done && codec::trimmedLength(reinterpret_cast<const char*>(f), 8) == 0)
                    done = w; // an empty date
                break;
            case Direct::Logic:
                if (const int v = codec::logicalOf(f[0]); v >= 0) {
                    *w = v ? 'T' : 'F';
                    done = w + 1;
                } else {
                    done = w;
                }
                break;
            case Direct::None:
                break;
            }
            if (done && ref.direct != Direct::Text)
                chars = static_cast<std::size_t>(done - w);
        } else if (style.nullText.empty() || (style.nullTextOnlyText && !textKind(ref.kind))) {
            done = w;
        }
        if (done) {
            w = done;
            span.end = static_cast<std::size_t>(w - out.data());
            // Padding brings the field up to padTo[i] characters; roomFrom reserved room for it.
            if (style.padTo && static_cast<long>(chars) < style.padTo[i]) {
                const auto pad = static_cast<std::size_t>(style.padTo[i] - static_cast<long>(chars));
                std::memset(w, ' ', pad);
                w += pad;
            }
            continue;
        }
        // Cut the string back to what is written, since appending to it may move its buffer and w
        // with it.
        out.resize(static_cast<std::size_t>(w - out.data()));
        if (span.null) {
            out += style.nullText;
            chars = style.nullText.size();
        } else if (table && (quoting || textKind(ref.kind))) {
            std::string text;
            appendDisplayOf(p, ref, text);
            chars = text.size();
            if (quoting) {
                // The opening quote goes in first and is taken out again when the translation held
                // no byte that needs quoting.
                out.push_back(style.quote);
                const std::size_t from = out.size();
                table->append(text, out, span.marks);
                if (span.marks & ByteTable::kQuote)
                    out.push_back(style.quote);
                else
                    out.erase(from - 1, 1);
            } else {
                table->append(text, out, span.marks);
            }
        } else {
            const std::size_t from = out.size();
            // Any other field's display text is appended as it is, and chars counts its bytes.
            appendDisplayOf(p, ref, out);
            chars = out.size() - from;
        }
        span.end = out.size();
        if (style.padTo && static_cast<long>(chars) < style.padTo[i])
            out.append(static_cast<std::size_t>(style.padTo[i] - static_cast<long>(chars)), ' ');
        at = out.size();
        // Room is made again for the fields that follow, and w is taken anew because the resize
        // may move the buffer.
        out.resize(at + roomFrom(i + 1));
        w = out.data() + at;
    }
    // The spare room past the last field is cut off.
    out.resize(static_cast<std::size_t>(w - out.data()));
}

} // namespace tabvue::engine
