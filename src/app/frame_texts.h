#pragma once
// What the main window shows and decides about files, as plain functions: tests reach them
// without a screen.
#include <QString>
#include <QStringList>

namespace tabvue::gui {

// Where a file export's save dialog starts: the folder of the last export, else the folder of
// the table being exported.
QString exportStartFolder(const QString& lastExportFolder, const QString& tablePath);

// The question asked before an export replaces a file.
QString replaceQuestion(const QString& path);

// Tab captions for the open tables' paths, in tab order: the file name, and where two tables
// share a file name, as many of their trailing folders as tell them apart ("a/data.dbf",
// "b/data.dbf").
QStringList tabCaptions(const QStringList& paths);

} // namespace tabvue::gui
