// The filter from end to end: a builder tree becomes grid notation, the table window's handler
// rewrites and installs it, and the grid shows the matching records. Also the filter bar and the
// builder dialog's widgets.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "engine/table.h"
#include "table/dbf_fixture.h"
#include "table/filter_bar.h"
#include "table/filter_builder.h"
#include "table/filter_tree_widgets.h"
#include "table/grid_model.h"
#include "table/messages.h"
#include "table/table_window.h"

using namespace tabvue::gui;
using O = FilterOperator;
using N = FilterNode;
using J = FilterJoin;

// Registering both types lets QVariant hold them, so QTest::addColumn and QFETCH can carry a whole
// tree and its calendar through each data row of treeToRecords.
Q_DECLARE_METATYPE(tabvue::gui::FilterNode)
Q_DECLARE_METATYPE(tabvue::gui::FilterCalendar)

namespace {

// Field names are Latin-1. The values default to empty for operators such as Blank, Today or
// ThisYear, which take no operand.
N cond(const char* field, O op, std::vector<FilterValue> values = {}) {
    return N::condition(QString::fromLatin1(field), op, std::move(values));
}
FilterValue text(const char* s) { return QString::fromUtf8(s); }
FilterValue date(int y, int m, int d) { return QDate(y, m, d); }

// A fixed reference day, 15 May 2024, with weeks starting on Monday, so relative operators give
// the same answer on any run day. For example, Today matches only Jones's 20240515, and ThisMonth
// becomes 01.05.2024 up to 01.06.2024 in the builder test.
const FilterCalendar kMay2024{QDate(2024, 5, 15), Qt::Monday};

} // namespace

// Every test opens a fresh TableWindow on the one file that initTestCase writes. Messages go
// through the hook into messages_, which init empties, so each test sees only its own.
class FilterHandlerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set once in initTestCase and shared by all tests. Each test reopens it rather than keeping a
    // window.
    QString path_;
    // Collects every message text the program shows. Tests assert that it is empty, or count the
    // entries, to prove an error was or was not reported.
    QStringList messages_;

    // The NAME cells of the grid's rows (the new-item row left out), once the view has settled.
    static QStringList gridNames(TableWindow& w) {
        // Row 0 is the new-item row, so the loop starts at 1. The cells are trimmed because NAME
        // is a padded 20-wide character field.
        GridModel* model = w.model();
        const int nameColumn = w.table().fieldIndex("NAME");
        QStringList names;
        for (int row = 1; row < model->rowCount(); ++row)
            names << model->index(row, nameColumn).data().toString().trimmed();
        return names;
    }

    // The unique_ptr owns the window, so closing it must not delete it a second time. A failed
    // open returns nullptr, which each test checks with QVERIFY(w).
    std::unique_ptr<TableWindow> openWindow() {
        auto w = std::make_unique<TableWindow>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        if (!w->openTable(path_))
            return nullptr;
        return w;
    }

private slots:
    // Six records, chosen to cover the edge cases: one has an empty NAME, Smithers has an empty
    // BDATE, and the row flagged true (Gone) appears in no expected list, not even the empty-tree
    // one, so it is a deleted record.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        path_ = dir_.filePath("people.dbf");
        using tabvue::testing::Row;
        QVERIFY(tabvue::testing::writeDbf(path_,
            {{"NAME", 'C', 20}, {"CITY", 'C', 15}, {"AGE", 'N', 3}, {"BDATE", 'D', 8}, {"ACTIVE", 'L', 1},
             {"SALARY", 'N', 8, 2}},
            {Row{{"Smith", "Paris", "30", "20030201", "T", "1200.50"}},
             Row{{"O'Brien", "Rome", "45", "20031231", "F", "999.99"}},
             Row{{"", "Rome", "25", "19990515", "T", "1000.50"}},
             Row{{"Smithers", "Berlin", "60", "", "F", "1000.51"}},
             Row{{"Gone", "Paris", "30", "20030201", "T", "1.00"}, true},
             Row{{"Jones", "Paris", "18", "20240515", "T", "0.00"}}}));
        // Routing messages into a list instead of a visible box lets tests count them without
        // blocking. cleanupTestCase removes the hook by passing an empty function.
        setMessageHook([this](const QString& m) { messages_ << m; });
    }

    void cleanupTestCase() { setMessageHook({}); }

    void init() { messages_.clear(); }

    // Each row pairs a tree and a calendar with the NAME cells expected, in record order. For
    // "between", AGE 25..45 keeps Smith (30), O'Brien (45) and the nameless 25, so both bounds are
    // inclusive. Smithers (60) and Jones (18) fall out.
    void treeToRecords_data() {
        QTest::addColumn<FilterNode>("tree");
        QTest::addColumn<FilterCalendar>("calendar");
        QTest::addColumn<QStringList>("names");
        // The calendar argument defaults to kMay2024, so only the rows for relative date operators
        // pass their own.
        auto row = [](const char* name, N tree, QStringList names, FilterCalendar cal = kMay2024) {
            QTest::newRow(name) << tree << cal << names;
        };
        row("equals", cond("NAME", O::Equal, {text("Smith")}), {"Smith"});
        row("apostrophe in text", cond("NAME", O::Equal, {text("O'Brien")}), {"O'Brien"});
        row("not equal", cond("CITY", O::NotEqual, {text("Paris")}), {"O'Brien", "", "Smithers"});
        row("like", cond("NAME", O::Like, {text("Smith%")}), {"Smith", "Smithers"});
        row("not like", cond("NAME", O::NotLike, {text("Sm%")}), {"O'Brien", "", "Jones"});
        // Smith's age of exactly 30 is left out, so Less is strict.
        row("less", cond("AGE", O::Less, {30.0}), {"", "Jones"});
        row("greater or equal", cond("AGE", O::GreaterOrEqual, {45.0}), {"O'Brien", "Smithers"});
        // The nameless record's 1000.50 is excluded and Smithers's 1000.51 kept, so the comparison
        // is exact to the field's two decimals.
        row("decimal number", cond("SALARY", O::Greater, {1000.5}), {"Smith", "Smithers"});
        row("between", cond("AGE", O::Between, {25.0, 45.0}), {"Smith", "O'Brien", ""});
        row("not between", cond("AGE", O::NotBetween, {25.0, 45.0}), {"Smithers", "Jones"});
        row("in list", cond("CITY", O::InList, {text("Berlin"), text("Rome")}), {"O'Brien", "", "Smithers"});
        row("not in list", cond("CITY", O::NotInList, {text("Paris"), text("Rome")}), {"Smithers"});
        row("blank text", cond("NAME", O::Blank), {""});
        row("not blank text", cond("NAME", O::NotBlank), {"Smith", "O'Brien", "Smithers", "Jones"});
        // Blank on a date field matches only Smithers, whose BDATE was written empty.
        row("blank date", cond("BDATE", O::Blank), {"Smithers"});
        row("date equals", cond("BDATE", O::Equal, {date(2003, 2, 1)}), {"Smith"});
        row("date range", cond("BDATE", O::Between, {date(2003, 1, 1), date(2003, 12, 31)}), {"Smith", "O'Brien"});
        row("logical", cond("ACTIVE", O::Equal, {true}), {"Smith", "", "Jones"});
        row("today", cond("BDATE", O::Today), {"Jones"});
        // A reference date of 1 June 2003 makes ThisYear the whole of 2003. O'Brien's 31 December
        // shows that the year's last day is included.
        row("this year", cond("BDATE", O::ThisYear), {"Smith", "O'Brien"}, {QDate(2003, 6, 1), Qt::Monday});
        // A reference date of 10 March 2003 makes LastMonth February 2003, which only Smith's
        // 20030201 falls in among the live records.
        row("last month", cond("BDATE", O::LastMonth), {"Smith"}, {QDate(2003, 3, 10), Qt::Monday});
        // (NAME blank OR CITY Rome) AND AGE > 30. The nameless Rome record fails on age 25, so
        // only O'Brien (Rome, 45) stays.
        row("nested groups",
            N::group(J::And, {N::group(J::Or, {cond("NAME", O::Blank), cond("CITY", O::Equal, {text("Rome")})}),
                              cond("AGE", O::Greater, {30.0})}),
            {"O'Brien"});
        // The trailing false leaves the group un-negated. No record has two cities, so the list is
        // empty.
        row("AND of exclusive conditions",
            N::group(J::And, {cond("CITY", O::Equal, {text("Paris")}), cond("CITY", O::Equal, {text("Rome")})}, false),
            {});
        // The trailing true negates the group: NOT (Paris OR Rome) leaves Berlin, Smithers's city.
        row("negated OR group",
            N::group(J::Or, {cond("CITY", O::Equal, {text("Paris")}), cond("CITY", O::Equal, {text("Rome")})}, true),
            {"Smithers"});
        // A group without children restricts nothing, so every live record shows.
        row("empty tree shows all", N::group(J::And, {}), {"Smith", "O'Brien", "", "Smithers", "Jones"});
    }

    void treeToRecords() {
        QFETCH(FilterNode, tree);
        QFETCH(FilterCalendar, calendar);
        QFETCH(QStringList, names);
        auto w = openWindow();
        QVERIFY(w);
        applyFilterTree(*w, tree, calendar);
        // QTRY_COMPARE waits because the grid settles its rows after the filter is installed, not
        // within the call.
        QTRY_COMPARE(gridNames(*w), names);
        QVERIFY(messages_.isEmpty());
        // The builder opens again on the tree in force.
        QCOMPARE(filterText(w->filterBar()->filterTree(), calendar), filterText(tree, calendar));
    }

    // The bar stays hidden until a filter is set, and hides again once the filter is cleared.
    void filterBarFollowsTheFilter() {
        auto w = openWindow();
        QVERIFY(w);
        FilterBar* bar = w->filterBar();
        QVERIFY(bar->isHidden());

        applyFilterTree(*w, N::group(J::Or, {cond("NAME", O::Blank), cond("AGE", O::Greater, {50.0})}), kMay2024);
        QVERIFY(!bar->isHidden());
        // The bar shows the text installed in the table, not the builder's. Blank appears as
        // EMPTY(NAME), where filterText writes NULL comparisons (see the builder test).
        QCOMPARE(bar->text(), QStringLiteral(" EMPTY(NAME) OR (AGE > 50)")); // the engine's words
        QVERIFY(bar->filterEnabled());
        // OR of the two conditions: the nameless record is blank, and Smithers is the only one
        // over 50.
        QTRY_COMPARE(gridNames(*w), (QStringList{"", "Smithers"}));

        // The check box switches the filter off and on again; the text stays.
        bar->enabledBox()->click();
        // Unchecking switches the table's filtered flag off but keeps its text, so all five live
        // records come back.
        QVERIFY(!w->table().filtered());
        QTRY_COMPARE(gridNames(*w).size(), 5);
        QCOMPARE(bar->text(), QStringLiteral(" EMPTY(NAME) OR (AGE > 50)"));
        bar->enabledBox()->click();
        QVERIFY(w->table().filtered());
        QTRY_COMPARE(gridNames(*w), (QStringList{"", "Smithers"}));

        // The clear button hands an empty text over: every record shows, the tree is gone.
        bar->clearButton()->click();
        // Clearing hands over an empty text. The table's filter becomes empty, and the bar drops
        // its tree and hides.
        QCOMPARE(w->table().filter(), std::string());
        QTRY_COMPARE(gridNames(*w).size(), 5);
        QVERIFY(bar->isHidden());
        QVERIFY(bar->filterTree().children.empty());
        QVERIFY(messages_.isEmpty());
    }

    void clickingTheTextOpensTheBuilderOnTheFilterInForce() {
        auto w = openWindow();
        QVERIFY(w);
        const N tree = N::group(J::And, {cond("CITY", O::Equal, {text("Rome")}), cond("AGE", O::Less, {40.0})});
        applyFilterTree(*w, tree, kMay2024);
        // The mouse click on the label and the modal dialog both need an exposed, visible window.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));

        // The builder is modal: look at it from inside its loop, change it and confirm.
        QString shown;
        bool seen = false;
        // The builder runs its own modal loop inside the click, so the test code must come from a
        // timer that fires within that loop. seen proves the dialog was actually found.
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<FilterBuilderDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen = true;
            shown = filterText(dialog->tree(), kMay2024);
            // Index 1 switches the root join from AND to OR, which becomes the installed text
            // checked below.
            dialog->rootGroup()->joinBox()->setCurrentIndex(1); // OR
            dialog->accept();
            // If accept refuses the tree, the dialog stays open. Rejecting it ends the modal loop,
            // so the test cannot hang.
            if (dialog->isVisible())
                dialog->reject();
        });
        QTest::mouseClick(w->filterBar()->textLabel(), Qt::LeftButton);
        QTRY_VERIFY(seen);
        QCOMPARE(shown, filterText(tree, kMay2024));
        QTRY_COMPARE(w->table().filter(), std::string("(CITY = 'Rome') OR (AGE < 40)"));
        // Rome OR AGE < 40 keeps Smith (30), O'Brien (Rome), the nameless Rome record and Jones
        // (18). Only Smithers (Berlin, 60) is left out.
        QTRY_COMPARE(gridNames(*w), (QStringList{"Smith", "O'Brien", "", "Jones"}));

        // A rejected expression from the builder shows the engine's message. (The NULL search of
        // the rewrite takes the parenthesis inside this value for the condition's.)
        w->filterBar()->setFilterTree(cond("NAME", O::Equal, {text("x(NULL")}));
        QTimer::singleShot(50, [] {
            if (auto* dialog = qobject_cast<FilterBuilderDialog*>(QApplication::activeModalWidget())) {
                dialog->accept();
                if (dialog->isVisible())
                    dialog->reject();
            }
        });
        // Called directly, the builder's modal loop runs until the timer above accepts. The single
        // message then comes from the engine refusing the rewritten text.
        runFilterBuilder(*w);
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].startsWith("Invalid Query Expression"));
        // After the refusal the grid shows every live record again: the refused text restricts
        // nothing.
        QTRY_COMPARE(gridNames(*w).size(), 5);
    }

    void rejectedExpressionKeepsTheTree() {
        auto w = openWindow();
        QVERIFY(w);
        // A field the table does not have: the engine refuses the expression.
        const N bad = cond("NOSUCH", O::Equal, {1.0});
        // applyFilterTree reports the engine's refusal as a std::exception. The test only passes
        // if its message starts with the engine's wording.
        bool threw = false;
        try {
            applyFilterTree(*w, bad, kMay2024);
        } catch (const std::exception& e) {
            threw = QString::fromUtf8(e.what()).startsWith(QStringLiteral("Invalid Query Expression"));
        }
        QVERIFY(threw);
        // The table keeps the new text, switched on, with no restriction; the builder keeps the tree.
        QCOMPARE(w->table().filter(), std::string("(NOSUCH = 1)"));
        QVERIFY(w->table().filtered());
        QTRY_COMPARE(gridNames(*w).size(), 5);
        // The tree stays in the bar even though the engine refused its text, so the builder can
        // reopen on it for correction.
        QCOMPARE(w->filterBar()->filterTree().field, QStringLiteral("NOSUCH"));
        // The same text again changes nothing and raises nothing.
        applyFilterTree(*w, bad, kMay2024);
    }

    // Builds a tree by the dialog's own buttons, found by object name, without any table.
    void builderStartsEmptyAndBuildsByItsButtons() {
        const std::vector<FilterField> fields{{"NAME", FilterValueKind::Text}, {"HIRED", FilterValueKind::Date}};
        FilterBuilderDialog dialog(fields, N::group(J::And, {}));
        QVERIFY(dialog.rootGroup()->children().empty());
        // An empty root gives an empty text, which is also what clearing the filter hands over.
        QCOMPARE(filterText(dialog.tree(), kMay2024), QString());

        dialog.rootGroup()->findChild<QToolButton*>("addCondition")->click();
        dialog.rootGroup()->findChild<QToolButton*>("addGroup")->click();
        auto* first = qobject_cast<FilterConditionWidget*>(dialog.rootGroup()->children()[0]);
        // A new condition starts on the first field in the list.
        QCOMPARE(first->fieldBox()->currentText(), QStringLiteral("NAME"));
        first->setOperator(O::NotBlank);
        // NotBlank takes no operand, so the row has no value editors.
        QVERIFY(first->editors().empty());
        auto* group = qobject_cast<FilterGroupWidget*>(dialog.rootGroup()->children()[1]);
        group->notBox()->setChecked(true);
        FilterConditionWidget* inner = group->addCondition();
        inner->setField("HIRED");
        inner->setOperator(O::ThisMonth);
        dialog.rootGroup()->joinBox()->setCurrentIndex(1);
        // ThisMonth under kMay2024 becomes a half-open range, from the first of May up to but not
        // including the first of June. The checked NOT box wraps the inner group.
        QCOMPARE(filterText(dialog.tree(), kMay2024),
                 QStringLiteral("(NAME <> NULL) OR (NOT (((HIRED >= '\\yy\\01.05.2024\\xx\\') AND (HIRED < '\\yy\\01.06.2024\\xx\\'))))"));
        // Clear empties the tree again.
        dialog.findChild<QPushButton*>("filterBuilderClear")->click();
        QCOMPARE(filterText(dialog.tree(), kMay2024), QString());
    }

    // A tree goes into the dialog and back out, and must give the same text. The test then checks
    // the editors made for each field kind and how they react to changes.
    void builderWidgetsRoundTrip() {
        auto w = openWindow();
        QVERIFY(w);
        // filterFields follows the table's field order: NAME, CITY, AGE, BDATE, ACTIVE, SALARY. So
        // index 3 is the date and index 4 the logical.
        const std::vector<FilterField> fields = filterFields(w->table());
        QCOMPARE(int(fields.size()), 6);
        QCOMPARE(fields[3].kind, FilterValueKind::Date);
        QCOMPARE(fields[4].kind, FilterValueKind::Logical);

        const N tree = N::group(J::Or, {
            cond("NAME", O::NotInList, {text("a'b"), text(""), text("c")}),
            N::group(J::And, {cond("BDATE", O::Between, {date(2003, 1, 2), date(2004, 3, 4)}),
                              cond("ACTIVE", O::Equal, {false}),
                              cond("BDATE", O::NextWeek)}, true),
            cond("SALARY", O::LessOrEqual, {-12.25})});
        FilterBuilderDialog dialog(fields, tree);
        QCOMPARE(filterText(dialog.tree(), kMay2024), filterText(tree, kMay2024));

        // Editors fit the field: line edits (text, numbers, dates), a check box.
        auto* list = qobject_cast<FilterConditionWidget*>(dialog.rootGroup()->children()[0]);
        QVERIFY(list);
        // One line edit per list value, including the empty text between "a'b" and "c".
        QCOMPARE(int(list->editors().size()), 3);
        QVERIFY(qobject_cast<QLineEdit*>(list->editors()[0]));
        auto* group = qobject_cast<FilterGroupWidget*>(dialog.rootGroup()->children()[1]);
        QVERIFY(group && group->notBox()->isChecked());
        auto* range = qobject_cast<FilterConditionWidget*>(group->children()[0]);
        QCOMPARE(int(range->editors().size()), 2);
        // A date range gets two editors, the second one named dateBox.
        QCOMPARE(range->editors()[1]->objectName(), QStringLiteral("dateBox"));
        auto* logical = qobject_cast<FilterConditionWidget*>(group->children()[1]);
        QVERIFY(qobject_cast<QCheckBox*>(logical->editors()[0]));
        auto* named = qobject_cast<FilterConditionWidget*>(group->children()[2]);
        QVERIFY(named->editors().empty());

        // Adding a value to the list, and switching the field to a number.
        list->addValueButton()->click();
        // Each click adds one editor to the list.
        QCOMPARE(int(list->editors().size()), 4);
        qobject_cast<QLineEdit*>(list->editors()[3])->setText("d");
        list->setField("AGE");
        QCOMPARE(list->kind(), FilterValueKind::Number);
        QCOMPARE(list->operatorBox()->currentData().toInt(), int(O::NotInList)); // kept: numbers have it
        // Switching from text to a number keeps the operator but resets the values to a single
        // empty editor.
        QVERIFY(list->editors().size() == 1);
        // An empty number is a missing value: OK refuses the tree with a message.
        QVERIFY(!filterTreeProblem(dialog.tree()).isEmpty());
        // accept runs filterTreeProblem. A problem keeps the dialog open, reports one message, and
        // leaves the result at Rejected.
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(messages_.size(), 1);
        qobject_cast<QLineEdit*>(list->editors()[0])->setText("7");
        QVERIFY(filterTreeProblem(dialog.tree()).isEmpty());
        // A NotInList with one value is written as NOT ((AGE = 7)). The negated group follows
        // after OR.
        QVERIFY(filterText(dialog.tree(), kMay2024).startsWith("(NOT ((AGE = 7))) OR (NOT ("));

        // A LIKE operator is not offered for numbers; removing a condition drops it from the tree.
        QCOMPARE(list->operatorBox()->findData(int(O::Like)), -1);
        list->removeButton()->click();
        // The root had three children, so removing the list condition leaves two.
        QCOMPARE(dialog.tree().children.size(), std::size_t(2));
    }

    void typedDatesAndNumbersAreReadAsTyped() {
        const std::vector<FilterField> fields{{"HIRED", FilterValueKind::Date}, {"BALANCE", FilterValueKind::Number}};
        FilterBuilderDialog dialog(fields, N::group(J::And, {}));
        // Shown and exposed, so that focus and Tab key presses actually move between the widgets.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.rootGroup()->findChild<QToolButton*>("addCondition")->click();
        auto* date = qobject_cast<FilterConditionWidget*>(dialog.rootGroup()->children()[0]);
        // The new row has the focus in its first box; Tab then follows the row.
        QTRY_COMPARE(QApplication::focusWidget(), date->fieldBox());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), date->operatorBox());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* box = qobject_cast<QLineEdit*>(date->editors()[0]);
        QCOMPARE(QApplication::focusWidget(), box);
        box->selectAll();
        // Typing replaces the selected text. node() reads the values from the editors as they
        // stand, so both accepted date forms are checked right after each change.
        QTest::keyClicks(box, "01.01.2010");
        QCOMPARE(date->node().values, std::vector<FilterValue>{QDate(2010, 1, 1)});
        box->setText("2010-01-31");
        QCOMPARE(date->node().values, std::vector<FilterValue>{QDate(2010, 1, 31)});

        dialog.rootGroup()->findChild<QToolButton*>("addCondition")->click();
        auto* number = qobject_cast<FilterConditionWidget*>(dialog.rootGroup()->children()[1]);
        QTRY_COMPARE(QApplication::focusWidget(), number->fieldBox());
        number->setField("BALANCE");
        auto* amount = qobject_cast<QLineEdit*>(number->editors()[0]);
        // The default locale is saved here and restored before the assertions below, so a failing
        // check cannot leave the German locale in place for later tests.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Under the German locale a comma is the decimal mark, so "1000,5" reads as 1000.5.
        amount->setText("1000,5");
        QCOMPARE(number->node().values, std::vector<FilterValue>{1000.5});
        // What cannot be read is refused with a message, never changed.
        amount->setText("1.000,5");
        dialog.accept();
        QLocale::setDefault(before);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().contains("\"1.000,5\" is not a number"), qPrintable(messages_.first()));
        // "5.1.21" matches neither accepted date form. The amount is set to a valid "2" and the
        // list cleared, so the one message comes from the date alone.
        box->setText("5.1.21");
        amount->setText("2");
        messages_.clear();
        dialog.accept();
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().contains("dd.mm.yyyy or yyyy-mm-dd"), qPrintable(messages_.first()));
    }
};

QTEST_MAIN(FilterHandlerTest)
#include "filter_handler_test.moc"
