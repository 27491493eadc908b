#include "app/frame_texts.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace tabvue::gui {

QString exportStartFolder(const QString& lastExportFolder, const QString& tablePath) {
    if (!lastExportFolder.isEmpty())
        return lastExportFolder;
    if (tablePath.isEmpty())
        return {};
    return QFileInfo(tablePath).absolutePath();
}

QString replaceQuestion(const QString& path) {
    return QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path));
}

namespace {

// The last `parts` parts of a path ("/x/a/data.dbf", 2 -> "a/data.dbf").
QString tail(const QStringList& parts, int count) {
    const int n = static_cast<int>(parts.size());
    return parts.mid(std::max(0, n - count)).join(QLatin1Char('/'));
}

} // namespace

QStringList tabCaptions(const QStringList& paths) {
    QList<QStringList> parts;
    for (const QString& path : paths)
        parts.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts));
    QStringList captions;
    for (int i = 0; i < paths.size(); ++i) {
        const QStringList& mine = parts[i];
        int count = 1;
        // Grow the caption by one folder while another path with a different full name still
        // ends the same way.
        for (;;) {
            bool clash = false;
            for (int j = 0; j < paths.size() && !clash; ++j)
                clash = j != i && parts[j] != mine && tail(parts[j], count) == tail(mine, count);
            if (!clash || count >= mine.size())
                break;
            ++count;
        }
        captions.append(mine.isEmpty() ? paths[i] : tail(mine, count));
    }
    return captions;
}

} // namespace tabvue::gui
