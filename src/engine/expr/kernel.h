#pragma once
// A compiled condition lowered, where its shape allows, to tests of the record's bytes: LIKE
// patterns and comparisons of text fields with constants, number fields against constants as
// fixed-point integers, date fields as their "yyyymmdd" bytes, logical fields and the deletion
// flag, joined by AND, OR and NOT. The steps are plain data tested in one switch, without a call
// through a function object or a virtual function per record; whatever has no such form stays
// a node of the evaluation tree, which the step holding it asks. Every step gives exactly the
// answer the node it stands for gives (Node::lower says which nodes have one).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/build.h"
#include "engine/expr/text.h"

namespace tabvue::engine::expr {

// Records that lie side by side in memory, tested as one block: bit i of a block's mask (bit
// i % 64 of word i / 64) stands for the record at bytes + i * length, record number first + i.
struct RecordBlock {
    static constexpr std::size_t kRecords = 2048; // the most a block holds
    static constexpr std::size_t kWords = kRecords / 64;
    const unsigned char* bytes = nullptr;
    std::size_t length = 0; // bytes per record
    std::size_t count = 0;  // records, at most kRecords
    RecordNo first = 0;
    const RecordSource* source = nullptr; // what steps left to the tree ask beyond the bytes
};

class FilterKernel {
public:
    // Lowers what it can of the tree under root, which must outlive the kernel.
    explicit FilterKernel(Node& root);

    bool matches(const EvalContext& c) const { return part(root_, c); }
    // The block's records that match, a step at a time over the whole block: each step's loop
    // runs over the records still in question, AND narrowing them for the next part, OR
    // gathering what its parts let through. The bits set on entry are the records to test (the
    // others are not looked at); those that do not match are cleared, and with dropDeleted those
    // of records marked deleted too (tested with the first step that reads the records, as the
    // records are read from memory once then).
    void narrow(const RecordBlock& block, std::uint64_t* mask, bool dropDeleted = false) const {
        narrowStep(root_, block, mask, dropDeleted);
    }
    // How many steps test record bytes themselves (0: the tree answers for the whole condition).
    int loweredSteps() const;
    // Whether every step tests the record's bytes itself (none asks the evaluation tree). Such a
    // kernel keeps no state while it tests, so threads may share it; and a test reads nothing
    // but the record and holds nothing (no memory, no lock) while it reads it, so a test cut off
    // by a fault in reading the record may be abandoned.
    bool bytesOnly() const;

    // ---- Building, for Node::lower: each adds one step and returns its number ----
    int lower(Node& node);       // the node's own steps, or the node itself when it has none
    int constant(bool value);
    int logic(bool isAnd, const std::vector<int>& parts);
    int negation(int part);
    int deleted();
    // A logical field: whenTrue when it holds a true value, whenFalse otherwise (also when null).
    int logical(const FieldPlace& f, bool whenTrue, bool whenFalse);
    int number(const FieldPlace& f, CompareOp op, double k);      // N and F fields
    int date(const FieldPlace& f, CompareOp op, std::int32_t day); // D fields of 8 bytes
    // Text bytes (fieldText) mapped through map, against a constant without trailing blanks.
    int text(const FieldPlace& f, const unsigned char* map, CompareOp op, std::string k);
    // Text bytes (fieldText) LIKE a pattern folded with fold (which maps the text's bytes too).
    int like(const FieldPlace& f, const unsigned char* fold, const LikePattern& pattern);
    int blank(const FieldPlace& f); // EMPTY of a text field

private:
    enum class Kind : std::uint8_t { Tree, Const, And, Or, Not, Deleted, Logical, Number, Date, Text, Like, Blank };
    struct Step {
        Kind kind = Kind::Const;
        bool whenTrue = false, whenFalse = false; // Const, Logical
        std::array<bool, 3> byOrder{};            // Number, Date, Text: the answer for order -1, 0, 1
        FieldPlace place;
        int first = 0, count = 0;                 // And, Or, Not: their parts in parts_
        int extra = -1;                           // Number, Date, Text, Like: their data
        Node* node = nullptr;                     // Tree
    };
    // Fixed-point bounds of a number field against a constant k, for the plain spelling of each
    // sign and count of decimals: with v the mantissa's value (mantissa / 10^scale as a double),
    // v < k exactly for mantissas below `below`, v == k from there up to `upTo`, v > k above.
    struct NumberData {
        struct Bounds {
            std::uint64_t below = 0, upTo = 0;
        };
        std::array<Bounds, 16> plus{}, minus{}; // minus: bounds of v against -k
        CompareOp op = CompareOp::Eq;
        double k = 0;
    };
    struct DateData {
        std::uint64_t key = 0; // the constant as comparable date bytes (dateKey); 0 for the empty date
    };
    struct TextData {
        const unsigned char* map = nullptr;
        std::string k;
    };
    struct LikeData {
        std::array<unsigned char, 256> fold{};
        LikePattern pattern;
    };

    int add(Step s);
    int compared(Kind kind, const FieldPlace& f, CompareOp op, int extra);
    bool test(int step, const EvalContext& c) const;
    // A step that tests the record itself (not And, Or or Not) answered in place.
    bool leaf(const Step& s, const EvalContext& c) const;
    bool part(int step, const EvalContext& c) const {
        const Step& s = steps_[static_cast<std::size_t>(step)];
        return s.kind == Kind::And || s.kind == Kind::Or || s.kind == Kind::Not ? test(step, c) : leaf(s, c);
    }
    bool testNumber(const Step& s, const unsigned char* record) const;
    bool testDate(const Step& s, const unsigned char* record) const;
    void narrowStep(int step, const RecordBlock& b, std::uint64_t* mask, bool dropDeleted) const;
    void narrowLike(const Step& s, const RecordBlock& b, std::uint64_t* mask, bool dropDeleted) const;

    std::vector<Step> steps_;
    std::vector<int> parts_;
    std::vector<NumberData> numbers_;
    std::vector<DateData> dates_;
    std::vector<TextData> texts_;
    std::vector<LikeData> likes_;
    int root_ = 0;
};

} // namespace tabvue::engine::expr
