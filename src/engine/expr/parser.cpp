// Recursive-descent parser of the filter language; it type-checks while it builds the tree.
//
//   or      := and { (OR | .OR.) and }
//   and     := not { (AND | .AND.) not }
//   not     := (NOT | .NOT. | !) not | compare
//   compare := sum { (= | == | <> | # | != | < | <= | > | >= | $ | LIKE | NOT LIKE) sum }
//   sum     := product { (+ | -) product }
//   product := unary { (* | /) unary }
//   unary   := (- | +) unary | primary
//   primary := number | text | .T. | .F. | TRUE | FALSE | field | name ( args ) | ( or )
#include <ctime>

#include "engine/expr/build.h"
#include "engine/expr/kernel.h"
#include "engine/expr/lexer.h"

namespace tabvue::engine::expr {

// The kernel is built from the tree that root_ already holds, so root_ must be set before kernel_.
// bytesOnly_ is read from the kernel once here and only returned afterwards.
Condition::Condition(std::unique_ptr<Node> root)
    : root_(std::move(root)), kernel_(std::make_unique<FilterKernel>(*root_)), bytesOnly_(kernel_->bytesOnly()) {}
Condition::~Condition() = default;
// Goes through the kernel's lowered steps. matchesByTree below asks the tree itself for the same
// condition.
bool Condition::matches(const EvalContext& ctx) const { return kernel_->matches(ctx); }
// Block-wide form of matches: the block, its bit mask and the dropDeleted flag go to the kernel
// unchanged.
void Condition::narrow(const RecordBlock& block, std::uint64_t* mask, bool dropDeleted) const {
    kernel_->narrow(block, mask, dropDeleted);
}
bool Condition::bytesOnly() const { return bytesOnly_; }
// Skips the kernel and evaluates the root node directly, through the virtual asBool chain of the
// tree.
bool Condition::matchesByTree(const EvalContext& ctx) const { return root_->asBool(ctx); }
int Condition::loweredSteps() const { return kernel_->loweredSteps(); }

ValueExpression::ValueExpression(std::unique_ptr<Node> root) : root_(std::move(root)) {}
ValueExpression::~ValueExpression() = default;

// Picks the accessor by the root's static type, because each node answers only for its own type.
// Text is copied into a std::string because the view from asString lasts only until the next
// evaluation.
Value ValueExpression::evaluate(const EvalContext& ctx) const {
    switch (root_->type) {
    case Type::Bool:
        return root_->asBool(ctx);
    case Type::Num:
        return root_->asNumber(ctx);
    case Type::Text:
        return std::string(root_->asString(ctx));
    case Type::Date: {
        Date out;
        // civilDate splits the day number into year, month and day.
        civilDate(root_->asDate(ctx), out.year, out.month, out.day);
        return out;
    }
    case Type::DateTime: {
        // A Date-typed root never reaches here; only a DateTime root gives milliseconds counted
        // from day zero.
        const std::int64_t ms = root_->asDateTime(ctx);
        DateTime out;
        // The whole days give the calendar date and the remainder gives the time of day. For
        // example, ms of two days plus 5000 gives day 2 and millisOfDay 5000.
        civilDate(static_cast<std::int32_t>(ms / kMillisPerDay), out.date.year, out.date.month, out.date.day);
        // An empty date gets time 0, whatever remainder the milliseconds left.
        out.millisOfDay = out.date.empty() ? 0 : static_cast<int>(ms % kMillisPerDay);
        return out;
    }
    }
    // Reached only if root_->type holds none of the five enumerators; it gives a default Value.
    return {};
}

namespace {

// Deeper trees than this are refused; it bounds the recursion of evaluation.
constexpr int kMaxTreeDepth = 2 * kMaxNesting + 50;

// Folds only ASCII a-z. Every other byte, including non-ASCII ones, passes unchanged, so such
// bytes must match exactly.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Case-insensitive ASCII equality of names. A length mismatch fails before any byte is looked at.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    return true;
}

// minArgs and maxArgs bound the argument count that parseCall accepts for the name.
struct FuncInfo {
    const char* name;
    Func f;
    int minArgs;
    int maxArgs;
};

// Several names can share one Func, as TRIM and RTRIM do. Such entries are the same function to
// findFunction's ambiguity test. INLIST's maximum of 255 is what parseCall reports as "or more".
const FuncInfo kFunctions[] = {
    {"UPPER", Func::Upper, 1, 1},     {"LOWER", Func::Lower, 1, 1},     {"TRIM", Func::Trim, 1, 1},
    {"RTRIM", Func::Trim, 1, 1},      {"LTRIM", Func::Ltrim, 1, 1},     {"ALLTRIM", Func::Alltrim, 1, 1},
    {"SUBSTR", Func::Substr, 2, 3},   {"LEFT", Func::Left, 2, 2},       {"RIGHT", Func::Right, 2, 2},
    {"LEN", Func::Len, 1, 1},         {"AT", Func::At, 2, 2},           {"VAL", Func::Val, 1, 1},
    {"STR", Func::Str, 1, 3},         {"DTOC", Func::Dtoc, 1, 1},       {"DTOS", Func::Dtos, 1, 1},
    {"STOD", Func::Stod, 1, 1},       {"CTOD", Func::Ctod, 1, 1},       {"YEAR", Func::Year, 1, 1},
    {"MONTH", Func::Month, 1, 1},     {"DAY", Func::Day, 1, 1},         {"DATE", Func::Date, 0, 0},
    {"EMPTY", Func::Empty, 1, 1},     {"DELETED", Func::Deleted, 0, 0}, {"RECNO", Func::Recno, 0, 0},
    {"IIF", Func::Iif, 3, 3},         {"ABS", Func::Abs, 1, 1},         {"INT", Func::Int, 1, 1},
    {"ROUND", Func::Round, 1, 2},     {"BETWEEN", Func::Between, 3, 3}, {"INLIST", Func::Inlist, 2, 255},
    {"TTOC", Func::Ttoc, 1, 2},       {"TTOD", Func::Ttod, 1, 1},       {"PADL", Func::Padl, 2, 3},
    {"PADR", Func::Padr, 2, 3},       {"PADC", Func::Padc, 2, 3},       {"BINTOC", Func::Bintoc, 1, 2},
};

// A function by its name, or by the first four or more letters of exactly one name.
const FuncInfo* findFunction(std::string_view name) {
    // An exact match wins first, so a full name is never treated as a prefix of a longer one.
    for (const auto& info : kFunctions)
        if (sameName(name, info.name))
            return &info;
    // Names shorter than four letters must be spelled in full. "DTO", for example, gives nullptr.
    if (name.size() < 4)
        return nullptr;
    const FuncInfo* found = nullptr;
    for (const auto& info : kFunctions) {
        std::string_view full(info.name);
        // Only entries longer than the written name count, since equal lengths were already tried
        // above. "DELE" matches DELETED this way.
        if (full.size() > name.size() && sameName(full.substr(0, name.size()), name)) {
            // Two matching entries with different functions make the prefix ambiguous, and it is
            // refused. Entries that share a Func, like TRIM and RTRIM, do not conflict.
            if (found && found->f != info.f)
                return nullptr;
            found = &info;
        }
    }
    return found;
}

// Date and DateTime compare with each other as Time; any other mix of types is refused. kind is
// written only when the answer is true.
bool comparable(Type a, Type b, CompareKind& kind) {
    auto time = [](Type t) { return t == Type::Date || t == Type::DateTime; };
    if (a == Type::Num && b == Type::Num)
        kind = CompareKind::Num;
    else if (a == Type::Text && b == Type::Text)
        kind = CompareKind::Text;
    else if (time(a) && time(b))
        kind = CompareKind::Time;
    else if (a == Type::Bool && b == Type::Bool)
        kind = CompareKind::Bool;
    else
        return false;
    return true;
}

// Today's local calendar date as a day number. tm_year counts from 1900 and tm_mon from 0, hence
// the corrections.
std::int32_t today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return dayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// One Parser reads one token list. at_ moves forward only, and fail ends the parse at the first
// error.
class Parser {
public:
    // Uses the schema's case tables, or the ANSI ones when it has none. The scan keeps the last
    // descriptor of type '0' as the null-flags field. descriptors must not be null; both compile
    // functions make sure of that.
    Parser(std::vector<Token> tokens, const Schema& schema)
        : toks_(std::move(tokens)), schema_(schema),
          cases_(schema.cases ? *schema.cases : ansiCaseTables()) {
        for (const auto& d : *schema_.descriptors)
            if (d.type == '0')
                nullFlags_ = &d;
    }

    // The whole token list must be used up. A stray ')' gets its own message before the generic
    // one for an unexpected token.
    NodePtr parseCondition() {
        NodePtr e = parseOr();
        if (peek().kind != Tok::End) {
            if (peek().kind == Tok::RParen)
                fail("Unbalanced parenthesis: ')' without '('", peek().pos);
            unexpected(peek());
        }
        // A non-logical whole expression is reported at position 1 rather than at any one token.
        if (e->type != Type::Bool)
            fail(std::string("Condition expected, but the expression gives ") + typeName(e->type), 1);
        return e;
    }

    // An expression of any type, taking the whole text.
    NodePtr parseValue() {
        // Same end checks as parseCondition, but any result type is accepted.
        NodePtr e = parseOr();
        if (peek().kind != Tok::End) {
            if (peek().kind == Tok::RParen)
                fail("Unbalanced parenthesis: ')' without '('", peek().pos);
            unexpected(peek());
        }
        return e;
    }

private:
    // Scoped counter of open parentheses, calls and prefix operators. The check bounds the
    // parser's recursion depth, and the destructor undoes the count on every way out of the scope.
    struct Nest {
        Nest(Parser& parser, std::size_t pos) : p(parser) {
            if (++p.nesting_ > kMaxNesting)
                fail("Expression nested too deeply", pos);
        }
        ~Nest() { --p.nesting_; }
        Parser& p;
    };

    // Indexes past the end are clamped to the last token, so looking ahead at the end keeps giving
    // the End token. toks_ must not be empty.
    const Token& peek(std::size_t ahead = 0) const {
        std::size_t i = std::min(at_ + ahead, toks_.size() - 1);
        return toks_[i];
    }
    // The position never moves past the last token, so further takes at the end keep returning it.
    // References stay valid because toks_ is never changed after construction.
    const Token& take() {
        const Token& t = toks_[at_];
        if (at_ + 1 < toks_.size())
            ++at_;
        return t;
    }
    // Keywords arrive as Name tokens, so AND, OR, NOT and LIKE are recognised by spelling, in any
    // case.
    bool isWord(const Token& t, std::string_view word) const {
        return t.kind == Tok::Name && sameName(t.spelling, word);
    }

    // The message shows at most 40 characters of the token, and the End token gets a message of
    // its own.
    [[noreturn]] static void unexpected(const Token& t) {
        if (t.kind == Tok::End)
            fail("Unexpected end of expression", t.pos);
        fail("Unexpected '" + std::string(t.spelling.substr(0, 40)) + "'", t.pos);
    }

    // depth is what the node's maker set. The limit bounds evaluation recursion, which the Nest
    // counter alone does not, because flat chains such as "a+b+c+…" grow the tree without nesting.
    NodePtr checked(NodePtr node) {
        if (node->depth > kMaxTreeDepth)
            fail("Expression nested too deeply", node->pos);
        return foldConstant(std::move(node));
    }

    // One routine serves both levels. With isAnd false its operands are AND-chains, parsed by
    // calling itself with true; with isAnd true they come from parseNot. A chain becomes one node
    // holding all its parts, so "a AND b AND c" gives a single node with three operands.
    NodePtr parseLogic(bool isAnd) {
        const std::size_t pos = peek().pos;
        std::vector<NodePtr> parts;
        auto operand = [&]() {
            NodePtr e = isAnd ? parseNot() : parseLogic(true);
            if (e->type != Type::Bool)
                fail(std::string("Type mismatch: ") + (isAnd ? "AND" : "OR") + " needs logical values, not " +
                         typeName(e->type),
                     e->pos);
            return e;
        };
        // The first operand is checked for a logical type only once an operator follows. That way
        // a lone numeric or text operand passes through for parseValue.
        NodePtr first = isAnd ? parseNot() : parseLogic(true);
        const Tok symbol = isAnd ? Tok::And : Tok::Or;
        const char* word = isAnd ? "AND" : "OR";
        // Each operator is accepted as its symbol token or as the bare word, for example .AND. or
        // AND.
        while (peek().kind == symbol || isWord(peek(), word)) {
            if (parts.empty()) {
                if (first->type != Type::Bool)
                    fail(std::string("Type mismatch: ") + word + " needs logical values, not " +
                             typeName(first->type),
                         first->pos);
                parts.push_back(std::move(first));
            }
            take();
            parts.push_back(operand());
        }
        // Without any operator the operand is returned as it is, with no node and no type check
        // added.
        if (parts.empty())
            return first;
        // The chain's position is where its first operand starts.
        return checked(makeLogic(isAnd, std::move(parts), pos));
    }
    NodePtr parseOr() { return parseLogic(false); }

    // NOT is right-recursive, so "NOT NOT a" nests two nodes. Nest stops long runs of prefixes
    // from exhausting the stack.
    NodePtr parseNot() {
        if (peek().kind == Tok::Not || isWord(peek(), "NOT")) {
            const Token& op = take();
            Nest nest(*this, op.pos);
            NodePtr a = parseNot();
            if (a->type != Type::Bool)
                fail(std::string("Type mismatch: NOT needs a logical value, not ") + typeName(a->type), a->pos);
            return checked(makeNot(std::move(a), op.pos));
        }
        return parseCompare();
    }

    // Comparisons chain left to right: "a = b = c" compares the logical result of a = b with c,
    // which passes only when c is logical too.
    NodePtr parseCompare() {
        NodePtr l = parseSum();
        for (;;) {
            const Token& t = peek();
            CompareOp op;
            bool negate = false;
            switch (t.kind) {
            case Tok::Eq:
            case Tok::EqEq: op = CompareOp::Eq; break;
            case Tok::Ne: op = CompareOp::Ne; break;
            case Tok::Lt: op = CompareOp::Lt; break;
            case Tok::Le: op = CompareOp::Le; break;
            case Tok::Gt: op = CompareOp::Gt; break;
            case Tok::Ge: op = CompareOp::Ge; break;
            // $ needs text on both sides, then the loop continues, so "a $ b = c" applies = to the
            // $ result.
            case Tok::Dollar: {
                take();
                NodePtr r = parseSum();
                requireText(*l, *r, "$", t.pos);
                l = checked(makeContains(std::move(l), std::move(r), cases_, t.pos));
                continue;
            }
            default:
                // NOT counts as part of NOT LIKE only when LIKE is the next token. Otherwise this
                // comparison level ends and the NOT is left for whoever called.
                if ((t.kind == Tok::Not || isWord(t, "NOT")) && isWord(peek(1), "LIKE")) {
                    take();
                    negate = true;
                } else if (!isWord(t, "LIKE")) {
                    return l;
                }
                {
                    const Token& like = take();
                    NodePtr r = parseSum();
                    requireText(*l, *r, "LIKE", like.pos);
                    l = checked(makeLike(std::move(l), std::move(r), cases_, like.pos));
                    // NOT LIKE is built as NOT over a LIKE node, placed at the NOT token.
                    if (negate)
                        l = checked(makeNot(std::move(l), t.pos));
                }
                continue;
            }
            // The plain operators take their token here, after the switch chose op.
            take();
            NodePtr r = parseSum();
            CompareKind kind;
            if (!comparable(l->type, r->type, kind))
                fail(std::string("Type mismatch: ") + typeName(l->type) + " compared with " + typeName(r->type),
                     t.pos);
            l = checked(makeCompare(kind, op, std::move(l), std::move(r), t.pos));
        }
    }

    // Only one offending side is named; when both are wrong, the left one is.
    static void requireText(const Node& l, const Node& r, const char* op, std::size_t pos) {
        if (l.type != Type::Text || r.type != Type::Text)
            fail(std::string("Type mismatch: ") + op + " needs text on both sides, not " +
                     typeName(l.type != Type::Text ? l.type : r.type),
                 pos);
    }

    // Left-associative: "a - b - c" is built as (a - b) - c.
    NodePtr parseSum() {
        NodePtr l = parseProduct();
        while (peek().kind == Tok::Plus || peek().kind == Tok::Minus) {
            const Token& t = take();
            NodePtr r = parseProduct();
            l = arith(t, std::move(l), std::move(r));
        }
        return l;
    }

    // Binds tighter than parseSum because each of its operands is a unary, and parseSum's operands
    // are products.
    NodePtr parseProduct() {
        NodePtr l = parseUnary();
        while (peek().kind == Tok::Star || peek().kind == Tok::Slash) {
            const Token& t = take();
            NodePtr r = parseUnary();
            l = arith(t, std::move(l), std::move(r));
        }
        return l;
    }

    // The operator is the first character of the token's spelling. The operand types are saved
    // before the move, because l and r are empty afterwards. makeArith returns null for a pair of
    // types it does not accept.
    NodePtr arith(const Token& t, NodePtr l, NodePtr r) {
        const char op = t.spelling[0];
        const Type lt = l->type, rt = r->type;
        NodePtr node = makeArith(op, std::move(l), std::move(r), t.pos);
        if (!node)
            fail(std::string("Type mismatch: ") + typeName(lt) + " " + op + " " + typeName(rt), t.pos);
        return checked(std::move(node));
    }

    // A leading '+' only checks for a number and adds no node. '-' becomes a negation node, and
    // Nest bounds runs like "- - - 5".
    NodePtr parseUnary() {
        if (peek().kind == Tok::Minus || peek().kind == Tok::Plus) {
            const Token& t = take();
            Nest nest(*this, t.pos);
            NodePtr a = parseUnary();
            if (a->type != Type::Num)
                fail(std::string("Type mismatch: sign before ") + typeName(a->type), t.pos);
            if (t.kind == Tok::Plus)
                return a;
            return checked(makeNeg(std::move(a), t.pos));
        }
        return parsePrimary();
    }

    // The token is consumed before the switch, so every error below points at it.
    NodePtr parsePrimary() {
        const Token& t = take();
        switch (t.kind) {
        case Tok::Number:
            // The spelling is converted here; the lexer only delimits the number.
            return makeNum(parseNumber(t.spelling), t.pos);
        case Tok::Text:
            return makeText(t.text, t.pos);
        case Tok::True:
        case Tok::False:
            return makeBool(t.kind == Tok::True, t.pos);
        case Tok::LParen: {
            Nest nest(*this, t.pos);
            NodePtr e = parseOr();
            if (peek().kind != Tok::RParen) {
                if (peek().kind == Tok::End)
                    fail("Unbalanced parenthesis: '(' without ')'", t.pos);
                unexpected(peek());
            }
            take();
            return e;
        }
        // fail does not return, so nothing falls through to the next case.
        case Tok::RParen:
            fail("Unbalanced parenthesis: ')' without '('", t.pos);
        // The token after the name decides the form: '(' gives a call, '->' an aliased field, and
        // anything else a field or word.
        case Tok::Name:
            if (peek().kind == Tok::LParen)
                return parseCall(t);
            if (peek().kind == Tok::Arrow)
                return parseAliased(t);
            return parseName(t);
        default:
            unexpected(t);
        }
    }

    // Fields are tried first, so a field named TRUE or FALSE hides the logical constant. Operator
    // words in operand position count as unexpected, and NULL gets a hint toward EMPTY.
    NodePtr parseName(const Token& t) {
        if (NodePtr f = field(t))
            return f;
        if (sameName(t.spelling, "TRUE") || sameName(t.spelling, "FALSE"))
            return makeBool(sameName(t.spelling, "TRUE"), t.pos);
        if (sameName(t.spelling, "AND") || sameName(t.spelling, "OR") || sameName(t.spelling, "NOT") ||
            sameName(t.spelling, "LIKE"))
            unexpected(t);
        if (sameName(t.spelling, "NULL"))
            fail("NULL is not a value; test with EMPTY(field)", t.pos);
        fail("Unknown field '" + std::string(t.spelling.substr(0, 60)) + "'", t.pos);
    }

    // "alias->field": a field of this table under the table's alias, or under FIELD.
    NodePtr parseAliased(const Token& alias) {
        // The alias token was consumed by parsePrimary, so the next two tokens are '->' and the
        // field name.
        take(); // '->'
        const Token& name = take();
        if (name.kind != Tok::Name)
            unexpected(name);
        // FIELD is accepted as an alias whatever the table's alias is.
        if (!sameName(alias.spelling, "FIELD") && !sameAlias(alias.spelling, schema_.alias))
            fail("Unknown alias '" + std::string(alias.spelling.substr(0, 60)) + "'", alias.pos);
        if (NodePtr f = field(name))
            return f;
        fail("Unknown field '" + std::string(name.spelling.substr(0, 60)) + "'", name.pos);
    }

    // ASCII letters and digits compare without case, and every other byte maps to '_'. So "MY-TAB"
    // matches the alias "MY_TAB". Lengths must be equal, and an empty alias matches nothing.
    static bool sameAlias(std::string_view written, std::string_view alias) {
        auto norm = [](char c) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            return alnum ? upperAscii(c) : '_';
        };
        if (alias.empty() || written.size() != alias.size())
            return false;
        for (std::size_t i = 0; i < alias.size(); ++i)
            if (norm(written[i]) != norm(alias[i]))
                return false;
        return true;
    }

    // Fields by their dataset names (what the grid shows; a repeated name gets a suffix there).
    NodePtr field(const Token& t) {
        // A field is looked up in at most two passes: first by its dataset name, then by its long
        // name.
        const auto& descs = *schema_.descriptors;
        // Refuses offsets below 1 and negative widths. When the record length is known, it also
        // refuses fields that end past it: offset 10 with width 5 needs a record length of at
        // least 15.
        auto build = [&](const FieldDescriptor& d) {
            if (d.offset < 1 || d.width < 0 ||
                (schema_.recordLength > 0 && d.offset + d.width > schema_.recordLength))
                fail("Field '" + d.name + "' lies outside the record", t.pos);
            return makeField(place(d), t.pos);
        };
        // With a field list, each name leads to a descriptor index that is range-checked first.
        // Without one, descriptors are matched by their own names, and only those with a dataset
        // field count.
        if (schema_.fields) {
            for (const auto& f : *schema_.fields)
                if (sameName(f.name, t.spelling) && f.descriptor >= 0 &&
                    f.descriptor < static_cast<int>(descs.size()))
                    return build(descs[static_cast<std::size_t>(f.descriptor)]);
        } else {
            for (const auto& d : descs)
                if (d.datasetField >= 0 && sameName(d.name, t.spelling))
                    return build(d);
        }
        // Long names are searched only when no dataset name matched. They are index-aligned with
        // descriptors, and empty ones are skipped.
        for (std::size_t i = 0; i < schema_.longNames.size() && i < descs.size(); ++i)
            if (descs[i].datasetField >= 0 && !schema_.longNames[i].empty() && sameName(schema_.longNames[i], t.spelling))
                return build(descs[i]);
        // nullptr lets parseName go on to constants and keywords.
        return nullptr;
    }

    // Builds where the field lies, which null and var-length flag bits belong to it, and which
    // reader decodes its bytes.
    FieldPlace place(const FieldDescriptor& d) const {
        FieldPlace p;
        p.offset = d.offset;
        p.width = d.width;
        p.datasetField = d.datasetField;
        // Flag bits exist only when the schema has a '0' descriptor. Bit n lies in byte n/8 of
        // that field with mask 1 << (n % 8); for example, bit 10 gives the field's offset + 1 and
        // mask 0x04. Bits beyond the field's width leave p as it was.
        if (nullFlags_) {
            auto flagByte = [&](int bit, int& byte, unsigned char& mask) {
                if (bit >= 0 && bit / 8 < nullFlags_->width) {
                    byte = nullFlags_->offset + bit / 8;
                    mask = static_cast<unsigned char>(1u << (bit % 8));
                }
            };
            flagByte(d.nullBit, p.nullByte, p.nullMask);
            flagByte(d.varLengthBit, p.varLengthByte, p.varLengthMask);
            // When the flags field itself runs past the record, both flag bytes are set to -1, so
            // no flag byte is used.
            if (schema_.recordLength > 0 && nullFlags_->offset + nullFlags_->width > schema_.recordLength)
                p.nullByte = p.varLengthByte = -1;
        }
        // dbase7 is true when the low three bits of versionByte are 4. It turns off the direct
        // Double, Int32 and DateTime readers below.
        const bool dbase7 = (schema_.versionByte & 0x07) == 0x04;
        // The kind comes from the field list when it covers this dataset field; otherwise the
        // field is read as text.
        const bool fields = schema_.fields && d.datasetField < static_cast<int>(schema_.fields->size());
        const FieldKind kind = fields ? (*schema_.fields)[static_cast<std::size_t>(d.datasetField)].kind
                                      : FieldKind::String;
        // A direct reader is used only for the exact storage type and width it handles. Every
        // other layout falls back to a Decoded reader. For example, a Date field of type 'D' with
        // width 8 is read as Date, and any other date storage as DecodedDate.
        switch (kind) {
        case FieldKind::String:
            p.reader = FieldReader::Text;
            break;
        case FieldKind::Memo:
            p.reader = FieldReader::Memo;
            break;
        case FieldKind::Blob:
            // Blobs stored as type 'Q' are read as text; every other blob is read through the memo
            // path.
            p.reader = d.type == 'Q' ? FieldReader::Text : FieldReader::Memo;
            break;
        case FieldKind::Date:
            p.reader = d.type == 'D' && d.width == 8 ? FieldReader::Date : FieldReader::DecodedDate;
            break;
        case FieldKind::DateTime:
            p.reader = d.type == 'T' && d.width == 8 && !dbase7 ? FieldReader::DateTime : FieldReader::DecodedDateTime;
            break;
        case FieldKind::SmallInt:
        case FieldKind::Float:
            // 'N' and 'F' fields are read as numbers, 8-byte 'B' fields outside dbase7 as doubles,
            // and anything else through decoding.
            if (d.type == 'N' || d.type == 'F')
                p.reader = FieldReader::Number;
            else if (d.type == 'B' && d.width == 8 && !dbase7)
                p.reader = FieldReader::Double;
            else
                p.reader = FieldReader::DecodedNum;
            break;
        case FieldKind::Integer:
        case FieldKind::AutoInc:
            p.reader = d.width == 4 && !dbase7 ? FieldReader::Int32 : FieldReader::DecodedNum;
            break;
        case FieldKind::Currency:
            p.reader = d.width == 8 ? FieldReader::Currency : FieldReader::DecodedNum;
            break;
        case FieldKind::Boolean:
            // A zero-width boolean has no byte to read, so only widths of 1 or more get the
            // Logical reader.
            p.reader = d.width >= 1 ? FieldReader::Logical : FieldReader::DecodedBool;
            break;
        }
        return p;
    }

    // The function is resolved before its arguments are parsed, so an unknown name is reported at
    // the name. Each argument is a full OR-level expression, so commas inside parentheses do not
    // split arguments.
    NodePtr parseCall(const Token& name) {
        Nest nest(*this, name.pos);
        const FuncInfo* info = findFunction(name.spelling);
        if (!info)
            fail("Unknown function '" + std::string(name.spelling.substr(0, 60)) + "'", name.pos);
        take(); // '('
        std::vector<NodePtr> args;
        if (peek().kind != Tok::RParen) {
            for (;;) {
                args.push_back(parseOr());
                if (peek().kind == Tok::Comma) {
                    take();
                    continue;
                }
                if (peek().kind == Tok::RParen)
                    break;
                // A missing ')' is reported just after the function name.
                if (peek().kind == Tok::End)
                    fail("Unbalanced parenthesis: '(' without ')'", name.pos + name.spelling.size());
                unexpected(peek());
            }
        }
        take(); // ')'
        const int count = static_cast<int>(args.size());
        // The message uses the table's full name even when a prefix was written. SUBSTR with one
        // argument reads "2 to 3 expected, 1 given", and INLIST's bound reads "2 or more".
        if (count < info->minArgs || count > info->maxArgs) {
            std::string expected = std::to_string(info->minArgs);
            if (info->maxArgs != info->minArgs)
                expected += info->maxArgs > 3 ? " or more" : " to " + std::to_string(info->maxArgs);
            fail("Wrong number of arguments for " + std::string(info->name) + ": " + expected + " expected, " +
                     std::to_string(count) + " given",
                 name.pos);
        }
        return checked(call(*info, std::move(args), name.pos));
    }

    // An optional argument that was left out passes. The message names only the first allowed
    // type.
    static void argType(const FuncInfo& info, const std::vector<NodePtr>& args, std::size_t i,
                        std::initializer_list<Type> allowed) {
        if (i >= args.size())
            return;
        for (Type t : allowed)
            if (args[i]->type == t)
                return;
        fail("Type mismatch: argument " + std::to_string(i + 1) + " of " + info.name + " must be " +
                 typeName(*allowed.begin()) + ", not " + typeName(args[i]->type),
             args[i]->pos);
    }

    // Checks the argument types for the function, decides its result type (Text unless set
    // otherwise), and marks DELETED and RECNO as not pure before handing everything to makeFunc.
    NodePtr call(const FuncInfo& info, std::vector<NodePtr> args, std::size_t pos) {
        const Type T = Type::Text, N = Type::Num, D = Type::Date, DT = Type::DateTime, B = Type::Bool;
        Type result = T;
        CompareKind kind = CompareKind::Num;
        bool pure = true;
        switch (info.f) {
        case Func::Upper: case Func::Lower: case Func::Trim: case Func::Ltrim: case Func::Alltrim:
            argType(info, args, 0, {T});
            break;
        case Func::Substr: case Func::Left: case Func::Right:
            argType(info, args, 0, {T});
            argType(info, args, 1, {N});
            argType(info, args, 2, {N});
            break;
        case Func::Len: case Func::Val:
            argType(info, args, 0, {T});
            result = N;
            break;
        case Func::At:
            argType(info, args, 0, {T});
            argType(info, args, 1, {T});
            result = N;
            break;
        case Func::Str:
            for (std::size_t i = 0; i < args.size(); ++i)
                argType(info, args, i, {N});
            break;
        case Func::Dtoc: case Func::Dtos:
            argType(info, args, 0, {D, DT});
            break;
        case Func::Stod: case Func::Ctod:
            argType(info, args, 0, {T});
            result = D;
            break;
        case Func::Year: case Func::Month: case Func::Day:
            argType(info, args, 0, {D, DT});
            result = N;
            break;
        // DATE() is read once here and becomes a constant date, so the compiled expression keeps
        // the day it was compiled on.
        case Func::Date:
            return makeDate(today(), pos);
        // EMPTY takes an argument of any type, so no check is made.
        case Func::Empty:
            result = B;
            break;
        case Func::Deleted:
            result = B;
            pure = false;
            break;
        case Func::Recno:
            result = N;
            pure = false;
            break;
        // The table fixes IIF at three arguments, so args[1] and args[2] exist. Both branches must
        // share a type, and that type is the result.
        case Func::Iif:
            argType(info, args, 0, {B});
            if (args[1]->type != args[2]->type)
                fail(std::string("Type mismatch: IIF gives ") + typeName(args[1]->type) + " or " +
                         typeName(args[2]->type),
                     args[2]->pos);
            result = args[1]->type;
            break;
        case Func::Abs: case Func::Int: case Func::Round:
            for (std::size_t i = 0; i < args.size(); ++i)
                argType(info, args, i, {N});
            result = N;
            break;
        case Func::Ttoc:
            argType(info, args, 0, {DT, D});
            argType(info, args, 1, {N});
            break;
        case Func::Ttod:
            argType(info, args, 0, {DT, D});
            result = D;
            break;
        case Func::Padl: case Func::Padr: case Func::Padc:
            argType(info, args, 0, {T, N, D, DT});
            argType(info, args, 1, {N});
            argType(info, args, 2, {T});
            break;
        case Func::Bintoc:
            argType(info, args, 0, {N});
            argType(info, args, 1, {N, T});
            break;
        // Each later argument must compare with the first. The kind set by comparable follows from
        // args[0]'s type alone, so it is the same for every pair.
        case Func::Between: case Func::Inlist:
            for (std::size_t i = 1; i < args.size(); ++i)
                if (!comparable(args[0]->type, args[i]->type, kind))
                    fail(std::string("Type mismatch: ") + typeName(args[0]->type) + " compared with " +
                             typeName(args[i]->type),
                         args[i]->pos);
            result = B;
            break;
        }
        // kind matters only to BETWEEN and INLIST; for every other function it stays at its
        // default of Num.
        return makeFunc(info.f, result, std::move(args), kind, cases_, pure, pos);
    }

    // The tokens are owned by the parser and end with End; at_ is the index of the next one to
    // take.
    std::vector<Token> toks_;
    std::size_t at_ = 0;
    // A reference into the caller's schema, which must outlive the parser; the compile functions
    // pass a local copy that does.
    const Schema& schema_;
    const CaseTables& cases_;
    // Points into schema_.descriptors and is null when the table has no '0' descriptor.
    const FieldDescriptor* nullFlags_ = nullptr;
    int nesting_ = 0;
};

} // namespace

// The length limit is applied before tokenizing. Text with only the End token gives nullptr, which
// means no restriction, so callers must accept a null result. The schema is copied so that a
// missing descriptor list can be replaced without touching the caller's.
std::shared_ptr<const Condition> compileCondition(std::string_view text, const Schema& schema) {
    if (text.size() > kMaxExpressionLength)
        throw Error("Invalid Query Expression\nExpression too long: " + std::to_string(text.size()) +
                    " characters, at most " + std::to_string(kMaxExpressionLength));
    std::vector<Token> tokens = tokenize(text);
    if (tokens.size() == 1)
        return nullptr; // blank: no restriction
    // A static empty list, so the pointer stays valid for as long as anything uses it.
    static const std::vector<FieldDescriptor> noFields;
    Schema s = schema;
    if (!s.descriptors)
        s.descriptors = &noFields;
    Parser parser(std::move(tokens), s);
    return std::make_shared<Condition>(parser.parseCondition());
}

// Same steps as compileCondition, except that blank text is an error here, since a value must come
// from somewhere.
std::shared_ptr<const ValueExpression> compileValue(std::string_view text, const Schema& schema) {
    if (text.size() > kMaxExpressionLength)
        throw Error("Invalid Query Expression\nExpression too long: " + std::to_string(text.size()) +
                    " characters, at most " + std::to_string(kMaxExpressionLength));
    std::vector<Token> tokens = tokenize(text);
    if (tokens.size() == 1)
        throw Error("Invalid Query Expression\nAn expression is expected");
    static const std::vector<FieldDescriptor> noFields;
    Schema s = schema;
    if (!s.descriptors)
        s.descriptors = &noFields;
    Parser parser(std::move(tokens), s);
    return std::make_shared<ValueExpression>(parser.parseValue());
}

} // namespace tabvue::engine::expr
