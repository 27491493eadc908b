// libFuzzer target: an index file of any kind read (.cdx, .idx, .ntx or .ndx, as the first byte
// chooses) from arbitrary bytes, its tags and every entry read, then in the first tag one entry
// inserted, one removed and a key looked for. Bad bytes must give an Error, never a crash, a hang
// or a read out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/error.h"
#include "engine/index/index_file.h"

namespace {

const std::string& workDir() {
    static const std::string dir = [] {
        char tmpl[] = "/dev/shm/tabvue-fuzz-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d)
            std::abort();
        return std::string(d);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const char* const names[] = {"/f.cdx", "/f.idx", "/f.ntx", "/f.ndx"};
    const std::string path = workDir() + names[data[0] & 3];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size > 1)
        std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    using namespace tabvue::engine::index;
    try {
        auto file = IndexFile::open(path, false);
        for (std::size_t t = 0; t < file->tags().size(); ++t)
            file->entries(static_cast<int>(t));
        if (!file->tags().empty()) {
            const std::vector<IndexEntry> entries = file->entries(0);
            const TagInfo& tag = file->tags().front();
            file->insert(0, IndexEntry{std::string(static_cast<std::size_t>(tag.keyLength), '5'), 7});
            if (!entries.empty())
                file->remove(0, entries.front());
            file->findKey(0, std::string(static_cast<std::size_t>(tag.keyLength), '5'));
            file->entries(0);
        }
    } catch (const tabvue::Error&) {
    }
    ::unlink(path.c_str());
    return 0;
}
