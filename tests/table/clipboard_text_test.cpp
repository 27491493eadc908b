/*
 * Checks the text forms of copied cells: tab-separated text quoted the way spreadsheets quote it
 * and parsed back into the same rows, tab-separated text as other programs write it, and an HTML
 * table. Each conversion is a free function over CellRows, so no widget or clipboard is needed.
 */
#include <QtTest>

#include "table/clipboard_text.h"

using namespace tabvue::gui;

class ClipboardTextTest : public QObject {
    Q_OBJECT
private slots:
    void tsvQuotesWhatSpreadsheetsQuoteAndReadsItBack() {
        const CellRows rows{{"plain", "tab\there", "say \"hi\""}, {"two\nlines", "", "crlf\r\nend"}};
        const QString tsv = cellsToTsv(rows);
        // Only cells with a tab, a quote or a line break are quoted, inner quotes are doubled, and
        // each row ends in a lone LF.
        QCOMPARE(tsv, QStringLiteral("plain\t\"tab\there\"\t\"say \"\"hi\"\"\"\n\"two\nlines\"\t\t\"crlf\r\nend\"\n"));
        QCOMPARE(tsvToCells(tsv), rows);
    }

    void tsvFromOtherProgramsReads_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<CellRows>("rows");
        QTest::newRow("one cell, no line end") << "x" << CellRows{{"x"}};
        QTest::newRow("CR LF rows") << "a\tb\r\nc\td\r\n" << CellRows{{"a", "b"}, {"c", "d"}};
        QTest::newRow("empty cells kept") << "\tb\t\n" << CellRows{{"", "b", ""}};
        QTest::newRow("a quote inside a cell is text") << "5\" disk\n" << CellRows{{"5\" disk"}};
        QTest::newRow("nothing") << "" << CellRows{};
    }
    void tsvFromOtherProgramsReads() {
        QFETCH(QString, text);
        QFETCH(CellRows, rows);
        QCOMPARE(tsvToCells(text), rows);
    }

    void htmlEscapesAndBreaksLines() {
        QCOMPARE(cellsToHtml({{"a<b & c", "one\ntwo"}}),
                 QStringLiteral("<table><tr><td>a&lt;b &amp; c</td><td>one<br>two</td></tr></table>"));
    }
};

QTEST_MAIN(ClipboardTextTest)
#include "clipboard_text_test.moc"
