// The plain-text documents byte for byte, the row builder and the text utilities.
#include <gtest/gtest.h>

#include "export/document.h"
#include "fake_export.h"

namespace tabvue::exporter {
namespace {

using namespace testing;

// Each line, the last one included, ends in CRLF, the same way the documents end their lines.
std::string lines(std::initializer_list<std::string> ls) {
    std::string out;
    for (const std::string& l : ls)
        out += l + "\r\n";
    return out;
}

// One expected document per export type, with the row-number and header switches applied to the
// shared example.
struct Golden {
    const char* name;
    ExportType type;
    bool rowNumbers;
    bool header;
    std::string expected;
};

// How a case shows in test names, listings and failures (instead of a dump of the struct's bytes).
void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

class WorkedExample : public ::testing::TestWithParam<Golden> {};

// workedExample gives two columns and two records. The case then adds row numbers and/or a header
// handler on top of its options.
TEST_P(WorkedExample, MatchesByteForByte) {
    const Golden& g = GetParam();
    FakeExport e;
    workedExample(e);
    FakeHost host;
    if (g.rowNumbers)
        e.setOptions(e.options() | ExportOptionSet{ExportOption::xoRowNumbers});
    if (g.header)
        e.onGetHeader = [](CustomExport&, std::uint32_t, std::string& h) { h = "Customers"; };
    EXPECT_TRUE(sameBytes(exportToBytes(e, g.type, &host), g.expected));
}

// A TXT line of the example is 21 characters long. Row numbers add a 1-wide number column and its
// separator, which makes 23.
const std::string dashes21(21, '-');
const std::string dashes23(23, '-');

// CSV writes neither the header text, the rules nor the Created line, so CsvHeader equals Csv. TAB
// writes the header and the Created line but no rules.
INSTANTIATE_TEST_SUITE_P(
    Documents, WorkedExample,
    ::testing::Values(
        Golden{"Txt", ExportType::xtTXT, false, false,
               lines({"NAME     CITY        ", dashes21, "Ann      Oslo        ", "Bob Lee  Rome, Lazio ", dashes21,
                      "Created: D"})},
        Golden{"TxtRowNumbers", ExportType::xtTXT, true, false,
               lines({"  NAME     CITY        ", dashes23, "1 Ann      Oslo        ", "2 Bob Lee  Rome, Lazio ",
                      dashes23, "Created: D"})},
        Golden{"TxtHeader", ExportType::xtTXT, false, true,
               lines({"Customers", "NAME     CITY        ", dashes21, "Ann      Oslo        ",
                      "Bob Lee  Rome, Lazio ", dashes21, "Created: D"})},
        Golden{"Csv", ExportType::xtCSV, false, false, lines({"NAME,CITY", "Ann,Oslo", "\"Bob Lee\",\"Rome, Lazio\""})},
        Golden{"CsvRowNumbers", ExportType::xtCSV, true, false,
               lines({",NAME,CITY", "1,Ann,Oslo", "2,\"Bob Lee\",\"Rome, Lazio\""})},
        Golden{"CsvHeader", ExportType::xtCSV, false, true,
               lines({"NAME,CITY", "Ann,Oslo", "\"Bob Lee\",\"Rome, Lazio\""})},
        Golden{"Tab", ExportType::xtTAB, false, false,
               lines({"NAME\tCITY", "Ann\tOslo", "Bob Lee\tRome, Lazio", "Created: D"})},
        Golden{"TabRowNumbers", ExportType::xtTAB, true, false,
               lines({"\tNAME\tCITY", "1\tAnn\tOslo", "2\tBob Lee\tRome, Lazio", "Created: D"})},
        Golden{"TabHeader", ExportType::xtTAB, false, true,
               lines({"Customers", "NAME\tCITY", "Ann\tOslo", "Bob Lee\tRome, Lazio", "Created: D"})}),
    ::testing::PrintToStringParamName());

// With no records, TXT still writes the captions, both rules and the Created line, while CSV keeps
// only the caption line.
TEST(TextDocument, NoRecordsKeepsCaptionRulesAndDate) {
    FakeExport e;
    workedExample(e);
    e.rows.clear();
    FakeHost host;
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host),
                          lines({"NAME     CITY        ", dashes21, dashes21, "Created: D"})));
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtCSV, &host), lines({"NAME,CITY"})));
}

// The footer splits on CRLF, a lone LF or a lone CR. A trailing break adds no empty line, empty
// text adds none at all, and an embedded NUL is kept as a byte.
TEST(TextDocument, HeaderAndFooterTextsAreCutIntoLines) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"Two\r\nwords", {"Two", "words"}},
        {"ends\r\n", {"ends"}},
        {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {std::string("nul\0inside", 10), {std::string("nul\0inside", 10)}},
    };
    for (const Case& c : cases) {
        FakeExport e;
        workedExample(e);
        e.rows.clear();
        // Only the footer rule is switched on, so the document is that rule followed by the footer
        // lines.
        e.setOptions({ExportOption::xoFooterLine});
        FakeHost host;
        e.onGetFooter = [&](CustomExport&, std::uint32_t, std::string& f) { f = c.text; };
        std::string expected = lines({dashes21});
        for (const std::string& l : c.lines)
            expected += l + "\r\n";
        EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host), expected)) << c.text;
    }
}

// A break inside a cell ends the line. The rest of the cell starts a new line with no padding to
// the column.
TEST(TextDocument, LineBreakInCellSplitsTheRow) {
    struct Case {
        ExportType type;
        std::string expected;
    };
    const std::vector<Case> cases{
        {ExportType::xtTXT, lines({"a    line1", "line2"})},
        {ExportType::xtTAB, lines({"a\tline1", "line2"})},
        // The quoted field holds the break, so a CSV reader gets the value back.
        {ExportType::xtCSV, lines({"a,\"line1", "line2\""})},
    };
    for (const Case& c : cases) {
        FakeExport e({{"A", 4}, {"B", 3}}, {{std::string("a"), std::string("line1\nline2")}});
        e.setOptions({});
        FakeHost host;
        EXPECT_TRUE(sameBytes(exportToBytes(e, c.type, &host), c.expected)) << static_cast<int>(c.type);
    }
}

// Spaces, commas, quotes and line breaks each make a field quoted, with inner quotes doubled. A
// byte above 127 alone does not.
TEST(TextDocument, CsvQuoting) {
    struct Case {
        std::vector<std::string> values;
        std::string line;
    };
    const std::vector<Case> cases{
        {{"a b"}, "\"a b\""},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        // A quote alone also wraps the field, or a reader would take it as the start of a quote.
        {{"ab\"c"}, "\"ab\"\"c\""},
        {{"cr\rhere"}, "\"cr\r\nhere\""},
        {{"x", "", "y"}, "x,,y"},
        {{"", "y"}, ",y"},
        {{"plain"}, "plain"},
        {{"caf\xE9"}, "caf\xE9"},
    };
    for (const Case& c : cases) {
        FakeExport e;
        Values row;
        // Each value gets its own 5-wide column, so the case's values form one row.
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            e.columns.push_back({"C" + std::to_string(i), 5});
            row.emplace_back(c.values[i]);
        }
        e.rows = {row};
        e.setOptions({});
        FakeHost host;
        EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtCSV, &host), c.line + "\r\n")) << c.line;
    }
}

TEST(TextDocument, TruncationAndOverflow) {
    FakeExport e({{"NAME", 8}, {"CITY", 4}}, {{std::string("Bob Lee Junior"), std::string("Rome")}});
    e.setOptions({});
    FakeHost host;
    // Without xoTruncate a long text is written whole and pushes the line right.
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host), lines({"Bob Lee Junior Rome"})));
    e.setOptions({ExportOption::xoTruncate});
    // With xoTruncate, the 14-character text is cut to its width of 8: five characters kept plus
    // "...".
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host), lines({"Bob L... Rome"})));
}

TEST(TextDocument, RowNumbersCountWrittenRowsAndSizeToTheTotal) {
    FakeExport e({{"N", 1}});
    for (int i = 0; i < 10; ++i)
        e.rows.push_back({std::string(1, static_cast<char>('a' + i))});
    // Row "b" is not selected, so it is skipped and gets no number. The numbers continue 1, 2, 3
    // over the rows written.
    e.selectedRows = {true, false, true, true, true, true, true, true, true, true};
    e.setOptions({ExportOption::xoRowNumbers, ExportOption::xoSelectedRowsOnly});
    FakeHost host;
    // The number column is sized by all 10 rows, 2 digits wide. The first 20 bytes cover three
    // rows and the start of the fourth.
    const std::string txt = exportToBytes(e, ExportType::xtTXT, &host);
    // Width 2 for the 10 records counted; the skipped row takes no number.
    EXPECT_TRUE(sameBytes(txt.substr(0, 20), " 1 a\r\n 2 c\r\n 3 d\r\n 4"));
}

TEST(TextDocument, RulesFollowTheirOptions) {
    FakeExport e;
    workedExample(e);
    FakeHost host;
    // xoShowHeader alone gives the captions with no rules and no Created line.
    e.setOptions({ExportOption::xoShowHeader});
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host),
                          lines({"NAME     CITY        ", "Ann      Oslo        ", "Bob Lee  Rome, Lazio "})));
    // Without the caption line the header rule is still written.
    e.setOptions({ExportOption::xoHeaderLine});
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host),
                          lines({dashes21, "Ann      Oslo        ", "Bob Lee  Rome, Lazio "})));
}

// Column H is hidden, so the row "1  2 " is 5 wide, yet the rule counts every column's separator
// and comes out 6.
TEST(TextDocument, InvisibleColumnsAndTheRuleWidth) {
    FakeExport e({{"A", 2}, {"H", 3, false}, {"B", 2}}, {{std::string("1"), std::string("hid"), std::string("2")}});
    e.setOptions({ExportOption::xoShowHeader, ExportOption::xoHeaderLine});
    FakeHost host;
    // The separator count of the rule counts every column, so it is one longer than the row here.
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host), lines({"A  B ", "------", "1  2 "})));
    e.setOptions(e.options() | ExportOptionSet{ExportOption::xoExportInvisibles});
    // setCaptions with one text replaces only the first caption.
    e.setCaptions({"X"});
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host),
                          lines({"X  H   B ", "---------", "1  hid 2 "})));
}

// Code 1 pads left-aligned, 2 pads right-aligned and 3 centres. Code 7 writes "d" with no padding
// at all.
TEST(TextDocument, AlignmentsPadByCode) {
    FakeExport e({{"L", 4, true, 1}, {"R", 4, true, 2}, {"C", 5, true, 3}, {"X", 4, true, 7}},
                 {{std::string("a"), std::string("b"), std::string("c"), std::string("d")}});
    e.setOptions({ExportOption::xoUseAlignments});
    FakeHost host;
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host), lines({"a       b   c   d"})));
    e.setOptions({});
    // Without xoUseAlignments every column is padded on the right, whatever its code.
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTXT, &host), lines({"a    b    c     d   "})));
}

TEST(TextDocument, NullValuesAndTheMarker) {
    // A null value is written as the marker, even in a column narrower than the marker.
    FakeExport e({{"A", 12}, {"B", 3}}, {{Variant{}, std::string("x")}});
    e.setOptions({});
    FakeHost host;
    EXPECT_TRUE(sameBytes(exportToBytes(e, ExportType::xtTAB, &host), lines({"** NULL **\tx"})));
}

// A created text ending in a single % is rejected. The run writes nothing and reports a general
// error.
TEST(TextDocument, CreatedTextEndingInPercentWritesNothing) {
    FakeExport e;
    workedExample(e);
    e.messages().createdText = "100%";
    FakeHost host;
    std::vector<ExportError> errors;
    e.onError = [&](CustomExport&, ExportError err) { errors.push_back(err); };
    EXPECT_EQ(exportToBytes(e, ExportType::xtTXT, &host), "");
    EXPECT_EQ(errors, std::vector<ExportError>{ExportError::xeGeneralExportError});
    // A doubled percent sign is a plain one.
    e.messages().createdText = "100%%:";
    EXPECT_TRUE(exportToBytes(e, ExportType::xtTXT, &host).ends_with("100%: D\r\n"));
}

// A width of 2000000 makes the run stop with an error naming the size, before any byte is written.
TEST(TextDocument, AbsurdColumnWidthEndsTheRunCleanly) {
    FakeExport e;
    workedExample(e);
    e.setColumnWidths({"8", "2000000"});
    FakeHost host;
    std::vector<ExportError> errors;
    e.onError = [&](CustomExport&, ExportError err) { errors.push_back(err); };
    EXPECT_EQ(exportToBytes(e, ExportType::xtTXT, &host), "");
    EXPECT_EQ(errors, std::vector<ExportError>{ExportError::xeGeneralExportError});
    EXPECT_NE(e.lastErrorMessage().find("too large"), std::string::npos);
}

TEST(TextDocument, ClipboardHoldsTheTxtBytesUpToTheFirstNul) {
    FakeExport e;
    workedExample(e);
    FakeHost host;
    const std::string txt = exportToBytes(e, ExportType::xtTXT, &host);
    // A clipboard export writes no file. The host's clipboard gets the same bytes the TXT document
    // holds, and one message is shown.
    EXPECT_EQ(exportToBytes(e, ExportType::xtClipboard, &host), ""); // no file
    EXPECT_TRUE(sameBytes(host.clipboard, txt));
    EXPECT_EQ(host.informations, std::vector<std::string>{"Data was copied to clipboard!"});

    // A NUL inside a value cuts the clipboard text right after "Bob". With the message option
    // removed, no second message is shown.
    e.rows[1][0] = std::string("Bob\0Lee", 7);
    e.setOptions(e.options() - ExportOptionSet{ExportOption::xoClipboardMessage});
    exportToBytes(e, ExportType::xtClipboard, &host);
    EXPECT_TRUE(sameBytes(host.clipboard, txt.substr(0, txt.find("Bob")) + "Bob"));
    EXPECT_EQ(host.informations.size(), 1u);
}

// Negative or zero counts give empty text, and padding never cuts. The odd space of centring goes
// to the right. A width no larger than the ellipsis gives the ellipsis alone, and quoteField's
// second argument forces the quotes.
TEST(TextUtilities, Table) {
    EXPECT_EQ(repeatChar('-', 3), "---");
    EXPECT_EQ(repeatChar('-', 0), "");
    EXPECT_EQ(repeatChar('-', -2), "");
    EXPECT_EQ(padLeft("ab", '.', 4), "..ab");
    EXPECT_EQ(padLeft("abcd", '.', 2), "abcd");
    EXPECT_EQ(padRight("ab", '.', 4), "ab..");
    EXPECT_EQ(padRight("abc", '.', 3), "abc");
    EXPECT_EQ(padCentre("ab", 5), " ab  ");
    EXPECT_EQ(padCentre("ab", 6), "  ab  ");
    EXPECT_EQ(padCentre("abcdef", 3), "abcdef");
    EXPECT_EQ(truncateText("Bob Lee Junior", 8, "..."), "Bob L...");
    EXPECT_EQ(truncateText("abcdefghi", 3, "..."), "...");
    EXPECT_EQ(truncateText("abcdefghi", 1, "..."), "...");
    EXPECT_EQ(truncateText("abc", 3, "..."), "abc");
    EXPECT_EQ(quoteField("ab\"c", false), "ab\"\"c"); // DIF's rule: no wrapping without space or comma
    EXPECT_EQ(quoteField("a b", false), "\"a b\"");
    EXPECT_EQ(quoteField("x", true), "\"x\"");
    EXPECT_EQ(quoteField("", true), "\"\"");
}

} // namespace
} // namespace tabvue::exporter
