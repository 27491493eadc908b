// The table window when its file changes on disk under it: rewritten with another structure,
// replaced by another file, deleted, truncated. The line above the grid says what happened, Reload
// shows the file there now, and a cell editor's text is never lost without a word.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

#include "engine/table.h"
#include "table/dbf_fixture.h"
#include "table/grid_model.h"
#include "table/messages.h"
#include "table/table_window.h"

using namespace tabvue;
using namespace tabvue::gui;
using namespace tabvue::testing;

namespace {

// Another table: two fields, two records.
TableSpec citySpec() {
    return TableSpec{{{"CODE", 'N', 4}, {"CITY", 'C', 20}}, {{"1", "Lisbon"}, {"2", "Porto"}}, {}};
}

enum class Change { RewrittenInPlace, RenamedOver, Deleted, Truncated };

void change(const QString& path, Change how) {
    switch (how) {
    case Change::RewrittenInPlace: {
        const QString other = path + QStringLiteral(".new");
        writeTable(other, citySpec());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate)); // same file, new bytes
        file.write(fileBytes(other));
        QFile::remove(other);
        break;
    }
    case Change::RenamedOver: {
        const QString other = path + QStringLiteral(".new");
        writeTable(other, citySpec());
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        break;
    }
    case Change::Deleted:
        QVERIFY(QFile::remove(path));
        break;
    case Change::Truncated:
        QVERIFY(QFile::resize(path, 0));
        break;
    }
}

} // namespace

class DiskChangeWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QStringList messages_;
    int serial_ = 0;

    QString freshTable() {
        const QString path = dir_.filePath(QStringLiteral("t%1.dbf").arg(++serial_));
        writeTable(path, peopleSpec());
        return path;
    }

private slots:
    void initTestCase() {
        setMessageHook([this](const QString& text) { messages_.append(text); });
    }
    void init() { messages_.clear(); }

    void eachChangeIsToldAndReloadShowsTheFileThere() {
        struct Case {
            Change how;
            QString notice;   // the start of the line above the grid after the check
            int rows;         // records shown (the new-item row not counted)
            bool reload;      // Reload offered
            int columnsAfterReload; // 0: reload not tried
        };
        const Case cases[] = {
            // Rewritten in place: reloaded at once with its new columns.
            {Change::RewrittenInPlace, QStringLiteral("The table was changed by another program and has been reloaded."), 2,
             false, 0},
            {Change::RenamedOver, QStringLiteral("was replaced on disk"), 3, true, 2},
            {Change::Deleted, QStringLiteral("was deleted or moved"), 3, false, 0},
            {Change::Truncated, QStringLiteral("was damaged on disk"), 0, true, 0},
        };
        for (const Case& c : cases) {
            const QString path = freshTable();
            TableWindow window;
            QVERIFY(window.openTable(path));
            QCOMPARE(window.model()->columnCount(), 6);
            change(path, c.how);
            window.activated();
            QVERIFY2(window.noticeText().contains(c.notice), qPrintable(window.noticeText()));
            QCOMPARE(window.model()->rowCount() - 1, c.rows);
            QCOMPARE(window.reloadButton()->isVisibleTo(&window), c.reload);
            const bool changedStructure = c.how == Change::RewrittenInPlace;
            QCOMPARE(window.model()->columnCount(), changedStructure ? 2 : 6);
            QCOMPARE(window.table().readOnly(), !changedStructure);
            if (c.rows > 0 && !changedStructure) // the old records stay on show
                QCOMPARE(window.model()->index(1, 0).data().toString(), QStringLiteral("Alice"));
            if (c.columnsAfterReload > 0) {
                QTest::mouseClick(window.reloadButton(), Qt::LeftButton);
                QCOMPARE(window.model()->columnCount(), c.columnsAfterReload);
                QCOMPARE(window.model()->index(2, 1).data().toString(), QStringLiteral("Porto"));
                QVERIFY(window.noticeText().isEmpty());
                QVERIFY(!window.table().readOnly());
            }
            QVERIFY(messages_.isEmpty());
        }
        // A damaged file that stays damaged: Reload says why and offers itself again.
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        change(path, Change::Truncated);
        window.activated();
        QVERIFY(!window.reloadTable());
        QVERIFY2(window.noticeText().startsWith(QStringLiteral("The table could not be opened again")),
                 qPrintable(window.noticeText()));
        QVERIFY(window.reloadButton()->isVisibleTo(&window));
    }

    void theWatcherNoticesAReplacementWithoutActivation() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        change(path, Change::RenamedOver);
        QTRY_VERIFY2(window.noticeText().contains(QStringLiteral("was replaced on disk")), qPrintable(window.noticeText()));
    }

    void anUnpostedEditKeepsItsTextAndIsToldItWasNotSaved() {
        for (const Change how : {Change::RenamedOver, Change::RewrittenInPlace, Change::Deleted}) {
            messages_.clear();
            const QString path = freshTable();
            TableWindow window;
            QVERIFY(window.openTable(path));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTableView* grid = window.grid();
            const QModelIndex cell = window.model()->index(1, 0);
            grid->setCurrentIndex(cell);
            grid->edit(cell);
            auto* editor = grid->viewport()->findChild<QLineEdit*>();
            QVERIFY(editor);
            editor->selectAll();
            QTest::keyClicks(editor, "Zed");
            // A second name keeps the file the window opened reachable after a rename or deletion.
            const QString keep = dir_.filePath(QStringLiteral("held.dbf"));
            QFile::remove(keep);
            QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(keep).constData()) == 0);
            change(path, how);
            const QByteArray held = fileBytes(keep);
            const QByteArray onDisk = QFile::exists(path) ? fileBytes(path) : QByteArray();
            // The watcher or the activation notices first while the user types: the editor stays.
            window.checkDisk();
            QVERIFY(editor->isVisible());
            QCOMPARE(editor->text(), QStringLiteral("Zed"));
            QVERIFY2(window.noticeText().contains(QStringLiteral("The edit in progress cannot be saved.")),
                     qPrintable(window.noticeText()));
            // Enter: refused with the reason, the text stays in its editor.
            QTest::keyClick(editor, Qt::Key_Return);
            QCOMPARE(messages_.size(), 1);
            QVERIFY2(messages_[0].endsWith(QStringLiteral("The edit was not saved.")), qPrintable(messages_[0]));
            QVERIFY(editor->isVisible());
            QCOMPARE(editor->text(), QStringLiteral("Zed"));
            // Nothing went anywhere.
            QCOMPARE(fileBytes(keep), held);
            QCOMPARE(QFile::exists(path) ? fileBytes(path) : QByteArray(), onDisk);
            // The user gives the edit up; a table rewritten in place is then shown as it is now.
            QTest::keyClick(editor, Qt::Key_Escape);
            QFile::remove(keep);
        }
    }

    void noticeTexts() {
        const QString engine = QStringLiteral("The table /d/t.dbf was replaced on disk by another file.");
        QCOMPARE(diskNoticeText(engine::DiskState::Same, QString(), true, true), QString());
        QCOMPARE(diskNoticeText(engine::DiskState::CountChanged, QString(), true, false), QString());
        QCOMPARE(diskNoticeText(engine::DiskState::Replaced, engine, true, false),
                 engine + QStringLiteral(" The data shown is the old file's, read-only. Reload opens the file there now."));
        QCOMPARE(diskNoticeText(engine::DiskState::Missing, QStringLiteral("Gone."), false, true),
                 QStringLiteral("Gone. The data shown is the old file's, read-only. The edit in progress cannot be saved."));
    }
};

QTEST_MAIN(DiskChangeWindowTest)
#include "disk_change_window_test.moc"
