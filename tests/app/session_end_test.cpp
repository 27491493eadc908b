// Ending the program from outside (SIGTERM, the session's end) as closing it does: a cell edit
// still open is posted; one that cannot be written is reported on standard error, unwritten.
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/main_window.h"
#include "app/session_end.h"
#include "engine/table.h"
#include "table/dbf_fixture.h"
#include "table/grid_model.h"
#include "table/messages.h"
#include "table/table_window.h"

using namespace tabvue;
using namespace tabvue::gui;
using namespace tabvue::testing;

class SessionEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Standard error into a file while a test step runs.
    struct CapturedStderr {
        int saved = ::dup(2);
        QString path;
        explicit CapturedStderr(const QString& file) : path(file) {
            const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            ::close(fd);
        }
        ~CapturedStderr() { restore(); }
        QString text() {
            restore();
            return QString::fromLocal8Bit(fileBytes(path));
        }
        void restore() {
            if (saved < 0)
                return;
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
    };

    // Opens path in a main window and types text into the first record's NAME without posting it.
    static QLineEdit* typePending(MainWindow& w, const QString& path, const QString& text) {
        return typeInto(w, w.openTableFile(path), text);
    }
    static QLineEdit* typeInto(MainWindow& w, TableWindow* t, const QString& text) {
        if (!t)
            return nullptr;
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            return nullptr;
        QTableView* grid = t->grid();
        const QModelIndex cell = t->model()->index(1, 0);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(cell));
        if (editor) {
            editor->selectAll();
            QTest::keyClicks(editor, text);
        }
        return editor;
    }

    static std::string nameOnFile(const QString& path) {
        engine::Table t;
        t.open(path.toStdString());
        return t.displayText(1, 0);
    }

private slots:
    void initTestCase() {
        setMessageHook([](const QString& text) { QFAIL(qPrintable("no message box may open: " + text)); });
    }

    void sigtermPostsAPendingEdit() {
        const QString path = dir_.filePath(QStringLiteral("posted.dbf"));
        writeTable(path, peopleSpec());
        MainWindow w;
        QLineEdit* editor = typePending(w, path, QStringLiteral("Zed"));
        QVERIFY(editor);
        SessionEnd end(w);
        CapturedStderr err(dir_.filePath(QStringLiteral("err1.txt")));
        QCOMPARE(::raise(SIGTERM), 0); // the program is still here: the handler took it
        QTRY_COMPARE(nameOnFile(path), std::string("Zed"));
        QCOMPARE(err.text(), QString());
    }

    // An editor the grid has let go of but that is still on the screen (it happens when a click's
    // delayed edit and typing both open one on a cell) holds the cell's old text: the edit posted
    // is the one the grid holds.
    void theEditPostedIsTheOneTheGridHolds() {
        const QString path = dir_.filePath(QStringLiteral("stale.dbf"));
        writeTable(path, peopleSpec());
        MainWindow w;
        TableWindow* t = w.openTableFile(path);
        QVERIFY(t);
        auto* stale = new QLineEdit(QStringLiteral("Alice"), t->grid()->viewport());
        stale->setProperty("cellIndex", QVariant::fromValue(QPersistentModelIndex(t->model()->index(1, 0))));
        stale->show();
        QLineEdit* editor = typeInto(w, t, QStringLiteral("Zed"));
        QVERIFY(editor && editor != stale);
        QCOMPARE(t->postPendingEdit(), QString());
        QCOMPARE(nameOnFile(path), std::string("Zed"));
    }

    void anEditThatCannotBePostedIsReportedOnStderrAndLeftUnwritten() {
        const QString path = dir_.filePath(QStringLiteral("replaced.dbf"));
        writeTable(path, peopleSpec());
        MainWindow w;
        QLineEdit* editor = typePending(w, path, QStringLiteral("Zed"));
        QVERIFY(editor);
        // Another program saves another table under the name meanwhile.
        const QString other = dir_.filePath(QStringLiteral("other.dbf"));
        writeTable(other, TableSpec{{{"CODE", 'N', 4}}, {{"1"}}, {}});
        const QByteArray replacement = fileBytes(other);
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        SessionEnd end(w);
        CapturedStderr err(dir_.filePath(QStringLiteral("err2.txt")));
        QCOMPARE(::raise(SIGHUP), 0);
        const QPointer<QLineEdit> watched(editor);
        QTRY_VERIFY(!watched || watched->isHidden()); // the editor went, its text unwritten
        const QString said = err.text();
        QVERIFY2(said.startsWith(QStringLiteral("tabvue: ") + path + QStringLiteral(", record 1, field NAME: \"Zed\" was not saved: ")),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("was replaced on disk")), qPrintable(said));
        QCOMPARE(fileBytes(path), replacement);
    }
};

QTEST_MAIN(SessionEndTest)
#include "session_end_test.moc"
