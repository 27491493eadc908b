/*
 * Carries out the export's dealings with the user through Qt: the save and format selection
 * dialogs, the progress window, message boxes, the clipboard, opening the written document, and
 * font and screen metrics. Texts cross between the engine's ANSI code page and QString through
 * fromAnsi and toAnsi. The selection dialog and progress window are made on first use, parented to
 * parent_, and kept for later runs. setProgress and closeProgress do nothing until showProgress
 * has made the window. Each message box hides a visible progress window and shows it again once
 * the box closes.
 */
#include "export/ui/qt_export_host.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/ui/export_progress_window.h"
#include "export/ui/format_selection_dialog.h"

namespace tabvue::exporter {

// The page's text is decoded to UTF-8, which fromStdString reads.
QString fromAnsi(std::string_view text) {
    return QString::fromStdString(engine::codePage(engine::ansiCodePage()).decode(text));
}

// The reverse: QString to UTF-8, then encoded into the ANSI page.
std::string toAnsi(const QString& text) {
    return engine::codePage(engine::ansiCodePage()).encode(text.toStdString());
}

QtExportHost::QtExportHost(QWidget* parent) : parent_(parent) {}

QtExportHost::~QtExportHost() = default;

FormatSelectionDialog& QtExportHost::selectionDialog() {
    if (!selection_)
        selection_ = std::make_unique<FormatSelectionDialog>(parent_);
    return *selection_;
}

ExportProgressWindow& QtExportHost::progressWindow() {
    if (!progress_)
        progress_ = std::make_unique<ExportProgressWindow>(parent_);
    return *progress_;
}

bool QtExportHost::selectFormat(CustomExport& component) { return selectionDialog().run(component); }

QString QtExportHost::qtNameFilter(const std::string& filter) {
    // "Description (*.xls)|*.XLS": the description, then the pattern after the bar.
    const std::size_t bar = filter.find('|');
    if (bar == std::string::npos)
        return fromAnsi(filter);
    std::string description = filter.substr(0, bar);
    const std::string pattern = filter.substr(bar + 1);
    // The parenthesised part is merged with the pattern. "Excel (*.xls)|*.XLS" gives "Excel (*.xls
    // *.XLS)"; when both are equal the pattern appears once, and a filter without '|' is passed
    // through.
    const std::size_t open = description.rfind(" (");
    if (open != std::string::npos && description.back() == ')') {
        const std::string shown = description.substr(open + 2, description.size() - open - 3);
        description = description.substr(0, open);
        if (shown != pattern)
            return fromAnsi(description + " (" + shown + " " + pattern + ")");
        return fromAnsi(description + " (" + pattern + ")");
    }
    return fromAnsi(description + " (" + pattern + ")");
}

std::optional<std::string> QtExportHost::saveFileName(const SaveDialogRequest& r) {
    std::optional<SaveDialogAnswer> answer = saveFileChoice(r);
    if (!answer)
        return std::nullopt;
    return std::move(answer->fileName);
}

std::optional<SaveDialogAnswer> QtExportHost::saveFileChoice(const SaveDialogRequest& r) {
    QStringList filters{qtNameFilter(r.filter)};
    for (const std::string& more : r.moreFilters)
        filters << qtNameFilter(more);
    QFileDialog dialog(parent_, fromAnsi(r.title), QString::fromStdString(r.initialDir));
    dialog.setNameFilters(filters);
    // An index outside the list built here is ignored and the dialog keeps its first filter.
    if (r.selectedFilter > 0 && r.selectedFilter < filters.size())
        dialog.selectNameFilter(filters[r.selectedFilter]);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
    // The dialog asks nothing about an existing file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // The chosen filter's position in the list built here; not found (-1) becomes 0.
    const int chosen = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    return SaveDialogAnswer{dialog.selectedFiles().first().toStdString(), chosen < 0 ? 0 : chosen};
}

void QtExportHost::showProgress(const ProgressRequest& request) { progressWindow().start(request); }

// Positions sent before showProgress has made the window are dropped.
void QtExportHost::setProgress(std::uint32_t position) {
    if (progress_)
        progress_->setPosition(position);
}

void QtExportHost::closeProgress() {
    if (progress_)
        progress_->finish();
}

namespace {

// The run's message boxes carry the program's name, as its other message boxes do.
QString messageCaption() { return QStringLiteral("Tabvue"); }

// The progress window stays on top of everything; a message box of the run is shown while it
// steps aside, so that the box and its buttons are never covered.
class ProgressAside {
public:
    // Only a window visible now is hidden and later shown again; a null or hidden window is left
    // alone.
    explicit ProgressAside(ExportProgressWindow* window) : window_(window && window->isVisible() ? window : nullptr) {
        if (window_)
            window_->hide();
    }
    ~ProgressAside() {
        if (window_)
            window_->show();
    }
    // Not copyable, so the window is shown again once per hide.
    ProgressAside(const ProgressAside&) = delete;
    ProgressAside& operator=(const ProgressAside&) = delete;

private:
    ExportProgressWindow* window_;
};

} // namespace

void QtExportHost::showError(const std::string& message) {
    ProgressAside aside(progress_.get());
    QMessageBox::critical(parent_, messageCaption(), fromAnsi(message), QMessageBox::Ok);
}

void QtExportHost::showInformation(const std::string& message) {
    ProgressAside aside(progress_.get());
    QMessageBox::information(parent_, messageCaption(), fromAnsi(message), QMessageBox::Ok);
}

bool QtExportHost::askYesNo(const std::string& question) {
    ProgressAside aside(progress_.get());
    return QMessageBox::question(parent_, messageCaption(), fromAnsi(question),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void QtExportHost::setClipboardText(std::string_view text, int codePage) {
    // With no clipboard, Error is thrown rather than the text being lost silently.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw Error("The clipboard is not available");
    clipboard->clear();
    // The clipboard's 8-bit text ends at its first NUL byte.
    const std::size_t nul = text.find('\0');
    // With no NUL, find gives npos and substr keeps the whole text; "ab\0cd" puts only "ab" on the
    // clipboard.
    clipboard->setText(QString::fromStdString(engine::codePage(codePage).decode(text.substr(0, nul))));
}

bool QtExportHost::openDocument(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

FontMetrics QtExportHost::fontMetrics(const FontDescription& font) {
    QFont f(fromAnsi(font.name));
    // A size below 1 point is raised to 1.
    f.setPointSize(std::max(1, font.size()));
    const QFontInfo info(f);
    FontMetrics m;
    // The family follows the style hint of the font Qt resolved. A font with no matching hint
    // falls back on its pitch: fixed gives Modern, otherwise Swiss.
    switch (info.styleHint()) {
    case QFont::Serif:
        m.family = FontFamily::Roman;
        break;
    case QFont::TypeWriter:
    case QFont::Monospace:
        m.family = FontFamily::Modern;
        break;
    case QFont::Cursive:
        m.family = FontFamily::Script;
        break;
    case QFont::Decorative:
    case QFont::Fantasy:
        m.family = FontFamily::Decorative;
        break;
    default:
        m.family = info.fixedPitch() ? FontFamily::Modern : FontFamily::Swiss;
        break;
    }
    // The charset is always the ANSI one, whatever font was asked for.
    m.charset = ansiCharset();
    return m;
}

// The parent's logical vertical DPI comes first, then the primary screen's, then 96 when neither
// exists.
int QtExportHost::pixelsPerInch() {
    if (parent_)
        return parent_->logicalDpiY();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return static_cast<int>(screen->logicalDotsPerInchY());
    return 96;
}

} // namespace tabvue::exporter
