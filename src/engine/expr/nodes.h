#pragma once
// The evaluation tree of a compiled filter condition. Every node has one static type and is
// asked for a value of that type only; text results are views that stay valid until the node
// (or the record) is evaluated again.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/compile.h"
#include "engine/expr/text.h"

namespace tabvue::engine::expr {

enum class Type { Bool, Num, Text, Date, DateTime };

struct FieldPlace;
class FilterKernel;

const char* typeName(Type t); // "a logical value", "a number", "text", "a date", "a date-time"

inline std::int64_t dateMillis(std::int32_t dayNo) {
    return dayNo == kEmptyDate ? 0 : static_cast<std::int64_t>(dayNo) * kMillisPerDay;
}

class Node {
public:
    Node(Type t, std::size_t at) : type(t), pos(at) {}
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const Type type;
    const std::size_t pos; // where the node's text starts, for messages
    int depth = 1;
    bool constant = false; // depends on no record and on nothing that changes

    virtual bool asBool(const EvalContext&) { return false; }
    virtual double asNumber(const EvalContext&) { return 0.0; }
    virtual std::string_view asString(const EvalContext&) { return {}; }
    virtual std::int32_t asDate(const EvalContext&) { return kEmptyDate; }
    virtual std::int64_t asDateTime(const EvalContext& c) { return type == Type::Date ? dateMillis(asDate(c)) : 0; }

    // A text node whose value is a fixed byte map applied to bytes it can hand out without
    // copying (a field, or UPPER/LOWER of one) returns that map here;
    // comparisons then map the bytes as they compare them.
    virtual const unsigned char* byteMap() const { return nullptr; }
    virtual std::string_view rawText(const EvalContext&) { return {}; }
    // The field whose bytes rawText() hands out (fieldText of it), where there is one.
    virtual const FieldPlace* rawPlace() const { return nullptr; }
    // A field read straight from the record: where and how.
    virtual const FieldPlace* place() const { return nullptr; }

    // A condition adds the kernel steps that give its answer from the record's bytes and returns
    // the first of them; -1 when it has no such form and is asked itself (FilterKernel::lower).
    virtual int lower(FilterKernel&) { return -1; }
};

// The map that leaves every byte as it is.
const unsigned char* identityMap();

using NodePtr = std::unique_ptr<Node>;

} // namespace tabvue::engine::expr
