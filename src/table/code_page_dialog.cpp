/*
 * Helps pick a table's code page by eye. nonAsciiSamples collects raw values with high bytes from
 * the table's character and memo fields, and codePagePreview decodes them in a given page.
 * CodePageDialog lists the selectable pages and decodes the same samples again whenever the
 * selection moves. The samples are read only once, when the dialog is built.
 */
#include "table/code_page_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/codepage.h"
#include "engine/table.h"

namespace tabvue::gui {

std::vector<std::string> nonAsciiSamples(const engine::Table& table, std::size_t max) {
    std::vector<std::string> samples;
    if (!table.isOpen())
        return samples;
    const std::vector<engine::Field>& fields = table.fields();
    // At most the first 5000 records are scanned, counting from 1, and the scan stops as soon as
    // max samples are found.
    const engine::RecordNo last = std::min<engine::RecordNo>(table.recCount(), 5000);
    for (engine::RecordNo rec = 1; rec <= last && samples.size() < max; ++rec) {
        for (std::size_t f = 0; f < fields.size() && samples.size() < max; ++f) {
            const engine::FieldKind kind = fields[f].kind;
            if (kind != engine::FieldKind::String && kind != engine::FieldKind::Memo)
                continue;
            std::string text;
            try {
                text = kind == engine::FieldKind::Memo ? table.memoText(rec, static_cast<int>(f))
                                                       : table.displayText(rec, static_cast<int>(f));
            } catch (const std::exception&) {
                // A field whose text cannot be read is skipped instead of ending the scan.
                continue;
            }
            // Samples are cut to 200 bytes before the high-byte test, so a value whose only high
            // bytes lie past that point is not sampled.
            if (text.size() > 200)
                text.resize(200);
            if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                samples.push_back(std::move(text));
        }
    }
    return samples;
}

QStringList codePagePreview(const std::vector<std::string>& samples, int page) {
    QStringList lines;
    const engine::CodePage& cp = engine::codePage(page);
    for (const std::string& s : samples) {
        std::string utf8;
        cp.decode(s, utf8);
        // simplified turns line breaks and runs of blanks into single blanks, so a memo shows as
        // one line.
        lines << QString::fromStdString(utf8).simplified();
    }
    return lines;
}

CodePageDialog::CodePageDialog(const engine::Table& table, int current, QWidget* parent)
    : QDialog(parent), samples_(nonAsciiSamples(table)), pages_(new QListWidget(this)),
      preview_(new QListWidget(this)) {
    setObjectName(QStringLiteral("CodePageDialog"));
    setWindowTitle(QStringLiteral("Code page"));
    pages_->setObjectName(QStringLiteral("pages"));
    preview_->setObjectName(QStringLiteral("preview"));
    for (const int page : engine::selectableCodePages()) {
        auto* item = new QListWidgetItem(QString::fromStdString(engine::codePage(page).label()), pages_);
        // Each item carries its page number in Qt::UserRole, which selectedPage reads back. The
        // current page is preselected when it is among the selectable ones.
        item->setData(Qt::UserRole, page);
        if (page == current)
            pages_->setCurrentItem(item);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Moving through the list decodes the samples again, and a double click accepts like OK.
    connect(pages_, &QListWidget::currentRowChanged, this, [this] { showPreview(); });
    connect(pages_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* lists = new QHBoxLayout;
    lists->addWidget(pages_, 1);
    lists->addWidget(preview_, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(samples_.empty() ? QStringLiteral("The first records hold no text beyond ASCII.")
                                                  : QStringLiteral("The table's first values in the selected code page:"),
                                 this));
    layout->addLayout(lists);
    layout->addWidget(buttons);
    resize(640, 360);
    // The preview is filled here once for the preselected page, because that item was chosen
    // before the signal was connected.
    showPreview();
}

int CodePageDialog::selectedPage() const {
    const QListWidgetItem* item = pages_->currentItem();
    // When no item is selected the result is 0, which showPreview takes as showing nothing.
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

void CodePageDialog::showPreview() {
    preview_->clear();
    if (const int page = selectedPage())
        preview_->addItems(codePagePreview(samples_, page));
}

} // namespace tabvue::gui
