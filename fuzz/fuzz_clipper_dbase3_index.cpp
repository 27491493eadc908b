// libFuzzer target: a Clipper (.ntx) or dBase III (.ndx) index file from arbitrary bytes (the first
// byte chooses which), its tag and every entry read, then one entry inserted and one removed.
// Bad bytes must give an Error, never a crash, a hang or a read out of bounds.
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
    const std::string path = workDir() + ((data[0] & 1) ? "/f.ntx" : "/f.ndx");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size > 1)
        std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    using namespace tabvue::engine::index;
    try {
        auto file = IndexFile::open(path, false);
        const std::vector<IndexEntry> entries = file->entries(0);
        const TagInfo& tag = file->tags().front();
        file->insert(0, IndexEntry{std::string(static_cast<std::size_t>(tag.keyLength), '5'), 7});
        if (!entries.empty())
            file->remove(0, entries.front());
        file->entries(0);
    } catch (const tabvue::Error&) {
    }
    ::unlink(path.c_str());
    return 0;
}
