/*
 * Keeps the format selection dialog's decisions as plain functions over one catalogue.
 * formatCatalogue builds a static list once, in listing order, with each type's entry text and
 * icon index. formatList filters it by the offered set, formatIcon and formatFromEntryText look
 * entries up in it, and progressLayout computes where the progress bar sits.
 */
#include "export/format_selection.h"

#include "export/export_strings.h"

namespace tabvue::exporter {

const std::vector<FormatEntry>& formatCatalogue() {
    // Built on the first call and shared after that; entry texts are read from exportString at
    // that moment.
    static const std::vector<FormatEntry> entries{
        {ExportType::xtHTML, std::string(exportString(StringId::EntryHtml)), 2},
        {ExportType::xtWord, std::string(exportString(StringId::EntryWord)), 4},
        {ExportType::xtExcel, std::string(exportString(StringId::EntryExcel)), 5},
        {ExportType::xtTXT, std::string(exportString(StringId::EntryText)), 3},
        {ExportType::xtRTF, std::string(exportString(StringId::EntryRtf)), 0},
        {ExportType::xtCSV, std::string(exportString(StringId::EntryComma)), 1},
        {ExportType::xtTAB, std::string(exportString(StringId::EntryTab)), 6},
        {ExportType::xtDIF, std::string(exportString(StringId::EntryDif)), 6},
        {ExportType::xtSYLK, std::string(exportString(StringId::EntrySylk)), 6},
        {ExportType::xtClipboard, std::string(exportString(StringId::EntryClipboard)), 7},
        {ExportType::xtSQLite, std::string(exportString(StringId::EntrySqlite)), 6},
        {ExportType::xtXLSX, std::string(exportString(StringId::EntryXlsx)), 5},
    };
    return entries;
}

FormatList formatList(ExportTypeSet offered, ExportType current) {
    // The current type is added to the offered set, so selected is set whenever current appears in
    // the catalogue and stays -1 otherwise.
    offered.insert(current);
    FormatList list;
    for (const FormatEntry& e : formatCatalogue()) {
        if (!offered.contains(e.type))
            continue;
        list.entries.push_back(e);
        if (e.type == current)
            list.selected = static_cast<int>(list.entries.size()) - 1;
    }
    return list;
}

int formatIcon(ExportType type) {
    for (const FormatEntry& e : formatCatalogue())
        if (e.type == type)
            return e.icon;
    // A type missing from the catalogue gets icon 0.
    return 0;
}

std::optional<ExportType> formatFromEntryText(std::string_view text) {
    for (const FormatEntry& e : formatCatalogue())
        if (e.text == text)
            return e.type;
    return std::nullopt;
}

// Compares against the clipboard's entry text, so it depends on the list using that same string.
bool styleChoiceEnabled(std::string_view entryText) { return entryText != exportString(StringId::EntryClipboard); }

ProgressLayout progressLayout(int outerHeight, int clientWidth, int clientHeight, int labelHeight, int barHeight,
                              bool hasText) {
    ProgressLayout layout;
    layout.barLeft = 8;
    // The bar keeps an 8-pixel margin on each side of the client width.
    layout.barWidth = clientWidth - 16;
    layout.showLabel = hasText;
    // frame is the height the window adds around its client area; with text, label plus bar plus
    // 16 is centred in the client area and shifted by frame, e.g. outer 120, client 100, label 13,
    // bar 17: 20 + (100 - 13 - 17 - 16) / 2 = 47.
    const int frame = outerHeight - clientHeight;
    if (hasText)
        layout.barTop = frame + (clientHeight - labelHeight - barHeight - 16) / 2;
    else
        layout.barTop = (frame + (clientHeight - barHeight - 16)) / 2;
    return layout;
}

} // namespace tabvue::exporter
