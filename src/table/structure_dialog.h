#pragma once
#include <QDialog>
#include <QStringList>
#include <string>
#include <vector>

class QLabel;
class QTreeWidget;

namespace tabvue::engine {
class Table;
struct FieldDescriptor;
} // namespace tabvue::engine
namespace tabvue::engine::index {
struct IndexListingRow;
}

namespace tabvue::gui {

// The type cell for a field's type letter ("Character", "Numeric", ...); empty for a letter the
// list does not name.
QString fieldTypeName(char typeLetter);

// One row per field in file order: name, type name, width and decimals in decimal.
std::vector<QStringList> structureRows(const std::vector<engine::FieldDescriptor>& descriptors);

// One row per index tag: file, tag, key expression, FOR expression, flags; a file that cannot be
// read gets one row with the reason in the expression column.
std::vector<QStringList> indexRows(const std::vector<engine::index::IndexListingRow>& listing);

// "Table property": one report row per field of a table.
class StructureDialog : public QDialog {
    Q_OBJECT
public:
    explicit StructureDialog(QWidget* parent = nullptr);
    // Sets the four columns and lists every field of the table (none when it is not open); under
    // them the tags of the table's index files and of the extra ones given, when there are any.
    void fillFieldList(const engine::Table& table, const std::vector<std::string>& extraIndexFiles = {});
    QTreeWidget* fieldList() const { return list_; }
    // The line under the list: the table's code page and where it came from.
    QLabel* codePageLine() const { return codePage_; }
    // "Index files: ..." under the list, shown when the table has index files or misses the
    // production index its header announces.
    QLabel* indexLine() const { return indexLine_; }
    // The index tags under the fields ("indexList"), shown when there are index files; the
    // dialog is taller then.
    QTreeWidget* indexList() const { return indexList_; }

private:
    QTreeWidget* list_;
    QTreeWidget* indexList_;
    QLabel* codePage_;
    QLabel* indexLine_;
};

// Shows the structure of a table modally; the dialog is gone when this returns, also when
// filling it throws (the exception then propagates to the caller).
void showStructureDialog(QWidget* parent, const engine::Table& table,
                         const std::vector<std::string>& extraIndexFiles = {});

} // namespace tabvue::gui
