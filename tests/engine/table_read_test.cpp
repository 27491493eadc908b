/*
 * Tests that open dBase and Visual FoxPro tables written by DbfBuilder into a TempDir and check
 * what Table reports: descriptors, dataset fields, display text, typed values, null flags, deleted
 * records and memo lookup. Each Table test builds its file first, then calls open, and only then
 * reads. Reads go through displayText, value or readRecord, with 1-based record numbers and
 * 0-based field indexes. The CodePages tests need no table. They check codePage, its encode and
 * decode calls, and the Recoder between two pages, including the Error raised for a character the
 * target page lacks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/code_pages.h"
#include "engine/codepage.h"
#include "common/dbf_builder.h"
#include "engine/table.h"

using namespace tabvue;
using namespace tabvue::engine;
using tabvue::testing::DbfBuilder;
using tabvue::testing::le32;
using tabvue::testing::le64;
using tabvue::testing::TempDir;

namespace {

// A dBase III table with every classic field type and a memo file; record 3 is deleted.
void writeClassicTable(const TempDir& dir, const std::string& memoName = "people.dbt") {
    // QTY has no decimals, so it is read as a SmallInt, while AMOUNT and RATE both carry decimals
    // and become Float fields.
    DbfBuilder b(0x83, {{"NAME", 'C', 10},
                        {"AMOUNT", 'N', 10, 2},
                        {"QTY", 'N', 3},
                        {"BORN", 'D', 8},
                        {"OK", 'L', 1},
                        {"NOTES", 'M', 10},
                        {"RATE", 'F', 8, 3}});
    // NOTES holds memo block numbers: 1 and 2 point at the two memos written below, while 99 in
    // record 5 points past the end of the memo file.
    b.record({"Hello", "     12.5", "  7", "20240229", "T", "         1", "  1.5"});
    b.record({"", "", "", "", " ", "", ""});
    b.record({"Gone", "1.00", "1", "20000101", "F", "", ""}, '*');
    // The name is padded with NUL bytes rather than spaces, the date is 30 February and the
    // logical holds a question mark, so each checks a read of bad input.
    b.record({std::string("Nul\0\0", 5), "   -0.00", "-12", "20230230", "?", "         2", "  -1.25"});
    // AMOUNT is all asterisks, the date has month 13 and RATE is in exponent form; DisplayTexts
    // shows how each reads.
    b.record({"  lead", "*********", "999", "20001301", "y", "        99", "1e2"});
    dir.write(memoName, tabvue::testing::dbase3Memo({"First memo\r\nline two", "second"}));
    dir.write("people.dbf", b.bytes());
}

TEST(TableRead, DescriptorsAndDatasetFields) {
    TempDir dir;
    writeClassicTable(dir);
    Table t;
    // The bare name is joined to the directory, and the resulting path must end in people.dbf.
    t.open(dir.path(), "people"); // no extension: ".dbf" is added
    EXPECT_EQ(t.path(), dir.file("people.dbf"));
    ASSERT_EQ(t.descriptors().size(), 7u);
    ASSERT_EQ(t.fields().size(), 7u);
    const std::vector<std::pair<std::string, FieldKind>> expected = {
        {"NAME", FieldKind::String}, {"AMOUNT", FieldKind::Float}, {"QTY", FieldKind::SmallInt},
        {"BORN", FieldKind::Date},   {"OK", FieldKind::Boolean},   {"NOTES", FieldKind::Memo},
        {"RATE", FieldKind::Float}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(t.fields()[i].name, expected[i].first);
        EXPECT_EQ(t.fields()[i].kind, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(t.descriptors()[1].width, 10);
    EXPECT_EQ(t.descriptors()[1].decimals, 2);
    // AMOUNT's offset of 11 is the one-byte deletion flag plus the 10 bytes of NAME.
    EXPECT_EQ(t.descriptors()[1].offset, 11);
    // Lookup ignores letter case, so "amount" finds AMOUNT at index 1; an unknown name gives -1
    // rather than throwing.
    EXPECT_EQ(t.fieldIndex("amount"), 1);
    EXPECT_EQ(t.fieldIndex("missing"), -1);
    // recCount includes the deleted record 3, so it is 5.
    EXPECT_EQ(t.recCount(), 5u);
    // OEM translation starts off; OemModeReadsTheOemPage switches it on.
    EXPECT_FALSE(t.oemTranslate());
}

TEST(TableRead, DisplayTexts) {
    TempDir dir;
    writeClassicTable(dir);
    Table t;
    t.open(dir.file("people.dbf"));
    struct Case {
        RecordNo rec;
        const char* field;
        const char* text;
    };
    // AMOUNT has 2 decimals and RATE 3, so 12.5 shows as 12.50 and 1e2 as 100.000. Text keeps its
    // leading spaces but loses trailing padding and NULs, a negative zero shows as 0.00 and a
    // lower-case y shows as T. A value that cannot be read, such as the asterisks, month 13 or the
    // ? logical, shows as empty text.
    const Case cases[] = {
        {1, "NAME", "Hello"},      {1, "AMOUNT", "12.50"}, {1, "QTY", "7"},
        {1, "BORN", "29.02.2024"}, {1, "OK", "T"},         {1, "NOTES", "First memo\r\nline two"},
        {1, "RATE", "1.500"},      {2, "NAME", ""},        {2, "AMOUNT", ""},
        {2, "BORN", ""},           {2, "OK", ""},          {2, "NOTES", ""},
        {4, "NAME", "Nul"},        {4, "AMOUNT", "0.00"},  {4, "QTY", "-12"},
        {4, "BORN", ""}, // 30 February does not exist
        {4, "OK", ""},             {4, "NOTES", "second"}, {4, "RATE", "-1.250"},
        {5, "NAME", "  lead"},     {5, "AMOUNT", ""},      {5, "BORN", ""},
        {5, "OK", "T"},            {5, "NOTES", ""}, // pointer past the memo file
        {5, "RATE", "100.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.displayText(c.rec, t.fieldIndex(c.field)), c.text) << "record " << c.rec << " " << c.field;
}

TEST(TableRead, Values) {
    TempDir dir;
    writeClassicTable(dir);
    Table t;
    t.open(dir.file("people.dbf"));
    // value returns a variant whose alternative follows the field kind: a string for text and
    // memo, a double for Float, an int64 for SmallInt, a Date, or a bool.
    EXPECT_EQ(std::get<std::string>(t.value(1, 0)), "Hello");
    EXPECT_EQ(std::get<std::string>(t.value(2, 0)), ""); // blank text is empty, not null
    EXPECT_DOUBLE_EQ(std::get<double>(t.value(1, 1)), 12.5);
    EXPECT_EQ(std::get<std::int64_t>(t.value(4, 2)), -12);
    EXPECT_EQ(std::get<Date>(t.value(1, 3)), (Date{2024, 2, 29}));
    // A blank date is an empty Date, not a null.
    EXPECT_TRUE(std::get<Date>(t.value(2, 3)).empty());
    EXPECT_TRUE(std::get<bool>(t.value(1, 4)));
    EXPECT_TRUE(engine::isNull(t.value(2, 4))); // a blank logical has no value
    // logicalValue reads a blank logical as false and the lower-case y of record 5 as true.
    EXPECT_FALSE(t.logicalValue(2, 4));
    EXPECT_TRUE(t.logicalValue(5, 4));
    EXPECT_EQ(std::get<std::string>(t.value(4, 5)), "second");
    EXPECT_EQ(t.memoText(1, 5), "First memo\r\nline two");
    for (int f = 0; f < 7; ++f)
        EXPECT_FALSE(t.isNull(2, f)); // null only comes from Visual FoxPro null flags
    // Record 6 is past the five records and field 7 past indexes 0 to 6; both throw Error rather
    // than returning a null.
    EXPECT_THROW(t.value(6, 0), Error);
    EXPECT_THROW(t.value(1, 7), Error);
}

TEST(TableRead, DeletedRecordsCountButStayOutOfTheView) {
    TempDir dir;
    writeClassicTable(dir);
    Table t;
    t.open(dir.file("people.dbf"));
    EXPECT_EQ(t.recCount(), 5u);
    EXPECT_TRUE(t.isDeleted(3));
    // advanceView scans further in steps of the given size and returns true once the view is
    // complete; the empty loop body just repeats it.
    while (!t.advanceView(2)) {
    }
    EXPECT_EQ(t.viewCount(), 4);
    // Positions 0, 1 and 2 are records 1, 2 and 4, because the deleted record 3 is skipped.
    EXPECT_EQ(t.viewRecord(2), 4u);
    EXPECT_EQ(t.viewPosition(3), -1);
    std::string raw;
    // readRecord still returns the deleted record's raw bytes, starting with the * deletion flag.
    ASSERT_TRUE(t.readRecord(3, raw));
    EXPECT_EQ(raw.substr(0, 5), "*Gone");
}

TEST(TableRead, MemoFileFoundWhateverItsLetterCase) {
    TempDir dir;
    // The memo file is written in upper case, while the table is opened as people.dbf.
    writeClassicTable(dir, "PEOPLE.DBT");
    Table t;
    t.open(dir.file("people.dbf"));
    EXPECT_EQ(t.displayText(4, 5), "second");
}

TEST(TableRead, MissingMemoFileReadsEmpty) {
    TempDir dir;
    // With no matching memo file open still succeeds; memo fields read as empty text and the other
    // fields are unaffected.
    writeClassicTable(dir, "other.dbt");
    Table t;
    t.open(dir.file("people.dbf"));
    EXPECT_EQ(t.displayText(1, 5), "");
    EXPECT_EQ(t.displayText(1, 0), "Hello");
}

TEST(TableRead, UpperCaseExtensionFoundForNameWithoutOne) {
    TempDir dir;
    DbfBuilder b(0x03, {{"A", 'C', 3}});
    b.record({"abc"});
    dir.write("UP.DBF", b.bytes());
    Table t;
    // The directory ends in a slash, yet the path must equal dir.file, so the join adds no second
    // separator; no UP.dbf exists, so the upper-case extension is the one opened.
    t.open(dir.path() + "/", "UP");
    EXPECT_EQ(t.path(), dir.file("UP.DBF"));
    EXPECT_EQ(t.displayText(1, 0), "abc");
}

TEST(TableRead, OpenFailureNamesThePath) {
    TempDir dir;
    Table t;
    try {
        t.open(dir.path(), "nothing.dbf");
        FAIL() << "opened a missing file";
    } catch (const Error& e) {
        // rfind from position 0 can only match at the start, so this checks that the message
        // begins with the prefix and the full path.
        EXPECT_EQ(std::string(e.what()).rfind("Unable to open table: " + dir.file("nothing.dbf"), 0), 0u) << e.what();
    }
    // A failed open leaves the Table closed with no records.
    EXPECT_FALSE(t.isOpen());
    EXPECT_EQ(t.recCount(), 0u);
}

TEST(TableRead, OemModeReadsTheOemPage) {
    TempDir dir;
    // 0x8E is A-umlaut in code page 437, 0xE3 pi, 0xC4 a box-drawing line; names stay as stored.
    DbfBuilder b(0x83, {{"N\x8E", 'C', 6}, {"M", 'M', 10}});
    b.record({"\x8E\xE3\xC4\xC4", "         1"});
    dir.write("t.dbt", tabvue::testing::dbase3Memo({"\x81" "ber"}));
    dir.write("t.dbf", b.bytes());
    Table t;
    t.open(dir.file("t.dbf"));
    int changes = 0;
    // The listener counts view notifications; the translation switch below must fire exactly one.
    t.addViewListener([&] { ++changes; });
    EXPECT_EQ(t.textCodePage(), 1252);
    t.setOemTranslate(true);
    EXPECT_EQ(changes, 1);
    // The text stays the file's bytes, now read in the OEM page: Ä, π and ── are themselves.
    EXPECT_EQ(t.textCodePage(), 437);
    // displayText and value return the stored bytes unchanged; only decoding through textCodePage
    // turns them into UTF-8.
    EXPECT_EQ(t.displayText(1, 0), "\x8E\xE3\xC4\xC4");
    EXPECT_EQ(std::get<std::string>(t.value(1, 0)), "\x8E\xE3\xC4\xC4");
    EXPECT_EQ(codePage(t.textCodePage()).decode(t.displayText(1, 0)), "\xC3\x84\xCF\x80\xE2\x94\x80\xE2\x94\x80");
    EXPECT_EQ(codePage(t.textCodePage()).decode(t.displayText(1, 1)), "\xC3\xBC" "ber");
    // Field names are not translated by the switch.
    EXPECT_EQ(t.fields()[0].name, "N\x8E");
    // Choosing a page directly turns OEM translation off.
    t.setTextCodePage(866);
    EXPECT_FALSE(t.oemTranslate());
    EXPECT_EQ(t.textCodePage(), 866);
}

// Typed text in the OEM mode is stored as the OEM page's bytes; a character the page lacks is
// refused by the encoder, naming it, and nothing is written.
TEST(CodePages, TypedTextInOemPages) {
    struct Case {
        int page;
        const char* utf8;
        const char* bytes; // nullptr: refused
        const char* refused; // the character the message names
    };
    // Each case either encodes to exactly the given bytes and decodes back to the same UTF-8, or
    // is refused with an Error.
    const Case cases[] = {
        {437, "Smith \xE2\x80\x93 \xE2\x80\x9CJones\xE2\x80\x9D \xE2\x80\xA6 \xE2\x82\xAC", nullptr, "\xE2\x80\x93"},
        {437, "\xCF\x80 \xE2\x94\x80\xE2\x94\x80", "\xE3 \xC4\xC4", nullptr},
        {866, "\xD0\x91\xD0\xB0\xD0\xBD\xD0\xBA \xC2\xAB\xD0\xA0\xD0\xBE\xD0\xBC\xD0\xB0\xD1\x88\xD0\xBA\xD0\xB0\xC2\xBB", nullptr, "\xC2\xAB"},
        {866, "\xD0\x91\xD0\xB0\xD0\xBD\xD0\xBA \xE2\x80\x93", nullptr, "\xE2\x80\x93"},
        {866, "\xD0\x91\xD0\xB0\xD0\xBD\xD0\xBA", "\x81\xA0\xAD\xAA", nullptr},
        {437, "\xC3\x93lafur \xC3\x81ngel", nullptr, "\xC3\x93"},
        {850, "\xC3\x93lafur \xC3\x81ngel", "\xE0lafur \xB5ngel", nullptr},
    };
    for (const Case& c : cases) {
        const CodePage& page = codePage(c.page);
        // The round trip: decoding the expected bytes must restore the input text.
        if (c.bytes) {
            EXPECT_EQ(page.encodeOrThrow(c.utf8), c.bytes) << c.page << " " << c.utf8;
            EXPECT_EQ(page.decode(c.bytes), c.utf8) << c.page;
            continue;
        }
        try {
            page.encodeOrThrow(c.utf8);
            ADD_FAILURE() << c.page << " took " << c.utf8;
        } catch (const Error& e) {
            // The message must contain the refused character between the two marker sequences
            // built here, and also the page number.
            EXPECT_NE(std::string(e.what()).find(std::string("\xE2\x80\x9C") + c.refused + "\xE2\x80\x9D"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(c.page)), std::string::npos) << e.what();
        }
    }
}

// Text carried from one page to another: character by character, refused where the target
// page lacks a character, by table between two single-byte pages and through UTF-8 otherwise.
TEST(CodePages, RecoderCarriesCharacters) {
    struct Case {
        int from, to;
        std::string text;
        const char* recoded; // nullptr: refused
    };
    const Case cases[] = {
        {437, 1252, "M\x81ller \x8E", "M\xFCller \xC4"},
        {437, 1252, "\xC4\xC4", nullptr},          // box drawing has no place in 1252
        {1252, 1252, "\x81\x8D", "\x81\x8D"},     // the same page keeps even undefined bytes
        {866, 1251, "\x81\xA0\xAD\xAA", "\xC1\xE0\xED\xEA"},
        {65001, 1251, "\xD0\x91 ok", "\xC1 ok"},
        {1251, 65001, "\xC1 ok", "\xD0\x91 ok"},
        {936, 65001, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        {936, 1252, "\xD6\xD0", nullptr},
    };
    for (const Case& c : cases) {
        // The Recoder is built from the source page and the target page of each case.
        const Recoder r(codePage(c.from), codePage(c.to));
        // out starts with < so the checks show that append adds to existing text rather than
        // replacing it.
        std::string out = "<";
        if (c.recoded) {
            r.append(c.text, out);
            EXPECT_EQ(out, std::string("<") + c.recoded) << c.from << "->" << c.to;
        } else {
            // missing starts at 0 so the check below shows that tryAppend wrote the lacking
            // character. tryAppend returns false on the same input where append throws.
            char32_t missing = 0;
            EXPECT_FALSE(r.tryAppend(c.text, out, &missing)) << c.from << "->" << c.to;
            EXPECT_NE(missing, 0u);
            EXPECT_THROW(r.append(c.text, out), Error);
        }
    }
}

TEST(TableRead, VisualFoxProTypesAndNullFlags) {
    TempDir dir;
    // I, V and C get bits in each record's _NullFlags byte, in the order the bits comment below
    // gives.
    DbfBuilder b(0x30, {{"I", 'I', 4, 0, 0x02},
                        {"Y", 'Y', 8, 4},
                        {"T", 'T', 8},
                        {"B", 'B', 8, 2},
                        {"V", 'V', 6, 0, 0x02},
                        {"C", 'C', 3, 0, 0x02},
                        {"_NullFlags", '0', 1, 0, 0x05}});
    // The B field holds a raw eight-byte double, copied in machine byte order.
    std::string dbl(8, '\0');
    const double d = 2.5;
    std::memcpy(dbl.data(), &d, 8);
    // Bits: I null 0, V length 1, V null 2, C null 3.
    b.record({le32(-7), le64(123456), le32(2459581) + le32(30600000), dbl, std::string("ab\0\0\0\x02", 6), "xyz",
              std::string(1, '\x02')});
    b.record({le32(5), le64(-5), std::string(8, '\0'), dbl, "sixsix", "   ", std::string(1, '\x09')});
    dir.write("vfp.dbf", b.bytes());
    Table t;
    t.open(dir.file("vfp.dbf"));
    ASSERT_EQ(t.descriptors().size(), 7u);
    ASSERT_EQ(t.fields().size(), 6u); // _NullFlags is no dataset field
    // datasetField of -1 marks a descriptor that has no dataset field.
    EXPECT_EQ(t.descriptors()[6].datasetField, -1);
    EXPECT_EQ(t.fields()[3].kind, FieldKind::Float);
    // In record 1 the flag byte 2 sets only bit 1, so V takes its length from its last byte, 2,
    // giving ab, and no field is null.
    EXPECT_EQ(t.displayText(1, 0), "-7");
    // Y is a 64-bit integer with 4 decimals: 123456 reads as 12.3456, and -5 in record 2 reads as
    // -0.0005.
    EXPECT_EQ(t.displayText(1, 1), "12.3456");
    EXPECT_EQ(std::get<Currency>(t.value(1, 1)).scaled, 123456);
    // T stores a day number and milliseconds: 30600000 ms is 8.5 hours, hence 08:30:00.
    EXPECT_EQ(t.displayText(1, 2), "01.01.2022 08:30:00");
    EXPECT_EQ(t.displayText(1, 3), "2.5");
    EXPECT_EQ(t.displayText(1, 4), "ab");
    EXPECT_EQ(t.displayText(1, 5), "xyz");
    // Record 2: I and C null, V full length.
    EXPECT_TRUE(t.isNull(2, 0));
    EXPECT_TRUE(engine::isNull(t.value(2, 0)));
    EXPECT_EQ(t.displayText(2, 0), "");
    EXPECT_EQ(t.displayText(2, 1), "-0.0005");
    EXPECT_EQ(t.displayText(2, 2), ""); // day 0 is an empty date-time
    EXPECT_EQ(t.displayText(2, 4), "sixsix");
    EXPECT_TRUE(t.isNull(2, 5));
    EXPECT_FALSE(t.isNull(2, 4));
}

TEST(TableRead, DuplicateFieldNamesStayReachable) {
    TempDir dir;
    DbfBuilder b(0x03, {{"ID", 'C', 2}, {"ID", 'C', 2}});
    b.record({"a", "b"});
    dir.write("dup.dbf", b.bytes());
    Table t;
    t.open(dir.file("dup.dbf"));
    EXPECT_EQ(t.descriptors()[1].name, "ID");
    // fieldIndex gives the stored name to the first field and reaches the second as ID_2, while
    // that descriptor keeps the stored name.
    EXPECT_EQ(t.fieldIndex("ID"), 0);
    EXPECT_EQ(t.fieldIndex("ID_2"), 1);
    EXPECT_EQ(t.displayText(1, 1), "b");
}

TEST(TableRead, FieldTypeNames) {
    EXPECT_EQ(fieldTypeName('C'), "Character");
    EXPECT_EQ(fieldTypeName('N'), "Numeric");
    EXPECT_EQ(fieldTypeName('Y'), "Binary");
    EXPECT_EQ(fieldTypeName('G'), "");
}

TEST(CodePages, TablesComeFromIconv) {
    EXPECT_EQ(codePage(866).toUnicode(0x80), U'\u0410');
    EXPECT_EQ(codePage(1252).decode("\x80"), "\xE2\x82\xAC");
    bool lossless = true;
    // encode clears lossless only when it substitutes a character; here every character maps, so
    // it stays true.
    EXPECT_EQ(codePage(1251).encode("\xD0\x96z\xE2\x82\xAC", &lossless), "\xC6z\x88");
    EXPECT_TRUE(lossless);
    // A character the page lacks becomes ? and clears the flag.
    EXPECT_EQ(codePage(437).encode("\xE2\x82\xAC", &lossless), "?");
    EXPECT_FALSE(lossless);
    // An unknown page number throws rather than falling back.
    EXPECT_THROW(codePage(99999), Error);
}

} // namespace
