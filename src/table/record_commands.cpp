#include "table/record_commands.h"

#include "engine/table.h"

namespace tabvue::gui {

std::optional<engine::RecordNo> parseRecordNumber(const QString& text, engine::RecordNo count, QString& error) {
    bool ok = false;
    const qulonglong number = text.trimmed().toULongLong(&ok);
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
    if (table.viewPosition(rec) >= 0)
        return {};
    const bool deleted = !deletedShown && table.isDeleted(rec);
    const bool filteredOut = table.filtered() && !table.filter().empty() && !table.matchesFilter(rec);
    if (deleted && filteredOut)
        return QStringLiteral("Record %1 is deleted, and the filter hides it.").arg(rec);
    if (deleted)
        return QStringLiteral("Record %1 is deleted: the grid does not show deleted records.").arg(rec);
    if (filteredOut)
        return QStringLiteral("Record %1 is hidden by the filter.").arg(rec);
    return QStringLiteral("Record %1 is not in the grid.").arg(rec);
}

} // namespace tabvue::gui
