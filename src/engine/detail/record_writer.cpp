/*
 * Encodes typed text or a Value into the record buffer for one field of a layout. setText parses
 * text by the field's kind, and setValue dispatches on the type the Value holds; both hand off to
 * small writers, one per way of storing a value, that write at the field's offset in buf_.bytes.
 * Memo and binary-memo contents are not placed in the record but kept in buf_.memos under the
 * descriptor index, and need an open memo file. Any value that cannot be stored throws Error
 * naming the field, and a successful write clears the field's null flag.
 */
#include "engine/detail/record_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/detail/field_codec.h"

namespace tabvue::engine {

// Groups what every writer needs. p is buf_.bytes.data() plus the descriptor's offset, so it stays
// valid only while buf_.bytes is not reallocated.
struct RecordWriter::Target {
    const Field& field;
    const FieldDescriptor& d;
    unsigned char* p; // the field's bytes in the buffer
};

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

// Always throws, so nothing after a call to it in the same branch runs. setValue relies on this
// where the String and Memo cases have no break.
void RecordWriter::invalid(const Target& t, const std::string& what) const {
    throw Error("Invalid value for field " + t.field.name + ": " + what);
}

void RecordWriter::requireMemoFile() const {
    if (!c_.memoOpen)
        throw Error("The memo file of " + c_.path + " is missing: memo values cannot be written.");
}

void RecordWriter::nullFlag(const Target& t, bool on) { setFlagBit(c_.layout, buf_.bytes.data(), t.d.nullBit, on); }

// ---- one writer per kind of stored value ----

void RecordWriter::writeString(const Target& t, std::string_view text) {
    // width counts bytes, and so does s.size(). For example, a 12-byte text in a width-10 field of
    // a single-byte page reports "longer than 10 characters"; in a multi-byte page the report also
    // gives the character count from charCount.
    const std::string_view s = text;
    const std::size_t width = static_cast<std::size_t>(t.d.width);
    if (s.size() > width) {
        // The field holds bytes; in a multi-byte page the message says so, with whole characters.
        if (c_.page.singleByte())
            invalid(t, "the text is longer than " + std::to_string(width) + " characters");
        invalid(t, "the text takes " + std::to_string(s.size()) + " bytes in code page " + c_.page.label() +
                       " (" + std::to_string(c_.page.charCount(s)) + " characters), more than the field's " +
                       std::to_string(width));
    }
    // A V field with a length flag is stored zero-filled with its length. Every other string is
    // space-padded, so "abc" in width 5 becomes "abc" plus two spaces.
    if (t.d.type == 'V' && t.d.varLengthBit >= 0) {
        writeVarLength(t, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    } else {
        std::memset(t.p, ' ', width);
        std::memcpy(t.p, s.data(), s.size());
    }
}

// A V or Q field: the bytes, zero-filled; a shorter value keeps its length in the last byte and
// sets the field's length flag.
void RecordWriter::writeVarLength(const Target& t, const unsigned char* data, std::size_t size) {
    // Worked case, width 10 and 3 bytes: bytes 0 to 2 hold the data, 3 to 8 are zero, byte 9 holds
    // 3, and the flag is set. A value of all 10 bytes has no length byte and clears the flag.
    const std::size_t width = static_cast<std::size_t>(t.d.width);
    std::memset(t.p, 0, width);
    std::memcpy(t.p, data, size);
    const bool shorter = size < width && t.d.varLengthBit >= 0;
    if (shorter)
        t.p[width - 1] = static_cast<unsigned char>(size);
    setFlagBit(c_.layout, buf_.bytes.data(), t.d.varLengthBit, shorter);
}

// Checks for the memo file before anything is stored. A second write to the same field replaces
// its pending memo; isText keeps text apart from binary data.
void RecordWriter::writeMemo(const Target& t, std::string data, bool isText) {
    requireMemoFile();
    buf_.memos[t.field.descriptor] = {std::move(data), isText};
}

// Stored as eight digits, year then month then day, after space-filling the whole width. An empty
// date leaves the field all spaces, and at most width bytes of the digits are copied.
void RecordWriter::writeDate(const Target& t, const Date& date) {
    if (!date.empty() && !validDate(date))
        invalid(t, "not a valid date");
    std::memset(t.p, ' ', static_cast<std::size_t>(t.d.width));
    if (!date.empty()) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
        std::memcpy(t.p, text, std::min<std::size_t>(8, static_cast<std::size_t>(t.d.width)));
    }
}

// 86400000 is the number of milliseconds in a day, so millisOfDay must lie in 0 to 86399999.
void RecordWriter::writeDateTime(const Target& t, const DateTime& value) {
    if (!value.date.empty() &&
        (!validDate(value.date) || value.millisOfDay < 0 || value.millisOfDay >= 86400000))
        invalid(t, "not a valid date and time");
    // T fields hold two little-endian 32-bit values, the Julian day and the milliseconds of the
    // day; an empty date writes zero for both.
    if (t.d.type == 'T') {
        const std::int64_t day = value.date.empty() ? 0 : codec::julianDay(value.date);
        codec::writeLe32(t.p, static_cast<std::int32_t>(day));
        codec::writeLe32(t.p + 4, value.date.empty() ? 0 : value.millisOfDay);
    } else if (value.date.empty()) {
        std::memset(t.p, 0, 8);
    } else {
        // Milliseconds counted from Julian day 1721425, stored as a big-endian double. For
        // example, day 1721426 at 1000 ms gives 86400000 + 1000 = 86401000.
        const double ms =
            static_cast<double>((codec::julianDay(value.date) - 1721425) * 86400000LL + value.millisOfDay);
        codec::writeBeDouble(t.p, ms);
    }
}

void RecordWriter::writeDouble(const Target& t, double v) {
    if (!std::isfinite(v))
        invalid(t, "a number is expected");
    // N and F fields hold text laid out by formatNumberField for the width and decimals. O fields
    // in a dBase 7 layout use that format's own double encoding, and every other type a
    // little-endian double.
    if (t.d.type == 'N' || t.d.type == 'F') {
        std::string text;
        if (!codec::formatNumberField(v, t.d.width, t.d.decimals, text))
            invalid(t, "the number does not fit the field's width " + std::to_string(t.d.width) + " with " +
                           std::to_string(t.d.decimals) + " decimals");
        std::memcpy(t.p, text.data(), text.size());
    } else if (t.d.type == 'O' && c_.layout.dbase7) {
        codec::writeDbase7Double(t.p, v);
    } else {
        codec::writeLeDouble(t.p, v);
    }
}

void RecordWriter::writeInteger(const Target& t, std::int64_t v) {
    // The range is checked before narrowing, so a value beyond 32 bits is reported rather than
    // wrapped.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        invalid(t, "the integer is out of range");
    if (c_.layout.dbase7)
        codec::writeDbase7Int(t.p, static_cast<std::int32_t>(v));
    else
        codec::writeLe32(t.p, static_cast<std::int32_t>(v));
}

// scaled is the amount times 10000, as setValue builds it, and is stored as 8 little-endian bytes.
void RecordWriter::writeCurrency(const Target& t, std::int64_t scaled) { codec::writeLe64(t.p, scaled); }

void RecordWriter::writeLogical(const Target& t, char c) { t.p[0] = static_cast<unsigned char>(c); }

void RecordWriter::writeBlob(const Target& t, const Bytes& b) {
    // Q fields live in the record, with width counted in bytes. Other binary fields become a
    // pending binary memo.
    if (t.d.type == 'Q') {
        if (b.size() > static_cast<std::size_t>(t.d.width))
            invalid(t, "longer than " + std::to_string(t.d.width) + " bytes");
        writeVarLength(t, b.data(), b.size());
    } else {
        writeMemo(t, std::string(b.begin(), b.end()), false);
    }
}

// ---- text as typed ----

void RecordWriter::setText(int field, std::string_view text) {
    // field indexes layout.fields, and that field's descriptor index selects its descriptor.
    const Field& f = c_.layout.fields[static_cast<std::size_t>(field)];
    const FieldDescriptor& d = c_.layout.descriptors[static_cast<std::size_t>(f.descriptor)];
    const Target t{f, d, buf_.bytes.data() + d.offset};
    switch (f.kind) {
    case FieldKind::String:
        writeString(t, text);
        break;
    case FieldKind::Memo: {
        writeMemo(t, std::string(text), true);
        break;
    }
    case FieldKind::Date: {
        Date date;
        if (!codec::parseDateText(text, date))
            invalid(t, quoted(text) + " is not a valid date");
        writeDate(t, date);
        break;
    }
    case FieldKind::DateTime: {
        DateTime value;
        if (!codec::parseDateTimeText(text, value))
            invalid(t, quoted(text) + " is not a valid date and time");
        // An empty parsed date resets the whole value, dropping any time part.
        writeDateTime(t, value.date.empty() ? DateTime{} : value);
        break;
    }
    case FieldKind::SmallInt:
    case FieldKind::Float:
        // The digits are built from the text itself, not via a double. The text is parsed to a
        // number only on failure, to tell "not a number" apart from "does not fit".
        if (d.type == 'N' || d.type == 'F') {
            std::string digits;
            if (!codec::formatNumberFieldFromText(text, d.width, d.decimals, digits)) {
                double v;
                if (!codec::parseDecimalText(text, v))
                    invalid(t, quoted(text) + " is not a number");
                invalid(t, quoted(text) + " does not fit the field's width " + std::to_string(d.width) + " with " +
                               std::to_string(d.decimals) + " decimals");
            }
            std::memcpy(t.p, digits.data(), digits.size());
        } else {
            double v;
            if (!codec::parseDecimalText(text, v))
                invalid(t, quoted(text) + " is not a number");
            writeDouble(t, v);
        }
        break;
    case FieldKind::Integer:
    case FieldKind::AutoInc: {
        std::int64_t v;
        if (!codec::parseIntegerText(text, v))
            invalid(t, quoted(text) + " is not an integer");
        writeInteger(t, v);
        break;
    }
    case FieldKind::Currency: {
        std::int64_t v;
        if (!codec::parseCurrencyText(text, v))
            invalid(t, quoted(text) + " is not an amount with at most four decimals");
        writeCurrency(t, v);
        break;
    }
    case FieldKind::Boolean: {
        // Only spaces are trimmed. Empty or "?" stores a blank (unknown) logical, and any other
        // word, such as "yes", is an error.
        std::string_view s = text;
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        if (s.empty() || s == "?")
            writeLogical(t, ' ');
        else if (s == "T" || s == "t" || s == "Y" || s == "y" || s == "True" || s == "true")
            writeLogical(t, 'T');
        else if (s == "F" || s == "f" || s == "N" || s == "n" || s == "False" || s == "false")
            writeLogical(t, 'F');
        else
            invalid(t, quoted(text) + " is not a logical value");
        break;
    }
    case FieldKind::Blob:
        // Always throws, so a Blob field never reaches the null-flag step below.
        invalid(t, "binary fields cannot be edited as text");
    }
    // Reached only when no writer threw, so a failed edit leaves the null flag as it was.
    nullFlag(t, false);
}

// ---- values ----

void RecordWriter::setValue(int field, const Value& value) {
    const Field& f = c_.layout.fields[static_cast<std::size_t>(field)];
    const FieldDescriptor& d = c_.layout.descriptors[static_cast<std::size_t>(f.descriptor)];
    const Target t{f, d, buf_.bytes.data() + d.offset};
    // With a null flag, only the flag changes and the field's bytes stay as they were; any pending
    // memo is dropped. Without one, the field's bytes are copied from c_.blank at the same offset.
    if (std::holds_alternative<std::monostate>(value)) {
        if (d.nullBit >= 0) {
            nullFlag(t, true);
            buf_.memos.erase(f.descriptor);
            return;
        }
        // Without null flags the closest thing to "no value" is a blank field.
        std::memcpy(t.p, c_.blank.data() + d.offset, static_cast<std::size_t>(d.width));
        if (f.kind == FieldKind::Memo)
            buf_.memos.erase(f.descriptor);
        return;
    }
    // Text is read as if typed, for every kind that has a text form.
    if (auto s = std::get_if<std::string>(&value); s && f.kind != FieldKind::Blob) {
        setText(field, *s);
        return;
    }
    switch (f.kind) {
    case FieldKind::String:
    case FieldKind::Memo:
        invalid(t, "a text is expected");
    case FieldKind::Date:
        if (auto date = std::get_if<Date>(&value))
            writeDate(t, *date);
        else
            invalid(t, "a date is expected");
        break;
    case FieldKind::DateTime:
        if (auto v = std::get_if<DateTime>(&value))
            writeDateTime(t, *v);
        else if (auto date = std::get_if<Date>(&value))
            writeDateTime(t, {*date, 0});
        else
            invalid(t, "a date and time is expected");
        break;
    case FieldKind::SmallInt:
    case FieldKind::Float:
        // A Currency is unscaled: scaled 12345 becomes 1.2345.
        if (auto v = std::get_if<double>(&value))
            writeDouble(t, *v);
        else if (auto i = std::get_if<std::int64_t>(&value))
            writeDouble(t, static_cast<double>(*i));
        else if (auto c = std::get_if<Currency>(&value))
            writeDouble(t, static_cast<double>(c->scaled) / 10000.0);
        else
            invalid(t, "a number is expected");
        break;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
        if (auto i = std::get_if<std::int64_t>(&value))
            writeInteger(t, *i);
        else if (auto v = std::get_if<double>(&value); v && std::nearbyint(*v) == *v && std::fabs(*v) < 3e9)
            writeInteger(t, static_cast<std::int64_t>(*v));
        else
            invalid(t, "an integer is expected");
        break;
    case FieldKind::Currency:
        if (auto c = std::get_if<Currency>(&value))
            writeCurrency(t, c->scaled);
        else if (auto i = std::get_if<std::int64_t>(&value))
            writeCurrency(t, *i * 10000);
        else if (auto v = std::get_if<double>(&value); v && std::fabs(*v) < 9e14)
            writeCurrency(t, std::llround(*v * 10000.0));
        else
            invalid(t, "an amount is expected");
        break;
    case FieldKind::Boolean:
        if (auto b = std::get_if<bool>(&value))
            writeLogical(t, *b ? 'T' : 'F');
        else
            invalid(t, "a logical value is expected");
        break;
    case FieldKind::Blob:
        if (auto b = std::get_if<Bytes>(&value))
            writeBlob(t, *b);
        else
            invalid(t, "bytes are expected");
        break;
    }
    nullFlag(t, false);
}

} // namespace tabvue::engine
