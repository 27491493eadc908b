/*
 * Provides the editors behind the filter builder's tree: free functions that make, read, fill and
 * check a value editor for each kind of field, a row widget for one condition and a frame widget
 * for a group. A FilterGroupWidget holds FilterConditionWidgets and nested groups in display
 * order. load() builds that from a FilterNode and node() reads it back the same way. Each
 * condition row rebuilds its value editors whenever its field kind or operator changes, carrying
 * typed values over by position. problem() and focusOrder() walk the tree depth-first for the
 * dialog's checks and Tab order.
 */
#include "table/filter_tree_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include "table/cell_input.h"

namespace tabvue::gui {

QWidget* makeFilterValueEditor(FilterValueKind kind, QWidget* parent) {
    switch (kind) {
    case FilterValueKind::Number: {
        // Plain boxes: what is typed stays as typed, and is read (or refused) when the builder
        // is confirmed, the same way as in the grid.
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("numberBox"));
        edit->setPlaceholderText(QStringLiteral("number"));
        edit->setMinimumWidth(80);
        return edit;
    }
    case FilterValueKind::Date: {
        // A new date editor starts on today's date rather than empty.
        auto* edit = new QLineEdit(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")), parent);
        edit->setObjectName(QStringLiteral("dateBox"));
        edit->setPlaceholderText(QString::fromLatin1(typedDateForms));
        edit->setToolTip(QStringLiteral("A date as dd.mm.yyyy or yyyy-mm-dd"));
        edit->setMinimumWidth(90);
        return edit;
    }
    case FilterValueKind::Logical: {
        auto* box = new QCheckBox(QStringLiteral("True"), parent);
        return box;
    }
    case FilterValueKind::Text:
    case FilterValueKind::None:
        break;
    }
    // Text and None both get a plain line edit, so a row with no field still has an editor of a
    // known type.
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(QStringLiteral("text"));
    edit->setMinimumWidth(100);
    return edit;
}

// The casts assume the editor was made by makeFilterValueEditor for the same kind; passing a
// mismatched kind would read the wrong widget type.
std::optional<FilterValue> filterEditorValue(const QWidget* editor, FilterValueKind kind) {
    switch (kind) {
    case FilterValueKind::Number: {
        const std::optional<QString> number =
            readTypedNumber(static_cast<const QLineEdit*>(editor)->text(), QLocale().decimalPoint().at(0));
        bool ok = false;
        const double v = number ? QLocale::c().toDouble(*number, &ok) : 0.0;
        if (!ok)
            return std::nullopt;
        return FilterValue(v);
    }
    case FilterValueKind::Date: {
        const std::optional<QDate> date = readTypedDate(static_cast<const QLineEdit*>(editor)->text());
        // A date that cannot be read, or reads as a null QDate, gives no value.
        if (!date || date->isNull())
            return std::nullopt;
        return FilterValue(*date);
    }
    case FilterValueKind::Logical:
        return FilterValue(static_cast<const QCheckBox*>(editor)->isChecked());
    case FilterValueKind::Text:
    case FilterValueKind::None:
        break;
    }
    // Text always gives a value, even an empty string.
    return FilterValue(static_cast<const QLineEdit*>(editor)->text());
}

void setFilterEditorValue(QWidget* editor, FilterValueKind kind, const FilterValue& value) {
    // A value whose type does not match the kind is ignored, so the editor keeps what it had; a
    // date editor keeps today's date, for instance.
    switch (kind) {
    case FilterValueKind::Number:
        if (const double* d = std::get_if<double>(&value))
            static_cast<QLineEdit*>(editor)->setText(filterLiteral(*d));
        return;
    case FilterValueKind::Date:
        if (const QDate* date = std::get_if<QDate>(&value))
            static_cast<QLineEdit*>(editor)->setText(date->toString(QStringLiteral("dd.MM.yyyy")));
        return;
    case FilterValueKind::Logical:
        if (const bool* b = std::get_if<bool>(&value))
            static_cast<QCheckBox*>(editor)->setChecked(*b);
        return;
    case FilterValueKind::Text:
    case FilterValueKind::None:
        break;
    }
    if (const QString* s = std::get_if<QString>(&value))
        static_cast<QLineEdit*>(editor)->setText(*s);
}

QString filterEditorProblem(const QWidget* editor, FilterValueKind kind, const QString& field) {
    // Only number and date editors can hold unreadable text; text and logical editors never report
    // a problem.
    if (kind != FilterValueKind::Number && kind != FilterValueKind::Date)
        return {};
    const QString text = static_cast<const QLineEdit*>(editor)->text().trimmed();
    // Empty text is not a problem: the editor simply contributes no value.
    if (text.isEmpty() || filterEditorValue(editor, kind))
        return {};
    if (kind == FilterValueKind::Number)
        return QStringLiteral("\"%1\" is not a number for the condition on %2 (digits and a decimal point%3, no "
                              "thousands separators).")
            .arg(text, field,
                 QLocale().decimalPoint() == QStringLiteral(",") ? QStringLiteral(" or comma") : QString());
    return QStringLiteral("\"%1\" is not a date for the condition on %2: type it as %3.")
        .arg(text, field, QString::fromLatin1(typedDateForms));
}

namespace {

QToolButton* toolButton(const QString& text, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

} // namespace

// ---- condition ----

FilterConditionWidget::FilterConditionWidget(const std::vector<FilterField>& fields, QWidget* parent)
    : QWidget(parent), fields_(fields), field_(new QComboBox(this)), op_(new QComboBox(this)),
      valuesBox_(new QWidget(this)), valuesLayout_(new QHBoxLayout(valuesBox_)),
      addValue_(toolButton(QStringLiteral("+"), QStringLiteral("Add a value to the list"), this)),
      removeValue_(toolButton(QStringLiteral("\u2212"), QStringLiteral("Remove the last value of the list"), this)),
      remove_(toolButton(QStringLiteral("\u00d7"), QStringLiteral("Remove this condition"), this)) {
    setObjectName(QStringLiteral("filterCondition"));
    for (const FilterField& f : fields_)
        field_->addItem(f.name);
    // With no selection first, setting index 0 in the constructor is a real change. That change
    // fires currentIndexChanged, which builds the operator list and editors through fieldChanged.
    field_->setCurrentIndex(-1);
    field_->setMinimumContentsLength(10);
    op_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    valuesLayout_->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    layout->addWidget(op_);
    layout->addWidget(valuesBox_);
    layout->addWidget(addValue_);
    layout->addWidget(removeValue_);
    layout->addStretch(1);
    layout->addWidget(remove_);
    connect(field_, &QComboBox::currentIndexChanged, this, [this] { fieldChanged(); });
    connect(op_, &QComboBox::currentIndexChanged, this, [this] {
        if (op_->currentIndex() < 0)
            return;
        const int count = filterOperandCount(FilterOperator(op_->currentData().toInt()));
        // A list operator keeps the current number of editors, never fewer than one; an operator
        // with a fixed operand count gets exactly that many.
        rebuildEditors(count < 0 ? std::max<int>(1, int(editors_.size())) : count);
    });
    connect(addValue_, &QToolButton::clicked, this, [this] { rebuildEditors(int(editors_.size()) + 1); });
    connect(removeValue_, &QToolButton::clicked, this, [this] {
        // Removing from a list never goes below one editor.
        rebuildEditors(std::max<int>(1, int(editors_.size()) - 1));
    });
    if (!fields_.empty())
        field_->setCurrentIndex(0);
    else
        rebuildEditors(0);
}

FilterValueKind FilterConditionWidget::kind() const {
    const int i = field_->currentIndex();
    // No selected field, index -1, counts as kind None.
    return i < 0 ? FilterValueKind::None : fields_[std::size_t(i)].kind;
}

void FilterConditionWidget::fieldChanged() {
    const FilterValueKind k = kind();
    // Switching between two fields of the same kind keeps the operator and the typed values.
    if (k == shownKind_)
        return;
    // The operator's id is remembered, so it stays selected if the new kind offers it too.
    const int previous = op_->currentIndex() < 0 ? -1 : op_->currentData().toInt();
    // Values of another kind do not carry over: drop the editors before the operators change.
    rebuildEditors(0);
    shownKind_ = k;
    // Blocked so the operator handler does not rebuild editors while the list is cleared and
    // refilled; the count is worked out by hand below.
    QSignalBlocker block(op_);
    op_->clear();
    for (FilterOperator op : filterOperatorsFor(k))
        op_->addItem(filterOperatorCaption(op), int(op));
    const int keep = op_->findData(previous);
    // Falls back to the first operator, or to none when the kind offers no operators.
    op_->setCurrentIndex(keep >= 0 ? keep : (op_->count() ? 0 : -1));
    const int count = op_->currentIndex() < 0 ? 0 : filterOperandCount(FilterOperator(op_->currentData().toInt()));
    // A list operator starts with one editor.
    rebuildEditors(count < 0 ? 1 : count);
}

// Hidden buttons are listed too; the dialog filters them out by visibility.
QList<QWidget*> FilterConditionWidget::focusOrder() const {
    QList<QWidget*> order{field_, op_};
    for (QWidget* e : editors_)
        order.append(e);
    order << addValue_ << removeValue_ << remove_;
    return order;
}

QString FilterConditionWidget::problem() const {
    for (QWidget* e : editors_)
        if (QString p = filterEditorProblem(e, shownKind_, field_->currentText()); !p.isEmpty())
            return p;
    return {};
}

std::vector<FilterValue> FilterConditionWidget::currentValues() const {
    std::vector<FilterValue> values;
    for (QWidget* e : editors_)
        if (auto v = filterEditorValue(e, shownKind_))
            values.push_back(*v);
    return values;
}

void FilterConditionWidget::rebuildEditors(int count) {
    // Keep what was typed in the editors that stay.
    std::vector<std::optional<FilterValue>> kept;
    // Values are read with shownKind_ before it changes. fieldChanged calls rebuildEditors(0)
    // before updating shownKind_, so old editors are still read as their own kind.
    for (QWidget* e : editors_)
        kept.push_back(filterEditorValue(e, shownKind_));
    // Deletes the separator labels as well as the editors.
    while (QLayoutItem* item = valuesLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    editors_.clear();
    const bool range = op_->currentIndex() >= 0 &&
                       filterOperandCount(FilterOperator(op_->currentData().toInt())) == 2;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            valuesLayout_->addWidget(new QLabel(range ? QStringLiteral("and") : QStringLiteral("or"), valuesBox_));
        QWidget* editor = makeFilterValueEditor(shownKind_, valuesBox_);
        // Values are restored by position. Shrinking from 3 to 2 editors drops the third value,
        // and a new editor beyond the old count keeps its default.
        if (std::size_t(i) < kept.size() && kept[std::size_t(i)])
            setFilterEditorValue(editor, shownKind_, *kept[std::size_t(i)]);
        valuesLayout_->addWidget(editor);
        editors_.push_back(editor);
    }
    const bool list = op_->currentIndex() >= 0 && filterOperandCount(FilterOperator(op_->currentData().toInt())) < 0;
    addValue_->setVisible(list);
    removeValue_->setVisible(list && editors_.size() > 1);
    // The values area disappears entirely when the operator takes no operands or no field is
    // chosen.
    valuesBox_->setVisible(count > 0);
}

// An unknown name gives index -1, so the row falls back to kind None with no operators.
void FilterConditionWidget::setField(const QString& name) { field_->setCurrentIndex(field_->findText(name)); }

// An operator the field does not offer gives index -1; the operator handler then returns early and
// the editors stay.
void FilterConditionWidget::setOperator(FilterOperator op) { op_->setCurrentIndex(op_->findData(int(op))); }

void FilterConditionWidget::setValues(const std::vector<FilterValue>& values) {
    const int count = op_->currentIndex() < 0 ? 0 : filterOperandCount(FilterOperator(op_->currentData().toInt()));
    // Fixed-count operators get their own count whatever values are supplied, and surplus values
    // are ignored. List operators get one editor per value, at least one.
    rebuildEditors(count < 0 ? std::max<int>(1, int(values.size())) : count);
    for (std::size_t i = 0; i < editors_.size() && i < values.size(); ++i)
        setFilterEditorValue(editors_[i], shownKind_, values[i]);
}

void FilterConditionWidget::load(const FilterNode& condition) {
    // The order matters: the field builds the operator list for its kind, the operator then sets
    // the editor count, and only then can the values be placed.
    setField(condition.field);
    setOperator(condition.op);
    setValues(condition.values);
}

FilterNode FilterConditionWidget::node() const {
    if (field_->currentIndex() < 0 || op_->currentIndex() < 0)
        return FilterNode::condition(QString(), FilterOperator::Equal);
    return FilterNode::condition(field_->currentText(), FilterOperator(op_->currentData().toInt()), currentValues());
}

// ---- group ----

FilterGroupWidget::FilterGroupWidget(const std::vector<FilterField>& fields, bool root, QWidget* parent)
    : QFrame(parent), fields_(fields), not_(new QCheckBox(QStringLiteral("NOT"), this)),
      join_(new QComboBox(this)), childLayout_(new QVBoxLayout) {
    // Only non-root groups get a remove button; for the root, remove_ stays null.
    setObjectName(root ? QStringLiteral("filterRoot") : QStringLiteral("filterGroup"));
    setFrameShape(QFrame::StyledPanel);
    join_->addItem(QStringLiteral("AND"), int(FilterJoin::And));
    join_->addItem(QStringLiteral("OR"), int(FilterJoin::Or));
    join_->setToolTip(QStringLiteral("AND: all conditions hold; OR: any of them holds"));
    not_->setToolTip(QStringLiteral("Negate the whole group"));
    addCondition_ = toolButton(QStringLiteral("Add &condition"), QStringLiteral("Add a condition to this group"), this);
    addGroup_ = toolButton(QStringLiteral("Add &group"), QStringLiteral("Add a nested group"), this);
    auto* addCondition = addCondition_;
    auto* addGroup = addGroup_;
    addCondition->setAutoRaise(false);
    addGroup->setAutoRaise(false);
    addCondition->setObjectName(QStringLiteral("addCondition"));
    addGroup->setObjectName(QStringLiteral("addGroup"));
    auto* header = new QHBoxLayout;
    header->addWidget(not_);
    header->addWidget(join_);
    header->addWidget(addCondition);
    header->addWidget(addGroup);
    header->addStretch(1);
    if (!root) {
        remove_ = toolButton(QStringLiteral("\u00d7"), QStringLiteral("Remove this group"), this);
        header->addWidget(remove_);
    }
    // The 20-pixel left margin indents children under the header.
    childLayout_->setContentsMargins(20, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(header);
    layout->addLayout(childLayout_);
    // A new row takes the focus, in its first box.
    connect(addCondition, &QToolButton::clicked, this, [this] { this->addCondition()->fieldBox()->setFocus(Qt::OtherFocusReason); });
    connect(addGroup, &QToolButton::clicked, this, [this] { this->addGroup()->joinBox()->setFocus(Qt::OtherFocusReason); });
}

void FilterGroupWidget::adopt(QWidget* child, QToolButton* removeButton) {
    childLayout_->addWidget(child);
    child->show(); // at once, so that it can take the focus
    children_.push_back(child);
    // The child pointer is captured, so removal finds it in children_ by identity.
    connect(removeButton, &QToolButton::clicked, this, [this, child] { removeChild(child); });
}

FilterConditionWidget* FilterGroupWidget::addCondition() {
    auto* c = new FilterConditionWidget(fields_, this);
    adopt(c, c->removeButton());
    return c;
}

FilterGroupWidget* FilterGroupWidget::addGroup() {
    auto* g = new FilterGroupWidget(fields_, false, this);
    adopt(g, g->removeButton());
    return g;
}

// Removing a child that is not in the list does nothing.
void FilterGroupWidget::removeChild(QWidget* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end())
        return;
    children_.erase(it);
    childLayout_->removeWidget(child);
    // Deletion is deferred to the event loop, because this call can come from a click on the
    // child's own remove button.
    child->deleteLater();
}

void FilterGroupWidget::clear() {
    while (!children_.empty())
        removeChild(children_.back());
}

void FilterGroupWidget::load(const FilterNode& group) {
    // Old children are dropped first, so load replaces the tree rather than adding to it.
    clear();
    not_->setChecked(group.negated);
    // A join the box does not offer leaves it with no selection.
    join_->setCurrentIndex(join_->findData(int(group.join)));
    for (const FilterNode& child : group.children) {
        // Nested groups load recursively, in the node's child order.
        if (child.isGroup)
            addGroup()->load(child);
        else
            addCondition()->load(child);
    }
}

QList<QWidget*> FilterGroupWidget::focusOrder() const {
    // Depth-first: each group's header controls come before its children's, in display order.
    QList<QWidget*> order{not_, join_, addCondition_, addGroup_};
    if (remove_)
        order.append(remove_);
    for (QWidget* child : children_) {
        if (auto* g = qobject_cast<FilterGroupWidget*>(child))
            order += g->focusOrder();
        else if (auto* c = qobject_cast<FilterConditionWidget*>(child))
            order += c->focusOrder();
    }
    return order;
}

QString FilterGroupWidget::problem() const {
    for (QWidget* child : children_) {
        QString found;
        // The search is depth-first in tree order, so the reported problem is the topmost
        // unreadable value shown.
        if (auto* g = qobject_cast<FilterGroupWidget*>(child))
            found = g->problem();
        else if (auto* c = qobject_cast<FilterConditionWidget*>(child))
            found = c->problem();
        if (!found.isEmpty())
            return found;
    }
    return {};
}

FilterNode FilterGroupWidget::node() const {
    std::vector<FilterNode> children;
    for (QWidget* child : children_) {
        if (auto* g = qobject_cast<FilterGroupWidget*>(child))
            children.push_back(g->node());
        else if (auto* c = qobject_cast<FilterConditionWidget*>(child))
            children.push_back(c->node());
    }
    // Children keep display order, and a group with no children is still returned as an empty
    // group.
    return FilterNode::group(FilterJoin(join_->currentData().toInt()), std::move(children), not_->isChecked());
}

} // namespace tabvue::gui
