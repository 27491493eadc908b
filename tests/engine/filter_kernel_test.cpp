// The filter kernel against the evaluation tree: every condition answers the same for every record
// whichever of the two evaluates it, on generated tables full of awkward bytes and on the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/corpus.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/expr/kernel.h"
#include "engine/expr/table_filter.h"
#include "engine/expr/text.h"
#include "engine/table.h"
#include "filter_test_util.h"

namespace tabvue::engine {
namespace {

using test::MiniTable;

// Picks an element uniformly at random; the pool must not be empty, since the upper bound is
// size() - 1.
template <class T> const T& pick(std::mt19937& rng, const std::vector<T>& pool) {
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
}
// True for `percent` of the draws out of 0 to 99.
bool chance(std::mt19937& rng, int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

// Field values: the usual spellings, and the blanks, NULs, commas, signs, stray letters,
// impossible dates and odd logicals that real files hold. High bytes are letters in the
// single-byte pages the test reads the table in.
const std::vector<std::string> kNames = {
    "Smith", "smith", "SMITH", "Smithson", "Paris", "Parma", "par", "Jürgen", "J\xE9r\xF4me", "\xC9MILE",
    "\x82mile", "O'Hara", "  lead", "a_b%c", "", std::string("Ann\0\0\0", 6), std::string("\0\0\0\0", 4),
    "Anna Maria", "ANNA", "x", "Z\x90Z", "tab\there", "Par is"};
// Numbers are spelled at AMOUNT's width of ten bytes, including NUL fill, thousands commas,
// exponents, asterisks and text that does not parse.
const std::vector<std::string> kNumbers = {
    "    500.00", "    500.01", "    499.99", "       500", "    -12.50", "     -0.00", "      0.00",
    "          ", std::string("\0\0\0 12.00", 10), "      1,50", "   1 2.00 ", "  ********", "     1e3  ",
    "       .5 ", "       5. ", "         -", "        +3", "1234567890", "0000500.00", "  12.3.4  ",
    "    abc   ", "  1000.005", "    500.50", "   -500.00", std::string("\0\0\0\0\0\0\0\0\0\0", 10),
    "     0.001", "9999999.99", "  -0      "};
const std::vector<std::string> kQty = {"   0", "  12", " -12", "    ", "9999", "  1,", " 1 2", "-0  ", " 500"};
const std::vector<std::string> kDates = {
    "20000101", "19991231", "20000229", "19000229", "20001301", "20000132", "00000000", "        ",
    "2000 101", "00010101", "99991231", "20240229", "20240230", std::string("\0\0\0\0\0\0\0\0", 8),
    "2000010 ", "20000100", "19450508", "abcdefgh", "20000131", "20000430", "20000431"};
const std::vector<std::string> kLogicals = {"T", "F", "t", "f", "Y", "N", "y", "n", "?", " ", std::string(1, '\0'), "x"};

// NOTE's short-value flag is bit 0 of the flag byte, and NAME, AMOUNT, BDATE and ACTIVE take null
// bits 1 to 4. CITY and QTY have no null bit.
MiniTable generatedTable(std::mt19937& rng, int records) {
    MiniTable t({{"NAME", 'C', 12}, {"CITY", 'C', 8}, {"AMOUNT", 'N', 10, 2}, {"QTY", 'N', 4},
                 {"BDATE", 'D', 8}, {"ACTIVE", 'L', 1}, {"NOTE", 'V', 10}, {"_NullFlags", '0', 1}},
                0x30);
    t.descriptor("NOTE").varLengthBit = 0;
    t.descriptor("NAME").nullBit = 1;
    t.descriptor("AMOUNT").nullBit = 2;
    t.descriptor("BDATE").nullBit = 3;
    t.descriptor("ACTIVE").nullBit = 4;
    for (int i = 0; i < records; ++i) {
        std::string note = pick(rng, kNames);
        unsigned char flags = 0;
        // Only values under ten bytes can be short, because the tenth byte holds the length.
        if (chance(rng, 30) && note.size() < 10) {
            // A short value: its length in the field's last byte.
            const auto n = note.size();
            note.resize(10, '\0');
            note[9] = static_cast<char>(n);
            flags |= 1;
        }
        // About 8% of records get one randomly chosen null bit among 1 to 4.
        if (chance(rng, 8))
            flags |= static_cast<unsigned char>(1u << std::uniform_int_distribution<int>(1, 4)(rng));
        // The trailing argument marks about 10% of the records deleted.
        t.add({pick(rng, kNames), pick(rng, kNames), pick(rng, kNumbers), pick(rng, kQty), pick(rng, kDates),
               pick(rng, kLogicals), note, std::string(1, static_cast<char>(flags))},
              chance(rng, 10));
    }
    return t;
}

// A random condition of the shapes the kernel takes, mixed with some it leaves to the tree.
class FilterGenerator {
public:
    explicit FilterGenerator(std::mt19937& rng) : rng_(rng) {}

    // depth bounds the nesting, and depth 0 always yields an atom. Otherwise 45% of the draws give
    // a group of two or three parts joined by a single connective, and 10% of the rest a negation.
    std::string condition(int depth) {
        if (depth > 0 && chance(rng_, 45)) {
            const int parts = std::uniform_int_distribution<int>(2, 3)(rng_);
            const char* join = chance(rng_, 50) ? " AND " : " OR ";
            std::string s = "(";
            for (int i = 0; i < parts; ++i)
                s += (i ? join : "") + condition(depth - 1);
            return s + ")";
        }
        if (depth > 0 && chance(rng_, 10))
            return (chance(rng_, 50) ? "NOT " : ".NOT. ") + condition(depth - 1);
        return atom();
    }

private:
    // Quotes and NULs are removed so the text can sit inside single quotes. Half the time it is
    // cut to a random non-empty piece, and each lower-case ASCII letter turns upper case with 20%
    // chance. 10% of the draws get trailing blanks, which comparisons ignore.
    std::string literal() {
        std::string s = pick(rng_, kNames);
        s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\'' || c == '\0'; }), s.end());
        if (!s.empty() && chance(rng_, 50)) {
            // A piece of a value, in any letter case.
            const auto from = std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng_);
            s = s.substr(from, std::uniform_int_distribution<std::size_t>(1, s.size() - from)(rng_));
        }
        for (char& c : s)
            if (chance(rng_, 20) && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        if (chance(rng_, 10))
            s += "  ";
        return s;
    }
    // The cases cover an exact text, a prefix, a suffix, containment, doubled '%', a '_' after the
    // first character, match-all or the empty pattern, and two pieces joined by '%'.
    std::string pattern() {
        const std::string core = literal();
        switch (std::uniform_int_distribution<int>(0, 7)(rng_)) {
        case 0: return core;
        case 1: return core + "%";
        case 2: return "%" + core;
        case 3: return "%" + core + "%";
        case 4: return "%%" + core + "%%";
        // An empty core gives "_", which matches exactly one character.
        case 5: return core.empty() ? "_" : core.substr(0, 1) + "_" + core.substr(1) + "%";
        case 6: return chance(rng_, 50) ? "%" : "";
        default: return "%" + core + "%" + literal();
        }
    }
    std::string textOperand() {
        static const std::vector<std::string> pool = {"NAME", "CITY", "NOTE", "UPPER(NAME)", "LOWER(CITY)",
                                                      "UPPER(LOWER(NOTE))", "TRIM(NAME)"};
        return pick(rng_, pool);
    }
    std::string op() {
        static const std::vector<std::string> pool = {"=", "==", "<>", "#", "<", "<=", ">", ">="};
        return pick(rng_, pool);
    }
    std::string number() {
        static const std::vector<std::string> pool = {"0", "500", "500.00", "500.5", "500.01", "-12.5", "0.1",
                                                      "1e20", "-0", "499.999", "1/3", "12", "-500",
                                                      "1.5", "1000.005", "0.001", "9999999.99", "3"};
        return pick(rng_, pool);
    }
    std::string date() {
        static const std::vector<std::string> pool = {"ctod('01.01.2000')", "ctod('29.02.2000')", "ctod('')",
                                                      "ctod('01.01.0001')", "ctod('31.12.1999')",
                                                      "ctod('08.05.1945')", "ctod('31.12.9999')"};
        return pick(rng_, pool);
    }
    // With 25% chance the constant is written first, so the operator must be mirrored.
    std::string mirroredOr(const std::string& field, const std::string& value) {
        return chance(rng_, 25) ? value + " " + op() + " " + field : field + " " + op() + " " + value;
    }
    // Thirteen shapes: cases 0 to 9 are the ones the kernel may take, and 10 to 12 go to the tree.
    std::string atom() {
        switch (std::uniform_int_distribution<int>(0, 12)(rng_)) {
        case 0:
        case 1: return textOperand() + " LIKE '" + pattern() + "'";
        case 2: return textOperand() + " NOT LIKE '" + pattern() + "'";
        case 3: return mirroredOr(textOperand(), "'" + literal() + "'");
        case 4:
        case 5: return mirroredOr("AMOUNT", number());
        case 6: return mirroredOr("QTY", number());
        case 7: return mirroredOr("BDATE", date());
        case 8: {
            static const std::vector<std::string> pool = {"ACTIVE", "ACTIVE = .T.", "ACTIVE <> .F.", ".F. < ACTIVE",
                                                          "ACTIVE <= .F.", "!ACTIVE"};
            return pick(rng_, pool);
        }
        case 9: {
            static const std::vector<std::string> pool = {"EMPTY(NAME)", "EMPTY(AMOUNT)", "EMPTY(BDATE)",
                                                          "EMPTY(ACTIVE)", "EMPTY(UPPER(NOTE))", "EMPTY(QTY)",
                                                          "DELETED()", ".T.", ".F."};
            return pick(rng_, pool);
        }
        case 10: return "'" + literal() + "' $ " + textOperand(); // left to the tree
        case 11: return "AMOUNT * 2 " + op() + " " + number();   // left to the tree
        default: return "LEN(TRIM(NAME)) " + op() + " 3";         // left to the tree
        }
    }

    std::mt19937& rng_;
};

// The fixed seed rebuilds the same table and the same conditions on every run.
TEST(FilterKernel, AgreesWithTheTreeOnRandomFilters) {
    std::mt19937 rng(20261213);
    constexpr int kRecords = 600;
    MiniTable t = generatedTable(rng, kRecords);
    FilterGenerator gen(rng);
    // The records side by side, for the block test.
    const std::size_t length = static_cast<std::size_t>(t.schema.recordLength);
    std::string all;
    for (std::size_t r = 0; r < kRecords; ++r)
        all.append(reinterpret_cast<const char*>(t.recordBytes(r)), length);
    // The sizes sit around the 64-bit word boundaries (63, 64, 65, 127) and reach the largest
    // block.
    const std::vector<std::size_t> blockSizes = {1, 2, 63, 64, 65, 127, 200, expr::RecordBlock::kRecords};
    // Letter case of two single-byte pages, and of UTF-8, where LIKE keeps to the tree.
    for (int page : {1252, 850, 65001}) {
        // The condition is compiled after the page's case tables are set, so the letter-case
        // folding follows that page.
        t.schema.cases = &expr::caseTables(page);
        int lowered = 0;
        for (int i = 0; i < 400; ++i) {
            const std::string text = gen.condition(3);
            std::shared_ptr<const expr::Condition> cond;
            try {
                cond = expr::compileCondition(text, t.schema);
            } catch (const Error& e) {
                ADD_FAILURE() << text << ": " << e.what();
                continue;
            }
            lowered += cond->loweredSteps() > 0;
            // The tree's answers are kept to check the block results below.
            std::vector<bool> byTree(kRecords);
            for (std::size_t r = 0; r < kRecords; ++r) {
                const expr::EvalContext ctx{&t, static_cast<RecordNo>(r + 1), t.recordBytes(r)};
                byTree[r] = cond->matchesByTree(ctx);
                // Each record's kernel answer must equal the tree's; the first mismatch ends the
                // checks for this condition.
                if (cond->matches(ctx) != byTree[r]) {
                    ADD_FAILURE() << "page " << page << ", record " << r + 1 << ": " << text << " is " << byTree[r]
                                  << " by the tree";
                    break;
                }
            }
            // A block at a time: blocks of every size up to the largest, starting anywhere,
            // with some records left out of the test beforehand (their bits stay clear), and
            // those marked deleted dropped along the way or not.
            for (std::size_t from = 0; from < kRecords;) {
                // The last block is cut to the records that remain.
                const std::size_t n = std::min(kRecords - from, pick(rng, blockSizes));
                expr::RecordBlock block{reinterpret_cast<const unsigned char*>(all.data()) + from * length, length, n,
                                        static_cast<RecordNo>(from + 1), &t};
                // One bit per record in kWords 64-bit words; `asked` marks the roughly 85% of the
                // block put to the test.
                std::vector<std::uint64_t> mask(expr::RecordBlock::kWords, 0), asked(mask.size(), 0);
                for (std::size_t b = 0; b < n; ++b)
                    if (!chance(rng, 15))
                        asked[b / 64] |= std::uint64_t{1} << (b % 64);
                // narrow only clears bits in place, so it starts from a copy of the asked records.
                mask = asked;
                const bool dropDeleted = chance(rng, 50);
                cond->narrow(block, mask.data(), dropDeleted);
                for (std::size_t b = 0; b < expr::RecordBlock::kRecords; ++b) {
                    const bool in = (mask[b / 64] >> (b % 64)) & 1, wasAsked = (asked[b / 64] >> (b % 64)) & 1;
                    // A deleted record is one whose first byte is '*'.
                    const bool dropped = b < n && dropDeleted && t.recordBytes(from + b)[0] == '*';
                    // A bit stays set exactly when the record lies in the block, was asked,
                    // matches by the tree and was not dropped as deleted. Bits past n must stay
                    // clear.
                    if (in != (b < n && wasAsked && byTree[from + b] && !dropped)) {
                        ADD_FAILURE() << "page " << page << ", block of " << n << " from record " << from + 1
                                      << ", its record " << b + 1 << (dropDeleted ? ", deleted ones dropped" : "")
                                      << ": " << text;
                        break;
                    }
                }
                from += n;
            }
        }
        EXPECT_GT(lowered, 200) << "page " << page;
    }
}

// The shapes LIKE patterns are matched by directly answer as the general matcher does.
TEST(FilterKernel, LikeShapesMatchAsTheGeneralMatcher) {
    // The upper-case table of page 1252; the pattern is compiled with the same table the reference
    // matcher gets.
    const auto& fold = expr::caseTables(1252).upper;
    const std::vector<std::string> texts = {"", "a", "A", "ab", "abc", "aab", "abab", "ba", "xabcx", "ABC  ",
                                            "a b", " a", "\xE9t\xE9", "\xC9T\xC9", "ab%", "a_c", "%", "__"};
    const std::vector<std::string> patterns = {"", "%", "%%", "a", "a%", "%a", "%a%", "ab%", "%ab", "%ab%",
                                               "%%ab%%", "abc", "a b%", "%b %", "\xE9%", "%\xC9T\xC9",
                                               "a_%", "%_", "_", "ab  ", "%ab  ", "a%%", "%%a"};
    for (const std::string& pattern : patterns) {
        expr::LikePattern compiled;
        compiled.assign(pattern, fold.data());
        // The reference is the general matcher on the pattern trimmed on the right and upper-cased
        // byte by byte, with the texts trimmed the same way.
        std::string folded(expr::trimRight(pattern));
        for (char& c : folded)
            c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
        for (const std::string& raw : texts) {
            const std::string_view text = expr::trimRight(raw);
            EXPECT_EQ(compiled.matches(text, fold.data()), expr::likeMatch(text, folded, fold.data()))
                << "'" << raw << "' LIKE '" << pattern << "'";
            // A pattern that reports it does not need trimmed text must answer the same for the
            // text with its trailing blanks.
            if (!compiled.needsTrimmedText()) {
                EXPECT_EQ(compiled.matches(raw, fold.data()), compiled.matches(text, fold.data()))
                    << "'" << raw << "' LIKE '" << pattern << "' untrimmed";
            }
        }
    }
}

// Conditions made from the values of real tables give the same records through the kernel as
// through the tree, and the table's view counts them so.
TEST(FilterKernel, AgreesWithTheTreeOnTheCorpus) {
    // The test is skipped rather than failed when the corpus directory is absent.
    const std::filesystem::path root = std::filesystem::path(TABVUE_SHARED_DIR) / "corpus" / "dbf";
    if (!std::filesystem::exists(root))
        GTEST_SKIP() << "corpus not found";
    int tables = 0, lowered = 0;
    for (const auto& entry : tabvue::testing::corpusTableFiles(root)) {
        Table table;
        try {
            table.open(entry.path().string());
        } catch (const Error&) {
            continue;
        }
        // At most 3000 records of each table are read and tested.
        const RecordNo records = std::min<RecordNo>(table.recCount(), 3000);
        std::vector<std::string> bytes(static_cast<std::size_t>(records));
        for (RecordNo rec = 1; rec <= records; ++rec)
            table.readRecord(rec, bytes[rec - 1]);
        std::vector<std::string> conditions;
        for (const Field& field : table.fields()) {
            const std::string& name = field.name;
            // Only names that can be written bare in a filter are used: not starting with a digit,
            // and made of letters, digits and underscores.
            bool plainName = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
            for (char ch : name)
                plainName = plainName && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
            if (!plainName)
                continue;
            const FieldDescriptor& d = table.descriptors()[static_cast<std::size_t>(field.descriptor)];
            // Constants taken from a few records' bytes of the field.
            for (RecordNo rec = 1; rec <= std::min<RecordNo>(records, 3); ++rec) {
                std::string raw = bytes[rec - 1].substr(static_cast<std::size_t>(d.offset), static_cast<std::size_t>(d.width));
                raw = std::string(expr::trimRight(raw));
                // A value holding a quote, NUL, CR or LF cannot be put in single quotes, so string
                // conditions are skipped for it. The length-4 constructor keeps the NUL in the set
                // of characters.
                const bool quotable = raw.find_first_of(std::string("'\0\r\n", 4)) == std::string::npos;
                switch (field.kind) {
                case FieldKind::String:
                    if (!quotable)
                        break;
                    conditions.push_back(name + " = '" + raw + "'");
                    conditions.push_back("UPPER(" + name + ") >= '" + raw + "'");
                    // Substrings of an empty value are empty, so these become LIKE '%', '%' and
                    // '%%' rather than failing.
                    conditions.push_back(name + " LIKE '" + raw.substr(0, 2) + "%'");
                    conditions.push_back(name + " LIKE '%" + raw.substr(raw.size() / 2) + "'");
                    conditions.push_back(name + " LIKE '%" + raw.substr(raw.size() / 3, 2) + "%'");
                    conditions.push_back("EMPTY(" + name + ") OR " + name + " < 'M'");
                    break;
                case FieldKind::SmallInt:
                case FieldKind::Float:
                    // Only N and F fields hold numbers as text for parseNumber to read.
                    if (d.type != 'N' && d.type != 'F')
                        break;
                    if (double v = 0; codec::parseNumber(reinterpret_cast<const unsigned char*>(raw.data()),
                                                         static_cast<int>(raw.size()), v)) {
                        // std::to_string writes six decimals, e.g. 12.5 becomes 12.500000.
                        conditions.push_back(name + " >= " + std::to_string(v));
                        conditions.push_back(name + " = VAL('" + std::string(expr::trimLeft(raw)) + "')");
                    }
                    conditions.push_back("NOT EMPTY(" + name + ") AND " + name + " < 0.5");
                    break;
                case FieldKind::Date:
                    // Blank dates trim to nothing, so STOD gets only full eight-byte values.
                    if (raw.size() == 8)
                        conditions.push_back(name + " >= STOD('" + raw + "')");
                    conditions.push_back("EMPTY(" + name + ")");
                    break;
                case FieldKind::Boolean:
                    conditions.push_back(name + " OR DELETED()");
                    conditions.push_back(name + " = .F.");
                    break;
                default:
                    break;
                }
            }
        }
        if (conditions.empty())
            continue;
        ++tables;
        // Every condition is compiled and checked again with OEM translation off and on.
        for (bool oem : {false, true}) {
            table.setOemTranslate(oem);
            for (const std::string& text : conditions) {
                std::shared_ptr<const expr::Condition> cond;
                try {
                    cond = expr::compileTableCondition(text, table);
                } catch (const Error&) {
                    continue; // a value the language cannot spell
                }
                lowered += cond->loweredSteps() > 0;
                const expr::TableSource source(table);
                long long viaKernel = 0, viaTree = 0;
                for (RecordNo rec = 1; rec <= records; ++rec) {
                    const expr::EvalContext ctx{&source, rec, reinterpret_cast<const unsigned char*>(bytes[rec - 1].data())};
                    const bool k = cond->matches(ctx), t = cond->matchesByTree(ctx);
                    if (k != t) {
                        ADD_FAILURE() << entry.path() << " record " << rec << " oem " << oem << ": " << text
                                      << " is " << t << " by the tree";
                        break;
                    }
                    // Deleted records are left out of both counts so they can be compared with the
                    // table's filtered view below.
                    viaKernel += k && bytes[rec - 1][0] != '*';
                    viaTree += t && bytes[rec - 1][0] != '*';
                }
                // Only the table's first condition, and only when every record was read, goes
                // through the table's own filtered view.
                if (records == table.recCount() && text == conditions.front()) {
                    table.setFilter(text);
                    table.setFiltered(true);
                    // advanceView is called repeatedly, up to 1 << 20 per call, until it returns
                    // true.
                    while (!table.advanceView(1u << 20)) {
                    }
                    EXPECT_EQ(table.viewCount(), viaTree) << entry.path() << ": " << text;
                    // The filter is switched off again before the next condition.
                    table.setFiltered(false);
                }
                EXPECT_EQ(viaKernel, viaTree);
            }
        }
    }
    // The corpus must yield conditions for more than 50 tables, and over 1000 conditions must have
    // steps taken by the kernel.
    EXPECT_GT(tables, 50);
    EXPECT_GT(lowered, 1000);
}

} // namespace
} // namespace tabvue::engine
