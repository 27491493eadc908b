#pragma once
// Building blocks the parser assembles into an evaluation tree.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/nodes.h"

namespace tabvue::engine::expr {

enum class FieldReader {
    Text,      // bytes in the record (C, V, Q)
    Memo,      // through RecordSource::memoText (M, and memo-held blobs)
    Number,    // ASCII digits (N, F)
    Int32,     // little-endian integer (I, +)
    Currency,  // little-endian 64-bit, 1/10000 units (Y)
    Double,    // little-endian IEEE double (B)
    Date,      // "yyyymmdd" (D)
    DateTime,  // little-endian day number and milliseconds (T)
    Logical,   // one of "TtYy" is true (L)
    DecodedNum, DecodedDate, DecodedDateTime, DecodedBool, // through RecordSource::value
};

// Where and how a field is read.
struct FieldPlace {
    FieldReader reader = FieldReader::Text;
    int offset = 0;
    int width = 0;
    int datasetField = -1;
    int nullByte = -1;        // record byte holding the field's null flag, or -1
    unsigned char nullMask = 0;
    int varLengthByte = -1;   // record byte holding the short-value flag, or -1
    unsigned char varLengthMask = 0;
};

// Whether the field's null flag is set (a null value reads as its type's blank value).
inline bool fieldNull(const FieldPlace& f, const unsigned char* record) {
    return f.nullByte >= 0 && (record[f.nullByte] & f.nullMask) != 0;
}

// A text field's bytes in the record: none when null, a short variable-length value as long as
// its last byte says.
inline std::string_view fieldText(const FieldPlace& f, const unsigned char* record) {
    if (fieldNull(f, record))
        return {};
    const unsigned char* p = record + f.offset;
    std::size_t len = static_cast<std::size_t>(f.width);
    if (f.varLengthByte >= 0 && (record[f.varLengthByte] & f.varLengthMask) != 0 && len > 0)
        len = std::min<std::size_t>(p[len - 1], len - 1);
    return {reinterpret_cast<const char*>(p), len};
}

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

// Whether an order (-1, 0, 1; anything else for unordered) satisfies op.
inline bool holds(CompareOp op, int order) {
    switch (op) {
    case CompareOp::Eq: return order == 0;
    case CompareOp::Ne: return order != 0;
    case CompareOp::Lt: return order < 0;
    case CompareOp::Le: return order <= 0;
    case CompareOp::Gt: return order > 0;
    case CompareOp::Ge: return order >= 0;
    }
    return false;
}

// Two numbers compared; NaN is equal to nothing and ordered before nothing.
inline bool holds(CompareOp op, double a, double b) {
    switch (op) {
    case CompareOp::Eq: return a == b;
    case CompareOp::Ne: return !(a == b);
    case CompareOp::Lt: return a < b;
    case CompareOp::Le: return a <= b;
    case CompareOp::Gt: return a > b;
    case CompareOp::Ge: return a >= b;
    }
    return false;
}

// The operator that gives the same answer with its operands swapped (a < b is b > a).
inline CompareOp mirrored(CompareOp op) {
    switch (op) {
    case CompareOp::Lt: return CompareOp::Gt;
    case CompareOp::Le: return CompareOp::Ge;
    case CompareOp::Gt: return CompareOp::Lt;
    case CompareOp::Ge: return CompareOp::Le;
    default: return op;
    }
}
// Time: dates and date-times as milliseconds; Day: two dates, as day numbers.
enum class CompareKind { Num, Text, Time, Bool, Day };

enum class Func {
    Upper, Lower, Trim, Ltrim, Alltrim, Substr, Left, Right, Len, At, Val, Str,
    Dtoc, Dtos, Stod, Ctod, Year, Month, Day, Date, Empty, Deleted, Recno, Iif,
    Abs, Int, Round, Between, Inlist, Ttoc, Ttod, Padl, Padr, Padc, Bintoc,
};

NodePtr makeBool(bool v, std::size_t pos);
NodePtr makeNum(double v, std::size_t pos);
NodePtr makeText(std::string v, std::size_t pos);
NodePtr makeDate(std::int32_t v, std::size_t pos);
NodePtr makeField(const FieldPlace& f, std::size_t pos);
NodePtr makeLogic(bool isAnd, std::vector<NodePtr> parts, std::size_t pos);
NodePtr makeNot(NodePtr a, std::size_t pos);
NodePtr makeNeg(NodePtr a, std::size_t pos);
NodePtr makeCompare(CompareKind k, CompareOp op, NodePtr l, NodePtr r, std::size_t pos);
NodePtr makeContains(NodePtr needle, NodePtr hay, const CaseTables& cases, std::size_t pos);
NodePtr makeLike(NodePtr text, NodePtr pattern, const CaseTables& cases, std::size_t pos);
// nullptr when the operand types do not combine.
NodePtr makeArith(char op, NodePtr l, NodePtr r, std::size_t pos);
NodePtr makeFunc(Func f, Type type, std::vector<NodePtr> args, CompareKind kind, const CaseTables& cases,
                 bool pure, std::size_t pos);
// A node whose value depends on nothing becomes a literal holding that value.
NodePtr foldConstant(NodePtr node);

} // namespace tabvue::engine::expr
