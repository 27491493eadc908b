/*
 * Builds the order dialog and the helpers that describe an order and list index tags for it. The
 * constructor fills a two-column tree with the current keys first and the remaining orderable
 * fields after, each item carrying its field number under fieldRole. keys() reads the checked
 * items back in list order, so the list's order is the key order. The tag combo box holds a fixed
 * None entry at index 0 ahead of the tags, so combo index i stands for tag i - 1, and choosing a
 * tag disables the field list.
 */
#include "table/order_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/index/index_listing.h"
#include "engine/table.h"
#include "table/ansi_text.h"

namespace tabvue::gui {

namespace {

// Each item stores its field number on column 0 under this role, so moving rows or changing
// captions never changes which field a row stands for.
constexpr int fieldRole = Qt::UserRole;

// Memo and blob fields are never offered as new keys, although a current key on one is still
// listed.
bool orderable(engine::FieldKind kind) { return kind != engine::FieldKind::Memo && kind != engine::FieldKind::Blob; }

} // namespace

// Unknown field numbers show as "?". For example, keys {1 descending, 0} with names {NAME, AGE}
// give "AGE descending, NAME", and no keys give an empty string.
QString orderDescription(const std::vector<engine::OrderKey>& keys, const QStringList& fieldNames) {
    QStringList parts;
    for (const engine::OrderKey& key : keys) {
        const QString name = fieldNames.value(key.field, QStringLiteral("?"));
        parts << (key.descending ? name + QStringLiteral(" descending") : name);
    }
    return parts.join(QStringLiteral(", "));
}

// Rows with an error are skipped. The caption reads tag (file): expression, followed by " FOR "
// and the filter when there is one, and the path is decoded with the file-system encoding.
std::vector<OrderTag> orderTags(const std::vector<engine::index::IndexListingRow>& listing) {
    std::vector<OrderTag> tags;
    for (const auto& row : listing) {
        if (!row.error.empty())
            continue;
        QString caption = QStringLiteral("%1 (%2): %3").arg(fromAnsi(row.tag), fromAnsi(row.file), fromAnsi(row.expression));
        if (!row.forExpression.empty())
            caption += QStringLiteral(" FOR ") + fromAnsi(row.forExpression);
        tags.push_back({QFile::decodeName(row.path.c_str()), fromAnsi(row.tag), caption});
    }
    return tags;
}

OrderDialog::OrderDialog(const engine::Table& table, const std::vector<engine::OrderKey>& current, QWidget* parent,
                         const std::vector<OrderTag>& tags, int currentTag)
    : QDialog(parent), list_(new QTreeWidget(this)), tags_(new QComboBox(this)) {
    setObjectName(QStringLiteral("OrderDialog"));
    setWindowTitle(QStringLiteral("Order by"));
    list_->setObjectName(QStringLiteral("orderFields"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Descending")});
    list_->setRootIsDecorated(false);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    // The keys in force first, in their order, then the other fields in field order.
    auto addField = [this, &table](int field, bool checked, bool descending) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, fromAnsi(table.fields()[static_cast<std::size_t>(field)].name));
        item->setData(0, fieldRole, field);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        item->setCheckState(1, descending ? Qt::Checked : Qt::Unchecked);
    };
    std::vector<bool> used(table.fields().size(), false);
    // Out-of-range fields and repeated keys are skipped, so each field appears at most once. For
    // example, with current keys {2 descending, 0} and fields 0 to 3 where 3 is a memo, the list
    // reads 2 (checked, descending), 0 (checked), 1.
    for (const engine::OrderKey& key : current) {
        if (key.field < 0 || key.field >= static_cast<int>(used.size()) || used[key.field])
            continue;
        used[key.field] = true;
        addField(key.field, true, key.descending);
    }
    for (int field = 0; field < static_cast<int>(used.size()); ++field)
        if (!used[field] && orderable(table.fields()[static_cast<std::size_t>(field)].kind))
            addField(field, false, false);
    // Selecting the first item gives Up and Down something to act on at once; with an empty list
    // there is no current item and moveSelected does nothing.
    if (list_->topLevelItemCount() > 0)
        list_->setCurrentItem(list_->topLevelItem(0));

    auto* up = new QPushButton(QStringLiteral("&Up"), this);
    up->setObjectName(QStringLiteral("orderUp"));
    auto* down = new QPushButton(QStringLiteral("&Down"), this);
    down->setObjectName(QStringLiteral("orderDown"));
    connect(up, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveSelected(1); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* recordOrder = buttons->addButton(QStringLiteral("&Record order"), QDialogButtonBox::ResetRole);
    recordOrder->setObjectName(QStringLiteral("recordOrder"));
    connect(recordOrder, &QPushButton::clicked, this, [this] { chooseRecordOrder(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* side = new QVBoxLayout;
    side->addWidget(up);
    side->addWidget(down);
    side->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(list_, 1);
    middle->addLayout(side);
    tags_->setObjectName(QStringLiteral("orderTag"));
    tags_->addItem(QStringLiteral("None: the fields above"));
    for (const OrderTag& tag : tags)
        tags_->addItem(tag.caption);
    // A currentTag outside the tags selects None; a valid one is shifted by one to step past the
    // None entry.
    tags_->setCurrentIndex(currentTag >= 0 && currentTag < static_cast<int>(tags.size()) ? currentTag + 1 : 0);
    // Runs once now and again on every combo change, so the field list and its buttons are enabled
    // only while None is chosen.
    auto followTag = [this, up, down] {
        const bool fields = tags_->currentIndex() <= 0;
        list_->setEnabled(fields);
        up->setEnabled(fields);
        down->setEnabled(fields);
    };
    connect(tags_, &QComboBox::currentIndexChanged, this, followTag);
    followTag();
    auto* tagLabel = new QLabel(QStringLiteral("Or the order of an index &tag:"), this);
    tagLabel->setBuddy(tags_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Check the fields to order by, the first one first:"), this));
    layout->addLayout(middle);
    layout->addWidget(tagLabel);
    layout->addWidget(tags_);
    tagLabel->setVisible(!tags.empty());
    tags_->setVisible(!tags.empty());
    layout->addWidget(buttons);
    resize(360, 380);
}

// Only checked rows become keys, in the order they stand in the list; an unchecked row is ignored
// whatever its Descending box says.
std::vector<engine::OrderKey> OrderDialog::keys() const {
    std::vector<engine::OrderKey> result;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        engine::OrderKey key;
        key.field = item->data(0, fieldRole).toInt();
        key.descending = item->checkState(1) == Qt::Checked;
        result.push_back(key);
    }
    return result;
}

// Takes the item out and reinserts it one place over, keeping it current so repeated clicks keep
// moving it; a step past either end is ignored.
void OrderDialog::moveSelected(int step) {
    QTreeWidgetItem* item = list_->currentItem();
    if (!item)
        return;
    const int from = list_->indexOfTopLevelItem(item);
    const int to = from + step;
    if (to < 0 || to >= list_->topLevelItemCount())
        return;
    list_->takeTopLevelItem(from);
    list_->insertTopLevelItem(to, item);
    list_->setCurrentItem(item);
}

// Combo index 0 (None) gives -1, and index i gives tag i - 1.
int OrderDialog::chosenTag() const { return tags_->currentIndex() - 1; }

// Setting the combo to None and unchecking every field makes keys() empty and chosenTag() -1
// before the dialog accepts.
void OrderDialog::chooseRecordOrder() {
    tags_->setCurrentIndex(0);
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        list_->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    accept();
}

} // namespace tabvue::gui
