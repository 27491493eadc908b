#pragma once
// Finding text in a table's view, a slice at a time, so that a window stays responsive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/field.h"

namespace tabvue::engine {

class Table;

enum class FindMode {
    Contains,   // the text occurs anywhere in the field's display text
    Whole,      // the display text is the text (trailing blanks aside)
    StartsWith, // the display text starts with the text
};

struct FindQuery {
    std::string text;     // bytes in the table's text code page (Table::textCodePage())
    int field = -1;       // a dataset field, or -1 for every field
    FindMode mode = FindMode::Contains;
    bool caseSensitive = false;
};

enum class FindStatus {
    Found,    // position() and record() name the match
    NotFound, // every position of the view was looked at once
    Continue, // the budget ran out: call step() again
};

// Looks through the view's positions from a start position to its end, then from its start back
// to the start position (wrap-around), comparing each field's display text (what the grid shows,
// memo text included) with the query in the table's text code page. The view is the table's at
// the time of each step: its filter, order and deleted records. An empty text finds nothing.
class Finder {
public:
    // from: the first position to look at (the current row for "find", the one after it for
    // "find next"); past the end it starts at 0.
    Finder(Table& table, FindQuery query, std::int64_t from);
    ~Finder();
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;

    // Looks at up to `budget` records.
    FindStatus step(std::size_t budget);
    // Runs to the end: Found or NotFound.
    FindStatus run();
    std::int64_t position() const { return position_; } // the match's view position; -1 before one
    RecordNo record() const { return record_; }          // the match's record; 0 before one
    std::uint64_t examined() const { return examined_; } // records looked at so far

private:
    struct Matcher;
    FindStatus stepOverWorkers(std::size_t budget);
    RecordNo recordAtNext();
    Table& table_;
    FindQuery query_;
    std::int64_t start_;
    std::int64_t next_;
    bool wrapped_ = false;
    bool done_ = false;
    std::int64_t position_ = -1;
    RecordNo record_ = 0;
    std::uint64_t examined_ = 0;
    std::unique_ptr<Matcher> matcher_;
};

} // namespace tabvue::engine
