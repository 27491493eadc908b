// The filter language on records held in memory: semantics, functions, field types.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/expr/compile.h"
#include "engine/expr/text.h"
#include "engine/filter_rewrite.h"
#include "engine/filter_test_util.h"

namespace tabvue::engine {
namespace {

using test::MiniTable;
using Recs = std::vector<int>;

// Five records covering each field kind. Record 3 is blank in every field, so it is the only one
// that tests empty values. Record 4 has lower-case text and a negative amount. Record 5 is added
// with the deleted mark (DELETED() selects only it) and still appears in the other results, so
// matching does not drop deleted records.
MiniTable people() {
    MiniTable t({{"NAME", 'C', 10},
                 {"CITY", 'C', 10},
                 {"AGE", 'N', 3},
                 {"AMOUNT", 'N', 8, 2},
                 {"BDATE", 'D', 8},
                 {"MARRIED", 'L', 1},
                 {"NOTE", 'M', 10}});
    t.add({"Smith", "Paris", "30", "600.00", "20030201", "T", "hello"});
    t.add({"Smithson", "Rome", "45", "120.50", "19991231", "F", ""});
    t.add({"", "Parma", "", "500.00", "", " ", ""});
    // The logicals are "T" and "y" on records 1 and 4; the "F", " " and "?" on the others all read
    // as false.
    t.add({"jones", "paris", "31", "-5.00", "20000101", "y", "  "});
    t.add({"O'Brien", "Roma", "70", "1000.00", "20031231", "?", "x"}, true);
    return t;
}

// A filter text and the record numbers it must select, counted from 1 and in ascending order,
// since the whole vector is compared.
struct Case {
    const char* expr;
    Recs expected;
};

// Each case runs on its own. A compile or evaluation error becomes a failure that names the
// expression, and the remaining cases still run.
void expectCases(const MiniTable& t, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(t.matching(c.expr), c.expected) << c.expr;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.expr << ": " << e.what();
        }
    }
}

// "=" is not a prefix match here ('Sm' selects nothing), and trailing padding on either side is
// ignored. Byte order puts 'jones' (lower-case j) above every capital, so NAME > 'Z' selects only
// record 4. NAME < 'Smithson' selects 'Smith', the blank name and "O'Brien", but never 'jones'.
TEST(FilterLanguage, TextComparisons) {
    expectCases(people(), {
        {"NAME = 'Smith'", {1}},
        {"NAME = 'Sm'", {}},
        {"NAME == 'Smith  '", {1}},
        {"NAME <> 'Smith'", {2, 3, 4, 5}},
        {"NAME # 'Smith'", {2, 3, 4, 5}},
        {"NAME != 'Smith'", {2, 3, 4, 5}},
        {"NAME = ''", {3}},
        // Ordering compares bytes without the padding, so <= is < or =.
        {"NAME < 'Smithson'", {1, 3, 5}},
        {"NAME <= 'Smith'", {1, 3, 5}},
        {"NAME >= 'Smith' AND NAME <= 'Smithson'", {1, 2}},
        {"NAME > 'Z'", {4}},
        {"'Smithson' > NAME", {1, 3, 5}}, // constant first
        {"'Smith' = NAME OR 'Rome' == CITY", {1, 2}},
        {"TRIM(NAME) < 'Smithson'", {1, 3, 5}}, // computed text, not a field
        // Literal forms.
        {"NAME = \"Smith\"", {1}},
        {"NAME = [Smith]", {1}},
        {"NAME = 'O''Brien'", {5}},
        {"CITY = \"Rome\" .OR. CITY = [Roma]", {2, 5}},
        // "$" is containment, case-sensitive.
        {"'Par' $ CITY", {1, 3}},
        {"'' $ CITY", {}},
    });
}

// LIKE folds letter case ('sm%' finds Smith and Smithson) and drops the pattern's trailing blanks.
// '_' stands for exactly one character, so 'Sm_' cannot match the five-letter Smith. An empty
// pattern matches only the empty name of record 3. In the last case the pattern is built from each
// record's city, and no name starts with its own city's initial, so nothing matches.
TEST(FilterLanguage, Like) {
    expectCases(people(), {
        {"NAME LIKE 'sm%'", {1, 2}},
        {"NAME LIKE 'Smith'", {1}},
        {"NAME LIKE 'Smith   '", {1}},
        {"NAME LIKE 'Sm_th'", {1}},
        {"NAME LIKE 'Sm_'", {}},
        {"NAME LIKE 'Smith %'", {}}, // the padding is not part of the text
        {"NAME LIKE 'Smith%'", {1, 2}},
        {"CITY LIKE 'PAR%'", {1, 3, 4}},
        {"CITY LIKE '%a'", {3, 5}},
        {"CITY LIKE '%r%s'", {1, 4}},
        {"NAME LIKE '%'", {1, 2, 3, 4, 5}},
        {"NAME LIKE ''", {3}},
        {"NAME NOT LIKE 'S%'", {3, 4, 5}},
        {"NOT (NAME LIKE 'S%')", {3, 4, 5}},
        {"NAME LIKE TRIM(LEFT(CITY, 1)) + '%'", {}},
    });
}

// Worked values: (30 + 600) / 2 = 315 holds only for record 1, and 30 * 2 + 1 = 61. Division by
// zero yields 0 for every record. CTOD reads day.month.year, so '01.02.2003' is the BDATE
// "20030201", and subtracting two dates gives a count of days. In the unspaced chain .AND. binds
// tighter than .OR.: record 1 passes through the first pair, and record 5 passes as age 70 and not
// married. Lower-case logical literals are accepted, and .n. counts as false here.
TEST(FilterLanguage, NumbersDatesLogicals) {
    expectCases(people(), {
        {"AGE > 30", {2, 4, 5}},
        {"AGE = 0", {3}}, // a blank number is 0
        {"AMOUNT > 500", {1, 5}},
        {"AMOUNT >= 500", {1, 3, 5}},
        {"AMOUNT = 120.5", {2}},
        {"AMOUNT = 120.50", {2}},
        {"AMOUNT < 0", {4}},
        {"AMOUNT < -4.99", {4}},
        {"AGE * 2 + 1 = 61", {1}},
        {"AMOUNT / 0 = 0", {1, 2, 3, 4, 5}},
        {"-AGE < -40", {2, 5}},
        {"(AGE + AMOUNT) / 2 = 315", {1}},
        {"BDATE = ctod(\"01.02.2003\")", {1}},
        {"BDATE = CTOD('1.2.2003')", {1}},
        {"BDATE < ctod('01.01.2000')", {2, 3}}, // the empty date comes first
        {"BDATE >= ctod(\"01.01.2000\")", {1, 4, 5}},
        {"BDATE + 1 = ctod('02.02.2003')", {1}},
        {"BDATE - 1 = ctod('31.01.2003')", {1}},
        {"BDATE - ctod('31.12.2003') = 0", {5}},
        {"BDATE > DATE()", {}},
        {"MARRIED", {1, 4}},
        {"MARRIED = .T.", {1, 4}},
        {"MARRIED = True", {1, 4}},
        {"MARRIED = FALSE", {2, 3, 5}},
        {"NOT MARRIED", {2, 3, 5}},
        {"!MARRIED .AND. .NOT. DELETED()", {2, 3}},
        {"DELETED()", {5}},
        {"RECNO() > 3", {4, 5}},
        {".T.", {1, 2, 3, 4, 5}},
        {"AGE=30.AND.NAME='Smith'.OR.AGE>69.AND.!MARRIED", {1, 5}},
        {".f. .or. .n.", {}},
        {"NAME = 'Smith' AND AGE = 30 OR CITY = 'Rome'", {1, 2}},
        {"NAME = 'Smith' AND (AGE = 45 OR CITY = 'Paris')", {1}},
    });
}

TEST(FilterLanguage, Empty) {
    expectCases(people(), {
        {"EMPTY(NAME)", {3}},
        {"EMPTY(AGE)", {3}},
        {"EMPTY(AMOUNT)", {}},
        {"EMPTY(BDATE)", {3}},
        {"EMPTY(MARRIED)", {2, 3, 5}},
        {"EMPTY(NOTE)", {2, 3, 4}},
        {"NOT EMPTY(NOTE)", {1, 5}},
        {"EMPTY(ctod('31.02.2003'))", {1, 2, 3, 4, 5}}, // invalid date: empty
        {"EMPTY(ctod('01.02.03'))", {1, 2, 3, 4, 5}},   // two-digit year: empty
        {"EMPTY(ctod(''))", {1, 2, 3, 4, 5}},
        {"EMPTY(ctod('29.02.2004'))", {}},
        {"EMPTY(STOD('20230229')) AND EMPTY(STOD('20231301')) AND EMPTY(STOD('2023020'))", {1, 2, 3, 4, 5}},
    });
}

// '+' keeps NAME's ten-byte padding, while '-' moves the left side's trailing blanks to the end,
// so the comparison sees 'SmithParis'. SUBSTR, LEFT and RIGHT clamp out-of-range positions and
// lengths instead of failing. LEN of a field is its width, 10. AT counts from 1 and returns 0 both
// for a missing and for an empty needle.
TEST(FilterLanguage, Functions) {
    expectCases(people(), {
        {"UPPER(NAME) = 'SMITH'", {1}},
        {"upper(name) = 'SMITH'", {1}},
        {"LOWER(CITY) = 'paris'", {1, 4}},
        {"TRIM(NAME) + '/' + RTRIM(CITY) = 'Smith/Paris'", {1}},
        {"NAME + CITY = 'Smith     Paris'", {1}},
        {"NAME - CITY = 'SmithParis'", {1}},
        {"LTRIM('  x') = 'x' AND ALLTRIM('  x  ') == 'x'", {1, 2, 3, 4, 5}},
        {"LEFT(NAME, 3) = 'Smi'", {1, 2}},
        {"RIGHT(TRIM(NAME), 3) = 'son'", {2}},
        {"SUBSTR(NAME, 2, 3) = 'mit'", {1, 2}},
        {"SUBSTR(NAME, 6) = 'son'", {2}},
        {"SUBS(NAME, 1, 1) = 'S'", {1, 2}},
        {"SUBSTR(NAME, 0, 1000) = NAME AND SUBSTR(NAME, -5, -5) = ''", {1, 2, 3, 4, 5}},
        {"LEFT(NAME, 1e300) = NAME AND RIGHT(NAME, -1) = ''", {1, 2, 3, 4, 5}},
        {"LEN(TRIM(NAME)) = 5", {1, 4}},
        {"LEN(NAME) = 10", {1, 2, 3, 4, 5}},
        {"AT('a', CITY) = 2", {1, 3, 4}},
        {"AT('', CITY) = 0", {1, 2, 3, 4, 5}},
        {"VAL('  12.5x') = 12.5 AND VAL('abc') = 0 AND VAL('-3') = -3", {1, 2, 3, 4, 5}},
        {"STR(AGE, 3) = ' 30'", {1}},
        {"STR(AMOUNT, 8, 2) = '  600.00'", {1}},
        {"STR(AMOUNT) = '       600'", {1}},
        {"STR(AMOUNT, 2) = '**'", {1, 2, 3, 5}},
        {"DTOC(BDATE) = '01.02.2003'", {1}},
        {"DTOC(BDATE) = '  .  .    '", {3}},
        {"DTOS(BDATE) = '20030201'", {1}},
        {"STOD('20030201') = BDATE", {1}},
        {"YEAR(BDATE) = 2003", {1, 5}},
        {"MONTH(BDATE) = 12", {2, 5}},
        {"DAY(BDATE) = 1", {1, 4}},
        {"YEAR(BDATE) = 0", {3}},
        {"IIF(AGE > 40, 'old', 'young') = 'old'", {2, 5}},
        {"IIF(MARRIED, AGE, 0) > 30", {4}},
        {"ABS(AMOUNT) = 5", {4}},
        {"INT(AMOUNT) = 120 AND INT(-2.7) = -2", {2}},
        {"ROUND(AMOUNT, 0) = 121 AND ROUND(1234.5678, 2) = 1234.57 AND ROUND(1250, -2) = 1300", {2}},
        {"BETWEEN(AGE, 30, 45)", {1, 2, 4}},
        {"BETWEEN(NAME, 'Smith', 'Smithson')", {1, 2}},
        {"BETWEEN(BDATE, ctod('01.01.2000'), ctod('31.12.2003'))", {1, 4, 5}},
        {"INLIST(CITY, 'Rome', 'Roma')", {2, 5}},
        {"INLIST(AGE, 30, 31, 32)", {1, 4}},
        {"DATE() > ctod('01.01.2020')", {1, 2, 3, 4, 5}},
    });
}

// One record per field type, read from the record's bytes.
TEST(FilterLanguage, BinaryFieldsAndNullFlags) {
    // The hidden '0' field holds the flag bits. Bit 0 marks V as holding a short value and bit 1
    // marks N as null, so record 1's flag byte 0x03 sets both and record 2's 0x00 sets neither.
    MiniTable t({{"I", 'I', 4}, {"Y", 'Y', 8}, {"B", 'B', 8}, {"T", 'T', 8}, {"V", 'V', 10},
                 {"N", 'N', 5}, {"_NullFlags", '0', 1}}, 0x30);
    t.descriptor("V").varLengthBit = 0;
    t.descriptor("N").nullBit = 1;
    // Writes the low `bytes` bytes of v, least significant first, as the binary fields are stored.
    auto le = [](std::uint64_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    // B is stored as the raw eight bytes of the double, so its bit pattern is copied out whole.
    double b = 2.5;
    std::uint64_t bbits;
    std::memcpy(&bbits, &b, 8);
    const auto day = static_cast<std::uint64_t>(expr::dayNumber(2003, 2, 1));
    // Record 1: short V value of 3 bytes (length in the last byte), N null.
    t.add({le(static_cast<std::uint32_t>(-7), 4), le(123456, 8), le(bbits, 8), le(day, 4) + le(3600000, 4),
           std::string("abc\0\0\0\0\0\0\x03", 10), "   42", std::string(1, '\x03')});
    // Record 2: full-width V, N not null, blank datetime.
    t.add({le(5, 4), le(0, 8), le(0, 8), le(0, 8), "abcdefghij", "   42", std::string(1, '\0')});
    // Record 1's N bytes also say "   42", but its null bit makes it read as 0 and empty.
    expectCases(t, {
        {"I = -7", {1}},
        {"Y = 12.3456", {1}},
        {"B = 2.5", {1}},
        {"T >= ctod('01.02.2003') AND T < ctod('02.02.2003')", {1}},
        {"T > ctod('01.02.2003')", {1}}, // one hour into the day
        {"YEAR(T) = 2003 AND DTOS(T) = '20030201'", {1}},
        {"EMPTY(T)", {2}},
        {"V = 'abc'", {1}},
        {"LEN(V) = 3", {1}},
        {"V = 'abcdefghij'", {2}},
        {"N = 0 AND EMPTY(N)", {1}},
        {"N = 42", {2}},
    });
}

// Both records are added blank. `values`, keyed by record number and field position, supplies the
// decoded values, and record 2 has none, so it reads as 0 and as an empty timestamp.
TEST(FilterLanguage, DecodedFieldsComeFromTheEngine) {
    // dBase 7 integers and timestamps are decoded by the table engine, not from the bytes.
    MiniTable t({{"ID", 'I', 4}, {"TS", '@', 8}}, 0x04);
    t.add({"", ""});
    t.add({"", ""});
    t.values[{1, 0}] = std::int64_t{17};
    t.values[{1, 1}] = DateTime{Date{2003, 2, 1}, 0};
    expectCases(t, {
        {"ID = 17", {1}},
        {"ID = 0", {2}},
        {"TS = ctod('01.02.2003')", {1}},
        {"EMPTY(TS)", {2}},
    });
}

// What the functions of index key expressions give, byte for byte, as xBase programs build keys.
TEST(FilterLanguage, KeyFunctionsGiveXbaseText) {
    // AMOUNT holds 1.155 with three decimals. STR rounds on the decimal digits, so it gives 1.16
    // rather than what the binary double would give. When the width is too small, STR drops
    // decimals first: width 3 gives '1.2', and only then does it fall back to asterisks. E is all
    // NUL bytes, an empty date-time.
    MiniTable t({{"NAME", 'C', 8}, {"AMOUNT", 'N', 8, 3}, {"T", 'T', 8}, {"E", 'T', 8}, {"D", 'D', 8}}, 0x30);
    // Little-endian four-byte writer for the day number and milliseconds halves of a T field.
    auto le32 = [](std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    const auto day = static_cast<std::uint32_t>(expr::dayNumber(2003, 2, 1));
    // 2003-02-01 13:04:05, an empty date-time, 1.155.
    t.add({"Ann", "1.155", le32(day) + le32((13 * 3600 + 4 * 60 + 5) * 1000), std::string(8, '\0'), "20030201"});
    // With the alias set, fields can be named as ntx_char->NAME (the hyphen spelled as an
    // underscore) or as field->name.
    t.schema.alias = "ntx-char";
    const std::vector<std::pair<const char*, std::string>> cases = {
        // STR: halves away from zero on the decimal digits, decimals given up before asterisks.
        {"STR(2.5)", "         3"},
        {"STR(-2.5, 4)", "  -3"},
        {"STR(0.125, 5, 2)", " 0.13"},
        {"STR(1.005, 6, 2)", "  1.01"},
        {"STR(AMOUNT, 8, 2)", "    1.16"},
        {"STR(AMOUNT, 4, 2)", "1.16"},
        {"STR(AMOUNT, 3, 2)", "1.2"},
        {"STR(12.345, 2, 1)", "12"},
        {"STR(123.4, 2)", "**"},
        {"STR(-12, 2)", "**"},
        {"STR(-0.4, 3)", "  0"},
        {"STR(ROUND(2.675, 2), 5, 2)", " 2.68"},
        // Date-times and dates as text.
        {"TTOC(T, 1)", "20030201130405"},
        {"TTOC(T)", "01.02.2003 13:04:05"},
        {"TTOC(T, 2)", "13:04:05"},
        {"TTOC(T, 3)", "2003-02-01T13:04:05"},
        {"TTOC(E, 1)", std::string(14, ' ')},
        {"TTOC(D, 1)", "20030201000000"},
        {"DTOS(T) + DTOS(E)", "20030201        "},
        {"DTOS(TTOD(T))", "20030201"},
        // Padding, cutting, fill characters, numbers and dates made text.
        {"PADL(TRIM(NAME), 6)", "   Ann"},
        {"PADR(TRIM(NAME), 6, '*')", "Ann***"},
        {"PADC(TRIM(NAME), 8, '-')", "--Ann---"},
        {"PADL('abcdef', 3)", "abc"},
        {"PADR(NAME, 0)", ""},
        {"PADL(42, 6, '0')", "000042"},
        {"PADL(-1.5, 6)", "  -1.5"},
        {"PADR(D, 12)", "01.02.2003  "},
        // BINTOC: big-endian with the sign bit flipped so the bytes sort as the numbers.
        {"BINTOC(1)", std::string("\x80\x00\x00\x01", 4)},
        {"BINTOC(-1)", std::string("\x7f\xff\xff\xff", 4)},
        {"BINTOC(0, 1) + BINTOC(-128, 1) + BINTOC(300, 1)", std::string("\x80\x00\xff", 3)},
        {"BINTOC(258.9, 2)", std::string("\x81\x02", 2)},
        {"BINTOC(1, 'RS')", std::string("\x01\x00\x00\x00", 4)},
        {"BINTOC(1, 8)", std::string("\xbf\xf0\x00\x00\x00\x00\x00\x00", 8)},
        {"BINTOC(-2, 'F')", std::string("\x40\x00\x00\x00", 4)},
        // Fields under the table's alias.
        {"ntx_char->NAME + field->name", "Ann     Ann     "},
    };
    // Each text is compiled as a value, not a condition, evaluated on record 1's bytes, and must
    // yield a string.
    for (const auto& [text, expected] : cases) {
        try {
            auto value = expr::compileValue(text, t.schema);
            std::string record;
            ASSERT_TRUE(t.readRecordForTest(1, record));
            // The context takes the source, the record number counting from 1 and the record's
            // bytes; `record` must stay alive until evaluate returns.
            const expr::EvalContext ctx{&t, 1, reinterpret_cast<const unsigned char*>(record.data())};
            const Value v = value->evaluate(ctx);
            ASSERT_TRUE(std::holds_alternative<std::string>(v)) << text;
            EXPECT_EQ(std::get<std::string>(v), expected) << text;
        } catch (const std::exception& e) {
            ADD_FAILURE() << text << ": " << e.what();
        }
    }
    // Each of these must be rejected when compiled: an unknown alias, an unknown field, a missing
    // field after the arrow, a missing argument, or an argument of the wrong type.
    for (const char* bad : {"other->NAME", "ntx_char->NOPE", "ntx_char->", "PADL(NAME)", "BINTOC('1')",
                            "TTOC(NAME)", "PADL(NAME, 'x')"})
        EXPECT_THROW(expr::compileValue(bad, t.schema), Error) << bad;
}

// The grid texts of the worked examples, rewritten and then evaluated.
TEST(FilterLanguage, RewrittenGridTextsSelectTheirRecords) {
    // The texts carry the grid's extra parentheses and spaces. An empty text selects every record.
    MiniTable t = people();
    expectCases(t, {
        {"(NAME = 'Smith')", {1}},
        {" EMPTY(NAME)", {3}},
        {" not  EMPTY(NAME)", {1, 2, 4, 5}},
        {"(AGE > 30) AND  EMPTY(NAME)", {}},
        {"(BDATE = ctod(\"01.02.2003\"))", {1}},
        {"((BDATE >= ctod(\"01.01.2003\")) AND (BDATE <= ctod(\"31.12.2003\")))", {1, 5}},
        {"((CITY = 'Paris') OR (CITY = 'Rome'))", {1, 2}},
        {"( NOT (NAME LIKE 'Sm%'))", {3, 4, 5}},
        {"( EMPTY(NAME) OR (CITY = 'Rome')) AND (AGE > 30)", {2}},
        {" EMPTY(BDATE) OR  not  EMPTY(NAME)", {1, 2, 3, 4, 5}},
        {"", {1, 2, 3, 4, 5}},
    });
    // And straight from the grid's notation.
    EXPECT_EQ(t.matching(rewriteGridFilter("((AGE >= 30) AND (AGE <= 31)) OR (NAME = NULL)")), (Recs{1, 3, 4}));
    // "<> NULL" keeps the non-empty notes, records 1 and 5. Record 1 is in Paris, which leaves
    // only record 5 in Roma.
    EXPECT_EQ(t.matching(rewriteGridFilter("(NOT ((CITY = 'Paris') OR (CITY = 'Rome'))) AND (NOTE <> NULL)")),
              (Recs{5}));
    // Record 4 is married but its amount, -5, fails the comparison with 100.5.
    EXPECT_EQ(t.matching(rewriteGridFilter("(MARRIED = True) AND (AMOUNT > 100.5)")), (Recs{1}));
}

} // namespace
} // namespace tabvue::engine

namespace tabvue::engine {
namespace {

// Years from the first past 1500 up to 2499 are each checked, and elsewhere every 37th year. Every
// day 1 to 31 of every month is tried, so impossible days must come back as kEmptyDate from both
// functions.
TEST(FilterDates, DayNumbersAgreeWithTheCalendar) {
    int checked = 0;
    for (int y = 1; y <= 9999; y += (y > 1500 && y < 2500) ? 1 : 37)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 31; ++d) {
                const std::int32_t day = expr::dayNumber(y, m, d);
                // The inline form must agree with dayNumber for valid and invalid dates alike.
                ASSERT_EQ(expr::dayNumberInline(y, m, d), day) << y << "-" << m << "-" << d;
                if (day == expr::kEmptyDate)
                    continue;
                int yy, mm, dd;
                expr::civilDate(day, yy, mm, dd);
                // The round trip through civilDate is compared as a single yyyymmdd number.
                ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d);
                ++checked;
            }
    // About a thousand fully covered years give over 365000 valid days, so this catches a loop
    // that skips far too much.
    EXPECT_GT(checked, 300000);
    // 1900 is a century year not divisible by 400, so it has no 29 February; 2000 has one.
    EXPECT_EQ(expr::dayNumber(1900, 2, 29), expr::kEmptyDate);
    EXPECT_NE(expr::dayNumber(2000, 2, 29), expr::kEmptyDate);
    // Consecutive days across a month boundary are one day number apart.
    EXPECT_EQ(expr::dayNumber(2003, 2, 1) - expr::dayNumber(2003, 1, 31), 1);
}

} // namespace
} // namespace tabvue::engine
