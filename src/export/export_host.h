#pragma once
// Everything the export component needs from the desktop goes through one ExportHost: the format
// selection dialog, the save dialog, the progress window, message boxes, the clipboard, opening a
// file with the desktop's default program, font metrics and the screen's pixels per inch.
// tabvue_export_ui implements it with Qt (QtExportHost); tests and tabvue-cli implement it
// without windows. The base class answers the few platform questions that have a sensible
// answer without a desktop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_options.h"

namespace tabvue::exporter {

class CustomExport;

// What the save dialog is made of for one run.
struct SaveDialogRequest {
    std::string title;            // Messages.SaveTitle
    std::string filter;           // "Excel Files (*.xls)|*.XLS"
    std::string defaultExtension; // without the dot, e.g. "XLS"
    std::string initialDir;       // the folder of the program's executable
    // Further choices after `filter`, in the same form ("CSV UTF-8 (*.csv)|*.CSV"), and the index
    // of the choice shown first (0 is `filter`, 1 the first of these).
    std::vector<std::string> moreFilters;
    int selectedFilter = 0;
};

// What the user took in the save dialog: the file name and the index of the chosen filter.
struct SaveDialogAnswer {
    std::string fileName;
    int filter = 0;
};

// What the progress window is made of for one run (the layout arithmetic is progressLayout()).
struct ProgressRequest {
    std::string caption; // Messages.Caption
    std::string text;    // Messages.Text (may be empty)
    int width = 300;     // outer width, Messages.Width
    int height = 80;     // outer height, Messages.Height
    std::uint32_t total = 0;
};

// RTF font table words of a realised font.
enum class FontFamily { Dontcare, Roman, Swiss, Modern, Script, Decorative };
struct FontMetrics {
    FontFamily family = FontFamily::Swiss;
    int charset = 0; // the realised font's character set (0 ANSI, 204 Cyrillic, ...)
};

class ExportHost {
public:
    virtual ~ExportHost() = default;

    // Shows the format selection dialog filled from the component's settings. While it is open,
    // choices go straight into component.setExportType()/setExportStyle(). True when confirmed.
    virtual bool selectFormat(CustomExport& component) = 0;

    // The save dialog; nullopt when the user cancels. Never asks before overwriting.
    virtual std::optional<std::string> saveFileName(const SaveDialogRequest& request) = 0;
    // The same dialog offering request.moreFilters too, answering which filter was chosen. A host
    // that offers only the first filter keeps this default: saveFileName, filter 0.
    virtual std::optional<SaveDialogAnswer> saveFileChoice(const SaveDialogRequest& request) {
        std::optional<std::string> name = saveFileName(request);
        if (!name)
            return std::nullopt;
        return SaveDialogAnswer{std::move(*name), 0};
    }

    // The progress window: shown non-modally, advanced per record, hidden at the end.
    virtual void showProgress(const ProgressRequest&) {}
    virtual void setProgress(std::uint32_t /*position*/) {}
    virtual void closeProgress() {}

    // Message boxes with one OK button.
    virtual void showError(const std::string& message) = 0;
    virtual void showInformation(const std::string& message) = 0;
    // A question with Yes and No; true for Yes. Without a desktop to ask, the answer is No.
    virtual bool askYesNo(const std::string& /*question*/) { return false; }

    // Empties the clipboard, then places the 8-bit text (already cut at its first NUL), whose bytes
    // are in codePage (the document's page: the ANSI page, or the table's own) as Unicode text.
    // Throws Error when the clipboard cannot be used.
    virtual void setClipboardText(std::string_view text, int codePage) = 0;

    // Asks the desktop to open the file with its default program. False when the desktop could
    // not (no program is registered for the file's type).
    virtual bool openDocument(const std::string& path) = 0;

    // Text metrics of a realised font and the display's pixels per inch, for the RTF writer.
    // Without a desktop: a Swiss font in the character set of the ANSI code page.
    virtual FontMetrics fontMetrics(const FontDescription&) {
        FontMetrics m;
        m.charset = ansiCharset();
        return m;
    }
    // A realised font's character set follows the ANSI code page the text is written in
    // (1251: 204, 1250: 238, ...; 0 for the Western pages).
    static int ansiCharset();
    virtual int pixelsPerInch() { return 96; }

    // The export date and time as the date line shows it: "dd.mm.yyyy hh:mm:ss" in local time.
    virtual std::string currentDateTimeText() { return localDateTimeText(); }
    static std::string localDateTimeText();

    // The folder of the program's executable, with a trailing '/' (the save dialog's start).
    virtual std::string executableDir();
};

} // namespace tabvue::exporter
