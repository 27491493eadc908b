#pragma once
// What the record commands of a table window decide (Go to record, …), as plain functions: tests
// reach them without a screen.
#include <QString>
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

} // namespace tabvue::gui
