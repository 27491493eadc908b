#pragma once
// The rows of the plain-text formats composed straight from a table's records, each in its final
// form in one pass (CustomExport::composeRows): the record's fields are laid out by the engine's
// display line (ScanView::appendDisplayTexts with a LineStyle, on whichever scan thread reads the
// record), whose byte table carries each text byte from the table's page into the document's form
// at once (recoded, decoded to UTF-8, a quote doubled) and marks the bytes that make a cell
// quoted, that break the line, or that the document's page lacks.
#include <memory>
#include <string>
#include <vector>

#include "engine/byte_table.h"
#include "engine/scan.h"
#include "engine/table.h"

namespace tabvue::exporter {

struct PlainRowForm;

class TableRows {
public:
    // The composer of a table's rows in a form, or nullptr when the table's rows take the general
    // way: text in a page of more than one byte a character (or one that does not keep ASCII),
    // binary fields, or fixed texts that cannot be padded by their bytes.
    static std::unique_ptr<TableRows> make(const engine::Table& table, int documentPage, const PlainRowForm& form);

    // Appends the row of record rec to out with its line end. False (out as it was) for a record
    // that cannot be read, a character the document's page lacks, or a cell to be cut to its
    // width: the general way builds (or refuses) that row. Safe to call on several threads.
    bool compose(engine::ScanView& view, engine::RecordNo rec, std::string& out,
                 std::vector<engine::TextSpan>& spans) const;

private:
    TableRows() = default;

    engine::ByteTable bytes_;
    engine::LineStyle style_;
    char separator_ = 0;
    bool truncates_ = false;
    std::vector<int> widths_;
    std::string nullText_;
    std::string_view logicals_[2];
    std::string falseText_, trueText_;
};

} // namespace tabvue::exporter
