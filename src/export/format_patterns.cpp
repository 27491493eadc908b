/*
 * Fills user-editable patterns with one value: a printf-like directive parser for a single integer
 * or string argument, and a token-based date-time formatter. formatInteger and formatString wrap
 * their value in an Argument and hand it to format, which walks the pattern once, copying literal
 * text and expanding each directive against that one argument. formatDateTime builds a
 * DateTimeFormatter over the moment and calls run, which groups runs of the same letter into
 * tokens and may call itself for the standard short and long date and time formats, with depth
 * capping that nesting. shortDateText and dateTimeText are built from those same standard formats.
 */
#include "export/format_patterns.h"

#include <array>
#include <cctype>
#include <charconv>
#include <variant>

#include "engine/error.h"

namespace tabvue::exporter {

namespace {

using Argument = std::variant<std::int64_t, std::string_view>;

// Every parse error and type mismatch in format ends here; the message carries the whole pattern,
// not the position that failed.
[[noreturn]] void invalidFormat(std::string_view pattern) {
    throw Error("Format '" + std::string(pattern) + "' invalid or incompatible with argument");
}

// Right-justifies unless leftJustify is set; a width not above the text's length adds nothing, so
// text is never cut here. E.g. "42" at width 5 gives "   42", or "42   " when left-justified.
void appendPadded(std::string& out, std::string_view text, int width, bool leftJustify) {
    const int pad = width - static_cast<int>(text.size());
    if (pad > 0 && !leftJustify)
        out.append(static_cast<std::size_t>(pad), ' ');
    out += text;
    if (pad > 0 && leftJustify)
        out.append(static_cast<std::size_t>(pad), ' ');
}

std::string format(std::string_view pattern, const Argument& arg) {
    std::string out;
    out.reserve(pattern.size() + 16);
    // Counts arguments taken so far. Only one argument exists, so any value other than 0 at the
    // point where another is needed means the pattern asks for too many.
    int nextArg = 0;
    std::size_t i = 0;
    const std::size_t n = pattern.size();
    // Reads a '*' or a run of decimal digits at i into value and advances i; returns false without
    // moving when neither is there. The index, width and precision steps all share it, which is
    // why it captures i and nextArg by reference.
    auto readNumber = [&](int& value) -> bool {
        if (i < n && pattern[i] == '*') {
            // A '*' takes its number from the argument list: only an integer argument fits.
            if (nextArg != 0 || !std::holds_alternative<std::int64_t>(arg))
                invalidFormat(pattern);
            value = static_cast<int>(std::get<std::int64_t>(arg));
            ++nextArg;
            ++i;
            return true;
        }
        if (i >= n || !std::isdigit(static_cast<unsigned char>(pattern[i])))
            return false;
        // The value is checked after each digit, so a long digit string throws once it passes
        // 100000 instead of overflowing int.
        long long v = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
            v = v * 10 + (pattern[i] - '0');
            if (v > 100000)
                invalidFormat(pattern);
            ++i;
        }
        value = static_cast<int>(v);
        return true;
    };
    while (i < n) {
        const char ch = pattern[i++];
        if (ch != '%') {
            out += ch;
            continue;
        }
        // A lone '%' at the very end of the pattern is rejected.
        if (i >= n)
            invalidFormat(pattern);
        if (pattern[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // An optional "index:" prefix sets nextArg to that index, so only index 0 passes the check
        // before the type: "%0:d" works, "%1:d" throws.
        int number = -1;
        const std::size_t start = i;
        bool haveNumber = readNumber(number);
        if (haveNumber && i < n && pattern[i] == ':') {
            nextArg = number;
            ++i;
            haveNumber = false;
        } else if (haveNumber) {
            // The scan is rewound so the width step below reads the same digits again.
            i = start; // it was the width
            haveNumber = false;
        }
        bool left = false;
        if (i < n && pattern[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        readNumber(width);
        int precision = -1;
        // A '.' with no digits after it leaves precision 0, which empties a string argument and
        // adds no zeros to an integer.
        if (i < n && pattern[i] == '.') {
            ++i;
            precision = 0;
            readNumber(precision);
        }
        if (i >= n)
            invalidFormat(pattern);
        // The type letter is folded to lower case, so "%D" acts like "%d" and "%X" like "%x".
        const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i++])));
        if (nextArg != 0)
            invalidFormat(pattern); // only one argument exists
        ++nextArg;
        if (type == 's') {
            if (!std::holds_alternative<std::string_view>(arg))
                invalidFormat(pattern);
            std::string_view s = std::get<std::string_view>(arg);
            // Precision cuts the string to that many bytes: "%.3s" with "abcdef" gives "abc".
            if (precision >= 0 && static_cast<std::size_t>(precision) < s.size())
                s = s.substr(0, static_cast<std::size_t>(precision));
            appendPadded(out, s, width, left);
        } else if (type == 'd' || type == 'u' || type == 'x') {
            if (!std::holds_alternative<std::int64_t>(arg))
                invalidFormat(pattern);
            const std::int64_t v = std::get<std::int64_t>(arg);
            std::array<char, 32> buf{};
            std::to_chars_result r;
            bool negative = false;
            if (type == 'd') {
                negative = v < 0;
                // The magnitude is taken in unsigned arithmetic so the most negative int64 negates
                // without overflow; the sign is put back after zero padding.
                const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
                r = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude);
            } else {
                // 'u' and 'x' print only the low 32 bits as unsigned: -1 gives 4294967295 with u
                // and FFFFFFFF with x. Hex digits are upper-cased whatever case the type letter
                // had.
                const auto u = static_cast<std::uint32_t>(v);
                r = std::to_chars(buf.data(), buf.data() + buf.size(), u, type == 'x' ? 16 : 10);
                if (type == 'x')
                    for (char* p = buf.data(); p != r.ptr; ++p)
                        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            }
            std::string digits(buf.data(), r.ptr);
            // Zero padding comes before the sign, so "%.4d" with -7 gives "-0007" and "%6.4d"
            // gives " -0007".
            if (precision > static_cast<int>(digits.size()))
                digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
            if (negative)
                digits.insert(0, 1, '-');
            appendPadded(out, digits, width, left);
        } else {
            invalidFormat(pattern);
        }
    }
    return out;
}

// English names, indexed by dayOfWeek (0 = Sunday) and by month minus one.
constexpr std::array<std::string_view, 7> shortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longDays{"Sunday", "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> shortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> longMonths{"January", "February", "March",     "April",
                                                      "May",     "June",     "July",      "August",
                                                      "September", "October", "November", "December"};

// Standard formats that the c, ddddd, dddddd, t and tt tokens expand into, also used by
// shortDateText and dateTimeText.
constexpr std::string_view ShortDateFormat = "dd.mm.yyyy";
constexpr std::string_view LongDateFormat = "d mmmm yyyy";
constexpr std::string_view ShortTimeFormat = "h:mm";
constexpr std::string_view LongTimeFormat = "hh:mm:ss";

// Computes the weekday from a per-month offset table plus leap-year corrections, counting January
// and February as months of the previous year. E.g. 2024-01-01: y = 2023, 2023 + 505 - 20 + 5 + 0
// + 1 = 2514, 2514 % 7 = 1, Monday. A month outside 1..12 returns 0 before the table is indexed.
int dayOfWeek(const engine::Date& d) { // 0 = Sunday
    if (d.month < 1 || d.month > 12)
        return 0;
    static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = d.year - (d.month < 3 ? 1 : 0);
    int w = (y + y / 4 - y / 100 + y / 400 + t[d.month - 1] + d.day) % 7;
    // The remainder of a negative sum is negative in C++, so it is moved into 0..6.
    return w < 0 ? w + 7 : w;
}

// Pads with leading zeros up to minDigits, counting the characters written: minDigits 2 turns 7
// into "07" and leaves 123 as it is.
void appendNumber(std::string& out, int value, int minDigits) {
    std::array<char, 16> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    for (int k = static_cast<int>(r.ptr - buf.data()); k < minDigits; ++k)
        out += '0';
    out.append(buf.data(), r.ptr);
}

// Case-insensitive prefix test at offset at; a prefix longer than what remains is simply no match.
bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size())
        return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[at + k])) != std::tolower(static_cast<unsigned char>(prefix[k])))
            return false;
    return true;
}

// Expands a date-time pattern into out in one pass. lastWasHour carries state from one token to
// the next so that an m run after an hour reads as minutes, and depth bounds recursion into the
// standard formats.
struct DateTimeFormatter {
    const engine::DateTime& m;
    std::string out;
    bool lastWasHour = false;
    int depth = 0;

    // Fields come from milliseconds since midnight: 13:05:09.250 is 47109250 ms, giving hour 13,
    // minute 5, second 9, milli 250.
    int hour() const { return m.millisOfDay / 3600000; }
    int minute() const { return m.millisOfDay / 60000 % 60; }
    int second() const { return m.millisOfDay / 1000 % 60; }
    int milli() const { return m.millisOfDay % 1000; }

    // Any marker anywhere in the pattern counts, even inside a quoted literal.
    bool hasAmPm(std::string_view p) const {
        for (std::size_t k = 0; k < p.size(); ++k)
            if (startsWithNoCase(p, k, "am/pm") || startsWithNoCase(p, k, "a/p") || startsWithNoCase(p, k, "ampm"))
                return true;
        return false;
    }

    void run(std::string_view p) {
        if (++depth > 4) // the nested standard formats never recurse further
            return;
        // Decided for each call, so a nested standard format uses its own pattern: the long time
        // inside "c" stays on the 24-hour clock even when the outer pattern has am/pm.
        const bool twelveHour = hasAmPm(p);
        std::size_t i = 0;
        while (i < p.size()) {
            const char ch = p[i];
            const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // count is the length of the run of the same letter, compared without case, so "dDd"
            // is one three-letter token.
            std::size_t count = 1;
            while (i + count < p.size() && std::tolower(static_cast<unsigned char>(p[i + count])) == lc)
                ++count;
            switch (lc) {
            case '"':
            case '\'': {
                // A quoted literal runs to the next identical quote character and is copied
                // without its quotes; an unclosed quote takes the rest of the pattern. Quotes,
                // like plain literals, leave lastWasHour unchanged.
                std::size_t end = p.find(ch, i + 1);
                if (end == std::string_view::npos)
                    end = p.size();
                out += p.substr(i + 1, end - i - 1);
                i = end < p.size() ? end + 1 : end;
                continue;
            }
            case 'a':
                if (startsWithNoCase(p, i, "am/pm")) {
                    // The case of the marker follows its first letter only: "am/pm" gives lower
                    // case, "AM/PM" or "Am/pm" upper case; "ampm" always gives upper case.
                    out += hour() < 12 ? (ch == 'a' ? "am" : "AM") : (ch == 'a' ? "pm" : "PM");
                    i += 5;
                } else if (startsWithNoCase(p, i, "a/p")) {
                    out += hour() < 12 ? (ch == 'a' ? "a" : "A") : (ch == 'a' ? "p" : "P");
                    i += 3;
                } else if (startsWithNoCase(p, i, "ampm")) {
                    out += hour() < 12 ? "AM" : "PM";
                    i += 4;
                } else {
                    // An 'a' that starts no marker is copied as a literal, one character at a
                    // time.
                    out += ch;
                    ++i;
                }
                continue;
            case 'c':
                run(ShortDateFormat);
                // The time is left off at exactly midnight, as in dateTimeText.
                if (m.millisOfDay != 0) {
                    out += ' ';
                    run(LongTimeFormat);
                }
                i += count;
                lastWasHour = false;
                continue;
            case 'd':
                // One or two letters give the day number (two zero-padded), three and four the
                // short and long weekday name, five the short date, six or more the long date.
                if (count == 1 || count == 2)
                    appendNumber(out, m.date.day, static_cast<int>(count));
                else if (count == 3)
                    out += shortDays[static_cast<std::size_t>(dayOfWeek(m.date))];
                else if (count == 4)
                    out += longDays[static_cast<std::size_t>(dayOfWeek(m.date))];
                else if (count == 5)
                    run(ShortDateFormat);
                else
                    run(LongDateFormat);
                i += count;
                lastWasHour = false;
                continue;
            case 'm':
                // Only date and time tokens clear lastWasHour, so in "h:mm" the ':' keeps it set
                // and mm prints minutes (9:05 gives "9:05"), while "dd.mm" prints the month. mmm
                // and mmmm give month names and print nothing for a month outside 1..12.
                if (lastWasHour && count <= 2) {
                    appendNumber(out, minute(), static_cast<int>(count));
                } else if (count <= 2) {
                    appendNumber(out, m.date.month, static_cast<int>(count));
                } else if (m.date.month >= 1 && m.date.month <= 12) {
                    out += count == 3 ? shortMonths[static_cast<std::size_t>(m.date.month - 1)]
                                      : longMonths[static_cast<std::size_t>(m.date.month - 1)];
                }
                i += count;
                lastWasHour = false;
                continue;
            case 'y':
                // yy prints the year modulo 100 padded to two digits (2007 gives "07"); three or
                // more letters pad to four digits.
                if (count <= 2)
                    appendNumber(out, m.date.year % 100, 2);
                else
                    appendNumber(out, m.date.year, 4);
                i += count;
                lastWasHour = false;
                continue;
            case 'h': {
                int h = hour();
                if (twelveHour) {
                    // On the 12-hour clock both 0 and 12 print as 12: 00:30 gives 12, 13:00 gives
                    // 1.
                    h %= 12;
                    if (h == 0)
                        h = 12;
                }
                appendNumber(out, h, count >= 2 ? 2 : 1);
                i += count;
                lastWasHour = true;
                continue;
            }
            case 'n':
                appendNumber(out, minute(), count >= 2 ? 2 : 1);
                i += count;
                lastWasHour = false;
                continue;
            case 's':
                appendNumber(out, second(), count >= 2 ? 2 : 1);
                i += count;
                lastWasHour = false;
                continue;
            case 'z':
                // z prints milliseconds unpadded; three or more letters pad to three digits.
                appendNumber(out, milli(), count >= 3 ? 3 : 1);
                i += count;
                lastWasHour = false;
                continue;
            case 't':
                run(count >= 2 ? LongTimeFormat : ShortTimeFormat);
                i += count;
                lastWasHour = false;
                continue;
            // Every '/' in the pattern is written as '.'; ':' falls to the default case and is
            // copied.
            case '/':
                out += '.';
                ++i;
                continue;
            default:
                out += ch;
                ++i;
                continue;
            }
        }
        --depth;
    }
};

} // namespace

std::string formatInteger(std::string_view pattern, std::int64_t value) { return format(pattern, Argument{value}); }

std::string formatString(std::string_view pattern, std::string_view value) { return format(pattern, Argument{value}); }

std::string formatDateTime(std::string_view pattern, const engine::DateTime& moment) {
    // out starts empty and lastWasHour and depth take their defaults, so each call formats from a
    // fresh state.
    DateTimeFormatter f{moment, {}};
    f.run(pattern);
    return std::move(f.out);
}

std::string shortDateText(const engine::Date& date) {
    // An empty date gives an empty string without formatting anything.
    if (date.empty())
        return {};
    // Millisecond 0 is supplied because the short date format has no time tokens.
    return formatDateTime(ShortDateFormat, engine::DateTime{date, 0});
}

std::string dateTimeText(const engine::DateTime& moment) {
    std::string s = formatDateTime(ShortDateFormat, moment);
    if (moment.millisOfDay != 0) {
        s += ' ';
        s += formatDateTime(LongTimeFormat, moment);
    }
    return s;
}

} // namespace tabvue::exporter
