/*
 * Checks the dialog that lists a table's fields. Most tests write a small DBF with the fixture,
 * open it with the engine's Table, fill a StructureDialog and compare its field rows with the
 * expected name, type name, width and decimals. rowsOf flattens the list for those comparisons,
 * and checkFrame holds the fixed frame every filled dialog must keep. Further tests cover the code
 * page line read from a .cpg file beside the table, the index files line driven by header byte 28
 * and by sibling index files, and the tag list that makes the dialog 150 pixels taller. A sweep
 * over the shared DBF corpus runs when that directory exists.
 */
#include <QLabel>
// The structure dialog: one row per field with its type name, width and decimals.
#include <QDirIterator>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "engine/index/index_listing.h"
#include "engine/table.h"
#include "table/dbf_fixture.h"
#include "table/structure_dialog.h"

using namespace tabvue::gui;
using tabvue::testing::FieldSpec;

namespace {

// Gives one string per top-level item with its cells joined by '|'. An empty cell shows as two
// adjacent bars, as in "RATE||12|3".
QStringList rowsOf(const QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        QStringList cells;
        for (int c = 0; c < list->columnCount(); ++c)
            cells << item->text(c);
        rows << cells.join('|');
    }
    return rows;
}

} // namespace

class StructureDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Equal minimum and maximum sizes make the dialog fixed at 356 × 263. The list's four
    // captioned columns have set widths, can't be edited and select whole rows.
    void checkFrame(const StructureDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Table property"));
        QCOMPARE(dialog.size(), QSize(356, 263));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize()); // fixed size
        const QTreeWidget* list = dialog.fieldList();
        QCOMPARE(list->objectName(), QStringLiteral("ListView1"));
        QCOMPARE(list->columnCount(), 4);
        const QStringList captions{"Name", "Type", "Len", "Dec"};
        const int widths[] = {150, 100, 50, 50};
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(list->headerItem()->text(c), captions[c]);
            QCOMPARE(list->columnWidth(c), widths[c]);
        }
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    }

private slots:
    // Only the eight upper-case letters listed have names. F, G, T, lower-case 'c' and NUL all
    // give an empty string, so the lookup is case-sensitive.
    void typeNames() {
        const std::pair<char, const char*> cases[] = {
            {'C', "Character"}, {'D', "Date"}, {'I', "Integer"}, {'L', "Boolean"}, {'M', "Memo"},
            {'N', "Numeric"}, {'O', "Float"}, {'Y', "Binary"}, {'F', ""}, {'G', ""}, {'T', ""}, {'c', ""}, {'\0', ""}};
        for (const auto& [letter, name] : cases)
            QCOMPARE(fieldTypeName(letter), QString::fromLatin1(name));
    }

    void dbase3TableListsEveryField() {
        const QString path = dir_.filePath("staff.dbf");
        QVERIFY(tabvue::testing::writeDbf(path,
            {{"NAME", 'C', 30}, {"SALARY", 'N', 10, 2}, {"HIRED", 'D', 8}, {"ACTIVE", 'L', 1}, {"NOTES", 'M', 10}},
            {{{"Ann", "1.50", "20200101", "T", ""}}}, 0x83));
        tabvue::engine::Table table;
        table.open(path.toStdString());
        StructureDialog dialog;
        dialog.fillFieldList(table);
        checkFrame(dialog);
        QCOMPARE(rowsOf(dialog.fieldList()),
                 (QStringList{"NAME|Character|30|0", "SALARY|Numeric|10|2", "HIRED|Date|8|0",
                              "ACTIVE|Boolean|1|0", "NOTES|Memo|10|0"}));
        // Without a .cpg file beside the table, the code page reads as unknown.
        QCOMPARE(dialog.codePageLine()->text(), QStringLiteral("Code page: unknown"));
        QFile cpg(dir_.filePath("staff.cpg"));
        QVERIFY(cpg.open(QIODevice::WriteOnly));
        cpg.write("CP1251\n");
        cpg.close();
        tabvue::engine::Table again;
        again.open(path.toStdString());
        // The same dialog is filled again, so the code page line must be replaced and not kept
        // from the first fill. The trailing newline in the .cpg file is tolerated.
        dialog.fillFieldList(again);
        QCOMPARE(dialog.codePageLine()->text(), QStringLiteral("Code page: 1251 (.cpg)"));
    }

    // Each case writes its own table idxN.dbf, with N counting up from 0, so the sibling names
    // idx2.MDX and idx3.ntx sit beside tables 2 and 3. Byte 28 of the header is overwritten with
    // the case's flags. Flag 0x01 without a file gives the missing message, 0x01 with the .MDX
    // marks it "(production)", and a file without the flag is listed plainly.
    void indexFilesLine() {
        struct Case {
            const char* name;
            unsigned char flags;
            const char* sibling; // "" for none
            const char* line;    // "" when hidden
        };
        const Case cases[] = {
            {"plain", 0x00, "", ""},
            {"flag, no file", 0x01, "", "Index files: the production index (.mdx) that the header announces is missing"},
            {"production", 0x01, "idx2.MDX", "Index files: idx2.MDX (production)"},
            {"sibling", 0x00, "idx3.ntx", "Index files: idx3.ntx"},
        };
        int n = 0;
        for (const Case& c : cases) {
            const QString path = dir_.filePath(QStringLiteral("idx%1.dbf").arg(n++));
            QVERIFY(tabvue::testing::writeDbf(path, {{"NAME", 'C', 10}}, {{{"Ann"}}}, 0x03));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(28);
            file.write(QByteArray(1, char(c.flags)));
            file.close();
            if (*c.sibling) {
                QFile index(dir_.filePath(c.sibling));
                // Opening for writing creates an empty sibling file, and the QFile closes it when
                // it leaves scope.
                QVERIFY(index.open(QIODevice::WriteOnly));
            }
            tabvue::engine::Table table;
            table.open(path.toStdString());
            StructureDialog dialog;
            dialog.fillFieldList(table);
            // isVisibleTo checks visibility relative to the dialog, so the result holds even
            // though the dialog is never shown.
            QCOMPARE(dialog.indexLine()->isVisibleTo(&dialog), *c.line != 0);
            if (*c.line)
                QCOMPARE(dialog.indexLine()->text(), QString::fromLatin1(c.line));
        }
    }

    // The flags are joined in a fixed order, unique, descending, candidate, then the collation.
    // indexRows shows five columns and leaves out the path. For an unreadable file, the error goes
    // in the third column with "Cannot be read: " in front and the other columns stay empty.
    void indexTagsUnderTheFields() {
        tabvue::engine::index::TagInfo tag;
        tag.unique = tag.descending = tag.candidate = true;
        tag.collation = "MACHINE";
        QCOMPARE(QString::fromStdString(tabvue::engine::index::tagFlagsText(tag)),
                 QStringLiteral("unique, descending, candidate, MACHINE"));
        const std::vector<tabvue::engine::index::IndexListingRow> listing{
            {"rooms.cdx", "AUDIO", "roomname", "TRIM(UPPER(facility))==\"AUDIO\"", "MACHINE", "", "/t/rooms.cdx"},
            {"old.ntx", "", "", "", "", "The file is too short.", "/t/old.ntx"},
        };
        const std::vector<QStringList> rows = indexRows(listing);
        QCOMPARE(rows.size(), std::size_t{2});
        QCOMPARE(rows[0].join('|'), QStringLiteral("rooms.cdx|AUDIO|roomname|TRIM(UPPER(facility))==\"AUDIO\"|MACHINE"));
        QCOMPARE(rows[1].join('|'), QStringLiteral("old.ntx||Cannot be read: The file is too short.||"));

        // A table with an index file beside it lists it under the fields, the dialog grown for it.
        const QString path = dir_.filePath("tagged.dbf");
        QVERIFY(tabvue::testing::writeDbf(path, {{"NAME", 'C', 10}}, {{{"Ann"}}}, 0x03));
        QFile index(dir_.filePath("tagged.ntx"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // These ten bytes can't be read as an index, so the listed row carries the "Cannot be
        // read: " text.
        index.write(QByteArray(10, '\x06'));
        index.close();
        tabvue::engine::Table table;
        table.open(path.toStdString());
        StructureDialog dialog;
        dialog.fillFieldList(table);
        QVERIFY(dialog.indexList()->isVisibleTo(&dialog));
        QCOMPARE(dialog.indexList()->objectName(), QStringLiteral("indexList"));
        QCOMPARE(dialog.indexList()->headerItem()->text(4), QStringLiteral("Flags"));
        QCOMPARE(dialog.indexList()->topLevelItemCount(), 1);
        QCOMPARE(dialog.indexList()->topLevelItem(0)->text(0), QStringLiteral("tagged.ntx"));
        QVERIFY(dialog.indexList()->topLevelItem(0)->text(2).startsWith(QStringLiteral("Cannot be read: ")));
        // The index list adds 150 pixels to the height and leaves the field rows unchanged.
        QCOMPARE(dialog.size(), QSize(356, 263 + 150));
        QCOMPARE(rowsOf(dialog.fieldList()), QStringList{"NAME|Character|10|0"});
        // Files named beside the table's own are listed after them.
        const QString extra = dir_.filePath("extra.idx");
        QVERIFY(QFile(extra).open(QIODevice::WriteOnly));
        // Extra index files passed in are listed after the table's own, here at row 1 after
        // tagged.ntx.
        dialog.fillFieldList(table, {extra.toStdString()});
        QCOMPARE(dialog.indexList()->topLevelItemCount(), 2);
        QCOMPARE(dialog.indexList()->topLevelItem(1)->text(0), QStringLiteral("extra.idx"));
        index.remove();
    }

    void visualFoxProTypes() {
        // F and G are not named: their type cell stays empty and the numbers stay in place. The
        // general field has no grid column and is listed all the same.
        const QString path = dir_.filePath("vfp.dbf");
        QVERIFY(tabvue::testing::writeDbf(path,
            {{"CODE", 'C', 6}, {"QTY", 'N', 5}, {"RATE", 'F', 12, 3}, {"WHEN", 'D', 8}, {"OK", 'L', 1},
             {"MEMO", 'M', 4}, {"COUNT", 'I', 4}, {"PRICE", 'Y', 8}, {"PIC", 'G', 4}},
            {}, 0x30));
        tabvue::engine::Table table;
        table.open(path.toStdString());
        StructureDialog dialog;
        dialog.fillFieldList(table);
        checkFrame(dialog);
        QCOMPARE(rowsOf(dialog.fieldList()),
                 (QStringList{"CODE|Character|6|0", "QTY|Numeric|5|0", "RATE||12|3", "WHEN|Date|8|0",
                              "OK|Boolean|1|0", "MEMO|Memo|4|0", "COUNT|Integer|4|0", "PRICE|Binary|8|0",
                              "PIC||4|0"}));
        // Filling again lists the fields once.
        dialog.fillFieldList(table);
        QCOMPARE(dialog.fieldList()->topLevelItemCount(), 9);
    }

    // The Table is never opened. The frame must still be right, and the list stays empty.
    void closedTableGivesColumnsOnly() {
        tabvue::engine::Table table;
        StructureDialog dialog;
        dialog.fillFieldList(table);
        checkFrame(dialog);
        QCOMPARE(dialog.fieldList()->topLevelItemCount(), 0);
    }

    // Files that Table::open refuses are skipped. Every opened table must list exactly one row per
    // descriptor, and opened > 0 makes sure the sweep checked at least one table.
    void corpusTablesListEveryDescriptor() {
        const QString corpus = QStringLiteral(TABVUE_SHARED_DIR "/corpus/dbf");
        if (!QDir(corpus).exists())
            QSKIP("DBF corpus not available");
        int opened = 0;
        QDirIterator it(corpus, {"*.dbf", "*.DBF"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            tabvue::engine::Table table;
            try {
                table.open(file.toStdString());
            } catch (const std::exception&) {
                continue; // tables the engine refuses are the engine's tests' business
            }
            ++opened;
            StructureDialog dialog;
            dialog.fillFieldList(table);
            QCOMPARE(dialog.fieldList()->topLevelItemCount(), int(table.descriptors().size()));
        }
        QVERIFY(opened > 0);
    }
};

QTEST_MAIN(StructureDialogTest)
#include "structure_dialog_test.moc"
