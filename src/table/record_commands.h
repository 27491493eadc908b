#pragma once
// What the record commands of a table window decide (Go to record, …), as plain functions: tests
// reach them without a screen.
#include <QString>
#include <cstdint>
#include <optional>

#include "engine/field.h"

namespace tabvue::engine { class Table; }

namespace tabvue::gui {

// The record number typed into Go to record: a number from 1 to count, else nullopt with the
// reason in error.
std::optional<engine::RecordNo> parseRecordNumber(const QString& text, engine::RecordNo count, QString& error);

// Why the grid does not show record rec, as a sentence; "" when the view holds it. deletedShown:
// the view shows deleted records too.
QString recordNotShownReason(engine::Table& table, engine::RecordNo rec, bool deletedShown);

// "1 record", "12 records".
QString recordCountText(std::uint64_t count);
// The question Recall all asks; filtered: only the records matching the filter in force are meant.
QString recallAllQuestion(std::uint64_t count, bool filtered);
// The question Pack asks.
QString packQuestion(std::uint64_t count);
// Every record of the file marked deleted, whatever the filter (the ones Pack removes).
std::uint64_t deletedRecordCount(const engine::Table& table);

// Which of the record commands apply to a window's table now.
struct RecordCommandState {
    bool anyTable = false;   // Find, Go to, Show deleted, Order by, Recall all, Pack
    bool recall = false;     // Recall record: the focused record is deleted and the table writable
};
RecordCommandState recordCommandState(bool open, bool writable, bool focusedDeleted);

} // namespace tabvue::gui
