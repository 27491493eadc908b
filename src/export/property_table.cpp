/*
 * Maps text assignments of the forms NAME=VALUE, NAME+=VALUE and NAME-=VALUE onto the fields of a
 * CustomExport, and reads those fields back as text. A table of rows is built once, on first use,
 * and each row pairs a property name, matched without regard to case, with a setter that parses
 * the value and a getter that formats it; typed helpers build the rows for strings, integers,
 * doubles, booleans, colours, enums, bit sets and fonts. setProperty splits the assignment, looks
 * up the row and checks whether '+=' and '-=' are allowed before it calls the setter, while
 * getProperty and propertyNames read the same table. Enums and sets are named by arrays whose
 * positions are the enum values, so those arrays must keep the enums' order. Every parse failure
 * throws Error, naming the property, the value given and what was expected.
 */
#include "export/property_table.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <span>

#include "engine/error.h"
#include "export/custom_export.h"

namespace tabvue::exporter {

namespace {

// The three assignment forms: '=' replaces, '+=' adds set members or list items, '-=' removes set
// members.
enum class Op { Assign, Add, Remove };

// A name's position in each table is the numeric value of the matching enum, and in set tables its
// bit number; parseMember returns that index and the getters index back by the enum's value, so
// reordering a table changes what every name means.
constexpr std::array<std::string_view, 12> exportTypeNames{"xtHTML", "xtExcel",     "xtWord",   "xtTXT",
                                                           "xtCSV",  "xtTAB",       "xtRTF",    "xtDIF",
                                                           "xtSYLK", "xtClipboard", "xtSQLite", "xtXLSX"};
constexpr std::array<std::string_view, 2> exportStyleNames{"xsFile", "xsView"};
// Bit i of an ExportOptionSet is named by entry i here, so "xoRowNumbers" is bit 4 and
// "xoTruncate" bit 9.
constexpr std::array<std::string_view, 11> exportOptionNames{
    "xoClipboardMessage", "xoExportInvisibles", "xoFooterLine",       "xoHeaderLine",
    "xoRowNumbers",       "xoShowExportDate",   "xoShowHeader",       "xoShowProgress",
    "xoSelectedRowsOnly", "xoTruncate",         "xoUseAlignments"};
constexpr std::array<std::string_view, 5> exportErrorNames{"xeInvalidFileName", "xeFileExist", "xeComponentIsNull",
                                                           "xeGeneralExportError", "xeUserCancelled"};
constexpr std::array<std::string_view, 2> htmlExtensionNames{"exHTM", "exHTML"};
constexpr std::array<std::string_view, 5> htmlOptionNames{"hoShowGridLines", "hoBoldHeaders", "hoAutoLink",
                                                          "hoOddRowColoring", "hoDisplayTitle"};
constexpr std::array<std::string_view, 9> htmlTemplateNames{"ctStandard", "ctBW",      "ctClassic",
                                                            "ctColorful", "ctDark",    "ctGray",
                                                            "ctMSMoney",  "ctOlive",   "ctCustom"};
constexpr std::array<std::string_view, 5> rtfTemplateNames{"rtStandard", "rtClassic", "rtColorful", "rtGray",
                                                           "rtCustom"};
constexpr std::array<std::string_view, 2> rtfOptionNames{"roShowGridLines", "roOddRowColoring"};
constexpr std::array<std::string_view, 4> excelOptionNames{"reCellsAsText", "reSetColumnWidths", "reSetMargins",
                                                           "reUseBorders"};
constexpr std::array<std::string_view, 4> excelVersionNames{"xls21", "xls30", "xls40", "xls50"};
// Used by every font's Style row: "fsBold,fsUnderline" sets bits 0 and 2, giving 5.
constexpr std::array<std::string_view, 4> fontStyleNames{"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};

// Compares byte by byte after std::tolower, so only letters the current C locale folds match
// across case; strings of different lengths fail at once.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Strips std::isspace characters from both ends, and an all-space string becomes empty. The result
// is a view into the caller's buffer and is valid only as long as that buffer.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Every parse failure ends here. The message quotes the raw value as given, before trimming, e.g.
// "Invalid value 'abc' for EXCEL.ColumnWidth: expected an integer".
[[noreturn]] void badValue(std::string_view name, std::string_view value, std::string_view expected) {
    throw Error("Invalid value '" + std::string(value) + "' for " + std::string(name) + ": expected " +
                std::string(expected));
}

// Comma-separated items; "\," is a comma inside an item and "\\" a backslash.
std::vector<std::string> splitList(std::string_view value) {
    // An empty value gives no items, but a non-empty one gives at least one: "a," gives "a" and
    // "", and "a\,b,c" gives "a,b" and "c". A backslash before any other character, or at the very
    // end, is kept as it is.
    std::vector<std::string> items;
    if (value.empty())
        return items;
    std::string current;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char ch = value[i];
        // Takes the escaped character and steps past it, so "\\," yields a backslash and then a
        // separator.
        if (ch == '\\' && i + 1 < value.size() && (value[i + 1] == ',' || value[i + 1] == '\\')) {
            current += value[++i];
        } else if (ch == ',') {
            items.push_back(std::move(current));
            current.clear();
        } else {
            current += ch;
        }
    }
    // The text after the last comma is always an item, even when it is empty.
    items.push_back(std::move(current));
    return items;
}

// Escapes each comma and backslash so that splitList reads the same items back: the items "a,b"
// and "c" become "a\,b,c". The items are joined with no spaces.
std::string joinList(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        for (char ch : items[i]) {
            if (ch == ',' || ch == '\\')
                out += '\\';
            out += ch;
        }
    }
    return out;
}

// Trims the text, then takes an optional sign and decimal digits, or hex digits after "$" or "0x":
// "-$FF" gives -255 and " 0x10 " gives 16. The magnitude may be at most 0xFFFFFFFF, so results run
// from -4294967295 to 4294967295, and callers narrow that further.
long long parseInteger(std::string_view name, std::string_view text, std::string_view expected = "an integer") {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    unsigned long long v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Everything left must be digits, so "12a" stops early and fails. s.empty() catches a lone
    // sign or prefix such as "-" or "$", and from_chars reports values beyond unsigned long long
    // as out of range.
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size() || v > 0xFFFFFFFFull)
        badValue(name, text, expected);
    // The negation runs after the 32-bit magnitude check, so it cannot overflow long long.
    return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

// Returns the index of the name that matches the trimmed text in any case; "XOTRUNCATE" against
// exportOptionNames gives 9.
template <std::size_t N>
int parseMember(std::string_view name, std::string_view text, const std::array<std::string_view, N>& names) {
    const std::string_view t = trim(text);
    for (std::size_t i = 0; i < N; ++i)
        if (equalNoCase(t, names[i]))
            return static_cast<int>(i);
    // When nothing matches, the error lists every accepted name, comma-separated, in table order.
    std::string expected = "one of ";
    for (std::size_t i = 0; i < N; ++i)
        expected += (i ? ", " : "") + std::string(names[i]);
    badValue(name, text, expected);
}

// Reads a set either as a comma list of member names, bare or in brackets, or as a number whose
// bits are the members. "[xoHeaderLine, xoFooterLine]" gives bits 3 and 2, which is 12, while ""
// or "[]" gives 0.
template <std::size_t N>
std::uint32_t parseMembers(std::string_view name, std::string_view text, const std::array<std::string_view, N>& names) {
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '[' && t.back() == ']')
        t = trim(t.substr(1, t.size() - 2));
    if (t.empty())
        return 0;
    // A leading digit or '$' selects the numeric form; any other start, a sign included, is read
    // as names.
    if (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '$') {
        const long long bits = parseInteger(name, t, "member names or a number");
        // The number may set only the N bits that have names: with the four font styles, "15"
        // passes and "16" fails, because 16 >> 4 is 1.
        if (bits < 0 || (bits >> N) != 0)
            badValue(name, text, "a number of at most " + std::to_string(N) + " bits");
        return static_cast<std::uint32_t>(bits);
    }
    std::uint32_t bits = 0;
    // parseMember trims each item, so spaces after commas are fine, but an empty item, such as the
    // one after a trailing comma, fails. A repeated name just sets the same bit again.
    for (const std::string& item : splitList(t))
        bits |= 1u << parseMember(name, item, names);
    return bits;
}

// Writes the names of the set bits in table order, joined by bare commas, which is the form
// parseMembers reads back. Bits at N and above are not written, and 0 gives an empty string.
template <std::size_t N>
std::string membersText(std::uint32_t bits, const std::array<std::string_view, N>& names) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i)
        if (bits & (1u << i)) {
            if (!out.empty())
                out += ',';
            out += names[i];
        }
    return out;
}

// Accepts "true" or "false" in any case, or "1" and "0"; anything else, "yes" included, fails.
bool parseBool(std::string_view name, std::string_view text) {
    const std::string_view t = trim(text);
    if (equalNoCase(t, "true") || t == "1")
        return true;
    if (equalNoCase(t, "false") || t == "0")
        return false;
    badValue(name, text, "true or false");
}

// The whole trimmed text must be one number in std::from_chars' general format, so "1.5" and
// "2e-1" pass but "1.5cm" fails; from_chars does not accept a leading '+'.
double parseDouble(std::string_view name, std::string_view text) {
    const std::string_view t = trim(text);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc{} || r.ptr != t.data() + t.size())
        badValue(name, text, "a number");
    return v;
}

// Writes eight uppercase hex digits after '$', e.g. 16777167 gives "$00FFFFCF", which parseInteger
// reads back.
std::string colorText(Color c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%08X", c);
    return buf;
}

// %.15g keeps up to fifteen significant digits and drops trailing zeros: 0.5 gives "0.5" and
// 1.25e-7 gives "1.25e-07".
std::string doubleText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// One property row: set parses text into the component for the given Op, and get formats the
// current value. allowsAddRemove says whether setProperty lets '+=' and '-=' reach set; only set
// and list rows turn it on.
struct Row {
    std::string name;
    std::function<void(CustomExport&, std::string_view value, Op op)> set;
    std::function<std::string(CustomExport&)> get;
    bool allowsAddRemove = false;
};

using Rows = std::vector<Row>;

// A second check inside each scalar setter, which throws for '+=' or '-='.
void requireAssign(const std::string& name, Op op) {
    if (op != Op::Assign)
        throw Error("Only '=' applies to " + name);
}

// Access is a callable that returns a reference to the field of a given component, and each add
// helper wraps it in a setter and a getter. String values are stored exactly as given, untrimmed,
// since setProperty passes everything after the '='.
template <class Access>
void addString(Rows& rows, std::string name, Access access) {
    rows.push_back({name,
                    [name, access](CustomExport& c, std::string_view v, Op op) {
                        requireAssign(name, op);
                        access(c) = std::string(v);
                    },
                    [access](CustomExport& c) { return std::string(access(c)); }});
}

// The value goes through parseInteger and is then limited to the 32-bit signed range: "$FFFFFFFF"
// (4294967295) fails, while "-$80000000" is INT32_MIN and passes.
template <class Access>
void addInt(Rows& rows, std::string name, Access access) {
    rows.push_back({name,
                    [name, access](CustomExport& c, std::string_view v, Op op) {
                        requireAssign(name, op);
                        const long long n = parseInteger(name, v);
                        if (n < INT32_MIN || n > INT32_MAX)
                            badValue(name, v, "a 32-bit integer");
                        access(c) = static_cast<int>(n);
                    },
                    [access](CustomExport& c) { return std::to_string(access(c)); }});
}

// Parsed with parseDouble and written back with doubleText, so the text read back may differ from
// the text set, e.g. "1e0" reads back as "1".
template <class Access>
void addDouble(Rows& rows, std::string name, Access access) {
    rows.push_back({name,
                    [name, access](CustomExport& c, std::string_view v, Op op) {
                        requireAssign(name, op);
                        access(c) = parseDouble(name, v);
                    },
                    [access](CustomExport& c) { return doubleText(access(c)); }});
}

// Stored as a bool and always read back as "true" or "false", whichever accepted form was set.
template <class Access>
void addBool(Rows& rows, std::string name, Access access) {
    rows.push_back({name,
                    [name, access](CustomExport& c, std::string_view v, Op op) {
                        requireAssign(name, op);
                        access(c) = parseBool(name, v);
                    },
                    [access](CustomExport& c) { return std::string(access(c) ? "true" : "false"); }});
}

// A colour is a number from 0 to 0xFFFFFFFF; a sign is refused only when it gives a negative
// value, so "-0" passes as 0.
template <class Access>
void addColor(Rows& rows, std::string name, Access access) {
    rows.push_back({name,
                    [name, access](CustomExport& c, std::string_view v, Op op) {
                        requireAssign(name, op);
                        const long long n = parseInteger(name, v, "a colour such as $00FFFFCF");
                        if (n < 0)
                            badValue(name, v, "a colour such as $00FFFFCF");
                        access(c) = static_cast<Color>(n);
                    },
                    [access](CustomExport& c) { return colorText(access(c)); }});
}

// The names array is captured by reference; every table passed in is a namespace-scope constant
// that outlives the static row table. The getter indexes names by the field's value, so the field
// must hold one of the array's positions.
template <class E, std::size_t N, class Access>
void addEnum(Rows& rows, std::string name, const std::array<std::string_view, N>& names, Access access) {
    rows.push_back({name,
                    [name, &names, access](CustomExport& c, std::string_view v, Op op) {
                        requireAssign(name, op);
                        access(c) = static_cast<E>(parseMember(name, v, names));
                    },
                    [&names, access](CustomExport& c) {
                        return std::string(names[static_cast<std::size_t>(access(c))]);
                    }});
}

// The add helper that marks its row for '+=' and '-=': '=' replaces the set, '+=' ORs the parsed
// bits in, and '-=' clears them. With Style holding fsBold, "+=fsItalic" gives 3 and then "-=1"
// gives 2.
template <class E, std::size_t N, class Access>
void addSet(Rows& rows, std::string name, const std::array<std::string_view, N>& names, Access access) {
    rows.push_back({name,
                    [name, &names, access](CustomExport& c, std::string_view v, Op op) {
                        const std::uint32_t bits = parseMembers(name, v, names);
                        EnumSet<E>& set = access(c);
                        if (op == Op::Assign)
                            set = EnumSet<E>::fromBits(bits);
                        else if (op == Op::Add)
                            set = EnumSet<E>::fromBits(set.bits() | bits);
                        else
                            set = EnumSet<E>::fromBits(set.bits() & ~bits);
                    },
                    [&names, access](CustomExport& c) { return membersText(access(c).bits(), names); }, true});
}

// Adds six rows under the prefix, Name, Height, Size, Style, Color and Charset, and all of them
// reach the one FontDescription that font returns.
template <class Access>
void addFont(Rows& rows, const std::string& prefix, Access font) {
    addString(rows, prefix + ".Name", [font](CustomExport& c) -> std::string& { return font(c).name; });
    addInt(rows, prefix + ".Height", [font](CustomExport& c) -> int& { return font(c).height; });
    // Size is checked against 1 to 1638 points here and goes through setSize and size() rather
    // than a field.
    const std::string sizeName = prefix + ".Size";
    rows.push_back({sizeName,
                    [sizeName, font](CustomExport& c, std::string_view v, Op op) {
                        requireAssign(sizeName, op);
                        const long long n = parseInteger(sizeName, v);
                        if (n < 1 || n > 1638)
                            badValue(sizeName, v, "a size in points from 1 to 1638");
                        font(c).setSize(static_cast<int>(n));
                    },
                    [font](CustomExport& c) { return std::to_string(font(c).size()); }});
    addSet<FontStyle>(rows, prefix + ".Style", fontStyleNames,
                      [font](CustomExport& c) -> FontStyleSet& { return font(c).style; });
    addColor(rows, prefix + ".Color", [font](CustomExport& c) -> Color& { return font(c).color; });
    addInt(rows, prefix + ".Charset", [font](CustomExport& c) -> int& { return font(c).charset; });
}

// Builds every row in the order propertyNames reports them. find takes the first match, so a later
// row with the same name would never be reached.
Rows makeRows() {
    Rows rows;
    // Rows for string lists: '=' replaces the list with the split items and '+=' appends them.
    // '-=' passes setProperty's check because allowsAddRemove is true, so it is refused in here.
    // "Captions+=a\,b,c" appends "a,b" and "c".
    auto list = [&rows](std::string name, std::vector<std::string>& (*access)(CustomExport&)) {
        rows.push_back({name,
                        [name, access](CustomExport& c, std::string_view v, Op op) {
                            if (op == Op::Remove)
                                throw Error("Only '=' and '+=' apply to " + name);
                            std::vector<std::string> items = splitList(v);
                            std::vector<std::string>& target = access(c);
                            if (op == Op::Assign)
                                target = std::move(items);
                            else
                                target.insert(target.end(), items.begin(), items.end());
                        },
                        [access](CustomExport& c) { return joinList(access(c)); }, true});
    };
    list("Captions", [](CustomExport& c) -> std::vector<std::string>& { return c.captions(); });
    list("ColumnWidths", [](CustomExport& c) -> std::vector<std::string>& { return c.columnWidths(); });

    // Rows for properties reached through the component's own setter and getter, where the setter
    // may check or convert the value; these rows take '=' only.
    auto stringSetter = [&rows](std::string name, void (*set)(CustomExport&, std::string_view),
                                std::string (*get)(CustomExport&)) {
        rows.push_back({name,
                        [name, set](CustomExport& c, std::string_view v, Op op) {
                            requireAssign(name, op);
                            set(c, v);
                        },
                        get});
    };
    stringSetter(
        "DateFormat", [](CustomExport& c, std::string_view v) { c.setDateFormat(std::string(v)); },
        [](CustomExport& c) { return c.dateFormat(); });
    stringSetter(
        "TimeFormat", [](CustomExport& c, std::string_view v) { c.setTimeFormat(std::string(v)); },
        [](CustomExport& c) { return c.timeFormat(); });
    stringSetter(
        "DateTimeFormat", [](CustomExport& c, std::string_view v) { c.setDateTimeFormat(std::string(v)); },
        [](CustomExport& c) { return c.dateTimeFormat(); });
    // Accepts one type name, in any case, and stores its index as an ExportType.
    stringSetter(
        "ExportType",
        [](CustomExport& c, std::string_view v) {
            c.setExportType(static_cast<ExportType>(parseMember("ExportType", v, exportTypeNames)));
        },
        [](CustomExport& c) { return std::string(exportTypeNames[static_cast<std::size_t>(c.exportType())]); });
    {
        // The export types sit behind setExportTypes rather than a reference, so the new bits are
        // worked out from exportTypes() and written back whole; '+=' and '-=' act as they do in
        // addSet.
        const std::string name = "ExportTypes";
        rows.push_back({name,
                        [name](CustomExport& c, std::string_view v, Op op) {
                            const std::uint32_t bits = parseMembers(name, v, exportTypeNames);
                            std::uint32_t now = c.exportTypes().bits();
                            now = op == Op::Assign ? bits : op == Op::Add ? (now | bits) : (now & ~bits);
                            c.setExportTypes(ExportTypeSet::fromBits(now));
                        },
                        [](CustomExport& c) { return membersText(c.exportTypes().bits(), exportTypeNames); }, true});
    }
    stringSetter(
        "ExportStyle",
        [](CustomExport& c, std::string_view v) {
            c.setExportStyle(static_cast<ExportStyle>(parseMember("ExportStyle", v, exportStyleNames)));
        },
        [](CustomExport& c) { return std::string(exportStyleNames[static_cast<std::size_t>(c.exportStyle())]); });
    stringSetter(
        "FileName", [](CustomExport& c, std::string_view v) { c.setFileName(std::string(v)); },
        [](CustomExport& c) { return c.fileName(); });

    // HTML
    addSet<HtmlOption>(rows, "HTML.Options", htmlOptionNames,
                       [](CustomExport& c) -> HtmlOptionSet& { return c.html().options; });
    addEnum<HtmlExtension>(rows, "HTML.Extension", htmlExtensionNames,
                           [](CustomExport& c) -> HtmlExtension& { return c.html().extension; });
    addEnum<HtmlColorTemplate>(rows, "HTML.Template", htmlTemplateNames,
                               [](CustomExport& c) -> HtmlColorTemplate& { return c.html().colorTemplate; });
    addString(rows, "HTML.Title", [](CustomExport& c) -> std::string& { return c.html().title; });
    {
        using M = Color HtmlColors::*;
        // A pointer-to-member table, so one loop adds a row for each colour, named
        // "HTML.CustomColors." plus the key.
        const std::pair<const char*, M> colours[] = {
            {"Background", &HtmlColors::background},
            {"DefaultLink", &HtmlColors::defaultLink},
            {"VisitedLink", &HtmlColors::visitedLink},
            {"ActiveLink", &HtmlColors::activeLink},
            {"DefaultText", &HtmlColors::defaultText},
            {"TableFontColor", &HtmlColors::tableFontColor},
            {"TableBackground", &HtmlColors::tableBackground},
            {"TableOddBackground", &HtmlColors::tableOddBackground},
            {"HeaderBackground", &HtmlColors::headerBackground},
            {"HeadersFontColor", &HtmlColors::headersFontColor},
        };
        // The init-capture copies each pointer to member into its own row's accessor.
        for (const auto& [name, member] : colours)
            addColor(rows, std::string("HTML.CustomColors.") + name,
                     [member = member](CustomExport& c) -> Color& { return c.html().customColors.*member; });
        addString(rows, "HTML.CustomColors.DefaultFontFace",
                  [](CustomExport& c) -> std::string& { return c.html().customColors.defaultFontFace; });
        addString(rows, "HTML.CustomColors.TableFontFace",
                  [](CustomExport& c) -> std::string& { return c.html().customColors.tableFontFace; });
    }

    // Messages
    {
        using M = std::string MessagesOptions::*;
        const std::pair<const char*, M> texts[] = {
            {"Caption", &MessagesOptions::caption},
            {"CopiedToClipboard", &MessagesOptions::copiedToClipboard},
            {"CancelCaption", &MessagesOptions::cancelCaption},
            {"CreatedText", &MessagesOptions::createdText},
            {"ExportCaption", &MessagesOptions::exportCaption},
            {"ExportToFile", &MessagesOptions::exportToFile},
            {"FalseText", &MessagesOptions::falseText},
            {"SaveTitle", &MessagesOptions::saveTitle},
            {"SelectFormat", &MessagesOptions::selectFormat},
            {"Text", &MessagesOptions::text},
            {"TrueText", &MessagesOptions::trueText},
            {"ViewOnly", &MessagesOptions::viewOnly},
        };
        for (const auto& [name, member] : texts)
            addString(rows, std::string("Messages.") + name,
                      [member = member](CustomExport& c) -> std::string& { return c.messages().*member; });
        addInt(rows, "Messages.Height", [](CustomExport& c) -> int& { return c.messages().height; });
        addInt(rows, "Messages.Width", [](CustomExport& c) -> int& { return c.messages().width; });
        using F = std::string DocumentFilter::*;
        const std::pair<const char*, F> filters[] = {
            {"HTML", &DocumentFilter::html}, {"Excel", &DocumentFilter::excel}, {"Word", &DocumentFilter::word},
            {"Text", &DocumentFilter::text}, {"Comma", &DocumentFilter::comma}, {"Tab", &DocumentFilter::tab},
            {"RTF", &DocumentFilter::rtf},   {"DIF", &DocumentFilter::dif},     {"SYLK", &DocumentFilter::sylk},
        };
        for (const auto& [name, member] : filters)
            addString(rows, std::string("Messages.DocumentFilter.") + name,
                      [member = member](CustomExport& c) -> std::string& { return c.messages().documentFilter.*member; });
    }

    {
        const std::string name = "TempDir";
        rows.push_back({name,
                        [name](CustomExport& c, std::string_view v, Op op) {
                            requireAssign(name, op);
                            c.setTempDir(std::string(v));
                        },
                        [](CustomExport& c) { return c.tempDir(); }});
    }
    stringSetter(
        "TruncateSymbol", [](CustomExport& c, std::string_view v) { c.setTruncateSymbol(std::string(v)); },
        [](CustomExport& c) { return c.truncateSymbol(); });
    // setRowNumberFormat signals a refused format by returning false, and that is turned into an
    // Error here.
    stringSetter(
        "RowNumberFormat",
        [](CustomExport& c, std::string_view v) {
            if (!c.setRowNumberFormat(std::string(v)))
                throw Error("RowNumberFormat: The format has to contain %d string.");
        },
        [](CustomExport& c) { return c.rowNumberFormat(); });

    // DOC_RTF
    addEnum<RtfColorTemplate>(rows, "DOC_RTF.Template", rtfTemplateNames,
                              [](CustomExport& c) -> RtfColorTemplate& { return c.docRtf().colorTemplate; });
    addSet<RtfOption>(rows, "DOC_RTF.Options", rtfOptionNames,
                      [](CustomExport& c) -> RtfOptionSet& { return c.docRtf().options; });
    addColor(rows, "DOC_RTF.CustomSettings.TableBackground",
             [](CustomExport& c) -> Color& { return c.docRtf().customSettings.tableBackground; });
    addColor(rows, "DOC_RTF.CustomSettings.TableOddBackground",
             [](CustomExport& c) -> Color& { return c.docRtf().customSettings.tableOddBackground; });
    addColor(rows, "DOC_RTF.CustomSettings.HeaderBackground",
             [](CustomExport& c) -> Color& { return c.docRtf().customSettings.headerBackground; });
    addFont(rows, "DOC_RTF.CustomSettings.DefaultFont",
            [](CustomExport& c) -> FontDescription& { return c.docRtf().customSettings.defaultFont; });
    addFont(rows, "DOC_RTF.CustomSettings.HeaderFont",
            [](CustomExport& c) -> FontDescription& { return c.docRtf().customSettings.headerFont; });
    addFont(rows, "DOC_RTF.CustomSettings.TableFont",
            [](CustomExport& c) -> FontDescription& { return c.docRtf().customSettings.tableFont; });
    addInt(rows, "DOC_RTF.CellWidth", [](CustomExport& c) -> int& { return c.docRtf().cellWidth; });
    addInt(rows, "DOC_RTF.TopMargin", [](CustomExport& c) -> int& { return c.docRtf().topMargin; });
    addInt(rows, "DOC_RTF.BottomMargin", [](CustomExport& c) -> int& { return c.docRtf().bottomMargin; });
    addInt(rows, "DOC_RTF.LeftMargin", [](CustomExport& c) -> int& { return c.docRtf().leftMargin; });
    addInt(rows, "DOC_RTF.RightMargin", [](CustomExport& c) -> int& { return c.docRtf().rightMargin; });

    // EXCEL
    addSet<ExcelOption>(rows, "EXCEL.Options", excelOptionNames,
                        [](CustomExport& c) -> ExcelOptionSet& { return c.excel().options; });
    addInt(rows, "EXCEL.ColumnWidth", [](CustomExport& c) -> int& { return c.excel().columnWidth; });
    addBool(rows, "EXCEL.Protected", [](CustomExport& c) -> bool& { return c.excel().protectedSheet; });
    addString(rows, "EXCEL.Header", [](CustomExport& c) -> std::string& { return c.excel().header; });
    addString(rows, "EXCEL.Footer", [](CustomExport& c) -> std::string& { return c.excel().footer; });
    addEnum<ExcelVersion>(rows, "EXCEL.ExcelVersion", excelVersionNames,
                          [](CustomExport& c) -> ExcelVersion& { return c.excel().excelVersion; });
    addFont(rows, "EXCEL.DefaultFont", [](CustomExport& c) -> FontDescription& { return c.excel().defaultFont; });
    addFont(rows, "EXCEL.HeaderFont", [](CustomExport& c) -> FontDescription& { return c.excel().headerFont; });
    addFont(rows, "EXCEL.TableFont", [](CustomExport& c) -> FontDescription& { return c.excel().tableFont; });
    addDouble(rows, "EXCEL.TopMargin", [](CustomExport& c) -> double& { return c.excel().topMargin; });
    addDouble(rows, "EXCEL.BottomMargin", [](CustomExport& c) -> double& { return c.excel().bottomMargin; });
    addDouble(rows, "EXCEL.LeftMargin", [](CustomExport& c) -> double& { return c.excel().leftMargin; });
    addDouble(rows, "EXCEL.RightMargin", [](CustomExport& c) -> double& { return c.excel().rightMargin; });

    {
        // Export options, handled like ExportTypes: the bits are worked out from options(),
        // changed by the Op and passed to setOptions.
        const std::string name = "Options";
        rows.push_back({name,
                        [name](CustomExport& c, std::string_view v, Op op) {
                            const std::uint32_t bits = parseMembers(name, v, exportOptionNames);
                            std::uint32_t now = c.options().bits();
                            now = op == Op::Assign ? bits : op == Op::Add ? (now | bits) : (now & ~bits);
                            c.setOptions(ExportOptionSet::fromBits(now));
                        },
                        [](CustomExport& c) { return membersText(c.options().bits(), exportOptionNames); }, true});
    }
    // Writing the version is accepted and ignored.
    rows.push_back({"Version", [](CustomExport& c, std::string_view v, Op) { c.setVersion(v); },
                    [](CustomExport&) { return CustomExport::version(); }});
    return rows;
}

// The table is built on first use and kept for the rest of the program; the language runs that
// first initialization once, even when threads reach it together.
const Rows& table() {
    static const Rows rows = makeRows();
    return rows;
}

// Trims the name and scans the rows in order, comparing without regard to case, so " html.title"
// finds "HTML.Title". An unknown name throws, quoting the trimmed name.
const Row& find(std::string_view name) {
    const std::string_view n = trim(name);
    for (const Row& r : table())
        if (equalNoCase(r.name, n))
            return r;
    throw Error("Unknown export property: " + std::string(n));
}

} // namespace

// Splits at the first '=', so the value may itself contain '='. A '+' or '-' just before it
// selects Add or Remove and is dropped from the name: for "Options+=xoRowNumbers", eq is 8, the
// name is "Options" and the value is "xoRowNumbers".
void setProperty(CustomExport& component, std::string_view assignment) {
    const std::size_t eq = assignment.find('=');
    // eq == 0 means there is no name; this check also keeps the read of assignment[eq - 1] below
    // in range.
    if (eq == std::string_view::npos || eq == 0)
        throw Error("Expected NAME=VALUE, NAME+=VALUE or NAME-=VALUE: " + std::string(assignment));
    Op op = Op::Assign;
    std::size_t nameEnd = eq;
    if (assignment[eq - 1] == '+') {
        op = Op::Add;
        --nameEnd;
    } else if (assignment[eq - 1] == '-') {
        op = Op::Remove;
        --nameEnd;
    }
    // Only the name is trimmed. In "HTML.Title = Report" the value is " Report", leading space
    // included, and string rows store it that way.
    const Row& row = find(assignment.substr(0, nameEnd));
    // Rows that do not take '+=' or '-=' reject them here, before any parsing.
    if (op != Op::Assign && !row.allowsAddRemove)
        throw Error("Only '=' applies to " + row.name);
    row.set(component, assignment.substr(eq + 1), op);
}

// A name not in the table throws the same unknown-property Error as setProperty. Values come back
// in forms that the setters accept.
std::string getProperty(const CustomExport& component, std::string_view name) {
    // The getters only read; the table's accessors are shared with the setters.
    return find(name).get(const_cast<CustomExport&>(component));
}

// Lists the names in table order, one per row, so each font contributes six entries.
std::vector<std::string> propertyNames() {
    std::vector<std::string> names;
    for (const Row& r : table())
        names.push_back(r.name);
    return names;
}

// Indexes by the enum's value, relying on exportTypeNames following ExportType's order.
std::string_view exportTypeName(ExportType type) { return exportTypeNames[static_cast<std::size_t>(type)]; }

// Unlike find, this does not trim the name. A match in any case gives the type whose value is its
// position, and no match gives std::nullopt.
std::optional<ExportType> exportTypeFromName(std::string_view name) {
    for (std::size_t i = 0; i < exportTypeNames.size(); ++i)
        if (equalNoCase(name, exportTypeNames[i]))
            return static_cast<ExportType>(i);
    return std::nullopt;
}

// Uses the same positional mapping for ExportError and exportErrorNames.
std::string_view exportErrorName(ExportError error) { return exportErrorNames[static_cast<std::size_t>(error)]; }

} // namespace tabvue::exporter
