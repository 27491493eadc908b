/*
 * Checks two helpers of tabvue::gui through data-driven rows. exportStartFolder picks the folder a
 * save dialog starts in from the last export folder and the table path. tabCaptions turns a list
 * of table paths into tab texts, and the rows expect parent folders to be added only where file
 * names clash. QtTest feeds each row built by a _data slot to the slot of the same name, which
 * fetches the columns and compares.
 */
#include <QtTest>

#include "app/frame_texts.h"

using namespace tabvue::gui;

class FrameTextsTest : public QObject {
    Q_OBJECT
private slots:
    void exportStartFolder_data() {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("expected");
        // A non-empty last folder wins over the table's folder; with neither given, the result is
        // empty.
        QTest::newRow("beside the table") << "" << "/data/sales/t.dbf" << "/data/sales";
        QTest::newRow("last export wins") << "/home/u/out" << "/data/sales/t.dbf" << "/home/u/out";
        QTest::newRow("no table") << "" << "" << "";
    }
    void exportStartFolder() {
        QFETCH(QString, last);
        QFETCH(QString, table);
        QFETCH(QString, expected);
        QCOMPARE(tabvue::gui::exportStartFolder(last, table), expected);
    }

    void tabCaptions_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("distinct names") << QStringList{"/a/x.dbf", "/b/y.dbf"} << QStringList{"x.dbf", "y.dbf"};
        QTest::newRow("same name, other folders")
            << QStringList{"/a/2023/data.dbf", "/a/2024/data.dbf", "/b/other.dbf"}
            << QStringList{"2023/data.dbf", "2024/data.dbf", "other.dbf"};
        // The nearest folders match here, so captions keep adding folders until they differ: sales
        // is shared, so one and two go in front.
        QTest::newRow("folders alike up to a deeper one")
            << QStringList{"/one/sales/data.dbf", "/two/sales/data.dbf"}
            << QStringList{"one/sales/data.dbf", "two/sales/data.dbf"};
        // The same file twice has nothing to tell apart: both keep the plain name.
        QTest::newRow("same file twice") << QStringList{"/a/t.dbf", "/a/t.dbf"} << QStringList{"t.dbf", "t.dbf"};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void tabCaptions() {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, expected);
        QCOMPARE(tabvue::gui::tabCaptions(paths), expected);
    }
};

QTEST_MAIN(FrameTextsTest)
#include "frame_texts_test.moc"
