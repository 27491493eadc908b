/*
 * Builds the Find dialog and reads the user's choices back as a FindRequest. The dialog is filled
 * from the previous request, so a repeated search starts where the last left off. request() turns
 * the combo box selections back into field and mode values.
 */
#include "table/find_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabvue::gui {

QStringList findModeCaptions() {
    return {QStringLiteral("Contains"), QStringLiteral("Whole value"), QStringLiteral("Starts with")};
}

QString notFoundText(const FindRequest& request) {
    return QStringLiteral("\"%1\" was not found.").arg(request.text);
}

FindDialog::FindDialog(const QStringList& fieldNames, const FindRequest& last, QWidget* parent)
    : QDialog(parent), text_(new QLineEdit(this)), field_(new QComboBox(this)), mode_(new QComboBox(this)),
      case_(new QCheckBox(QStringLiteral("Match &case"), this)) {
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(QStringLiteral("Find"));
    text_->setObjectName(QStringLiteral("findText"));
    field_->setObjectName(QStringLiteral("findField"));
    mode_->setObjectName(QStringLiteral("findMode"));
    case_->setObjectName(QStringLiteral("findCase"));
    text_->setText(last.text);
    text_->selectAll();
    // Item data carry the field index, so -1 for "All fields" matches FindRequest::field's meaning
    // directly.
    field_->addItem(QStringLiteral("All fields"), -1);
    for (int i = 0; i < fieldNames.size(); ++i)
        field_->addItem(fieldNames[i], i);
    // A field missing from the list makes findData return -1, which max turns into the "All
    // fields" entry.
    field_->setCurrentIndex(std::max(0, field_->findData(last.field)));
    mode_->addItems(findModeCaptions());
    // Relies on the captions being in the order of FindRequest::Mode.
    mode_->setCurrentIndex(static_cast<int>(last.mode));
    case_->setChecked(last.caseSensitive);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Find"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Text:"), text_);
    form->addRow(QStringLiteral("&In:"), field_);
    form->addRow(QStringLiteral("&Match:"), mode_);
    form->addRow(QString(), case_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    text_->setFocus();
}

FindRequest FindDialog::request() const {
    FindRequest r;
    r.text = text_->text();
    r.field = field_->currentData().toInt();
    // Clamping keeps the cast inside the enum's three values; no selection, index -1, becomes
    // Contains.
    r.mode = static_cast<FindRequest::Mode>(std::clamp(mode_->currentIndex(), 0, 2));
    r.caseSensitive = case_->isChecked();
    return r;
}

} // namespace tabvue::gui
