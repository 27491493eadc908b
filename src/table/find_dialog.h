#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tabvue::gui {

// What Edit > Find… looks for, as the user put it (the text in Unicode; the window encodes it in
// its code page).
struct FindRequest {
    QString text;
    int field = -1; // dataset field; -1 for all of them
    enum class Mode { Contains, Whole, StartsWith } mode = Mode::Contains;
    bool caseSensitive = false;
};

// The captions of the match modes, in the order of FindRequest::Mode.
QStringList findModeCaptions();
// What a search that found nothing says.
QString notFoundText(const FindRequest& request);

// Edit > Find…: the text, the column ("All fields" or one field), how a value must match and
// whether case matters. It starts with the last request.
class FindDialog : public QDialog {
    Q_OBJECT
public:
    // fieldNames: the dataset's fields, in field order.
    FindDialog(const QStringList& fieldNames, const FindRequest& last, QWidget* parent = nullptr);
    FindRequest request() const;
    QLineEdit* textEdit() { return text_; }
    QComboBox* fieldBox() { return field_; }
    QComboBox* modeBox() { return mode_; }
    QCheckBox* caseBox() { return case_; }

private:
    QLineEdit* text_;
    QComboBox* field_;
    QComboBox* mode_;
    QCheckBox* case_;
};

} // namespace tabvue::gui
