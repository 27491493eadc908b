/*
 * Builds and runs the modal dialog that edits a table window's filter as a tree of conditions and
 * groups. runFilterBuilder takes the tree in force from the window's filter bar and the table's
 * filterable fields, and opens FilterBuilderDialog on them. On OK, the root FilterGroupWidget is
 * read back through tree() and handed to applyFilterTree. applyFilterTree stores the tree on the
 * bar before turning it into grid notation for the window. The dialog refuses OK while any value
 * is unreadable or the tree has a problem, and it steers Tab through the tree's rows itself.
 */
#include "table/filter_builder.h"

#include <QDialogButtonBox>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <QVBoxLayout>
#include <exception>

#include "engine/table.h"
#include "table/ansi_text.h"
#include "table/filter_bar.h"
#include "table/filter_tree_widgets.h"
#include "table/messages.h"
#include "table/table_window.h"

namespace tabvue::gui {

std::vector<FilterField> filterFields(const engine::Table& table) {
    std::vector<FilterField> fields;
    for (const engine::Field& f : table.fields()) {
        const FilterValueKind kind = filterValueKind(f.kind);
        // Fields whose kind maps to None have no editor, so they are left out of the list. The
        // order of the remaining fields is kept.
        if (kind != FilterValueKind::None)
            fields.push_back({fromAnsi(f.name), kind});
    }
    return fields;
}

// Read at each call, so the date that named ranges use is the one current when the filter is
// applied.
FilterCalendar currentFilterCalendar() { return {QDate::currentDate(), QLocale::system().firstDayOfWeek()}; }

FilterBuilderDialog::FilterBuilderDialog(std::vector<FilterField> fields, const FilterNode& tree, QWidget* parent)
    : QDialog(parent), fields_(std::move(fields)), root_(nullptr), scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("FilterBuilder"));
    setWindowTitle(QStringLiteral("Filter builder"));
    // It is created without a parent; adding it to the holder's layout below reparents it, so the
    // dialog ends up owning it.
    root_ = new FilterGroupWidget(fields_, true, nullptr);
    // Without a filter in force the tree starts empty: OK then sets no filter, rather than a
    // condition the user never filled in.
    root_->load(tree.isGroup ? tree : FilterNode::group(FilterJoin::And, {tree}));

    // The tree grows downwards inside a scroll area; its top stays at the top.
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(root_);
    holderLayout->addStretch(1);
    scroll_->setWidget(holder);
    scroll_->setWidgetResizable(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_ = buttons;
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("C&ancel"));
    QPushButton* clear = buttons->addButton(QStringLiteral("C&lear"), QDialogButtonBox::ResetRole);
    clear->setObjectName(QStringLiteral("filterBuilderClear"));
    clear->setToolTip(QStringLiteral("Remove every condition"));
    // Loads an empty AND group, so every child row goes and the join returns to AND.
    connect(clear, &QPushButton::clicked, this, [this] { root_->load(FilterNode::group(FilterJoin::And, {})); });
    // accepted is routed to the overridden accept, so the checks there run before the dialog
    // closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &FilterBuilderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FilterBuilderDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll_, 1);
    layout->addWidget(buttons);
    // Wide enough for the tree as it opens, within reason; a deeper tree scrolls.
    const int wanted = holder->sizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width() +
                       layout->contentsMargins().left() + layout->contentsMargins().right() + 8;
    resize(std::clamp(wanted, 640, 1100), 360);
}

FilterNode FilterBuilderDialog::tree() const { return root_->node(); }

bool FilterBuilderDialog::focusNextPrevChild(bool next) {
    // Tab follows the tree's rows from top to bottom, then the dialog's buttons.
    QList<QWidget*> order = root_->focusOrder();
    for (QAbstractButton* b : buttons_->buttons())
        order.append(b);
    // Hidden, disabled or non-tabbable widgets drop out, such as the value buttons of a row whose
    // operator takes no list.
    order.removeIf([](QWidget* w) { return !w->isVisibleTo(w->window()) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus); });
    const qsizetype at = order.indexOf(focusWidget());
    // Focus outside the collected widgets, or nothing left to visit, falls back to Qt's own tab
    // chain.
    if (at < 0 || order.isEmpty())
        return QDialog::focusNextPrevChild(next);
    // Wraps around both ends: with 5 widgets, Tab from index 4 goes to (4+1)%5 = 0, and Shift+Tab
    // from 0 goes to (0+4)%5 = 4.
    QWidget* target = order[(at + (next ? 1 : order.size() - 1)) % order.size()];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    scroll_->ensureWidgetVisible(target);
    return true;
}

void FilterBuilderDialog::accept() {
    // Unreadable values must be caught here, because node() silently drops a value that cannot be
    // read. Without this check a mistyped number would vanish from the tree rather than be
    // reported.
    if (const QString unreadable = root_->problem(); !unreadable.isEmpty()) {
        showMessage(this, unreadable);
        return;
    }
    const QString problem = filterTreeProblem(tree());
    if (!problem.isEmpty()) {
        showMessage(this, problem);
        return;
    }
    QDialog::accept();
}

void applyFilterTree(TableWindow& window, const FilterNode& tree, const FilterCalendar& calendar) {
    // The tree is kept first, so after a rejected expression the builder opens on it again.
    if (FilterBar* bar = window.filterBar())
        bar->setFilterTree(tree);
    window.applyGridFilter(filterText(tree, calendar));
}

void runFilterBuilder(TableWindow& window) {
    FilterBar* bar = window.filterBar();
    // Without a filter bar the dialog opens on an empty AND group.
    const FilterNode current = bar ? bar->filterTree() : FilterNode::group(FilterJoin::And, {});
    FilterBuilderDialog dialog(filterFields(window.table()), current, &window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // By now the dialog has closed, so the error is shown over the window.
    try {
        applyFilterTree(window, dialog.tree(), currentFilterCalendar());
    } catch (const std::exception& e) {
        showMessage(&window, errorText(e));
    }
}

} // namespace tabvue::gui
