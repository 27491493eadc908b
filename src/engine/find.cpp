#include "engine/find.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/codepage.h"
#include "engine/expr/text.h"
#include "engine/table.h"

namespace tabvue::engine {

namespace {

std::string_view trimTrailing(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Compares display texts with the query. Text in a single-byte page (and any text compared case
// by case) is compared as bytes after mapping each through a table; text in UTF-8 or a
// multi-byte page compared without case is compared as lower-cased characters.
struct Finder::Matcher {
    FindMode mode;
    bool bytewise;
    std::array<unsigned char, 256> fold{};
    std::string needle;        // folded bytes (bytewise)
    std::u32string wideNeedle; // folded characters (otherwise)
    const CodePage* page;
    std::string folded;        // scratch
    std::u32string wide;       // scratch

    Matcher(const FindQuery& q, int pageNumber) : mode(q.mode), page(&codePage(pageNumber)) {
        bytewise = q.caseSensitive || page->singleByte();
        if (bytewise) {
            for (int b = 0; b < 256; ++b)
                fold[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b);
            if (!q.caseSensitive)
                fold = expr::caseTables(pageNumber).lower;
            needle = q.text;
            if (mode == FindMode::Whole)
                needle = std::string(trimTrailing(needle));
            for (char& c : needle)
                c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
        } else {
            std::string_view t = q.text;
            if (mode == FindMode::Whole)
                t = trimTrailing(t);
            decode(t, wideNeedle);
        }
    }

    bool empty() const { return bytewise ? needle.empty() : wideNeedle.empty(); }

    void decode(std::string_view text, std::u32string& out) const {
        out.clear();
        for (std::size_t i = 0; i < text.size();) {
            char32_t c = 0;
            i += page->nextChar(text.data() + i, text.size() - i, c);
            out.push_back(lowerCase(c));
        }
    }

    template <class S>
    bool compare(const S& text, const S& pattern) const {
        switch (mode) {
        case FindMode::Contains:
            return text.find(pattern) != S::npos;
        case FindMode::StartsWith:
            return text.size() >= pattern.size() && text.compare(0, pattern.size(), pattern) == 0;
        case FindMode::Whole:
            return text == pattern;
        }
        return false;
    }

    bool matches(std::string_view text) {
        if (mode == FindMode::Whole)
            text = trimTrailing(text);
        if (!bytewise) {
            decode(text, wide);
            return compare(std::u32string_view(wide), std::u32string_view(wideNeedle));
        }
        folded.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            folded[i] = static_cast<char>(fold[static_cast<unsigned char>(text[i])]);
        return compare(std::string_view(folded), std::string_view(needle));
    }

    // Whether the folded needle occurs anywhere in a whole line of texts: when it does not, no
    // field of the line can match.
    bool mayMatchLine(std::string_view line) {
        if (!bytewise)
            return true;
        folded.resize(line.size());
        for (std::size_t i = 0; i < line.size(); ++i)
            folded[i] = static_cast<char>(fold[static_cast<unsigned char>(line[i])]);
        return std::string_view(folded).find(needle) != std::string_view::npos;
    }
};

Finder::Finder(Table& table, FindQuery query, std::int64_t from)
    : table_(table), query_(std::move(query)), start_(std::max<std::int64_t>(from, 0)), next_(start_),
      matcher_(std::make_unique<Matcher>(query_, table.textCodePage())) {
    if (query_.field >= static_cast<int>(table.fields().size()) || query_.field < -1)
        throw Error("Field index " + std::to_string(query_.field) + " out of range.");
    done_ = matcher_->empty();
}

Finder::~Finder() = default;

FindStatus Finder::step(std::size_t budget) {
    std::string line;
    std::vector<TextSpan> spans;
    while (!done_) {
        if (wrapped_ && next_ >= start_)
            break;
        const RecordNo rec = table_.viewRecord(next_);
        if (rec == 0) {
            if (wrapped_ || start_ == 0)
                break;
            wrapped_ = true;
            next_ = 0;
            continue;
        }
        if (budget == 0)
            return FindStatus::Continue;
        --budget;
        ++examined_;
        bool found = false;
        if (query_.field >= 0) {
            found = !table_.isNull(rec, query_.field) && matcher_->matches(table_.displayText(rec, query_.field));
        } else {
            line.clear();
            table_.appendDisplayTexts(rec, line, '\t', spans);
            if (query_.mode != FindMode::Contains || matcher_->mayMatchLine(line)) {
                for (const TextSpan& s : spans) {
                    if (!s.null && matcher_->matches(std::string_view(line).substr(s.start, s.end - s.start))) {
                        found = true;
                        break;
                    }
                }
            }
        }
        if (found) {
            position_ = next_++;
            record_ = rec;
            return FindStatus::Found;
        }
        ++next_;
    }
    done_ = true;
    return FindStatus::NotFound;
}

FindStatus Finder::run() {
    for (;;) {
        const FindStatus s = step(std::size_t{1} << 16);
        if (s != FindStatus::Continue)
            return s;
    }
}

} // namespace tabvue::engine
