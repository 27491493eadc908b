#pragma once
// What the program remembers between runs: the recently opened tables, the main window's
// geometry, and for each table the way its window showed it (code page, hidden columns, column
// widths), keyed by the table's absolute path. All of it lives in the program's settings file
// (~/.config/tabvue/tabvue.conf); nothing is ever written beside a table.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

namespace tabvue::gui {

enum class CodePageMode; // table_window.h

// The settings file everything is remembered in. Empty (the default) remembers nothing, so a
// window made by a test or a tool leaves no trace; the program sets it at start.
void setSettingsFile(const QString& path);
QString settingsFile();
// The settings, or null when nothing is remembered.
std::unique_ptr<QSettings> openSettings();

constexpr int maxRecentFiles = 10;
constexpr int maxRememberedTables = 200;

// The recent list after path was opened: path first and only once, at most maxRecentFiles.
QStringList recentFilesAfterOpening(const QStringList& recent, const QString& path);
// The entries whose file still exists, in order.
QStringList existingFiles(const QStringList& paths);
// The caption of the Reopen menu's item for the entry at index (0-based): "&1 /path/t.dbf".
QString recentFileCaption(int index, const QString& path);

QStringList loadRecentFiles();
// Puts path first in the remembered list (an absolute path is stored).
void noteRecentFile(const QString& path);

QByteArray loadMainGeometry();
void saveMainGeometry(const QByteArray& geometry);

// How a table window showed its table, and the index files the user opened for it.
struct TableViewState {
    CodePageMode codePage{};
    int page = 0;                 // the page chosen with "Other…"; 0 otherwise
    QStringList hiddenFields;     // field names
    QMap<QString, int> widths;    // column width in pixels by field name
    QStringList indexFiles;       // index files opened for the table beyond its own (Table > Indexes > Open…)
    bool operator==(const TableViewState&) const = default;
};

// The settings group of a table: its absolute path, percent-encoded so that no '/' splits it.
QString tableStateKey(const QString& path);
// How a code page choice is written ("ansi", "oem", "own", "other:1251") and read back; nullopt
// for a text that names none.
QString codePageChoiceText(CodePageMode mode, int page);
std::optional<std::pair<CodePageMode, int>> parseCodePageChoice(const QString& text);

std::optional<TableViewState> loadTableState(const QString& path);
// Stores the state of this table, forgetting the table used longest ago beyond
// maxRememberedTables.
void saveTableState(const QString& path, const TableViewState& state);

} // namespace tabvue::gui
