#pragma once
// The order a table's view can be walked in: one or more fields, each ascending or descending.
#include <cstdint>
#include <functional>
#include <vector>

namespace tabvue::engine {

// One key of an order. Keys compare as the values they hold: numbers as numbers, dates and times
// by time, logicals false before true, text by its characters decoded in the table's text code
// page (case-insensitive unless caseSensitive). A field that is null or blank (no number, the
// empty date, a logical without value) comes first, in descending order too; blank text is the
// empty text, which comes first anyway. Records whose keys are all equal keep record order.
struct OrderKey {
    int field = 0;          // dataset field (Table::fields())
    bool descending = false;
    bool caseSensitive = false;
    bool operator==(const OrderKey&) const = default;
};

// Called now and then while an order is built, with the work done and the work in all (both in
// records; a sort too large for memory passes over the records twice, so total is then twice the
// record count). Returning false cancels the build: setOrder then throws Error("Ordering was
// cancelled.") and the order in force stays.
using OrderProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

} // namespace tabvue::engine
