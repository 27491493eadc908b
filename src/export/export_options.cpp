/*
 * Fills the option objects' defaults from the export string table and converts font heights
 * between pixels at 96 PPI and whole points. The colour defaults are parsed from their table texts
 * each time an object is constructed, so a malformed colour text makes that constructor throw
 * Error. The RTF and spreadsheet header fonts start bold, and every other font field keeps
 * FontDescription's in-class defaults.
 */
#include "export/export_options.h"

#include "export/export_strings.h"

namespace tabvue::exporter {

namespace {
Color color(StringId id) { return colorFromText(exportString(id)); }
std::string str(StringId id) { return std::string(exportString(id)); }

// A default FontDescription with only fsBold added; RtfColors and ExcelOptions use it for their
// header fonts.
FontDescription boldFont() {
    FontDescription f;
    f.style.insert(FontStyle::fsBold);
    return f;
}

// Delphi-style MulDiv: a * b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c) {
    // The product is formed in 64 bits, so a*b cannot overflow int before the division.
    const long long p = static_cast<long long>(a) * b;
    // Moving p by c/2 away from zero before the truncating division rounds to nearest. For
    // example, 11*72 = 792 and (792+48)/96 = 8, while -792 gives (-792-48)/96 = -8.
    const long long q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
    return static_cast<int>(q);
}
} // namespace

// Each colour passes through colorFromText, so these values are the table's "$" texts read as
// hexadecimal numbers.
HtmlColors::HtmlColors()
    : background(color(StringId::HtmlBackground)),
      defaultLink(color(StringId::HtmlDefaultLink)),
      defaultFontFace(str(StringId::HtmlDefaultFontFace)),
      visitedLink(color(StringId::HtmlVisitedLink)),
      activeLink(color(StringId::HtmlActiveLink)),
      defaultText(color(StringId::HtmlDefaultText)),
      tableFontColor(color(StringId::HtmlTableFontColor)),
      tableFontFace(str(StringId::HtmlTableFontFace)),
      tableBackground(color(StringId::HtmlTableBackground)),
      tableOddBackground(color(StringId::HtmlTableOddBackground)),
      headerBackground(color(StringId::HtmlHeaderBackground)),
      headersFontColor(color(StringId::HtmlHeadersFontColor)) {}

// Only the magnitude is converted, so heights -11 and 11 both give 8 points.
int FontDescription::size() const { return height < 0 ? mulDiv(-height, 72, 96) : mulDiv(height, 72, 96); }

// Always stores a negative height. 8 points gives 8*96 = 768 and (768+36)/72 = 11, so height is
// -11, which size() turns back into 8.
void FontDescription::setSize(int points) { height = -mulDiv(points, 96, 72); }

RtfColors::RtfColors()
    : tableBackground(color(StringId::RtfTableBackground)),
      tableOddBackground(color(StringId::RtfTableOddBackground)),
      headerBackground(color(StringId::RtfHeaderBackground)),
      headerFont(boldFont()) {}

ExcelOptions::ExcelOptions() : headerFont(boldFont()) {}

DocumentFilter::DocumentFilter()
    : html(str(StringId::FilterHtml)),
      excel(str(StringId::FilterExcel)),
      word(str(StringId::FilterWord)),
      text(str(StringId::FilterText)),
      comma(str(StringId::FilterComma)),
      tab(str(StringId::FilterTab)),
      rtf(str(StringId::FilterRtf)),
      dif(str(StringId::FilterDif)),
      sylk(str(StringId::FilterSylk)),
      sqlite(str(StringId::FilterSqlite)),
      xlsx(str(StringId::FilterXlsx)) {}

// width and height keep their in-class defaults of 300 and 80, and documentFilter builds its own
// texts through its own constructor.
MessagesOptions::MessagesOptions()
    : caption(str(StringId::Caption)),
      copiedToClipboard(str(StringId::CopiedToClipboard)),
      cancelCaption(str(StringId::CancelCaption)),
      createdText(str(StringId::CreatedText)),
      exportCaption(str(StringId::ExportCaption)),
      exportToFile(str(StringId::ExportToFile)),
      falseText(str(StringId::FalseText)),
      saveTitle(str(StringId::SaveTitle)),
      selectFormat(str(StringId::SelectFormat)),
      text(str(StringId::ProgressText)),
      trueText(str(StringId::TrueText)),
      viewOnly(str(StringId::ViewOnly)) {}

} // namespace tabvue::exporter
