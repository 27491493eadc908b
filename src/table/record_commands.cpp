/*
 * Turns the decisions of the record commands into plain values and sentences: it checks a typed
 * record number, explains why a record is missing from the grid, phrases counts and the Recall all
 * and Pack questions, counts deleted records and works out which commands are enabled. Each
 * function stands alone and only reads the table, so no call order is needed.
 */
#include "table/record_commands.h"

#include "engine/table.h"

namespace tabvue::gui {

// The text is trimmed first, so " 5 " reads as 5; with 20 records, "0" or "21" gets "Type a record
// number from 1 to 20."
std::optional<engine::RecordNo> parseRecordNumber(const QString& text, engine::RecordNo count, QString& error) {
    bool ok = false;
    const qulonglong number = text.trimmed().toULongLong(&ok);
    // An empty table is reported before the parse result is looked at, so even well-formed text
    // gets the no-records message.
    if (count == 0) {
        error = QStringLiteral("The table has no records.");
        return std::nullopt;
    }
    if (!ok || number < 1 || number > count) {
        error = QStringLiteral("Type a record number from 1 to %1.").arg(count);
        return std::nullopt;
    }
    return static_cast<engine::RecordNo>(number);
}

QString recordNotShownReason(engine::Table& table, engine::RecordNo rec, bool deletedShown) {
    const engine::RecordNo count = table.recCount();
    if (rec < 1 || rec > count)
        return count == 0 ? QStringLiteral("There is no record %1: the table has no records.").arg(rec)
                          : QStringLiteral("There is no record %1: the table has records 1 to %2.").arg(rec).arg(count);
    // A record with a position in the view is shown, so there is nothing to explain.
    if (table.viewPosition(rec) >= 0)
        return {};
    // Deletion counts as a reason only while the view hides deleted records; the filter counts
    // only when it is on, has an expression and the record fails it.
    const bool deleted = !deletedShown && table.isDeleted(rec);
    const bool filteredOut = table.filtered() && !table.filter().empty() && !table.matchesFilter(rec);
    if (deleted && filteredOut)
        return QStringLiteral("Record %1 is deleted, and the filter hides it.").arg(rec);
    if (deleted)
        return QStringLiteral("Record %1 is deleted: Table > Show deleted records shows it.").arg(rec);
    if (filteredOut)
        return QStringLiteral("Record %1 is hidden by the filter.").arg(rec);
    // Neither reason applies, yet the view still lacks the record.
    return QStringLiteral("Record %1 is not in the grid.").arg(rec);
}

QString recordCountText(std::uint64_t count) {
    return count == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(count);
}

QString recallAllQuestion(std::uint64_t count, bool filtered) {
    const QString records = count == 1 ? QStringLiteral("1 deleted record") : QStringLiteral("%1 deleted records").arg(count);
    return QStringLiteral("Recall %1%2?").arg(records, filtered ? QStringLiteral(" matching the filter") : QString());
}

QString packQuestion(std::uint64_t count) {
    const QString records = count == 1 ? QStringLiteral("the deleted record") : QStringLiteral("the %1 deleted records").arg(count);
    return QStringLiteral("Pack removes %1 for good and renumbers the records after them. This cannot be undone."
                          "\n\nPack the table?")
        .arg(records);
}

std::uint64_t deletedRecordCount(const engine::Table& table) {
    std::uint64_t count = 0;
    // Walks every record from 1 to recCount with no regard to the filter, so the cost grows with
    // the table's size.
    for (engine::RecordNo rec = 1; rec <= table.recCount(); ++rec)
        count += table.isDeleted(rec) ? 1 : 0;
    return count;
}

// Recall needs an open, writable table and a deleted focused record; the other commands need only
// an open table, so a read-only table gives {true, false}.
RecordCommandState recordCommandState(bool open, bool writable, bool focusedDeleted) {
    return {open, open && writable && focusedDeleted};
}

} // namespace tabvue::gui
