#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tabvue::engine {

// Where a table's code page came from.
enum class CodePageSource { Unknown, Cpg, DriverId, DriverName, Content };

// A table's own code page and how it was found.
struct TableCodePage {
    int number = 0; // 0 when unknown
    CodePageSource source = CodePageSource::Unknown;
    unsigned char driverId = 0; // the header's language-driver byte
    bool known() const { return number != 0; }
    // "1251 (language driver 0xC9)", "65001 (.cpg)", "65001 (content)", "unknown".
    std::string describe() const;
};

// Watches a table's text for the content rule: true once it has seen bytes above 0x7F and every
// one of them belongs to a well-formed UTF-8 character. A value cut short inside its last
// character (a full field) counts as well-formed.
class Utf8Evidence {
public:
    void add(const char* p, std::size_t n); // one value
    bool refuted() const { return bad_; }   // nothing more can make it UTF-8
    bool utf8() const { return !bad_ && sequences_ > 0; }

private:
    bool bad_ = false;
    std::size_t sequences_ = 0;
};

// The .cpg file beside a table, found in any letter case; "" when there is none.
std::string findCpgFile(const std::string& tablePath);
// The same among namesInFolder, the names of the entries of the table's folder (read by the caller).
std::string findCpgFile(const std::string& tablePath, const std::vector<std::string>& namesInFolder);

// Finds a table's code page: the .cpg file beside it, else the header's language-driver byte,
// else the dBase 7 language-driver name, else the content (sampleContent feeds a bounded sample
// of text values to the evidence), else unknown.
TableCodePage detectCodePage(const std::string& tablePath, unsigned char driverId, std::string_view driverName,
                             const std::function<void(Utf8Evidence&)>& sampleContent);
// The same, the .cpg file looked for among namesInFolder (the names in the table's folder).
TableCodePage detectCodePage(const std::string& tablePath, unsigned char driverId, std::string_view driverName,
                             const std::function<void(Utf8Evidence&)>& sampleContent,
                             const std::vector<std::string>& namesInFolder);

} // namespace tabvue::engine
