#pragma once
// The filter expression compiler, independent of how records are stored: it sees the field
// descriptors and the raw bytes of one record, and asks a RecordSource for what is not in them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/field.h"
#include "engine/value.h"

namespace tabvue::engine::expr {

struct CaseTables;

// Longest text and deepest nesting a filter may have.
constexpr std::size_t kMaxExpressionLength = 1000000;
constexpr int kMaxNesting = 100;

// Where record values come from that are not in the record's own bytes.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual std::string memoText(RecordNo rec, int datasetField) const = 0; // raw bytes
    virtual Value value(RecordNo rec, int datasetField) const = 0;          // decoded, untranslated
};

struct EvalContext {
    const RecordSource* source = nullptr;
    RecordNo rec = 0;
    const unsigned char* record = nullptr; // byte 0 is the deletion flag
};

// What the compiler knows of a table.
struct Schema {
    const std::vector<FieldDescriptor>* descriptors = nullptr;
    const std::vector<Field>* fields = nullptr;
    unsigned char versionByte = 0x03;
    int recordLength = 0;                                  // 0: not checked
    const CaseTables* cases = nullptr;                     // nullptr: the ANSI code page's
    // The name the table goes by in "alias->field" (its file's base name); fields may also be
    // written "FIELD->name". Letters compare in any case, and any character but a letter or
    // digit of the name matches "_" (the file "ntx-char.dbf" is the alias "ntx_char").
    std::string alias;
    // Per descriptor, the full name a database container gives the field ("" for none): a name
    // that is no field's own finds the field by it.
    std::vector<std::string> longNames;
};

class Node;
class FilterKernel;
struct RecordBlock;

// A compiled condition. Evaluation reuses buffers held inside, so one compiled condition is
// evaluated by one thread at a time.
class Condition {
public:
    explicit Condition(std::unique_ptr<Node> root);
    ~Condition();
    // Through the kernel: the common shapes test the record's bytes directly (kernel.h).
    bool matches(const EvalContext& ctx) const;
    // The same over a block of records: clears the mask's bits of those that do not match, and
    // with dropDeleted of those marked deleted (FilterKernel::narrow).
    void narrow(const RecordBlock& block, std::uint64_t* mask, bool dropDeleted = false) const;
    // Whether the kernel answers from the record's bytes alone (FilterKernel::bytesOnly): then
    // threads may share the condition, and an evaluation may be abandoned midway.
    bool bytesOnly() const;
    // Through the evaluation tree alone: the same answer, more slowly (to check the kernel by).
    bool matchesByTree(const EvalContext& ctx) const;
    // How many kernel steps test record bytes themselves (0: the tree answers for all of it).
    int loweredSteps() const;

private:
    std::unique_ptr<Node> root_;
    std::unique_ptr<FilterKernel> kernel_;
    bool bytesOnly_ = false;
};

// A compiled expression of any type: a number gives a double, text a string (in the dataset's
// encoding), a date a Date, a date-time a DateTime, a condition a bool. Evaluated by one thread at
// a time, like a Condition.
class ValueExpression {
public:
    explicit ValueExpression(std::unique_ptr<Node> root);
    ~ValueExpression();
    Value evaluate(const EvalContext& ctx) const;

private:
    std::unique_ptr<Node> root_;
};

// Parses and type-checks; throws Error("Invalid Query Expression\n...") for a text that is no
// condition. An empty (or blank) text gives nullptr: no restriction.
std::shared_ptr<const Condition> compileCondition(std::string_view text, const Schema& schema);
// The same for an expression of any type; a blank text is an error here.
std::shared_ptr<const ValueExpression> compileValue(std::string_view text, const Schema& schema);

} // namespace tabvue::engine::expr
