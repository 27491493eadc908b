#include "engine/find.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "engine/codepage.h"
#include "engine/expr/text.h"
#include "engine/scan.h"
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
// by case) is compared as bytes after mapping each through a table (none when the case counts);
// text in UTF-8 or a multi-byte page compared without case is compared as lower-cased characters.
struct Finder::Matcher {
    FindMode mode;
    bool bytewise;
    bool folding = false;      // bytewise with a table that changes some bytes
    std::array<unsigned char, 256> fold{};
    std::string needle;        // folded bytes (bytewise)
    std::u32string wideNeedle; // folded characters (otherwise)
    std::optional<std::boyer_moore_horspool_searcher<const char*>> searcher;
    const CodePage* page;
    std::string folded;        // scratch
    std::u32string wide;       // scratch

    Matcher(const FindQuery& q, int pageNumber) : mode(q.mode), page(&codePage(pageNumber)) {
        bytewise = q.caseSensitive || page->singleByte();
        std::string_view text = q.text;
        if (mode == FindMode::Whole)
            text = trimTrailing(text);
        if (bytewise) {
            folding = !q.caseSensitive;
            if (folding)
                fold = expr::caseTables(pageNumber).lower;
            needle = text;
            if (folding)
                for (char& c : needle)
                    c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
            searcher.emplace(needle.data(), needle.data() + needle.size());
        } else {
            decode(text, wideNeedle);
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

    bool contains(std::string_view text) const {
        return (*searcher)(text.data(), text.data() + text.size()).first != text.data() + text.size();
    }

    template <class S>
    bool compare(S text, S pattern) const {
        if (mode == FindMode::Whole)
            return text == pattern;
        if (mode == FindMode::StartsWith)
            return text.substr(0, pattern.size()) == pattern;
        return text.find(pattern) != S::npos;
    }

    // One field's text (folded already when bytewise).
    bool matchesField(std::string_view text) {
        if (mode == FindMode::Whole)
            text = trimTrailing(text);
        if (!bytewise) {
            decode(text, wide);
            return compare(std::u32string_view(wide), std::u32string_view(wideNeedle));
        }
        if (mode == FindMode::Contains)
            return contains(text);
        return compare(text, std::string_view(needle));
    }

    std::string_view foldedText(std::string_view text) {
        if (!bytewise || !folding)
            return text;
        folded.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            folded[i] = static_cast<char>(fold[static_cast<unsigned char>(text[i])]);
        return folded;
    }

    // Whether any field of a line of display texts matches. The line is folded once; a needle
    // that occurs nowhere in it occurs in none of its fields.
    bool matchesLine(std::string_view line, const std::vector<TextSpan>& spans) {
        const std::string_view text = foldedText(line);
        if (bytewise && mode == FindMode::Contains && !contains(text))
            return false;
        for (const TextSpan& s : spans)
            if (!s.null && matchesField(text.substr(s.start, s.end - s.start)))
                return true;
        return false;
    }

    bool matches(std::string_view text) { return matchesField(foldedText(text)); }

    template <class Reader>
    bool matchesRecord(Reader& reader, RecordNo rec, int field, std::string& line, std::vector<TextSpan>& spans);
};

Finder::Finder(Table& table, FindQuery query, std::int64_t from)
    : table_(table), query_(std::move(query)), start_(std::max<std::int64_t>(from, 0)), next_(start_),
      matcher_(std::make_unique<Matcher>(query_, table.textCodePage())) {
    if (query_.field >= static_cast<int>(table.fields().size()) || query_.field < -1)
        throw Error("Field index " + std::to_string(query_.field) + " out of range.");
    done_ = matcher_->empty();
}

Finder::~Finder() = default;

// Whether a record matches: the one field asked for, or any field of the record's line. Reader is
// the Table or a scan worker's ScanView; line and spans are room kept by the caller.
template <class Reader>
bool Finder::Matcher::matchesRecord(Reader& reader, RecordNo rec, int field, std::string& line,
                                    std::vector<TextSpan>& spans) {
    if (field >= 0)
        return !reader.isNull(rec, field) && matches(reader.displayText(rec, field));
    line.clear();
    reader.appendDisplayTexts(rec, line, '\t', spans);
    return matchesLine(line, spans);
}

// The record at next_, moving next_ to the start of the second pass where the first one ends
// (the end of the view); 0 once both passes are over.
RecordNo Finder::recordAtNext() {
    for (;;) {
        if (wrapped_ && next_ >= start_)
            return 0;
        const RecordNo rec = table_.viewRecord(next_);
        if (rec != 0 || wrapped_ || start_ == 0)
            return rec;
        wrapped_ = true;
        next_ = 0;
    }
}

FindStatus Finder::step(std::size_t budget) {
    if (budget > 0 && scanThreads() > 1 && budget >= scanTuning().parallelFrom)
        return stepOverWorkers(budget);
    std::string line;
    std::vector<TextSpan> spans;
    while (!done_) {
        const RecordNo rec = recordAtNext();
        if (rec == 0)
            break;
        if (budget == 0)
            return FindStatus::Continue;
        --budget;
        ++examined_;
        if (matcher_->matchesRecord(table_, rec, query_.field, line, spans)) {
            position_ = next_++;
            record_ = rec;
            return FindStatus::Found;
        }
        ++next_;
    }
    done_ = true;
    return FindStatus::NotFound;
}

// The same over the scan's workers: the records at the next `budget` positions are listed here,
// the workers test chunks of the list, each with its own matcher, and the first chunk with a
// match, in order, decides.
FindStatus Finder::stepOverWorkers(std::size_t budget) {
    std::vector<RecordNo> records;
    while (!done_) {
        if (recordAtNext() == 0)
            break;
        if (budget == 0)
            return FindStatus::Continue;
        records.clear();
        const std::int64_t first = next_;
        const std::int64_t end = wrapped_ ? start_ : std::numeric_limits<std::int64_t>::max();
        for (std::int64_t pos = first; pos < end && records.size() < budget; ++pos) {
            const RecordNo rec = table_.viewRecord(pos);
            if (rec == 0)
                break;
            records.push_back(rec);
        }
        struct Piece {
            std::unique_ptr<Matcher> matcher;
            std::string line;
            std::vector<TextSpan> spans;
            std::uint64_t looked = 0; // records of the chunk looked at (up to the match)
            bool found = false;
        };
        const int page = table_.textCodePage();
        std::int64_t at = first;
        bool found = false;
        scanTable<Piece>(
            table_,
            [&](ScanView& view, const ScanChunk& chunk, Piece& piece) {
                if (!piece.matcher)
                    piece.matcher = std::make_unique<Matcher>(query_, page);
                piece.found = false;
                piece.looked = 0;
                for (RecordNo i = chunk.first; i <= chunk.last && !piece.found; ++i) {
                    ++piece.looked;
                    piece.found = piece.matcher->matchesRecord(view, records[i - 1], query_.field, piece.line, piece.spans);
                }
            },
            [&](Piece& piece) {
                examined_ += piece.looked;
                at += static_cast<std::int64_t>(piece.looked);
                found = piece.found;
                return !found;
            },
            1, records.size());
        if (found) {
            position_ = at - 1;
            record_ = records[static_cast<std::size_t>(position_ - first)];
            next_ = at;
            return FindStatus::Found;
        }
        next_ = at;
        budget -= records.size();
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
