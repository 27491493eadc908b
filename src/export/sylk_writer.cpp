#include "export/sylk_writer.h"

#include <cctype>
#include <string>
#include <vector>

#include "export/custom_export.h"
#include "export/dif_writer.h"
#include "export/document.h"

namespace tabvue::exporter {

namespace {

class SylkWriter final : public FormatWriter {
public:
    void preamble(Document& doc) override {
        std::string id = "ID;P" + doc.component().className();
        for (char& ch : id)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        doc.appendLine(id);
        firstColumn_ = doc.hasOption(ExportOption::xoRowNumbers) ? 2 : 1;
    }
    // Header and footer texts, rules and the date line have no place in a SYLK file.
    void headerText(Document&) override {}
    void footer(Document&) override {}
    bool streamsLines() const override { return true; }

    void rowNumberCell(Document& doc, std::string& row, std::string_view number) override {
        record(row, 1, doc.component().outputRow(), number);
    }
    // A cell's X number is its column's position among all columns of the source, so a column
    // that is not exported leaves its number out.
    void cell(Document& doc, std::string& row, const Cell& cell) override { encodeAndPlace(doc, row, cell); }
    // The value's quoted text is the cell's own; its coordinates are the row's place.
    bool encodesCells() const override { return true; }
    bool placesCells() const override { return true; }
    // Every cell is a line; a line break in a value is written as SylkLineBreak.
    bool appendsLines() const override { return true; }
    bool rowsAreLines() const override { return true; }
    void encodeCell(const Document&, const Cell& cell, CellBuffers&, std::string& out) const override {
        appendQuotedValue(out, cell.text, SylkLineBreak, true);
    }
    void placeCell(Document& doc, std::string& row, const Cell& cell, std::string_view quoted) override {
        coordinates(row, cell.column + firstColumn_, doc.component().outputRow());
        row += quoted;
        row += "\r\n";
    }
    void close(Document& doc) override {
        doc.appendLine("E");
        doc.saveLines();
    }

private:
    void record(std::string& row, long x, unsigned long y, std::string_view text) {
        coordinates(row, x, y);
        appendQuotedValue(row, text, SylkLineBreak, true);
        row += "\r\n";
    }
    // A cell's line up to its value: "C;X", the column, ";Y", the row, ";K".
    void coordinates(std::string& row, long x, unsigned long y) {
        row += "C;X";
        row += columnText(x);
        row += rowText(y);
    }

    // The texts of the coordinates, spelled once: a column's number, and ";Y" with the current
    // row's number and ";K".
    std::string_view columnText(long x) {
        const auto k = static_cast<std::size_t>(x);
        if (k >= columns_.size())
            columns_.resize(k + 1);
        if (columns_[k].empty())
            columns_[k] = std::to_string(x);
        return columns_[k];
    }
    std::string_view rowText(unsigned long y) {
        if (y != row_ || rowText_.empty()) {
            row_ = y;
            rowText_ = ";Y" + std::to_string(y) + ";K";
        }
        return rowText_;
    }

    int firstColumn_ = 1;
    std::vector<std::string> columns_;
    unsigned long row_ = 0;
    std::string rowText_;
};

} // namespace

std::unique_ptr<FormatWriter> makeSylkWriter(ExportType) { return std::make_unique<SylkWriter>(); }

} // namespace tabvue::exporter
