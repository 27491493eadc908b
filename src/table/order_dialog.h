#pragma once
#include <QDialog>
#include <QString>
#include <vector>

#include "engine/order.h"

class QComboBox;
class QTreeWidget;
class QPushButton;

namespace tabvue::engine { class Table; }
namespace tabvue::engine::index { struct IndexListingRow; }

namespace tabvue::gui {

// The words the status bar uses for an order: "NAME, AGE descending"; "" for record order.
// fieldNames: the dataset's fields, in field order.
QString orderDescription(const std::vector<engine::OrderKey>& keys, const QStringList& fieldNames);

// An index tag the records can be shown in the order of.
struct OrderTag {
    QString path;    // the index file
    QString tag;
    QString caption; // "LAST (TEST10K.CDX): LAST"
};
// The tags of an index listing that can order the view (files that cannot be read left out).
std::vector<OrderTag> orderTags(const std::vector<engine::index::IndexListingRow>& listing);

// Table > Order by…: every field the table can be ordered by, in a list whose checked fields are
// the keys from the top down, each ascending or descending ("Descending" column). Up and Down
// move the selected field; "Record order" goes back to the order of the file. Below, the index
// tags of the table: choosing one orders by it instead of the fields.
class OrderDialog : public QDialog {
    Q_OBJECT
public:
    // tags: the index tags offered below the fields ("orderTag"), currentTag the one in force or -1.
    OrderDialog(const engine::Table& table, const std::vector<engine::OrderKey>& current, QWidget* parent = nullptr,
                const std::vector<OrderTag>& tags = {}, int currentTag = -1);
    // The keys chosen; empty for record order.
    std::vector<engine::OrderKey> keys() const;
    // The index tag chosen (into the tags given), -1 when the fields are the order.
    int chosenTag() const;
    QTreeWidget* fieldList() { return list_; }
    QComboBox* tagList() { return tags_; }
    // Moves the selected field one place up (-1) or down (1).
    void moveSelected(int step);
    // Unchecks every field and accepts: record order.
    void chooseRecordOrder();

private:
    QTreeWidget* list_;
    QComboBox* tags_;
};

} // namespace tabvue::gui
