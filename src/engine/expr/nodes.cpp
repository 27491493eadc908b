// Node types of the evaluation tree: literals, fields read from record bytes, operators, functions.
#include <array>
#include <cmath>

#include "engine/codepage.h"
#include "engine/expr/build.h"
#include "engine/expr/kernel.h"
#include "engine/detail/field_codec.h"

namespace tabvue::engine::expr {

// The table is built once, on first use. A plain text field reports it as its byte map, so UPPER,
// LOWER and LIKE can compose their own tables over it with no special case.
const unsigned char* identityMap() {
    static const std::array<unsigned char, 256> map = [] {
        std::array<unsigned char, 256> m{};
        for (int i = 0; i < 256; ++i)
            m[i] = static_cast<unsigned char>(i);
        return m;
    }();
    return map.data();
}

// The phrases are worded to fit inside an error message; a value outside the enum gives "?".
const char* typeName(Type t) {
    switch (t) {
    case Type::Bool: return "a logical value";
    case Type::Num: return "a number";
    case Type::Text: return "text";
    case Type::Date: return "a date";
    case Type::DateTime: return "a date-time";
    }
    return "?";
}

namespace {

// A NaN fails both tests and returns lo. Values in range are truncated toward zero:
// clampToInt(3.7, 0, 9) is 3, and clampToInt(-2, 0, 9) is 0.
int clampToInt(double v, int lo, int hi) {
    if (!(v >= lo))
        return lo;
    if (!(v <= hi))
        return hi;
    return static_cast<int>(v);
}

// ---------------------------------------------------------------- literals

class BoolLit final : public Node {
public:
    // Literals mark themselves constant, so foldConstant keeps them and comparison lowering treats
    // them as the fixed side.
    BoolLit(bool v, std::size_t at) : Node(Type::Bool, at), v_(v) { constant = true; }
    bool asBool(const EvalContext&) override { return v_; }
    int lower(FilterKernel& k) override { return k.constant(v_); }
private:
    bool v_;
};

class NumLit final : public Node {
public:
    NumLit(double v, std::size_t at) : Node(Type::Num, at), v_(v) { constant = true; }
    double asNumber(const EvalContext&) override { return v_; }
private:
    double v_;
};

class TextLit final : public Node {
public:
    TextLit(std::string v, std::size_t at) : Node(Type::Text, at), v_(std::move(v)) { constant = true; }
    std::string_view asString(const EvalContext&) override { return v_; }
private:
    std::string v_;
};

class DateLit final : public Node {
public:
    DateLit(std::int32_t v, std::size_t at) : Node(Type::Date, at), v_(v) { constant = true; }
    std::int32_t asDate(const EvalContext&) override { return v_; }
private:
    std::int32_t v_;
};

class DateTimeLit final : public Node {
public:
    DateTimeLit(std::int64_t v, std::size_t at) : Node(Type::DateTime, at), v_(v) { constant = true; }
    std::int64_t asDateTime(const EvalContext&) override { return v_; }
private:
    std::int64_t v_;
};

// ---------------------------------------------------------------- fields

// A field's place in the record and its null flag (a null value reads as the type's blank value).
class FieldNode : public Node {
public:
    // The FieldPlace is copied into the node. place() hands it to the comparison and EMPTY
    // lowering, which need to know where the kernel finds the field.
    FieldNode(Type t, std::size_t at, const FieldPlace& place) : Node(t, at), f_(place) {}
    const FieldPlace* place() const override { return &f_; }

protected:
    // Both helpers read c.record, so they serve only evaluation contexts that carry a record; at()
    // points at the field's first byte in that record.
    bool null(const EvalContext& c) const { return fieldNull(f_, c.record); }
    const unsigned char* at(const EvalContext& c) const { return c.record + f_.offset; }
    FieldPlace f_;
};

class TextField final : public FieldNode {
public:
    TextField(std::size_t at, const FieldPlace& place) : FieldNode(Type::Text, at, place) {}
    // Exposing an identity map, the raw bytes and the place lets MappedTextCompare, LIKE and
    // UPPER/LOWER read the record's bytes directly and the kernel handle them.
    const unsigned char* byteMap() const override { return identityMap(); }
    std::string_view rawText(const EvalContext& c) override { return fieldText(f_, c.record); }
    const FieldPlace* rawPlace() const override { return &f_; }
    std::string_view asString(const EvalContext& c) override { return rawText(c); }
};

class MemoField final : public FieldNode {
public:
    MemoField(std::size_t at, const FieldPlace& place) : FieldNode(Type::Text, at, place) {}
    // A null field or a context with no source reads as empty text. buf_ owns the fetched text, so
    // the returned view holds only until the next call on this node.
    std::string_view asString(const EvalContext& c) override {
        if (null(c) || !c.source)
            return {};
        buf_ = c.source->memoText(c.rec, f_.datasetField);
        return buf_;
    }
private:
    std::string buf_;
};

class NumField final : public FieldNode {
public:
    using FieldNode::FieldNode;
    double asNumber(const EvalContext& c) override {
        double v = 0.0;
        // The field's number as the grid reads it; blank or no number is 0.
        if (!null(c) && !codec::parseNumber(at(c), f_.width, v))
            v = 0.0;
        return v;
    }
};

class IntField final : public FieldNode {
public:
    using FieldNode::FieldNode;
    double asNumber(const EvalContext& c) override {
        // The field holds a little-endian 32-bit integer; null gives 0.
        return null(c) ? 0.0 : static_cast<double>(codec::readLe32(at(c)));
    }
};

class CurrencyField final : public FieldNode {
public:
    using FieldNode::FieldNode;
    double asNumber(const EvalContext& c) override {
        // The stored 64-bit integer is scaled by 10000: a stored 123450 reads as 12.345.
        return null(c) ? 0.0 : static_cast<double>(codec::readLe64(at(c))) / 10000.0;
    }
};

class DoubleField final : public FieldNode {
public:
    using FieldNode::FieldNode;
    double asNumber(const EvalContext& c) override {
        if (null(c))
            return 0.0;
        return codec::readLeDouble(at(c));
    }
};

class DateField final : public FieldNode {
public:
    using FieldNode::FieldNode;
    std::int32_t asDate(const EvalContext& c) override {
        // Null gives the empty date; otherwise dateFieldDay turns the field's bytes of width
        // f_.width into a day number.
        return null(c) ? kEmptyDate : dateFieldDay(at(c), f_.width);
    }
};

class DateTimeField final : public FieldNode {
public:
    using FieldNode::FieldNode;
    // A day number sits in the first four bytes and the milliseconds in the next four. A day of 2
    // with 1000 ms gives 2 * kMillisPerDay + 1000, and a day of zero or less reads as 0, the same
    // as null.
    std::int64_t asDateTime(const EvalContext& c) override {
        if (null(c))
            return 0;
        const std::int32_t day = codec::readLe32(at(c));
        const std::int32_t ms = codec::readLe32(at(c) + 4);
        if (day <= 0)
            return 0;
        return static_cast<std::int64_t>(day) * kMillisPerDay + ms;
    }
};

class LogicalField final : public FieldNode {
public:
    using FieldNode::FieldNode;
    bool asBool(const EvalContext& c) override {
        // Only a byte that logicalOf maps to 1 is true; any other byte and a null field are false.
        return !null(c) && codec::logicalOf(*at(c)) == 1;
    }
    // The two flags give the result for a field holding true and for one holding false, so (true,
    // false) passes the field through unchanged; -1 means no kernel step.
    int lower(FilterKernel& k) override { return f_.reader == FieldReader::Logical ? k.logical(f_, true, false) : -1; }
};

// Fields whose binary layout is left to the table engine's decoder.
class DecodedField final : public FieldNode {
public:
    using FieldNode::FieldNode;
    // Integer, double and currency values become numbers, currency scaled by 10000 as in
    // CurrencyField; any other value, including an empty one, is 0.
    double asNumber(const EvalContext& c) override {
        Value v = get(c);
        if (auto* i = std::get_if<std::int64_t>(&v))
            return static_cast<double>(*i);
        if (auto* x = std::get_if<double>(&v))
            return *x;
        if (auto* y = std::get_if<Currency>(&v))
            return static_cast<double>(y->scaled) / 10000.0;
        return 0.0;
    }
    // A date-time value gives its date part; anything else gives the empty date.
    std::int32_t asDate(const EvalContext& c) override {
        Value v = get(c);
        if (auto* x = std::get_if<Date>(&v))
            return dayNumber(x->year, x->month, x->day);
        if (auto* x = std::get_if<DateTime>(&v))
            return dayNumber(x->date.year, x->date.month, x->date.day);
        return kEmptyDate;
    }
    std::int64_t asDateTime(const EvalContext& c) override {
        // A node typed Date takes the start of its day, so dates and date-times compare on one
        // scale.
        if (type == Type::Date)
            return dateMillis(asDate(c));
        Value v = get(c);
        if (auto* x = std::get_if<DateTime>(&v)) {
            std::int32_t day = dayNumber(x->date.year, x->date.month, x->date.day);
            // An empty date-time gives 0, matching DateTimeField, rather than the millisecond
            // count of an empty day.
            return day == kEmptyDate ? 0 : dateMillis(day) + x->millisOfDay;
        }
        if (auto* x = std::get_if<Date>(&v))
            return dateMillis(dayNumber(x->year, x->month, x->day));
        return 0;
    }
    bool asBool(const EvalContext& c) override {
        Value v = get(c);
        auto* x = std::get_if<bool>(&v);
        return x && *x;
    }
private:
    Value get(const EvalContext& c) const {
        // With no source or a null field the Value is empty, and every accessor above turns that
        // into its blank.
        if (!c.source || null(c))
            return {};
        return c.source->value(c.rec, f_.datasetField);
    }
};

// ---------------------------------------------------------------- logic

int lowerLogic(FilterKernel& k, bool isAnd, std::vector<NodePtr>& parts) {
    std::vector<int> steps;
    // Every part is lowered, including ones that return -1, and the whole list goes to the
    // kernel's logic step.
    for (auto& p : parts)
        steps.push_back(k.lower(*p));
    return k.logic(isAnd, steps);
}

class AndNode final : public Node {
public:
    AndNode(std::vector<NodePtr> parts, std::size_t at) : Node(Type::Bool, at), parts_(std::move(parts)) {}
    bool asBool(const EvalContext& c) override {
        // Evaluation stops at the first false part, so later parts are not read for that record.
        for (auto& p : parts_)
            if (!p->asBool(c))
                return false;
        return true;
    }
    int lower(FilterKernel& k) override { return lowerLogic(k, true, parts_); }
private:
    std::vector<NodePtr> parts_;
};

class OrNode final : public Node {
public:
    OrNode(std::vector<NodePtr> parts, std::size_t at) : Node(Type::Bool, at), parts_(std::move(parts)) {}
    bool asBool(const EvalContext& c) override {
        // Evaluation stops at the first true part.
        for (auto& p : parts_)
            if (p->asBool(c))
                return true;
        return false;
    }
    int lower(FilterKernel& k) override { return lowerLogic(k, false, parts_); }
private:
    std::vector<NodePtr> parts_;
};

class NotNode final : public Node {
public:
    NotNode(NodePtr a, std::size_t at) : Node(Type::Bool, at), a_(std::move(a)) {}
    bool asBool(const EvalContext& c) override { return !a_->asBool(c); }
    int lower(FilterKernel& k) override { return k.negation(k.lower(*a_)); }
private:
    NodePtr a_;
};

// ---------------------------------------------------------------- comparisons

template <class T> int order(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Texts compare without their trailing blanks, byte by byte.
int orderText(std::string_view a, std::string_view b) {
    // Trailing blanks are ignored, so "ab " equals "ab", and the byte comparison is narrowed to
    // -1, 0 or 1.
    int r = trimRight(a).compare(trimRight(b));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Each operand is held in the one member its comparison kind uses; day numbers widen into t.
struct Slot {
    double n = 0;
    std::string_view s;
    std::int64_t t = 0;
    bool b = false;
};

void fetch(Node& node, CompareKind k, const EvalContext& c, Slot& out) {
    switch (k) {
    case CompareKind::Num: out.n = node.asNumber(c); break;
    case CompareKind::Text: out.s = node.asString(c); break;
    case CompareKind::Time: out.t = node.asDateTime(c); break;
    case CompareKind::Bool: out.b = node.asBool(c); break;
    case CompareKind::Day: out.t = node.asDate(c); break;
    }
}

// The result is -1, 0 or 1, or 2 when a number is NaN. BETWEEN and INLIST below test for <= 0 and
// == 0, so a NaN never matches there.
int orderSlots(CompareKind k, const Slot& a, const Slot& b) {
    switch (k) {
    case CompareKind::Num:
        // NaN (from arithmetic on infinities) is equal to nothing and ordered before nothing.
        if (std::isnan(a.n) || std::isnan(b.n))
            return 2;
        return order(a.n, b.n);
    case CompareKind::Text: return orderText(a.s, b.s);
    case CompareKind::Time:
    case CompareKind::Day: return order(a.t, b.t);
    case CompareKind::Bool: return order(a.b, b.b);
    }
    return 0;
}

template <CompareKind K> class CompareNode final : public Node {
public:
    CompareNode(CompareOp op, NodePtr l, NodePtr r, std::size_t at)
        : Node(Type::Bool, at), op_(op), l_(std::move(l)), r_(std::move(r)) {}
    bool asBool(const EvalContext& c) override {
        // Number and day comparisons skip the slots: numbers go to holds as the two values, and
        // days are ordered as plain integers.
        if constexpr (K == CompareKind::Num) {
            return holds(op_, l_->asNumber(c), r_->asNumber(c));
        } else if constexpr (K == CompareKind::Day) {
            return holds(op_, order(l_->asDate(c), r_->asDate(c)));
        } else {
            Slot a, b;
            fetch(*l_, K, c, a);
            fetch(*r_, K, c, b);
            return holds(op_, orderSlots(K, a, b));
        }
    }
    // A field against a constant, on either side: numbers of N and F fields, dates of D fields,
    // logical fields.
    int lower(FilterKernel& k) override {
        // Only number, day and logical comparisons can become kernel steps; text and date-time
        // comparisons stay in the tree.
        if (K != CompareKind::Num && K != CompareKind::Day && K != CompareKind::Bool)
            return -1;
        // A constant on the right makes the left the field. Otherwise the right is taken as the
        // field and the operator is mirrored, so 5 < N is lowered as N > 5.
        const bool fieldFirst = r_->constant;
        Node& field = fieldFirst ? *l_ : *r_;
        Node& value = fieldFirst ? *r_ : *l_;
        const FieldPlace* f = field.place();
        if (!f || !value.constant)
            return -1;
        const CompareOp op = fieldFirst ? op_ : mirrored(op_);
        // The constant side is evaluated with an empty context, which is why it must not read a
        // record.
        const EvalContext none{};
        if (K == CompareKind::Num && f->reader == FieldReader::Number)
            return k.number(*f, op, value.asNumber(none));
        if (K == CompareKind::Day && f->reader == FieldReader::Date)
            return k.date(*f, op, value.asDate(none));
        if (K == CompareKind::Bool && f->reader == FieldReader::Logical) {
            const bool v = value.asBool(none);
            // The comparison is worked out for a true field and for a false field. For = .T., true
            // gives order 0, which holds, and false gives -1, which does not, so the step is
            // logical(f, true, false).
            return k.logical(*f, holds(op, order(true, v)), holds(op, order(false, v)));
        }
        return -1;
    }
private:
    CompareOp op_;
    NodePtr l_, r_;
};

class ContainsNode final : public Node {
public:
    ContainsNode(NodePtr needle, NodePtr hay, const CodePage* page, std::size_t at)
        : Node(Type::Bool, at), needle_(std::move(needle)), hay_(std::move(hay)), page_(page) {}
    bool asBool(const EvalContext& c) override {
        std::string_view needle = needle_->asString(c);
        // An empty needle is never found, so "" $ x is always false.
        if (needle.empty())
            return false;
        const std::string_view hay = hay_->asString(c);
        return (page_ ? findText(*page_, hay, needle) : hay.find(needle)) != std::string_view::npos;
    }
private:
    NodePtr needle_, hay_;
    const CodePage* page_; // multi-byte text: found at character boundaries only
};

class LikeNode final : public Node {
public:
    LikeNode(NodePtr text, NodePtr pattern, const CaseTables& cases, std::size_t at)
        : Node(Type::Bool, at), text_(std::move(text)), pattern_(std::move(pattern)), fold_(cases.upper.data()),
          page_(cases.page) {
        // On a multi-byte page the pattern is kept as folded characters with trailing blanks
        // trimmed; a constant pattern is folded once here and checked for whether likeMatchLeading
        // can answer it.
        if (page_) {
            // Whole characters of a multi-byte page, compared in upper case.
            if (pattern_->constant) {
                foldChars(*page_, trimRight(pattern_->asString(EvalContext{})), charPattern_);
                fixed_ = true;
                leading_ = leadingLikePattern(charPattern_);
            }
            return;
        }
        if (const unsigned char* map = text_->byteMap()) {
            // Match the text's own bytes through the map and the case fold in one look-up.
            for (int b = 0; b < 256; ++b)
                mappedFold_[b] = fold_[map[b]];
            mapped_ = true;
        }
        if (pattern_->constant) {
            // A constant pattern is compiled once; a pattern that depends on the record is
            // recompiled on every asBool call.
            compiled_.assign(pattern_->asString(EvalContext{}), fold_);
            fixed_ = true;
        }
    }
    bool asBool(const EvalContext& c) override {
        if (page_) {
            if (!fixed_)
                foldChars(*page_, trimRight(pattern_->asString(c)), charPattern_);
            if (leading_)
                return likeMatchLeading(*page_, trimRight(text_->asString(c)), charPattern_);
            foldChars(*page_, trimRight(text_->asString(c)), charText_);
            return likeMatchChars(charText_, charPattern_);
        }
        // Single-byte path: the text is read raw when mapped, so the byte map and the case fold
        // are applied inside matches; trailing blanks are trimmed only when the compiled pattern
        // asks for it.
        if (!fixed_)
            compiled_.assign(pattern_->asString(c), fold_);
        std::string_view text = mapped_ ? text_->rawText(c) : text_->asString(c);
        if (compiled_.needsTrimmedText())
            text = trimRight(text);
        return compiled_.matches(text, mapped_ ? mappedFold_.data() : fold_);
    }
    int lower(FilterKernel& k) override {
        const FieldPlace* f = text_->rawPlace();
        // Lowering needs a single-byte page, a constant pattern and a text that exposes both a
        // byte map and the field's raw place.
        if (page_ || !fixed_ || !mapped_ || !f)
            return -1;
        return k.like(*f, mappedFold_.data(), compiled_);
    }
private:
    NodePtr text_, pattern_;
    const unsigned char* fold_;
    std::array<unsigned char, 256> mappedFold_{};
    bool mapped_ = false;
    LikePattern compiled_;
    bool fixed_ = false;
    bool leading_ = false; // a fixed pattern that likeMatchLeading answers
    const CodePage* page_;
    std::u32string charPattern_, charText_;
};

// Text against a constant, the text's bytes mapped as they are compared (no copy).
class MappedTextCompare final : public Node {
public:
    // The constant operand is evaluated once, with trailing blanks trimmed, and the node itself is
    // not kept. map_ is the text's byte map, applied while comparing.
    MappedTextCompare(CompareOp op, NodePtr text, NodePtr k, std::size_t at)
        : Node(Type::Bool, at), op_(op), text_(std::move(text)), map_(text_->byteMap()),
          k_(trimRight(k->asString(EvalContext{}))) {}
    bool asBool(const EvalContext& c) override { return holds(op_, compareMappedText(text_->rawText(c), map_, k_)); }
    int lower(FilterKernel& k) override {
        const FieldPlace* f = text_->rawPlace();
        // Without a raw field place, as with a mapped text that is not a field, no kernel step is
        // made.
        return f ? k.text(*f, map_, op_, k_) : -1;
    }
private:
    CompareOp op_;
    NodePtr text_;
    const unsigned char* map_;
    std::string k_;
};

// ---------------------------------------------------------------- arithmetic

class NegNode final : public Node {
public:
    NegNode(NodePtr a, std::size_t at) : Node(Type::Num, at), a_(std::move(a)) {}
    double asNumber(const EvalContext& c) override { return -a_->asNumber(c); }
private:
    NodePtr a_;
};

class NumArith final : public Node {
public:
    NumArith(char op, NodePtr l, NodePtr r, std::size_t at)
        : Node(Type::Num, at), op_(op), l_(std::move(l)), r_(std::move(r)) {}
    double asNumber(const EvalContext& c) override {
        double a = l_->asNumber(c), b = r_->asNumber(c);
        // Any op other than '+', '-' or '*' divides: 5 / 0 gives 0, and 6 / 4 gives 1.5.
        switch (op_) {
        case '+': return a + b;
        case '-': return a - b;
        case '*': return a * b;
        default: return b == 0 ? 0.0 : a / b; // a division by zero gives 0, never a fault
        }
    }
private:
    char op_;
    NodePtr l_, r_;
};

class TextConcat final : public Node {
public:
    // '+' joins as is; '-' moves the left text's trailing blanks to the end of the result.
    TextConcat(char op, NodePtr l, NodePtr r, std::size_t at)
        : Node(Type::Text, at), op_(op), l_(std::move(l)), r_(std::move(r)) {}
    std::string_view asString(const EvalContext& c) override {
        std::string_view a = l_->asString(c);
        std::string_view b = r_->asString(c);
        // The views a and b are taken before buf_ is cleared. The result lives in buf_, so it
        // holds only until the next call. "ab  " - "cd" gives "abcd  ".
        buf_.clear();
        if (op_ == '+') {
            buf_.append(a);
            buf_.append(b);
        } else {
            std::string_view kept = trimRight(a);
            buf_.append(kept);
            buf_.append(b);
            buf_.append(a.size() - kept.size(), ' ');
        }
        return buf_;
    }
private:
    char op_;
    NodePtr l_, r_;
    std::string buf_;
};

class DateShift final : public Node {
public:
    DateShift(NodePtr date, NodePtr days, bool subtract, std::size_t at)
        : Node(Type::Date, at), date_(std::move(date)), days_(std::move(days)), subtract_(subtract) {}
    std::int32_t asDate(const EvalContext& c) override {
        std::int32_t base = date_->asDate(c);
        // The day count is truncated toward zero, so 2.9 adds 2 days and -1.5 adds -1.
        double days = std::trunc(days_->asNumber(c));
        // An empty date or a NaN count stays empty, and a sum outside validDayNumber's range also
        // gives the empty date.
        if (base == kEmptyDate || std::isnan(days))
            return kEmptyDate;
        double r = subtract_ ? base - days : base + days;
        return validDayNumber(r) ? static_cast<std::int32_t>(r) : kEmptyDate;
    }
private:
    NodePtr date_, days_;
    bool subtract_;
};

class DateDiff final : public Node {
public:
    DateDiff(NodePtr l, NodePtr r, std::size_t at) : Node(Type::Num, at), l_(std::move(l)), r_(std::move(r)) {}
    double asNumber(const EvalContext& c) override {
        // The millisecond difference is divided by the milliseconds in a day, so 36 hours apart
        // gives 1.5.
        return static_cast<double>(l_->asDateTime(c) - r_->asDateTime(c)) / static_cast<double>(kMillisPerDay);
    }
private:
    NodePtr l_, r_;
};

// ---------------------------------------------------------------- functions

class FuncNode final : public Node {
public:
    FuncNode(Func f, Type t, std::vector<NodePtr> args, CompareKind kind, const CaseTables& cases,
             std::size_t at)
        : Node(t, at), f_(f), args_(std::move(args)), kind_(kind), cases_(cases), page_(cases.page) {
        // For UPPER or LOWER over a byte-mapped argument on a single-byte page, the argument's map
        // and the case table are combined, composite_[b] = outer[inner[b]]. The node then exposes
        // a map of its own, so UPPER(name) = 'X' can become a MappedTextCompare and LIKE can fold
        // it further.
        if ((f_ == Func::Upper || f_ == Func::Lower) && args_[0]->byteMap() && !page_) {
            const unsigned char* inner = args_[0]->byteMap();
            const auto& outer = f_ == Func::Upper ? cases_.upper : cases_.lower;
            for (int b = 0; b < 256; ++b)
                composite_[b] = outer[inner[b]];
            mapped_ = true;
        }
    }

    // The node passes through its argument's raw bytes and place; the composite map is applied by
    // whoever reads them.
    const unsigned char* byteMap() const override { return mapped_ ? composite_.data() : nullptr; }
    std::string_view rawText(const EvalContext& c) override { return args_[0]->rawText(c); }
    const FieldPlace* rawPlace() const override { return mapped_ ? args_[0]->rawPlace() : nullptr; }

    // DELETED(), and EMPTY of a field the kernel reads: a text's bytes, a number as 0, a date as
    // the empty date, a logical as false.
    int lower(FilterKernel& k) override {
        // DELETED() and EMPTY() are the only functions that become kernel steps; every other
        // function returns -1.
        if (f_ == Func::Deleted)
            return k.deleted();
        if (f_ != Func::Empty)
            return -1;
        Node& a = *args_[0];
        if (a.type == Type::Text)
            return a.byteMap() && a.rawPlace() ? k.blank(*a.rawPlace()) : -1;
        const FieldPlace* f = a.place();
        if (!f)
            return -1;
        switch (f->reader) {
        // EMPTY of a number field is = 0, of a date field = the empty date, and of a logical field
        // true only when the field is false.
        case FieldReader::Number: return k.number(*f, CompareOp::Eq, 0.0);
        case FieldReader::Date: return k.date(*f, CompareOp::Eq, kEmptyDate);
        case FieldReader::Logical: return k.logical(*f, false, true);
        default: return -1;
        }
    }

    bool asBool(const EvalContext& c) override {
        switch (f_) {
        case Func::Empty: return empty(*args_[0], c);
        // DELETED() is true when the record's first byte is '*'; with no record it is false.
        case Func::Deleted: return c.record && c.record[0] == '*';
        case Func::Iif: return args_[0]->asBool(c) ? args_[1]->asBool(c) : args_[2]->asBool(c);
        case Func::Between: {
            Slot x, lo, hi;
            fetch(*args_[0], kind_, c, x);
            fetch(*args_[1], kind_, c, lo);
            fetch(*args_[2], kind_, c, hi);
            // The range includes both ends: BETWEEN(5, 1, 5) is true. A NaN order of 2 makes it
            // false.
            int a = orderSlots(kind_, lo, x), b = orderSlots(kind_, x, hi);
            return a <= 0 && b <= 0;
        }
        case Func::Inlist: {
            Slot x, y;
            fetch(*args_[0], kind_, c, x);
            for (std::size_t i = 1; i < args_.size(); ++i) {
                fetch(*args_[i], kind_, c, y);
                // INLIST stops at the first equal entry; a NaN is never equal to anything.
                if (orderSlots(kind_, x, y) == 0)
                    return true;
            }
            return false;
        }
        default: return false;
        }
    }

    double asNumber(const EvalContext& c) override {
        switch (f_) {
        case Func::Len: {
            const std::string_view v = args_[0]->asString(c);
            // On a multi-byte page LEN counts characters; otherwise it counts bytes. Trailing
            // blanks are counted.
            return static_cast<double>(page_ ? page_->charCount(v) : v.size());
        }
        case Func::At: {
            std::string_view needle = args_[0]->asString(c);
            std::string_view hay = args_[1]->asString(c);
            if (needle.empty())
                return 0.0;
            const std::size_t at = page_ ? findText(*page_, hay, needle) : hay.find(needle);
            if (at == std::string_view::npos)
                return 0.0;
            // AT gives a 1-based character position: AT("b", "abc") is 2. An absent or empty
            // needle gives 0.
            return static_cast<double>((page_ ? page_->charCount(hay.substr(0, at)) : at) + 1);
        }
        case Func::Val: return parseNumber(args_[0]->asString(c));
        case Func::Year:
        case Func::Month:
        case Func::Day: {
            int y, m, d;
            civilDate(dayOf(*args_[0], c), y, m, d);
            return f_ == Func::Year ? y : (f_ == Func::Month ? m : d);
        }
        case Func::Recno: return static_cast<double>(c.rec);
        case Func::Abs: return std::fabs(args_[0]->asNumber(c));
        // INT truncates toward zero, so -2.7 gives -2.
        case Func::Int: return std::trunc(args_[0]->asNumber(c));
        case Func::Round: {
            double v = args_[0]->asNumber(c);
            // The places argument is clamped to -15 through 15 and defaults to 0; a NaN clamps to
            // -15.
            const int places = args_.size() > 1 ? clampToInt(args_[1]->asNumber(c), -15, 15) : 0;
            return roundDecimal(v, places);
        }
        case Func::Iif: return args_[0]->asBool(c) ? args_[1]->asNumber(c) : args_[2]->asNumber(c);
        default: return 0.0;
        }
    }

    std::string_view asString(const EvalContext& c) override {
        switch (f_) {
        case Func::Upper:
        case Func::Lower: {
            if (page_) {
                const std::string_view v = args_[0]->asString(c);
                buf_.clear();
                appendCaseMapped(*page_, v, f_ == Func::Upper, buf_);
                return buf_;
            }
            // When mapped, the raw bytes go through the composite table in one look-up; otherwise
            // the case table is applied to the argument's text.
            std::string_view v = mapped_ ? args_[0]->rawText(c) : args_[0]->asString(c);
            const unsigned char* map =
                mapped_ ? composite_.data() : (f_ == Func::Upper ? cases_.upper : cases_.lower).data();
            // buf_ is reused on every call, so a returned view holds only until this node is
            // evaluated again.
            buf_.resize(v.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                buf_[i] = static_cast<char>(map[static_cast<unsigned char>(v[i])]);
            return buf_;
        }
        // The three trims return views into the argument's own text, with no copy.
        case Func::Trim: return trimRight(args_[0]->asString(c));
        case Func::Ltrim: return trimLeft(args_[0]->asString(c));
        case Func::Alltrim: return trimLeft(trimRight(args_[0]->asString(c)));
        case Func::Substr: {
            std::string_view v = args_[0]->asString(c);
            const int size = static_cast<int>(std::min<std::size_t>(length(v), 1 << 30));
            // The start is clamped to 1 through size + 1 and made 0-based; the length is clamped
            // to 0 through size and defaults to size. SUBSTR("abcdef", 3, 2) gives "cd",
            // SUBSTR("abc", 0) gives "abc", and SUBSTR("abc", 9) gives "". The cap of 1 << 30
            // keeps size within an int.
            int start = clampToInt(args_[1]->asNumber(c), 1, size + 1) - 1;
            int len = args_.size() > 2 ? clampToInt(args_[2]->asNumber(c), 0, size) : size;
            return slice(v, static_cast<std::size_t>(start), static_cast<std::size_t>(len));
        }
        case Func::Left: {
            std::string_view v = args_[0]->asString(c);
            return slice(v, 0, static_cast<std::size_t>(clampToInt(args_[1]->asNumber(c), 0, 1 << 30)));
        }
        case Func::Right: {
            std::string_view v = args_[0]->asString(c);
            const std::size_t n = length(v);
            // The count is cut to the text's length: RIGHT("abcde", 2) gives "de", and RIGHT("ab",
            // 5) gives "ab".
            auto k = std::min(n, static_cast<std::size_t>(clampToInt(args_[1]->asNumber(c), 0, 1 << 30)));
            return slice(v, n - k, k);
        }
        case Func::Str: {
            double v = args_[0]->asNumber(c);
            // The width is clamped to 1 through 255 with a default of 10; the decimals are clamped
            // to 0 through 15 with a default of 0.
            int width = args_.size() > 1 ? clampToInt(args_[1]->asNumber(c), 1, 255) : 10;
            int decimals = args_.size() > 2 ? clampToInt(args_[2]->asNumber(c), 0, 15) : 0;
            buf_.clear();
            appendStr(buf_, v, width, decimals);
            return buf_;
        }
        case Func::Dtoc:
        case Func::Dtos:
            buf_.clear();
            if (f_ == Func::Dtoc)
                appendDtoc(buf_, dayOf(*args_[0], c));
            else
                appendDtos(buf_, dayOf(*args_[0], c));
            return buf_;
        case Func::Iif: return args_[0]->asBool(c) ? args_[1]->asString(c) : args_[2]->asString(c);
        case Func::Ttoc:
            buf_.clear();
            // The optional second argument is clamped to 0 through 3.
            appendTtoc(buf_, args_[0]->asDateTime(c), args_.size() > 1 ? clampToInt(args_[1]->asNumber(c), 0, 3) : 0);
            return buf_;
        case Func::Padl:
        case Func::Padr:
        case Func::Padc: return pad(c);
        case Func::Bintoc: {
            const double v = args_[0]->asNumber(c);
            std::string flags;
            // A numeric second argument is clamped to 0 through 9 and passed as its decimal
            // digits; a text argument is passed as it is; with no argument the flags are empty.
            if (args_.size() > 1 && args_[1]->type == Type::Num)
                flags = std::to_string(clampToInt(args_[1]->asNumber(c), 0, 9));
            else if (args_.size() > 1)
                flags = args_[1]->asString(c);
            buf_.clear();
            appendBintoc(buf_, v, flags);
            return buf_;
        }
        default: return {};
        }
    }

    std::int32_t asDate(const EvalContext& c) override {
        switch (f_) {
        case Func::Stod: {
            std::string_view v = args_[0]->asString(c);
            // Only an 8-character text is parsed; any other length is handed to parseDtos as
            // length 0.
            return parseDtos(reinterpret_cast<const unsigned char*>(v.data()), v.size() == 8 ? 8 : 0);
        }
        case Func::Ctod: return parseCtod(args_[0]->asString(c));
        case Func::Ttod: return dayOf(*args_[0], c);
        case Func::Iif: return args_[0]->asBool(c) ? args_[1]->asDate(c) : args_[2]->asDate(c);
        default: return kEmptyDate;
        }
    }

    std::int64_t asDateTime(const EvalContext& c) override {
        // A function typed Date answers with the start of its day in milliseconds; apart from IIF,
        // any other function gives 0.
        if (type == Type::Date)
            return dateMillis(asDate(c));
        if (f_ == Func::Iif)
            return args_[0]->asBool(c) ? args_[1]->asDateTime(c) : args_[2]->asDateTime(c);
        return 0;
    }

private:
    // PADL, PADR, PADC: the first argument as text, padded on the left, right or both sides to
    // the length asked (in characters), or cut to its first characters when it is longer.
    std::string_view pad(const EvalContext& c) {
        std::string text;
        Node& a = *args_[0];
        switch (a.type) {
        case Type::Text: text = a.asString(c); break;
        case Type::Num: text = numberText(a.asNumber(c)); break;
        case Type::Date: appendDtoc(text, a.asDate(c)); break;
        case Type::DateTime: appendTtoc(text, a.asDateTime(c), 0); break;
        // A logical argument adds no text, so the result is made of fill characters only.
        case Type::Bool: break;
        }
        // The wanted length is clamped to 0 through 65535 characters.
        const std::size_t want = static_cast<std::size_t>(clampToInt(args_[1]->asNumber(c), 0, kMaxPadLength));
        std::string fill = " ";
        if (args_.size() > 2) {
            const std::string_view f = args_[2]->asString(c);
            // Only the first character of the fill argument is used; an empty fill keeps the
            // default blank.
            if (!f.empty())
                fill = std::string(slice(f, 0, 1));
        }
        const std::size_t have = length(text);
        buf_.clear();
        if (have >= want) {
            buf_ = slice(text, 0, want);
            return buf_;
        }
        const std::size_t missing = want - have;
        // PADL puts all the fill on the left and PADR all on the right. PADC puts the rounded-down
        // half on the left, so "ab" padded to 5 gives " ab  ".
        const std::size_t left = f_ == Func::Padl ? missing : (f_ == Func::Padc ? missing / 2 : 0);
        for (std::size_t i = 0; i < left; ++i)
            buf_ += fill;
        buf_ += text;
        for (std::size_t i = left; i < missing; ++i)
            buf_ += fill;
        return buf_;
    }
    // A number as PADL and its kin show it: whole numbers without decimals, others with the
    // digits they need (up to 15 significant ones).
    static std::string numberText(double v) {
        char buf[64];
        // Whole numbers below 1e15 print with no decimals: 42.0 gives "42", and a negative zero is
        // printed as "0". Others use 15 significant digits, as 2.5 gives "2.5".
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
            std::snprintf(buf, sizeof buf, "%.0f", v == 0.0 ? 0.0 : v);
        else
            std::snprintf(buf, sizeof buf, "%.15g", v);
        return buf;
    }
    static constexpr int kMaxPadLength = 65535;

    // Lengths and positions count characters: bytes in a single-byte page.
    std::size_t length(std::string_view v) const { return page_ ? page_->charCount(v) : v.size(); }
    std::string_view slice(std::string_view v, std::size_t start, std::size_t count) const {
        // Without a page, the start is clamped to the text's size and substr stops at the end; on
        // a multi-byte page charOffset turns character counts into byte offsets.
        if (!page_)
            return v.substr(std::min(start, v.size()), count);
        const std::size_t from = charOffset(*page_, v, start);
        v.remove_prefix(from);
        return v.substr(0, charOffset(*page_, v, count));
    }
    static std::int32_t dayOf(Node& a, const EvalContext& c) {
        if (a.type == Type::Date)
            return a.asDate(c);
        std::int64_t ms = a.asDateTime(c);
        // A date-time of zero or less, including an empty one, gives the empty date; otherwise
        // whole days are kept and the time of day is dropped.
        return ms <= 0 ? kEmptyDate : static_cast<std::int32_t>(ms / kMillisPerDay);
    }
    static bool empty(Node& a, const EvalContext& c) {
        switch (a.type) {
        case Type::Bool: return !a.asBool(c);
        case Type::Num: return a.asNumber(c) == 0.0;
        case Type::Date: return a.asDate(c) == kEmptyDate;
        case Type::DateTime: return a.asDateTime(c) == 0;
        // A text is empty when it is blank after its trailing blanks are trimmed; a mapped
        // argument is read as raw bytes.
        case Type::Text: return blankText(trimRight(a.byteMap() ? a.rawText(c) : a.asString(c)));
        }
        return true;
    }

    Func f_;
    std::vector<NodePtr> args_;
    CompareKind kind_;
    // Only a reference is held, so the CaseTables passed in must outlive the node.
    const CaseTables& cases_;
    const CodePage* page_; // text of a multi-byte page: lengths and positions count characters
    std::string buf_;
    std::array<unsigned char, 256> composite_{};
    bool mapped_ = false;
};

int childDepth(std::initializer_list<const Node*> children) {
    // Returns the deepest child's depth; make adds one for the new node.
    int d = 0;
    for (const Node* c : children)
        d = std::max(d, c->depth);
    return d;
}

template <class N, class... A> NodePtr make(int depth, bool constant, A&&... args) {
    auto node = std::make_unique<N>(std::forward<A>(args)...);
    // Depth and the constant flag are set after construction and override what the constructor
    // set.
    node->depth = depth + 1;
    node->constant = constant;
    return node;
}

} // namespace

// ---------------------------------------------------------------- factories

NodePtr makeBool(bool v, std::size_t pos) { return std::make_unique<BoolLit>(v, pos); }
NodePtr makeNum(double v, std::size_t pos) { return std::make_unique<NumLit>(v, pos); }
NodePtr makeText(std::string v, std::size_t pos) { return std::make_unique<TextLit>(std::move(v), pos); }
NodePtr makeDate(std::int32_t v, std::size_t pos) { return std::make_unique<DateLit>(v, pos); }

// The field's reader picks the node class; the Decoded readers share one class and differ only in
// type. An unlisted reader gives nullptr.
NodePtr makeField(const FieldPlace& f, std::size_t pos) {
    switch (f.reader) {
    case FieldReader::Text: return std::make_unique<TextField>(pos, f);
    case FieldReader::Memo: return std::make_unique<MemoField>(pos, f);
    case FieldReader::Number: return std::make_unique<NumField>(Type::Num, pos, f);
    case FieldReader::Int32: return std::make_unique<IntField>(Type::Num, pos, f);
    case FieldReader::Currency: return std::make_unique<CurrencyField>(Type::Num, pos, f);
    case FieldReader::Double: return std::make_unique<DoubleField>(Type::Num, pos, f);
    case FieldReader::Date: return std::make_unique<DateField>(Type::Date, pos, f);
    case FieldReader::DateTime: return std::make_unique<DateTimeField>(Type::DateTime, pos, f);
    case FieldReader::Logical: return std::make_unique<LogicalField>(Type::Bool, pos, f);
    case FieldReader::DecodedNum: return std::make_unique<DecodedField>(Type::Num, pos, f);
    case FieldReader::DecodedDate: return std::make_unique<DecodedField>(Type::Date, pos, f);
    case FieldReader::DecodedDateTime: return std::make_unique<DecodedField>(Type::DateTime, pos, f);
    case FieldReader::DecodedBool: return std::make_unique<DecodedField>(Type::Bool, pos, f);
    }
    return nullptr;
}

NodePtr makeLogic(bool isAnd, std::vector<NodePtr> parts, std::size_t pos) {
    // The node is constant only when every part is; an empty list gives depth 1 and a constant
    // node.
    int depth = 0;
    bool constant = true;
    for (auto& p : parts) {
        depth = std::max(depth, p->depth);
        constant = constant && p->constant;
    }
    if (isAnd)
        return make<AndNode>(depth, constant, std::move(parts), pos);
    return make<OrNode>(depth, constant, std::move(parts), pos);
}

NodePtr makeNot(NodePtr a, std::size_t pos) {
    int depth = a->depth;
    bool constant = a->constant;
    return make<NotNode>(depth, constant, std::move(a), pos);
}

NodePtr makeNeg(NodePtr a, std::size_t pos) {
    int depth = a->depth;
    bool constant = a->constant;
    return make<NegNode>(depth, constant, std::move(a), pos);
}

NodePtr makeCompare(CompareKind k, CompareOp op, NodePtr l, NodePtr r, std::size_t pos) {
    int depth = childDepth({l.get(), r.get()});
    bool constant = l->constant && r->constant;
    // A text comparison between a byte-mapped text and a constant becomes a MappedTextCompare.
    // When the constant is on the left the operands are swapped and the operator mirrored, so 'X'
    // < name becomes name > 'X'.
    if (k == CompareKind::Text && !constant) {
        if (l->byteMap() && r->constant)
            return make<MappedTextCompare>(depth, false, op, std::move(l), std::move(r), pos);
        if (r->byteMap() && l->constant)
            return make<MappedTextCompare>(depth, false, mirrored(op), std::move(r), std::move(l), pos);
    }
    // Two date operands of a time comparison are compared as day numbers rather than milliseconds.
    if (k == CompareKind::Time && l->type == Type::Date && r->type == Type::Date)
        k = CompareKind::Day;
    switch (k) {
    case CompareKind::Day: return make<CompareNode<CompareKind::Day>>(depth, constant, op, std::move(l), std::move(r), pos);
    case CompareKind::Num: return make<CompareNode<CompareKind::Num>>(depth, constant, op, std::move(l), std::move(r), pos);
    case CompareKind::Text: return make<CompareNode<CompareKind::Text>>(depth, constant, op, std::move(l), std::move(r), pos);
    case CompareKind::Time: return make<CompareNode<CompareKind::Time>>(depth, constant, op, std::move(l), std::move(r), pos);
    case CompareKind::Bool: return make<CompareNode<CompareKind::Bool>>(depth, constant, op, std::move(l), std::move(r), pos);
    }
    return nullptr;
}

NodePtr makeContains(NodePtr needle, NodePtr hay, const CaseTables& cases, std::size_t pos) {
    int depth = childDepth({needle.get(), hay.get()});
    bool constant = needle->constant && hay->constant;
    return make<ContainsNode>(depth, constant, std::move(needle), std::move(hay), cases.page, pos);
}

NodePtr makeLike(NodePtr text, NodePtr pattern, const CaseTables& cases, std::size_t pos) {
    int depth = childDepth({text.get(), pattern.get()});
    bool constant = text->constant && pattern->constant;
    return make<LikeNode>(depth, constant, std::move(text), std::move(pattern), cases, pos);
}

NodePtr makeArith(char op, NodePtr l, NodePtr r, std::size_t pos) {
    int depth = childDepth({l.get(), r.get()});
    bool constant = l->constant && r->constant;
    // Only the operand and operator pairs below are accepted; anything else, such as text * text,
    // gives nullptr.
    if (l->type == Type::Num && r->type == Type::Num)
        return make<NumArith>(depth, constant, op, std::move(l), std::move(r), pos);
    if (l->type == Type::Text && r->type == Type::Text && (op == '+' || op == '-'))
        return make<TextConcat>(depth, constant, op, std::move(l), std::move(r), pos);
    if (l->type == Type::Date && r->type == Type::Num && (op == '+' || op == '-'))
        return make<DateShift>(depth, constant, std::move(l), std::move(r), op == '-', pos);
    // A number plus a date is the same shift with the operands swapped; a number minus a date is
    // not accepted.
    if (l->type == Type::Num && r->type == Type::Date && op == '+')
        return make<DateShift>(depth, constant, std::move(r), std::move(l), false, pos);
    if ((l->type == Type::Date || l->type == Type::DateTime) &&
        (r->type == Type::Date || r->type == Type::DateTime) && op == '-')
        return make<DateDiff>(depth, constant, std::move(l), std::move(r), pos);
    return nullptr;
}

NodePtr makeFunc(Func f, Type type, std::vector<NodePtr> args, CompareKind kind, const CaseTables& cases,
                 bool pure, std::size_t pos) {
    int depth = 0;
    // The node is constant only when the function is pure and every argument is constant, so a
    // function marked impure is never folded.
    bool constant = pure;
    for (auto& a : args) {
        depth = std::max(depth, a->depth);
        constant = constant && a->constant;
    }
    return make<FuncNode>(depth, constant, f, type, std::move(args), kind, cases, pos);
}

NodePtr foldConstant(NodePtr node) {
    // Nodes that are not constant and nodes that are already literals come back unchanged.
    if (!node->constant || dynamic_cast<BoolLit*>(node.get()) || dynamic_cast<NumLit*>(node.get()) ||
        dynamic_cast<TextLit*>(node.get()) || dynamic_cast<DateLit*>(node.get()) ||
        dynamic_cast<DateTimeLit*>(node.get()))
        return node;
    const EvalContext none{};
    std::size_t pos = node->pos;
    // Any other constant node is evaluated once with an empty context and replaced by a literal of
    // the same type and position, so 2 + 3 becomes the number 5.
    switch (node->type) {
    case Type::Bool: return makeBool(node->asBool(none), pos);
    case Type::Num: return makeNum(node->asNumber(none), pos);
    case Type::Text: return makeText(std::string(node->asString(none)), pos);
    case Type::Date: return makeDate(node->asDate(none), pos);
    case Type::DateTime: return std::make_unique<DateTimeLit>(node->asDateTime(none), pos);
    }
    return node;
}

} // namespace tabvue::engine::expr
