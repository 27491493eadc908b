#include "export/dataset_export.h"

#include <algorithm>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/scan.h"
#include "export/document.h"
#include "export/export_strings.h"
#include "export/format_patterns.h"

namespace tabvue::exporter {

namespace {
constexpr std::string_view BinaryText = "** BINARY **";

// 12 December 1999, 12:12:12.012: the moment whose formatted length sizes date and time columns.
const engine::DateTime SampleMoment{{1999, 12, 12}, ((12 * 60 + 12) * 60 + 12) * 1000 + 12};
} // namespace

DataSetExport::DataSetExport(std::string name) : CustomExport(std::move(name)) {
    messages().caption = std::string(exportString(StringId::DataSetCaption));
}

DataSetExport::~DataSetExport() = default;

int DataSetExport::dateColumnWidth(engine::FieldKind kind) const {
    const std::string& pattern = kind == engine::FieldKind::Date ? dateFormat() : dateTimeFormat();
    return static_cast<int>(formatDateTime(pattern, SampleMoment).size());
}

int DataSetExport::documentCodePage() {
    const int page = dataSet_ ? dataSet_->textCodePage() : engine::ansiCodePage();
    return page == engine::oemCodePage() ? engine::ansiCodePage() : page;
}

void DataSetExport::beginTraversal() {
    if (!dataSet_)
        return;
    bookmark_ = dataSet_->recNo();
    bookmarked_ = true;
    dataSet_->disableControls();
}

void DataSetExport::endTraversal() {
    if (!dataSet_ || !bookmarked_)
        return;
    bookmarked_ = false;
    if (bookmark_ != 0)
        dataSet_->gotoRecord(bookmark_);
    dataSet_->enableControls();
}

void DataSetExport::first() {
    // Every walk reads the text in the page the table shows now.
    recoder_.reset();
    documentPage_ = documentCodePage();
    if (const int from = dataSet_->textCodePage(), to = documentPage_; from != to)
        recoder_.emplace(engine::codePage(from), engine::codePage(to));
    dataSet_->first();
}

bool DataSetExport::isSourceReady() { return dataSet_ != nullptr && dataSet_->isOpen(); }

bool DataSetExport::eof() { return dataSet_->eof(); }

bool DataSetExport::isColumnVisible(int index) { return index >= 0 && index < columnCount(); }

bool DataSetExport::isRowSelected(std::uint32_t) { return true; }

int DataSetExport::dataWidth(int index) {
    if (index < 0 || index >= columnCount())
        return 0;
    const engine::Field& f = dataSet_->fields()[static_cast<std::size_t>(index)];
    switch (f.kind) {
    case engine::FieldKind::Blob:
        return static_cast<int>(BinaryText.size());
    case engine::FieldKind::Boolean:
        return static_cast<int>(std::max(messages().trueText.size(), messages().falseText.size()));
    case engine::FieldKind::String:
    case engine::FieldKind::Memo:
        return f.size;
    case engine::FieldKind::Date:
    case engine::FieldKind::DateTime:
        return dateColumnWidth(f.kind);
    case engine::FieldKind::SmallInt:
    case engine::FieldKind::Integer:
    case engine::FieldKind::AutoInc:
    case engine::FieldKind::Float:
    case engine::FieldKind::Currency:
        return 15;
    }
    return 0;
}

std::string DataSetExport::columnCaption(int index) {
    if (index < 0 || index >= columnCount())
        return {};
    return dataSet_->fields()[static_cast<std::size_t>(index)].name;
}

int DataSetExport::columnCount() {
    return dataSet_ ? static_cast<int>(dataSet_->fields().size()) : 0;
}

namespace {
// Puts text into a value, reusing the string the value already holds.
void assignText(Variant& v, std::string_view text) {
    if (auto* s = std::get_if<std::string>(&v))
        s->assign(text);
    else
        v = std::string(text);
}
} // namespace

namespace {
// What a cell of a field shows: "** BINARY **" for a blob, the True/False text for a logical,
// null for a text or memo without a value, else the field's display text.
enum class CellSource { Binary, Logical, Nullable, Display };

CellSource cellSource(engine::FieldKind kind) {
    switch (kind) {
    case engine::FieldKind::Blob:
        return CellSource::Binary;
    case engine::FieldKind::Boolean:
        return CellSource::Logical;
    case engine::FieldKind::String:
    case engine::FieldKind::Memo:
        return CellSource::Nullable;
    default:
        return CellSource::Display;
    }
}
} // namespace

template <class Source>
void DataSetExport::RowReader::readTexts(const DataSetExport& source, Source& from, engine::RecordNo rec) {
    // One call gives every field's display text (and its null flag) of the record.
    line.clear();
    if (!from.appendDisplayTexts(rec, line, '\t', spans))
        throw Error("The record " + std::to_string(rec) + " cannot be read");
    if (!source.recoder_)
        return;
    // Text in another page than the document's is carried over character by character; a
    // character the document's page lacks fails the run, naming it.
    recoded.clear();
    for (std::size_t i = 0; i < spans.size(); ++i) {
        engine::TextSpan& span = spans[i];
        const std::string_view text = fieldText(i);
        if (i)
            recoded.push_back('\t');
        span.start = recoded.size();
        if (span.plain)
            recoded.append(text);
        else
            source.recoder_->append(text, recoded);
        span.end = recoded.size();
    }
    line.swap(recoded);
}

std::string_view DataSetExport::RowReader::fieldText(std::size_t i) const {
    const engine::TextSpan& span = spans[i];
    return std::string_view(line).substr(span.start, span.end - span.start);
}

template <class Source>
void DataSetExport::RowReader::readRow(const DataSetExport& source, Source& from, engine::RecordNo rec,
                                       Values& values) {
    const std::vector<engine::Field>& fields = source.dataSet_->fields();
    values.resize(fields.size());
    readTexts(source, from, rec);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Variant& v = values[i];
        switch (cellSource(fields[i].kind)) {
        case CellSource::Binary:
            assignText(v, BinaryText);
            break;
        case CellSource::Logical:
            assignText(v, from.logicalValue(rec, static_cast<int>(i)) ? source.messages().trueText
                                                                      : source.messages().falseText);
            break;
        case CellSource::Nullable:
            // The text as it is (a memo whole), or null when the field has no value.
            if (spans[i].null)
                v = std::monostate{};
            else
                assignText(v, fieldText(i));
            break;
        case CellSource::Display:
            assignText(v, fieldText(i));
            break;
        }
    }
}

template <class Source>
void DataSetExport::RowReader::readRowValues(const DataSetExport& source, Source& from, engine::RecordNo rec,
                                             Values& values) {
    const std::vector<engine::Field>& fields = source.dataSet_->fields();
    values.resize(fields.size());
    readTexts(source, from, rec);
    // Texts as the document shows them, in UTF-8; every other value typed by its field. A value
    // whose display text is blank has none (an empty number or date is not a zero).
    const engine::CodePage& page = engine::codePage(source.documentPage_);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Variant& v = values[i];
        const std::string_view text = fieldText(i);
        const engine::FieldKind kind = fields[i].kind;
        if (spans[i].null) {
            v = std::monostate{};
        } else if (kind == engine::FieldKind::String || kind == engine::FieldKind::Memo) {
            std::string* utf8 = std::get_if<std::string>(&v);
            if (!utf8)
                utf8 = &v.emplace<std::string>();
            utf8->clear();
            page.decode(text, *utf8);
        } else if (kind != engine::FieldKind::Blob && text.find_first_not_of(' ') == std::string_view::npos) {
            v = std::monostate{};
        } else {
            v = from.value(rec, static_cast<int>(i));
        }
    }
}

void DataSetExport::readRow(Values& values) {
    reader_.readRow(*this, *dataSet_, dataSet_->recNo(), values);
    dataSet_->next();
}

const engine::Field* DataSetExport::columnField(int index) {
    if (index < 0 || index >= columnCount())
        return nullptr;
    return &dataSet_->fields()[static_cast<std::size_t>(index)];
}

void DataSetExport::readRowValues(Values& values) {
    reader_.readRowValues(*this, *dataSet_, dataSet_->recNo(), values);
    dataSet_->next();
}

void DataSetExport::readRowsAhead(bool typed, bool keepValues,
                                  const std::function<void(RowChunk& chunk, const Values& values)>& row,
                                  const std::function<void(RowChunk& chunk)>& done) {
    struct Piece {
        RowChunk chunk;
        RowReader reader;
    };
    engine::scanTable<Piece>(
        *dataSet_,
        [&](engine::ScanView& view, const engine::ScanChunk& scan, Piece& piece) {
            RowChunk& chunk = piece.chunk;
            chunk.clear(keepValues);
            // A row that cannot be read or encoded ends the chunk; the rows before it are
            // written, in order, before its failure is reported.
            try {
                view.forEachInView(scan, [&](engine::RecordNo rec) {
                    Values& values = chunk.nextValues();
                    if (typed)
                        piece.reader.readRowValues(*this, view, rec, values);
                    else
                        piece.reader.readRow(*this, view, rec, values);
                    row(chunk, values);
                    ++chunk.rows;
                });
            } catch (...) {
                chunk.failure = std::current_exception();
            }
        },
        [&](Piece& piece) {
            done(piece.chunk);
            return true;
        });
}

std::string DataSetExport::sourceName() {
    if (!dataSet_)
        return CustomExport::sourceName();
    std::string name = dataSet_->path();
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? CustomExport::sourceName() : name;
}

bool DataSetExport::cellIsNull(std::size_t i) const {
    return cellSource(dataSet_->fields()[i].kind) == CellSource::Nullable && reader_.spans[i].null;
}

bool DataSetExport::readRowTexts(std::vector<std::string_view>& texts) {
    const std::vector<engine::Field>& fields = dataSet_->fields();
    texts.resize(fields.size());
    reader_.readTexts(*this, *dataSet_, dataSet_->recNo());
    const engine::RecordNo rec = dataSet_->recNo();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        switch (cellSource(fields[i].kind)) {
        case CellSource::Binary:
            texts[i] = BinaryText;
            break;
        case CellSource::Logical:
            texts[i] = dataSet_->logicalValue(rec, static_cast<int>(i)) ? messages().trueText : messages().falseText;
            break;
        case CellSource::Nullable:
            texts[i] = reader_.spans[i].null ? NullCellText : reader_.fieldText(i);
            break;
        case CellSource::Display:
            texts[i] = reader_.fieldText(i);
            break;
        }
    }
    dataSet_->next();
    return true;
}

std::uint32_t DataSetExport::estimatedRecords() {
    // The view's size once it is settled; until then the records in the file, which it does not
    // exceed.
    const std::int64_t n = dataSet_->viewComplete() ? dataSet_->viewCount() : static_cast<std::int64_t>(dataSet_->recCount());
    return n <= 0 ? 0u : static_cast<std::uint32_t>(std::min<std::int64_t>(n, UINT32_MAX));
}

bool DataSetExport::prepareComposedRows(const PlainRowForm& form) {
    rows_ = TableRows::make(*dataSet_, documentCodePage(), form);
    return rows_ != nullptr;
}

void DataSetExport::composeRows(const std::function<void(std::string_view text, std::uint32_t rows)>& rows,
                                const std::function<void()>& general) {
    // A piece of the walk composed on a worker: its rows' text, and where in it each row lies
    // that takes the general way (after how many rows, which record).
    struct Stop {
        std::size_t at;
        std::uint32_t rowsBefore;
        engine::RecordNo rec;
    };
    struct Piece {
        std::string text;
        std::uint32_t rows = 0;
        std::vector<Stop> stops;
        std::vector<engine::TextSpan> spans;
    };
    const TableRows& composer = *rows_;
    engine::scanTable<Piece>(
        *dataSet_,
        [&composer](engine::ScanView& view, const engine::ScanChunk& chunk, Piece& piece) {
            piece.text.clear();
            piece.rows = 0;
            piece.stops.clear();
            view.forEachInView(chunk, [&](engine::RecordNo rec) {
                if (composer.compose(view, rec, piece.text, piece.spans))
                    ++piece.rows;
                else
                    piece.stops.push_back({piece.text.size(), piece.rows, rec});
            });
        },
        [&](Piece& piece) {
            std::size_t from = 0;
            std::uint32_t before = 0;
            const std::string_view text = piece.text;
            for (const Stop& stop : piece.stops) {
                rows(text.substr(from, stop.at - from), stop.rowsBefore - before);
                dataSet_->gotoRecord(stop.rec);
                general();
                from = stop.at;
                before = stop.rowsBefore;
            }
            rows(text.substr(from), piece.rows - before);
            return true;
        });
}

std::uint32_t DataSetExport::countRecords() {
    // The walk from the first record to the end visits exactly the records of the table's view;
    // once the view is settled its size is that count, without stepping through every record.
    constexpr std::size_t budget = std::size_t{1} << 20;
    bool settled = false;
    for (std::uint64_t round = 0; !settled && round <= dataSet_->recCount() / budget + 1; ++round)
        settled = dataSet_->advanceView(budget);
    if (settled) {
        const std::int64_t n = dataSet_->viewCount();
        return n <= 0 ? 0u : static_cast<std::uint32_t>(std::min<std::int64_t>(n, UINT32_MAX));
    }
    dataSet_->first();
    std::uint32_t n = 0;
    while (!dataSet_->eof()) {
        dataSet_->next();
        ++n;
    }
    return n;
}

} // namespace tabvue::exporter
