/*
 * Shows a table's structure in the Table property dialog: a four-column field list, a code page
 * line, an index-files line and a list of index tags. structureRows and indexRows turn engine
 * descriptors and index listings into string rows without any widgets. The constructor builds only
 * empty or hidden widgets at the base size. fillFieldList must then fill them, show the index
 * parts that have content and set the final height. showStructureDialog does both steps and runs
 * the dialog modally.
 */
#include "table/structure_dialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/index/index_listing.h"
#include "engine/table.h"
#include "table/ansi_text.h"

namespace tabvue::gui {

QString fieldTypeName(char typeLetter) {
    return QString::fromLatin1(engine::fieldTypeName(typeLetter));
}

// One row per descriptor: the name decoded with fromAnsi, the type's name, then width and decimals
// as numbers.
std::vector<QStringList> structureRows(const std::vector<engine::FieldDescriptor>& descriptors) {
    std::vector<QStringList> rows;
    rows.reserve(descriptors.size());
    for (const engine::FieldDescriptor& d : descriptors)
        rows.push_back({fromAnsi(d.name), fieldTypeName(d.type),
                        QString::number(d.width), QString::number(d.decimals)});
    return rows;
}

std::vector<QStringList> indexRows(const std::vector<engine::index::IndexListingRow>& listing) {
    std::vector<QStringList> rows;
    rows.reserve(listing.size());
    for (const auto& r : listing) {
        // An unreadable index file still gets a five-column row: the file name, plus its error in
        // the Expression column.
        if (!r.error.empty())
            rows.push_back({fromAnsi(r.file), QString(), QStringLiteral("Cannot be read: ") + fromAnsi(r.error),
                            QString(), QString()});
        else
            rows.push_back({fromAnsi(r.file), fromAnsi(r.tag), fromAnsi(r.expression), fromAnsi(r.forExpression),
                            QString::fromStdString(r.flags)});
    }
    return rows;
}

namespace {

constexpr int kIndexListHeight = 150; // what the dialog grows by to show the index tags

} // namespace

StructureDialog::StructureDialog(QWidget* parent)
    : QDialog(parent), list_(new QTreeWidget(this)), indexList_(new QTreeWidget(this)), codePage_(new QLabel(this)),
      indexLine_(new QLabel(this)) {
    setObjectName(QStringLiteral("StructureDialog"));
    setWindowTitle(QStringLiteral("Table property"));
    // The base size with no index list; fillFieldList sets the size again once it knows whether
    // tags are shown.
    setFixedSize(356, 263);
    list_->setObjectName(QStringLiteral("ListView1"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setItemsExpandable(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No columns yet: fillFieldList sets them through its header labels.
    list_->setColumnCount(0);
    list_->header()->setStretchLastSection(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    codePage_->setObjectName(QStringLiteral("codePage"));
    codePage_->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(codePage_);
    indexLine_->setObjectName(QStringLiteral("indexFiles"));
    indexLine_->setWordWrap(true);
    indexLine_->setContentsMargins(4, 2, 4, 2);
    // The index line and the tag list stay hidden until fillFieldList finds something for them.
    indexLine_->hide();
    layout->addWidget(indexLine_);
    indexList_->setObjectName(QStringLiteral("indexList"));
    indexList_->setRootIsDecorated(false);
    indexList_->setUniformRowHeights(true);
    indexList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    indexList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    indexList_->setFixedHeight(kIndexListHeight - 6);
    indexList_->hide();
    layout->addWidget(indexList_);
}

void StructureDialog::fillFieldList(const engine::Table& table, const std::vector<std::string>& extraIndexFiles) {
    // Clearing first keeps a repeated fill from adding the fields twice.
    list_->clear();
    list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Len"),
                            QStringLiteral("Dec")});
    // 150 + 100 + 50 + 50 = 350, which stays within the dialog's fixed width of 356.
    const int widths[] = {150, 100, 50, 50};
    for (int c = 0; c < 4; ++c)
        list_->setColumnWidth(c, widths[c]);
    QList<QTreeWidgetItem*> items;
    for (const QStringList& row : structureRows(table.descriptors()))
        items << new QTreeWidgetItem(row);
    list_->addTopLevelItems(items);
    // "Code page: 1251 (language driver 0xC9)", "65001 (.cpg)", "65001 (content)" or "unknown".
    codePage_->setText(table.isOpen() ? QStringLiteral("Code page: %1").arg(QString::fromStdString(table.tableCodePage().describe()))
                                      : QString());
    const engine::IndexFiles& index = table.indexFiles();
    // The line appears when the table has index files or its production index is missing.
    indexLine_->setVisible(!index.paths.empty() || index.productionMissing());
    indexLine_->setText(QStringLiteral("Index files: ") +
                        QString::fromStdString(engine::describeIndexFiles(index, table.versionByte())));
    indexList_->clear();
    // A closed table lists no tags, so the tag list stays hidden and the dialog keeps its base
    // height.
    const std::vector<QStringList> rows =
        table.isOpen() ? indexRows(engine::index::listIndexes(engine::index::listedIndexFiles(table, extraIndexFiles)))
                       : std::vector<QStringList>{};
    indexList_->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Tag"), QStringLiteral("Expression"),
                                 QStringLiteral("FOR"), QStringLiteral("Flags")});
    QList<QTreeWidgetItem*> indexItems;
    for (const QStringList& row : rows)
        indexItems << new QTreeWidgetItem(row);
    indexList_->addTopLevelItems(indexItems);
    // Columns are sized after the items are added, so they fit the longest expression or error
    // text.
    for (int c = 0; c < indexList_->columnCount(); ++c)
        indexList_->resizeColumnToContents(c);
    indexList_->setVisible(!rows.empty());
    // With tags listed the dialog is 263 + 150 = 413 high; with none it is back to 263.
    setFixedSize(356, rows.empty() ? 263 : 263 + kIndexListHeight);
}

void showStructureDialog(QWidget* parent, const engine::Table& table, const std::vector<std::string>& extraIndexFiles) {
    StructureDialog dialog(parent);
    dialog.fillFieldList(table, extraIndexFiles);
    dialog.exec();
}

} // namespace tabvue::gui
