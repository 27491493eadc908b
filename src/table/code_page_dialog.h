#pragma once
#include <QDialog>
#include <QStringList>
#include <string>
#include <vector>

class QListWidget;

namespace tabvue::engine { class Table; }

namespace tabvue::gui {

// The first values of a table that hold bytes above 0x7F (character fields and memos of its first
// records), as the file holds them; at most max of them.
std::vector<std::string> nonAsciiSamples(const engine::Table& table, std::size_t max = 8);
// The samples read in a code page, one line each.
QStringList codePagePreview(const std::vector<std::string>& samples, int page);

// "Other…" of the Code page menu: every code page the system provides, with the table's first
// non-ASCII values read in the page under the cursor, so that the right one can be picked by eye.
class CodePageDialog : public QDialog {
    Q_OBJECT
public:
    CodePageDialog(const engine::Table& table, int current, QWidget* parent = nullptr);
    int selectedPage() const; // 0 when none is selected
    QListWidget* pageList() { return pages_; }
    QListWidget* previewList() { return preview_; }

private:
    void showPreview();

    std::vector<std::string> samples_;
    QListWidget* pages_;
    QListWidget* preview_;
};

} // namespace tabvue::gui
