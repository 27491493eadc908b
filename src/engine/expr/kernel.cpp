/*
 * Builds and runs the steps of a FilterKernel. Node::lower calls back into the building methods,
 * each appending one Step to steps_; And, Or and Not keep their part numbers in parts_, and
 * per-kind constant data sits in numbers_, dates_, texts_ and likes_, found through Step::extra. A
 * single record is tested by recursion from root_ through part, test and leaf. A block is tested
 * by narrowStep, which clears mask bits one step at a time through keepIf and keepWhere. Number
 * constants are turned up front into fixed-point mantissa bounds, and dates into big-endian words
 * of their digit bytes, so each record is compared as integers.
 */
#include "engine/expr/kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/detail/field_codec.h"

namespace tabvue::engine::expr {

namespace {

// Mantissas of the plain spelling stay below this (at most 15 digits).
constexpr std::uint64_t kMantissaLimit = 1000000000000000ULL;

// The smallest mantissa in [0, kMantissaLimit) for which pred holds, or kMantissaLimit; pred must
// be false and then true as the mantissa grows.
template <class Pred> std::uint64_t firstWhere(Pred pred) {
    // Binary search with pred false below lo and true at hi (or hi is the limit); about 50
    // halvings cover the 10^15 range.
    std::uint64_t lo = 0, hi = kMantissaLimit;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (pred(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Where the i-th of eight bytes loaded into a word lies in it, in bytes from the low end.
constexpr int byteAt(int i) { return std::endian::native == std::endian::little ? i : 7 - i; }

// Dates as one 64-bit number that orders as they do: the eight digit bytes read big-endian; 0
// for the empty date.
std::uint64_t keyOfDigits(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // After the swap byte 0 is the most significant, so comparing words compares the digit bytes
    // left to right, as the text would compare.
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    return w;
}

std::uint64_t dateKey(std::int32_t day) {
    // Digit bytes are at least 0x30, so every real date's key is above 0 and the empty date orders
    // before all of them.
    if (day == kEmptyDate)
        return 0;
    int year, month, dayOfMonth;
    civilDate(day, year, month, dayOfMonth);
    unsigned char text[8];
    // Writes the low `digits` decimal digits of value right to left, zero-padded: month 3 at (4,
    // 2) gives "03".
    const auto put = [&text](int at, int digits, int value) {
        for (int i = at + digits - 1; i >= at; --i, value /= 10)
            text[i] = static_cast<unsigned char>('0' + value % 10);
    };
    put(0, 4, year);
    put(4, 2, month);
    put(6, 2, dayOfMonth);
    return keyOfDigits(text);
}

// Clears the bits of the records for which test(record bytes, record number) is false, and
// with dropDeleted those of records marked deleted too, in the same pass.
template <bool dropDeleted, class Test> void keepWhere(const RecordBlock& b, std::uint64_t* mask, Test& test) {
    // Rounds up to whole words: a count of 100 uses 2 words.
    const std::size_t words = (b.count + 63) / 64;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t bits = mask[w], kept = bits;
        while (bits != 0) {
            // Only bits already set are visited: take the lowest set bit, then clear it from the
            // work copy.
            const int i = std::countr_zero(bits);
            bits &= bits - 1;
            const std::size_t r = w * 64 + static_cast<std::size_t>(i);
            const unsigned char* record = b.bytes + r * b.length;
            // Byte 0 holds '*' for a deleted record; with dropDeleted such records are cleared
            // without running test.
            if ((dropDeleted && record[0] == '*') || !test(record, b.first + r))
                kept &= ~(std::uint64_t{1} << i);
        }
        mask[w] = kept;
    }
}
// Turns the runtime flag into a template argument, so the per-record loop carries no test of it.
template <class Test> void keepIf(const RecordBlock& b, std::uint64_t* mask, bool dropDeleted, Test&& test) {
    if (dropDeleted)
        keepWhere<true>(b, mask, test);
    else
        keepWhere<false>(b, mask, test);
}

// Ors every word without stopping early; the blocks are at most kWords words.
bool anySet(const std::uint64_t* mask, std::size_t words) {
    std::uint64_t any = 0;
    for (std::size_t w = 0; w < words; ++w)
        any |= mask[w];
    return any != 0;
}

} // namespace

// root_ is the step number the whole tree lowered to; composite steps name their parts by number,
// so parts are added before them.
FilterKernel::FilterKernel(Node& root) { root_ = lower(root); }

int FilterKernel::loweredSteps() const {
    int n = 0;
    // Tree, Const and the logic steps read no record bytes themselves; Deleted and the field tests
    // count.
    for (const Step& s : steps_)
        n += s.kind != Kind::Tree && s.kind != Kind::Const && s.kind != Kind::And && s.kind != Kind::Or &&
             s.kind != Kind::Not;
    return n;
}

int FilterKernel::add(Step s) {
    steps_.push_back(std::move(s));
    return static_cast<int>(steps_.size()) - 1;
}

int FilterKernel::lower(Node& node) {
    // A negative result means the node has no lowered form, so the node itself becomes a Tree
    // step.
    const int step = node.lower(*this);
    if (step >= 0)
        return step;
    Step s;
    s.kind = Kind::Tree;
    s.node = &node;
    return add(s);
}

int FilterKernel::constant(bool value) {
    Step s;
    s.kind = Kind::Const;
    s.whenTrue = value;
    return add(s);
}

int FilterKernel::logic(bool isAnd, const std::vector<int>& parts) {
    Step s;
    s.kind = isAnd ? Kind::And : Kind::Or;
    // Parts are copied to the end of parts_: with 3 entries already there, parts {5, 7} give first
    // 3, count 2.
    s.first = static_cast<int>(parts_.size());
    s.count = static_cast<int>(parts.size());
    parts_.insert(parts_.end(), parts.begin(), parts.end());
    return add(s);
}

int FilterKernel::negation(int part) {
    Step s;
    s.kind = Kind::Not;
    s.first = static_cast<int>(parts_.size());
    s.count = 1;
    parts_.push_back(part);
    return add(s);
}

int FilterKernel::deleted() {
    Step s;
    s.kind = Kind::Deleted;
    return add(s);
}

int FilterKernel::logical(const FieldPlace& f, bool whenTrue, bool whenFalse) {
    Step s;
    s.kind = Kind::Logical;
    s.place = f;
    s.whenTrue = whenTrue;
    s.whenFalse = whenFalse;
    return add(s);
}

int FilterKernel::compared(Kind kind, const FieldPlace& f, CompareOp op, int extra) {
    Step s;
    s.kind = kind;
    s.place = f;
    s.extra = extra;
    // The answer for each order is fixed now: Le gives {true, true, false} for -1, 0, 1.
    for (int order = -1; order <= 1; ++order)
        s.byOrder[static_cast<std::size_t>(order + 1)] = holds(op, order);
    return add(s);
}

int FilterKernel::number(const FieldPlace& f, CompareOp op, double k) {
    // No number of a field is NaN, so against NaN every record gives the same answer.
    if (std::isnan(k))
        return constant(holds(op, 0.0, k));
    NumberData data;
    data.op = op;
    data.k = k;
    // For each count of decimals and each sign, two searches locate where the value stops being
    // below and starts being above the constant.
    for (int scale = 0; scale < 16; ++scale) {
        const auto value = [scale](std::uint64_t m) { return codec::plainNumberValue(m, scale); };
        // Division by a constant rounds monotonically, so each answer holds on a run of mantissas.
        for (const bool negative : {false, true}) {
            // A negative spelling with mantissa value v stands for -v, and -v compared with k is v
            // compared with -k reversed; testNumber flips the order back.
            const double against = negative ? -k : k;
            NumberData::Bounds& b = (negative ? data.minus : data.plus)[static_cast<std::size_t>(scale)];
            // With k 2.5 and scale 1 (value m/10), below is 25 and upTo is 26, so only mantissa 25
            // is equal; for the minus sign, against is -2.5, both bounds are 0, every mantissa
            // orders 1, flipped to -1: any negative value is below 2.5.
            b.below = firstWhere([&](std::uint64_t m) { return !(value(m) < against); });
            b.upTo = firstWhere([&](std::uint64_t m) { return value(m) > against; });
        }
    }
    numbers_.push_back(data);
    return compared(Kind::Number, f, op, static_cast<int>(numbers_.size()) - 1);
}

int FilterKernel::date(const FieldPlace& f, CompareOp op, std::int32_t day) {
    dates_.push_back(DateData{dateKey(day)});
    return compared(Kind::Date, f, op, static_cast<int>(dates_.size()) - 1);
}

int FilterKernel::text(const FieldPlace& f, const unsigned char* map, CompareOp op, std::string k) {
    texts_.push_back(TextData{map, std::move(k)});
    return compared(Kind::Text, f, op, static_cast<int>(texts_.size()) - 1);
}

int FilterKernel::like(const FieldPlace& f, const unsigned char* fold, const LikePattern& pattern) {
    LikeData data;
    // The fold table's 256 bytes are copied into the step's data.
    std::memcpy(data.fold.data(), fold, data.fold.size());
    data.pattern = pattern;
    likes_.push_back(std::move(data));
    Step s;
    s.kind = Kind::Like;
    s.place = f;
    s.extra = static_cast<int>(likes_.size()) - 1;
    return add(s);
}

int FilterKernel::blank(const FieldPlace& f) {
    Step s;
    s.kind = Kind::Blank;
    s.place = f;
    return add(s);
}

bool FilterKernel::testNumber(const Step& s, const unsigned char* record) const {
    const NumberData& data = numbers_[static_cast<std::size_t>(s.extra)];
    const unsigned char* p = record + s.place.offset;
    codec::PlainNumber n;
    // The fast path needs a plain spelling; its sign and scale pick the bounds the constructor
    // found.
    if (!fieldNull(s.place, record) && codec::scanPlainNumber(p, s.place.width, n)) {
        const NumberData::Bounds& b = (n.negative ? data.minus : data.plus)[static_cast<std::size_t>(n.scale)];
        // Below `below` the value is less, from there up to `upTo` equal, at or above it greater.
        int order = n.mantissa < b.below ? -1 : (n.mantissa < b.upTo ? 0 : 1);
        if (n.negative)
            order = -order; // the bounds hold the value without its sign against -k
        return s.byOrder[static_cast<std::size_t>(order + 1)];
    }
    // Null, blank and every other spelling: the value as the field's number is read, blank and
    // no number being 0.
    double v = 0.0;
    // Null, and a text parseNumber cannot read, both compare as 0.
    if (!fieldNull(s.place, record) && !codec::parseNumber(p, s.place.width, v))
        v = 0.0;
    return holds(data.op, v, data.k);
}

bool FilterKernel::testDate(const Step& s, const unsigned char* record) const {
    const std::uint64_t k = dates_[static_cast<std::size_t>(s.extra)].key;
    std::uint64_t key = 0;
    if (!fieldNull(s.place, record)) {
        const unsigned char* p = record + s.place.offset;
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
        // Each byte must have high nibble 3 (0x30 to 0x3F), and adding 6 must keep it 3, which
        // holds only for 0x30 to 0x39: ':' (0x3A) becomes 0x40 and fails.
        if ((w & kHigh) == kZeros && ((w + 0x0606060606060606ull) & kHigh) == kZeros) {
            // Eight digits: their bytes when they spell a valid date (any day up to the 28th of a
            // month of a year from 1 is one), else the empty date.
            const std::uint64_t x = w - kZeros;
            const auto digit = [x](int i) { return static_cast<int>((x >> (8 * byteAt(i))) & 0xFF); };
            const int year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
            const int month = digit(4) * 10 + digit(5);
            const int day = digit(6) * 10 + digit(7);
            // Up to the 28th every month of a year from 1 has the day, so only later days need
            // dayNumberInline.
            const bool valid = (year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 28) ||
                               dayNumberInline(year, month, day) != kEmptyDate;
            // A valid spelling is its own key; an invalid one counts as the empty date.
            key = valid ? keyOfDigits(p) : 0;
        } else {
            // Other spellings are decoded by dateFieldDay and rebuilt as digit bytes; a null field
            // keeps key 0, the empty date.
            key = dateKey(dateFieldDay(p, s.place.width));
        }
    }
    const int order = key < k ? -1 : (key > k ? 1 : 0);
    return s.byOrder[static_cast<std::size_t>(order + 1)];
}

bool FilterKernel::bytesOnly() const {
    for (const Step& s : steps_)
        if (s.kind == Kind::Tree)
            return false;
    return true;
}

void FilterKernel::narrowStep(int step, const RecordBlock& b, std::uint64_t* mask, bool dropDeleted) const {
    const Step& s = steps_[static_cast<std::size_t>(step)];
    const std::size_t words = (b.count + 63) / 64;
    const auto partAt = [&](int i) { return parts_[static_cast<std::size_t>(s.first + i)]; };
    const bool leafStep = s.kind != Kind::And && s.kind != Kind::Or && s.kind != Kind::Not && s.kind != Kind::Const;
    // Or and Not pass false to their parts and Const reads no records, so those (and an empty And)
    // drop deleted records in a pass of their own first.
    if (dropDeleted && !leafStep && !(s.kind == Kind::And && s.count > 0)) {
        // Only a test that reads the records takes the deletion flag along.
        keepIf(b, mask, true, [](const unsigned char*, RecordNo) { return true; });
        dropDeleted = false;
    }
    switch (s.kind) {
    case Kind::And:
        for (int i = 0; i < s.count && anySet(mask, words); ++i)
            narrowStep(partAt(i), b, mask, dropDeleted && i == 0);
        return;
    case Kind::Or: {
        // Each part tests the records no part before it let through; the mask gathers them.
        std::uint64_t open[RecordBlock::kWords], got[RecordBlock::kWords];
        std::copy_n(mask, words, open);
        std::fill_n(mask, words, 0);
        for (int i = 0; i < s.count && anySet(open, words); ++i) {
            std::copy_n(open, words, got);
            narrowStep(partAt(i), b, got, false);
            for (std::size_t w = 0; w < words; ++w) {
                mask[w] |= got[w];
                open[w] &= ~got[w];
            }
        }
        return;
    }
    case Kind::Not: {
        std::uint64_t got[RecordBlock::kWords];
        std::copy_n(mask, words, got);
        // got ends as the records the part matches, which are then cleared from mask.
        narrowStep(partAt(0), b, got, false);
        for (std::size_t w = 0; w < words; ++w)
            mask[w] &= ~got[w];
        return;
    }
    case Kind::Const:
        // A true constant leaves the mask as it is.
        if (!s.whenTrue)
            std::fill_n(mask, words, 0);
        return;
    case Kind::Like: narrowLike(s, b, mask, dropDeleted); return;
    case Kind::Number:
        keepIf(b, mask, dropDeleted, [&](const unsigned char* r, RecordNo) { return testNumber(s, r); });
        return;
    case Kind::Date:
        keepIf(b, mask, dropDeleted, [&](const unsigned char* r, RecordNo) { return testDate(s, r); });
        return;
    case Kind::Tree:
        keepIf(b, mask, dropDeleted,
               [&](const unsigned char* r, RecordNo rec) { return s.node->asBool(EvalContext{b.source, rec, r}); });
        return;
    default: // the other leaves cost little beside the loop
        keepIf(b, mask, dropDeleted,
               [&](const unsigned char* r, RecordNo rec) { return leaf(s, EvalContext{b.source, rec, r}); });
        return;
    }
}

void FilterKernel::narrowLike(const Step& s, const RecordBlock& b, std::uint64_t* mask, bool dropDeleted) const {
    const LikeData& data = likes_[static_cast<std::size_t>(s.extra)];
    const std::string_view prefix = data.pattern.plainPrefix();
    const bool fixedText = s.place.nullByte < 0 && s.place.varLengthByte < 0;
    // Fallback to the full pattern when there is no plain prefix, the field can be null or short,
    // or the prefix is longer than the field.
    if (prefix.empty() || !fixedText || prefix.size() > static_cast<std::size_t>(s.place.width)) {
        keepIf(b, mask, dropDeleted,
               [&](const unsigned char* r, RecordNo rec) { return leaf(s, EvalContext{b.source, rec, r}); });
        return;
    }
    // A prefix on a field of fixed width: its first bytes through the fold, in place.
    const unsigned char* fold = data.fold.data();
    const auto* want = reinterpret_cast<const unsigned char*>(prefix.data());
    const std::size_t n = prefix.size();
    const std::size_t offset = static_cast<std::size_t>(s.place.offset);
    // A record passes when each of its first n bytes, mapped through fold, equals the prefix byte
    // at the same place.
    keepIf(b, mask, dropDeleted, [&](const unsigned char* r, RecordNo) {
        const unsigned char* t = r + offset;
        if (fold[t[0]] != want[0])
            return false;
        for (std::size_t i = 1; i < n; ++i)
            if (fold[t[i]] != want[i])
                return false;
        return true;
    });
}

bool FilterKernel::test(int step, const EvalContext& c) const {
    const Step& s = steps_[static_cast<std::size_t>(step)];
    switch (s.kind) {
    case Kind::And:
        // And stops at the first false part and Or at the first true one, as the tree would.
        for (int i = 0; i < s.count; ++i)
            if (!part(parts_[static_cast<std::size_t>(s.first + i)], c))
                return false;
        return true;
    case Kind::Or:
        for (int i = 0; i < s.count; ++i)
            if (part(parts_[static_cast<std::size_t>(s.first + i)], c))
                return true;
        return false;
    case Kind::Not: return !part(parts_[static_cast<std::size_t>(s.first)], c);
    default: return leaf(s, c);
    }
}

bool FilterKernel::leaf(const Step& s, const EvalContext& c) const {
    // Tests in a chain rather than a switch: the steps of one condition come in a fixed order,
    // which conditional branches follow better than one indirect jump to varying places.
    const Kind kind = s.kind;
    if (kind == Kind::Like) {
        const LikeData& data = likes_[static_cast<std::size_t>(s.extra)];
        std::string_view text = fieldText(s.place, c.record);
        // Trailing blanks are removed only when the pattern asks for trimmed text.
        if (data.pattern.needsTrimmedText())
            text = trimRight(text);
        return data.pattern.matches(text, data.fold.data());
    }
    if (kind == Kind::Number)
        return testNumber(s, c.record);
    if (kind == Kind::Text) {
        const TextData& data = texts_[static_cast<std::size_t>(s.extra)];
        // compareMappedText gives the order that picks the precomputed answer.
        const int order = compareMappedText(fieldText(s.place, c.record), data.map, data.k);
        return s.byOrder[static_cast<std::size_t>(order + 1)];
    }
    if (kind == Kind::Date)
        return testDate(s, c.record);
    if (kind == Kind::Blank)
        return blankText(trimRight(fieldText(s.place, c.record)));
    if (kind == Kind::Logical)
        return !fieldNull(s.place, c.record) && codec::logicalOf(c.record[s.place.offset]) == 1 ? s.whenTrue
                                                                                              : s.whenFalse;
    if (kind == Kind::Deleted)
        return c.record && c.record[0] == '*';
    if (kind == Kind::Const)
        return s.whenTrue;
    if (kind == Kind::Tree)
        return s.node->asBool(c);
    // A logic step reached here is found by its place in steps_ and handed to test.
    return test(static_cast<int>(&s - steps_.data()), c);
}

} // namespace tabvue::engine::expr
