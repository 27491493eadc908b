#pragma once
#include <QDialog>
#include <QString>
#include <vector>

#include "engine/order.h"

class QTreeWidget;
class QPushButton;

namespace tabvue::engine { class Table; }

namespace tabvue::gui {

// The words the status bar uses for an order: "NAME, AGE descending"; "" for record order.
// fieldNames: the dataset's fields, in field order.
QString orderDescription(const std::vector<engine::OrderKey>& keys, const QStringList& fieldNames);

// Table > Order by…: every field the table can be ordered by, in a list whose checked fields are
// the keys from the top down, each ascending or descending ("Descending" column). Up and Down
// move the selected field; "Record order" goes back to the order of the file.
class OrderDialog : public QDialog {
    Q_OBJECT
public:
    OrderDialog(const engine::Table& table, const std::vector<engine::OrderKey>& current, QWidget* parent = nullptr);
    // The keys chosen; empty for record order.
    std::vector<engine::OrderKey> keys() const;
    QTreeWidget* fieldList() { return list_; }
    // Moves the selected field one place up (-1) or down (1).
    void moveSelected(int step);
    // Unchecks every field and accepts: record order.
    void chooseRecordOrder();

private:
    QTreeWidget* list_;
};

} // namespace tabvue::gui
