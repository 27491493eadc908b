// tabvue-cli export FORMAT FILE [TARGET]: the export component without windows.
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/code_page_option.h"
#include "cli/threads_option.h"
#include "cli/commands.h"
#include "engine/error.h"
#include "engine/table.h"
#include "export/dataset_export.h"
#include "export/document.h"
#include "export/export_host.h"
#include "export/property_table.h"

namespace tabvue::cli {

namespace {

using namespace tabvue::exporter;

// Parses the export command line and drives one DataSetExport run with no windows. Arguments are
// taken one at a time: the code page option first, then --threads, then this command's own flags,
// and anything left becomes FORMAT, FILE and TARGET. The format name is looked up in formatNames
// and the table is opened with the chosen code page. The exporter then gets the fixed date
// formats, the --set properties and the command-line settings, in that order, along with callbacks
// that record the written file name and any error. CliHost stands in for the desktop, so dialogs
// are answered silently and results go to stdout and stderr.
struct FormatName {
    const char* name;
    ExportType type;
};
// Looked up by exact, case-sensitive comparison with every entry; the loop never stops early, so a
// repeated name would resolve to its last entry.
constexpr std::array<FormatName, 12> formatNames{{
    {"html", ExportType::xtHTML},
    {"xls", ExportType::xtExcel},
    {"doc", ExportType::xtWord},
    {"txt", ExportType::xtTXT},
    {"csv", ExportType::xtCSV},
    {"tab", ExportType::xtTAB},
    {"rtf", ExportType::xtRTF},
    {"dif", ExportType::xtDIF},
    {"slk", ExportType::xtSYLK},
    {"clipboard", ExportType::xtClipboard},
    {"sqlite", ExportType::xtSQLite},
    {"xlsx", ExportType::xtXLSX},
}};

// The desktop of a command-line run: no dialogs; a view-style result is named on stdout instead of
// being opened; the clipboard text goes to stdout; messages go to stderr.
class CliHost : public ExportHost {
public:
    // Accepts without showing a chooser, leaving the CustomExport as the command line configured
    // it.
    bool selectFormat(CustomExport&) override { return true; }
    // There is no save dialog to ask, so no file name is ever offered.
    std::optional<std::string> saveFileName(const SaveDialogRequest&) override { return std::nullopt; }
    void showError(const std::string& message) override { std::fprintf(stderr, "%s\n", message.c_str()); }
    void showInformation(const std::string& message) override { std::fprintf(stderr, "%s\n", message.c_str()); }
    // The second argument is ignored. A short write or a failed flush throws Error, so a broken
    // stdout is not reported as success.
    void setClipboardText(std::string_view text, int) override {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            throw Error("Cannot write the clipboard text to the standard output");
    }
    // A view-style result is not opened; only its path is printed to stdout, and the call reports
    // success.
    bool openDocument(const std::string& path) override {
        std::printf("%s\n", path.c_str());
        return true;
    }
};

// Returns 1 so that a caller can write return usageError(...) and exit with the failure status.
int usageError(const std::string& message) {
    std::fprintf(stderr, "tabvue-cli export: %s\n", message.c_str());
    std::fputs("usage: tabvue-cli export FORMAT FILE [TARGET] [--set NAME=VALUE]... [--header TEXT]\n"
               "                         [--footer TEXT] [--no-date] [--oem|--ansi|--codepage N] [--utf8]\n"
               "                         [--threads N]\n"
               "FORMAT: html, xls, doc, txt, csv, tab, rtf, dif, slk, clipboard, sqlite or xlsx\n",
               stderr);
    return 1;
}

} // namespace

int runExport(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::vector<std::string> sets;
    std::optional<std::string> header;
    std::optional<std::string> footer;
    bool noDate = false;
    bool utf8 = false;
    CodePageChoice codePage;
    // Each take function may move i past a value it consumed, so the loop's ++i then lands on the
    // next unread argument.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (const OptionUse use = takeCodePageOption("export", args, i, codePage); use != OptionUse::NotMine) {
            if (use == OptionUse::Invalid)
                return usageError("--codepage takes a code page number or name");
            continue;
        }
        // A bad --threads value throws Error out of runExport instead of returning through
        // usageError.
        if (takeThreadsOption("export", args, i))
            continue;
        const std::string& a = args[i];
        // Consumes the following argument only when one exists. For args {"--set"} it returns
        // nullptr and leaves i unchanged.
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (a == "--set" || a == "--header" || a == "--footer") {
            const std::string* v = value();
            if (!v)
                return usageError(a + " needs a value");
            if (a == "--set")
                sets.push_back(*v);
            else if (a == "--header")
                header = *v;
            else
                footer = *v;
        } else if (a == "--no-date") {
            noDate = true;
        } else if (a == "--utf8") {
            utf8 = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option '" + a + "'");
        } else {
            positional.push_back(a);
        }
    }
    // Only FORMAT and FILE are required. A third positional argument switches the export from view
    // style to file style.
    if (positional.size() < 2 || positional.size() > 3)
        return usageError("expected FORMAT FILE [TARGET]");

    std::optional<ExportType> type;
    for (const FormatName& f : formatNames)
        if (positional[0] == f.name)
            type = f.type;
    if (!type)
        return usageError("unknown format '" + positional[0] + "'");
    // Checked only after the format has been resolved, so an unknown format is reported before a
    // misplaced --utf8.
    if (utf8 && *type != ExportType::xtCSV && *type != ExportType::xtTAB)
        return usageError("--utf8 applies to csv and tab only");
    if (!makeFormatWriter(*type)) {
        std::fprintf(stderr, "tabvue-cli export: the %s format is not available in this build\n",
                     positional[0].c_str());
        return 1;
    }

    // An Error from opening the table or applying the code page is printed as is, without the
    // command prefix, and ends the run with 1.
    engine::Table table;
    try {
        table.open(positional[1]);
        applyCodePage(table, codePage);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // The date formats are set before the --set loop, so properties applied from the command line
    // come after these defaults.
    DataSetExport dsexport("dsexport");
    dsexport.setDateFormat("dd.MM.yyyy");
    dsexport.setTimeFormat("h:mm");
    dsexport.setDateTimeFormat("h:mm dd.MM.yyyy");
    CliHost host;
    try {
        // Applied in command-line order. The first Error stops the run, and any later --set is
        // never applied.
        for (const std::string& s : sets)
            setProperty(dsexport, s);
    } catch (const Error& e) {
        std::fprintf(stderr, "tabvue-cli export: %s\n", e.what());
        return 1;
    }
    // The command line decides format, style and target; the progress window has no place here.
    dsexport.setExportType(*type);
    dsexport.setUtf8Text(utf8);
    // Subtracting one option from the current set keeps every other option, including any changed
    // by --set.
    if (noDate)
        dsexport.setOptions(dsexport.options() - ExportOptionSet{ExportOption::xoShowExportDate});
    // A file export writes exactly the TARGET it is given: its own extension stays (the format's
    // is added only to a name without one).
    std::string written;
    if (positional.size() == 3) {
        dsexport.setExportStyle(ExportStyle::xsFile);
        dsexport.setFileName(positional[2]);
        // Receives the format's extension and records in written the name that will actually be
        // produced. A dot only counts as the target's own extension when it comes after the last
        // slash and is not the final character. For example, "out/data.v2.csv" keeps "csv" and is
        // written unchanged, while "out.d/report" gets "." plus the format's extension appended.
        // If this callback is never invoked, written stays empty.
        dsexport.onGetExtension = [&](CustomExport&, std::string& extension) {
            const std::string& target = positional[2];
            const std::size_t slash = target.rfind('/');
            const std::size_t dot = target.rfind('.');
            const bool own = dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < target.size();
            if (own)
                extension = target.substr(dot + 1);
            written = own ? target : target + "." + extension;
        };
    } else {
        dsexport.setExportStyle(ExportStyle::xsView);
    }
    if (header)
        dsexport.onGetHeader = [&](CustomExport&, std::uint32_t, std::string& h) { h = *header; };
    if (footer)
        dsexport.onGetFooter = [&](CustomExport&, std::uint32_t, std::string& f) { f = *footer; };
    int status = 0;
    // Each error reported prints its own line and leaves status at 1. The exporter's last message
    // is appended only for the general error kind.
    dsexport.onError = [&](CustomExport& c, ExportError e) {
        std::string message = "tabvue-cli export: " + std::string(exportErrorName(e));
        if (e == ExportError::xeGeneralExportError && !c.lastErrorMessage().empty())
            message += ": " + c.lastErrorMessage();
        std::fprintf(stderr, "%s\n", message.c_str());
        status = 1;
    };
    // Both are pointers to locals that outlive the synchronous runExport() call below.
    dsexport.setDataSet(&table);
    dsexport.setHost(&host);
    dsexport.runExport();
    // Prints the path only for a file target whose extension callback ran, and only when no error
    // was reported.
    if (status == 0 && !written.empty())
        std::printf("%s\n", written.c_str());
    return status;
}

} // namespace tabvue::cli
