/*
 * Checks the engine's code-page layer through `codePage(n)`: decoding stored bytes to UTF-8,
 * encoding back, counting characters, and handling undefined, invalid or unwritable characters. It
 * also checks how pages are resolved from names, from dBase language-driver bytes and from driver
 * names. Detection is checked in its order of precedence: a `.cpg` file beside the table first,
 * then the header's driver byte or name, then sample values. Number fields are checked as they
 * become rounded display text and filter values. A second block builds a dBase III table with
 * Harbour field types and reads, names and filters them through `Table`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/dbf_builder.h"
#include "engine/codepage.h"
#include "engine/codepage_detect.h"
#include "engine/error.h"
#include "engine/table.h"
#include "engine/detail/field_codec.h"

namespace tabvue::engine {
namespace {

using tabvue::testing::TempDir;

// Every page decodes to the expected text and encodes back to the same bytes.
TEST(CodePage, DecodesWholeCharactersAndEncodesBack) {
    // Each row gives a page, the bytes as stored and the expected UTF-8 text, and is checked in
    // both directions, so the page must map these bytes one to one.
    struct Case {
        int page;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {1252, "M\xE1laga \x80", "M\xC3\xA1laga \xE2\x82\xAC"},
        {437, "\xE3\xC4\xC4", "\xCF\x80\xE2\x94\x80\xE2\x94\x80"},                 // π──
        {850, "K\x9B" "benhavn", "K\xC3\xB8" "benhavn"},                             // København
        {866, "\x81\xA0\xAD\xAA", "\xD0\x91\xD0\xB0\xD0\xBD\xD0\xBA"},             // Банк
        {1251, "\xC1\xE0\xED\xEA \xAB", "\xD0\x91\xD0\xB0\xD0\xBD\xD0\xBA \xC2\xAB"},
        {20866, "\xE2\xC1\xCE\xCB", "\xD0\x91\xD0\xB0\xD0\xBD\xD0\xBA"},           // KOI8-R
        {21866, "\xA4", "\xD1\x94"},                                                 // KOI8-U є
        {1250, "\x8A\xE8", "\xC5\xA0\xC4\x8D"},                                     // Šč
        {28595, "\xB1", "\xD0\x91"},                                                 // ISO-8859-5
        {10000, "\x8E", "\xC3\xA9"},                                                 // Mac Roman é
        {874, "\xA1", "\xE0\xB8\x81"},                                               // Thai
        {65001, "\xE4\xB8\xAD\xE6\x96\x87 ok", "\xE4\xB8\xAD\xE6\x96\x87 ok"},
        {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},                     // 中文 GBK
        {54936, "\xD6\xD0\x81\x30\x81\x30", "\xE4\xB8\xAD\xC2\x80"},               // GB18030 four-byte
        {950, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},                     // Big5
        {932, "\x93\xFA\x96\x7B\xB1", "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1"},     // 日本ｱ
        {51932, "\xC6\xFC\x8E\xB1", "\xE6\x97\xA5\xEF\xBD\xB1"},                   // EUC-JP
        {949, "\xC7\xD1", "\xED\x95\x9C"},                                           // 한
        {51949, "\xC7\xD1", "\xED\x95\x9C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const CodePage& cp = codePage(c.page);
        std::string text;
        // `decode` returns how many invalid sequences it met, so 0 means every byte became a
        // character.
        EXPECT_EQ(cp.decode(c.bytes, text), 0u);
        EXPECT_EQ(text, c.text);
        // Encoding the decoded text must give back exactly the original bytes.
        EXPECT_EQ(cp.encodeOrThrow(c.text), c.bytes);
    }
    // `charCount` counts characters, not bytes: two GBK pairs plus `'a'` are 5 bytes but 3
    // characters.
    EXPECT_EQ(codePage(936).charCount("\xD6\xD0" "a\xCE\xC4"), 3u);
    // One three-byte UTF-8 character plus `'a'` gives 4 bytes but 2 characters.
    EXPECT_EQ(codePage(65001).charCount("\xE4\xB8\xAD" "a"), 2u);
    // An unknown page number throws rather than falling back to some default page.
    EXPECT_THROW(codePage(99999), Error);
}

// Undefined single bytes read as the control (or private) character of the same number and go
// back to their byte; invalid multi-byte sequences show U+FFFD, are counted and keep the rest.
TEST(CodePage, UndefinedAndInvalidBytes) {
    // Every byte value from 1 to 255 must survive decode then encode unchanged on these pages,
    // even where a page defines no character for it.
    for (const int page : {1252, 1251, 1253, 874, 1255}) {
        SCOPED_TRACE(page);
        const CodePage& cp = codePage(page);
        std::string all;
        for (int b = 1; b < 256; ++b)
            all.push_back(static_cast<char>(b));
        EXPECT_EQ(cp.encodeOrThrow(cp.decode(all)), all);
    }
    // Bytes that 1252 leaves undefined decode to the UTF-8 form of the code point with the same
    // number, for example 0x81 becomes C2 81.
    EXPECT_EQ(codePage(1252).decode("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");

    struct Case {
        int page;
        std::string bytes;
        std::string text;
        std::size_t invalid;
    };
    // A cut-short lead byte is replaced by one U+FFFD and the byte after it is kept: `"\xC3("`
    // keeps `'('`. A truncated or overlong UTF-8 sequence gives one U+FFFD per byte, so 2 for 2
    // bytes.
    const Case cases[] = {
        {65001, "a\xC3(b\xFF", "a\xEF\xBF\xBD(b\xEF\xBF\xBD", 2},
        {65001, "\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},          // cut short
        {65001, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},          // overlong
        {936, "\xD6 a", "\xEF\xBF\xBD a", 1},
        {936, "x\xD6", "x\xEF\xBF\xBD", 1},
        {950, "\xA4\xA4\xFF", "\xE4\xB8\xAD\xEF\xBF\xBD", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string text;
        // The return value counts the replacements, while `text` keeps every valid character
        // around them.
        EXPECT_EQ(codePage(c.page).decode(c.bytes, text), c.invalid);
        EXPECT_EQ(text, c.text);
    }
}

// Checks three ways to encode: `tryEncode` reports failure and the missing character,
// `encodeOrThrow` raises `Error` with a readable message, and `encode` substitutes and clears a
// flag.
TEST(CodePage, RefusesCharactersThePageLacks) {
    std::string out;
    char32_t missing = 0;
    // 866 has no en dash, so `tryEncode` fails and writes the code point it could not place
    // through the pointer.
    EXPECT_FALSE(codePage(866).tryEncode("Smith \xE2\x80\x93 x", out, &missing));
    EXPECT_EQ(missing, U'\u2013');
    EXPECT_FALSE(codePage(936).tryEncode("\xD0\x91", out, &missing) && missing == 0);
    try {
        codePage(437).encodeOrThrow("a\xE2\x82\xAC");
        // Reached only if `encodeOrThrow` did not throw.
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The character \xE2\x80\x9C\xE2\x82\xAC\xE2\x80\x9D (U+20AC) cannot be written in code page 437 (US).");
    }
    // `lossless` starts true; 1251 holds every character here, so three characters become three
    // bytes and the flag stays true.
    bool lossless = true;
    EXPECT_EQ(codePage(1251).encode("\xD0\x96z\xE2\x82\xAC", &lossless), "\xC6z\x88");
    EXPECT_TRUE(lossless);
    // 437 lacks the euro sign, so it is written as `'?'` and `lossless` is cleared.
    EXPECT_EQ(codePage(437).encode("\xE2\x82\xAC" "a", &lossless), "?a");
    EXPECT_FALSE(lossless);
    EXPECT_EQ(codePage(1251).label(), "1251 (Cyrillic)");
}

TEST(CodePage, NamesAndDriverIds) {
    // Names are matched without regard to case, with or without a BOM, trailing whitespace or
    // prefixes such as CP, ANSI and Windows-. `LDID/n` goes through the driver-id table: 87 is
    // 0x57, giving 1252, and 201 is 0xC9, giving 1251. Anything unrecognised gives 0.
    const std::pair<const char*, int> names[] = {
        {"UTF-8", 65001}, {"UTF8", 65001}, {"\xEF\xBB\xBFutf-8  \r\n", 65001}, {"65001", 65001},
        {"1251", 1251}, {"ANSI 1251", 1251}, {"CP1251", 1251}, {"Windows-1251", 1251},
        {"ISO-8859-1", 28591}, {"ISO88591", 28591}, {"88591", 28591}, {"iso_8859-15", 28605},
        {"LDID/87", 1252}, {"LDID/201", 1251}, {"KOI8-R", 20866}, {"koi8u", 21866}, {"GBK", 936},
        {"GB2312", 936}, {"GB18030", 54936}, {"BIG5", 950}, {"Shift_JIS", 932}, {"EUC-JP", 51932},
        {"EUC-KR", 51949}, {"866", 866}, {"", 0}, {"garbage", 0}, {"CP99999", 0}, {"LDID/", 0},
    };
    for (const auto& [name, page] : names)
        EXPECT_EQ(codePageFromName(name), page) << name;
    // Several driver ids share one page; 0x00 and the unlisted 0x69 both give 0.
    const std::pair<unsigned char, int> ids[] = {
        {0x00, 0}, {0x01, 437}, {0x02, 850}, {0x03, 1252}, {0x57, 1252}, {0x64, 852}, {0x65, 866},
        {0x26, 866}, {0xC8, 1250}, {0xC9, 1251}, {0x4D, 936}, {0x7A, 936}, {0x78, 950}, {0x7B, 932},
        {0x79, 949}, {0x7C, 874}, {0x7D, 1255}, {0xCA, 1254}, {0xCB, 1253}, {0xCC, 1257}, {0x69, 0},
    };
    for (const auto& [id, page] : ids)
        EXPECT_EQ(codePageFromDriverId(id), page) << int(id);
    EXPECT_EQ(codePageFromDriverName("DB866RU0"), 866);
    EXPECT_EQ(codePageFromDriverName("DBWINUS0"), 1252);
    EXPECT_EQ(codePageFromDriverName(""), 0);
    // Every page offered for selection must be constructible by `codePage`.
    for (const int page : selectableCodePages())
        EXPECT_NO_THROW(codePage(page)) << page;
}

// The .cpg beside a table wins over the header byte; without either the content decides.
TEST(CodePageDetection, CpgThenDriverThenContent) {
    TempDir dir;
    const std::string table = dir.write("Roads.dbf", "");
    // Wraps a list of sample values into a callback that feeds each one to `Utf8Evidence`, which
    // is how `detectCodePage` receives content.
    auto content = [](std::initializer_list<const char*> values) {
        return [values](Utf8Evidence& e) {
            for (const char* v : values)
                e.add(v, std::strlen(v));
        };
    };
    EXPECT_EQ(detectCodePage(table, 0xC9, "", {}).describe(), "1251 (language driver 0xC9)");
    EXPECT_EQ(detectCodePage(table, 0, "DB866RU0", {}).describe(), "866 (language driver name)");
    // Valid multi-byte UTF-8 with no invalid value gives 65001. One value that is invalid as UTF-8
    // gives unknown, and pure ASCII gives no evidence either way.
    EXPECT_EQ(detectCodePage(table, 0, "", content({"M\xC3\xA1laga", "plain"})).describe(), "65001 (content)");
    EXPECT_EQ(detectCodePage(table, 0, "", content({"M\xE1laga", "\xC3\xA1"})).describe(), "unknown");
    EXPECT_EQ(detectCodePage(table, 0, "", content({"ascii only"})).describe(), "unknown");
    // A value cut inside its last character still reads as UTF-8.
    EXPECT_EQ(detectCodePage(table, 0, "", content({"\xC3\xA1", "ab\xE4\xB8"})).describe(), "65001 (content)");

    // `ROADS.CPG` is found for `Roads.dbf`, so the lookup ignores case, and it overrides the
    // driver byte 0xC9.
    dir.write("ROADS.CPG", "ISO-8859-5");
    EXPECT_EQ(detectCodePage(table, 0xC9, "", {}).describe(), "28595 (.cpg)");
    EXPECT_EQ(findCpgFile(table), dir.file("ROADS.CPG"));
    // A BOM and CRLF around the name in the `.cpg` are ignored.
    dir.write("ROADS.CPG", "\xEF\xBB\xBFUTF-8\r\n");
    EXPECT_EQ(detectCodePage(table, 0xC9, "", {}).describe(), "65001 (.cpg)");
    // A .cpg that names no page leaves the header byte in charge.
    const std::string other = dir.write("other.dbf", "");
    dir.write("other.cpg", "nonsense");
    EXPECT_EQ(detectCodePage(other, 0x65, "", {}).describe(), "866 (language driver 0x65)");
}

// Numbers show the file's digits rounded half away from zero to the field's decimals.
TEST(NumberText, DecimalRoundingOfTheFileText) {
    // An empty `shown` marks a field that is not a number.
    struct Case {
        const char* field;
        int decimals;
        const char* shown;
    };
    // Rounding works on the decimal digits as written, so `1.005` becomes `1.01` and `99.995`
    // carries to `100.00`. A result of zero loses its sign (`-0.4` gives `0`). A comma is read as
    // the decimal point, and a leading NUL or inner spaces are skipped. Asterisks, letters and an
    // out-of-range exponent give no text.
    const Case cases[] = {
        {"9.95176225313e+005", 11, "995176.22531300000"},
        {"   1.005", 2, "1.01"},
        {"  -1.005", 2, "-1.01"},
        {"  -0.5", 0, "-1"},
        {"  -0.4", 0, "0"},
        {" -0.001", 2, "0.00"},
        {"  0.0000", 2, "0.00"},
        {"  99.995", 2, "100.00"},
        {"  1,25", 1, "1.3"},
        {"\0 12.5", 1, "12.5"},
        {" 1 234.5", 1, "1234.5"},
        {"  1.5E-3", 4, "0.0015"},
        {" 12.", 0, "12"},
        {"  .5", 2, "0.50"},
        {"******", 2, ""},
        {"  abc", 2, ""},
        {"   1e999", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // `strlen` would measure the NUL-led field as 0, so its width is fixed at 6: one NUL plus
        // `" 12.5"`.
        const std::size_t width = c.field[0] == '\0' ? 6 : std::strlen(c.field);
        std::string shown;
        codec::appendNumberText(reinterpret_cast<const unsigned char*>(c.field), static_cast<int>(width), c.decimals, shown);
        EXPECT_EQ(shown, c.shown);
        double v = 0;
        const bool number = codec::parseNumber(reinterpret_cast<const unsigned char*>(c.field), static_cast<int>(width), v);
        EXPECT_EQ(number, *c.shown != '\0');
        if (number) { // the filter's value rounds to what the grid shows
            // The parsed value may differ from the shown text by just over half a unit of the last
            // decimal. For `-0.5` at 0 decimals the shown value is -1 and the difference is 0.5,
            // within 0.51.
            EXPECT_NEAR(v, std::stod(c.shown), std::pow(10.0, -c.decimals) * 0.51);
        }
    }
}

} // namespace
} // namespace tabvue::engine

namespace tabvue::engine {
namespace {

// Harbour's own field types in a dBase III table, shown, filtered and named by their values.
TEST(HarbourTypes, TimestampsRowVersionAndAutoIncrement) {
    using tabvue::testing::DbfBuilder;
    using tabvue::testing::le32;
    using tabvue::testing::le64;
    TempDir dir;
    // Fields of types `@`, `=`, `^` and `+` with widths 8, 8, 8 and 4 in a version 0x03 table.
    DbfBuilder b(0x03, {{"TS", '@', 8}, {"MT", '=', 8}, {"RV", '^', 8}, {"AI", '+', 4}});
    // Each timestamp is two little-endian 32-bit values, a day number then milliseconds: 3600000
    // ms shows as 01:00:00. The row version needs 64 bits, since 1234567890123 exceeds the 32-bit
    // range.
    b.record({le32(2460000) + le32(3600000), le32(2440588) + le32(0), le64(1234567890123), le32(42)});
    Table t;
    t.open(dir.write("h.dbf", b.bytes()));
    ASSERT_EQ(t.fields().size(), 4u);
    // Records are numbered from 1 and fields from 0.
    EXPECT_EQ(t.displayText(1, 0), "24.02.2023 01:00:00");
    EXPECT_EQ(t.displayText(1, 1), "01.01.1970 00:00:00");
    EXPECT_EQ(t.displayText(1, 2), "1234567890123");
    EXPECT_EQ(t.displayText(1, 3), "42");
    EXPECT_EQ(fieldTypeName('@'), "Timestamp");
    EXPECT_EQ(fieldTypeName('^'), "Row version");
    // The comparisons use the full 64-bit row version, so a value just below 1234567890123 must
    // still compare as smaller.
    t.setFilter("RV > 1234567890000 AND AI = 42 AND NOT EMPTY(TS)");
    t.setFiltered(true);
    EXPECT_TRUE(t.matchesFilter(1));
    t.setFilter("RV < 1234567890000");
    EXPECT_FALSE(t.matchesFilter(1));
}

} // namespace
} // namespace tabvue::engine
