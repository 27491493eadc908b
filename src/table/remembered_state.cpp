/*
 * Keeps the program's memory between runs (recent files, main window geometry and each table's
 * view state) in an INI file whose path is set through setSettingsFile. Every load and save opens
 * its own QSettings through openSettings and does nothing, returning empty values or nullopt,
 * while no path is set. A table's state lives in the Tables group, under a subgroup named by its
 * percent-encoded absolute path. A TableOrder list there, last used first, limits how many tables
 * are kept. The pure helpers hold the rules for the recent list, menu captions and code page text,
 * so they work without a settings file.
 */
#include "table/remembered_state.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include "table/table_window.h"

namespace tabvue::gui {

namespace {

// A function-local static starts empty, so nothing is remembered until the program sets a path.
QString& settingsPath() {
    static QString path;
    return path;
}

const QString recentKey = QStringLiteral("RecentFiles");
const QString geometryKey = QStringLiteral("MainWindow/geometry");
const QString tablesGroup = QStringLiteral("Tables");
const QString tableOrderKey = QStringLiteral("TableOrder"); // table keys, last used first

// Cleaning the absolute path makes a table reached through different relative paths give one
// recent entry and one state key.
QString absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

} // namespace

void setSettingsFile(const QString& path) { settingsPath() = path; }
QString settingsFile() { return settingsPath(); }

// A fresh QSettings per call; when the caller's pointer is destroyed, QSettings writes any pending
// changes to the file.
std::unique_ptr<QSettings> openSettings() {
    if (settingsPath().isEmpty())
        return nullptr;
    return std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
}

// Drops every copy of path and every empty entry, and stops adding at maxRecentFiles; recent [a,
// b, c] with path b gives [b, a, c].
QStringList recentFilesAfterOpening(const QStringList& recent, const QString& path) {
    QStringList result{path};
    for (const QString& entry : recent)
        if (entry != path && !entry.isEmpty() && result.size() < maxRecentFiles)
            result.append(entry);
    return result;
}

QStringList existingFiles(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths)
        if (QFileInfo(path).isFile())
            result.append(path);
    return result;
}

QString recentFileCaption(int index, const QString& path) {
    // The first nine get an accelerator digit; "&&" keeps an ampersand in a path as it is.
    QString shown = QDir::toNativeSeparators(path);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Index 0 gives "&1 …" and index 9 gives "10 …" with no accelerator.
    return index < 9 ? QStringLiteral("&%1 %2").arg(index + 1).arg(shown) : QStringLiteral("%1 %2").arg(index + 1).arg(shown);
}

QStringList loadRecentFiles() {
    const auto settings = openSettings();
    return settings ? settings->value(recentKey).toStringList() : QStringList();
}

void noteRecentFile(const QString& path) {
    const auto settings = openSettings();
    if (!settings)
        return;
    // The path is made absolute before deduplication, so a relative and an absolute form of one
    // file do not both stay in the list.
    settings->setValue(recentKey, recentFilesAfterOpening(settings->value(recentKey).toStringList(), absolute(path)));
}

QByteArray loadMainGeometry() {
    const auto settings = openSettings();
    return settings ? settings->value(geometryKey).toByteArray() : QByteArray();
}

void saveMainGeometry(const QByteArray& geometry) {
    if (const auto settings = openSettings())
        settings->setValue(geometryKey, geometry);
}

// Percent-encoding leaves only ASCII, so reading the bytes as Latin-1 loses nothing.
QString tableStateKey(const QString& path) { return QString::fromLatin1(QUrl::toPercentEncoding(absolute(path))); }

QString codePageChoiceText(CodePageMode mode, int page) {
    switch (mode) {
    case CodePageMode::Ansi:
        return QStringLiteral("ansi");
    case CodePageMode::Oem:
        return QStringLiteral("oem");
    case CodePageMode::Own:
        return QStringLiteral("own");
    case CodePageMode::Other:
        return QStringLiteral("other:%1").arg(page);
    }
    // Reached only for a value outside the enumeration; the empty text it gives never parses back.
    return {};
}

std::optional<std::pair<CodePageMode, int>> parseCodePageChoice(const QString& text) {
    if (text == QLatin1String("ansi"))
        return std::pair{CodePageMode::Ansi, 0};
    if (text == QLatin1String("oem"))
        return std::pair{CodePageMode::Oem, 0};
    if (text == QLatin1String("own"))
        return std::pair{CodePageMode::Own, 0};
    if (text.startsWith(QLatin1String("other:"))) {
        bool ok = false;
        // mid(6) skips "other:"; "other:0" and "other:x" are rejected, because the page must be a
        // positive number.
        const int page = text.mid(6).toInt(&ok);
        if (ok && page > 0)
            return std::pair{CodePageMode::Other, page};
    }
    return std::nullopt;
}

std::optional<TableViewState> loadTableState(const QString& path) {
    const auto settings = openSettings();
    if (!settings)
        return std::nullopt;
    settings->beginGroup(tablesGroup);
    settings->beginGroup(tableStateKey(path));
    // The code page entry is required: a group without a readable one yields nullopt, and its
    // other entries are ignored.
    const auto choice = parseCodePageChoice(settings->value(QStringLiteral("codePage")).toString());
    if (!choice)
        return std::nullopt;
    TableViewState state;
    state.codePage = choice->first;
    state.page = choice->second;
    state.hiddenFields = settings->value(QStringLiteral("hidden")).toStringList();
    state.indexFiles = settings->value(QStringLiteral("indexFiles")).toStringList();
    for (const QString& entry : settings->value(QStringLiteral("widths")).toStringList()) {
        // Splitting at the last colon keeps a colon inside a field name; "NAME:120" gives NAME →
        // 120, while an empty name or a width that is not positive is skipped.
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int width = colon > 0 ? entry.mid(colon + 1).toInt(&ok) : 0;
        if (ok && width > 0)
            state.widths.insert(entry.left(colon), width);
    }
    return state;
}

void saveTableState(const QString& path, const TableViewState& state) {
    const auto settings = openSettings();
    if (!settings)
        return;
    const QString key = tableStateKey(path);
    settings->beginGroup(tablesGroup);
    QStringList order = settings->value(tableOrderKey).toStringList();
    // Moves this table to the front of the order; each key pushed past maxRememberedTables loses
    // its whole settings group too.
    order.removeAll(key);
    order.prepend(key);
    while (order.size() > maxRememberedTables)
        settings->remove(order.takeLast());
    settings->setValue(tableOrderKey, order);
    // Removing the old group first keeps hidden fields or index files from an earlier save alive
    // when the new state has none.
    settings->remove(key);
    settings->beginGroup(key);
    settings->setValue(QStringLiteral("codePage"), codePageChoiceText(state.codePage, state.page));
    if (!state.hiddenFields.isEmpty())
        settings->setValue(QStringLiteral("hidden"), state.hiddenFields);
    if (!state.indexFiles.isEmpty())
        settings->setValue(QStringLiteral("indexFiles"), state.indexFiles);
    QStringList widths;
    for (auto it = state.widths.cbegin(); it != state.widths.cend(); ++it)
        widths.append(QStringLiteral("%1:%2").arg(it.key()).arg(it.value()));
    settings->setValue(QStringLiteral("widths"), widths);
}

} // namespace tabvue::gui
