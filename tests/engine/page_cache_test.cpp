// The pages an index file keeps: never more than its bound, never a page other than the one
// put or patched last at an offset, the page just put always there; with many pages given up
// and taken again, so that the table's runs wrap around and close up.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "engine/index/page_file.h"

using tabvue::engine::index::PageCache;

TEST(PageCache, HoldsAtMostItsBoundAndOnlyThePagesLastWritten) {
    constexpr std::size_t kPage = 16;
    for (const std::size_t capacity : {1u, 7u, 64u}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        PageCache cache(kPage, capacity);
        std::map<std::uint64_t, std::vector<unsigned char>> file; // every page ever written
        std::mt19937 rng(static_cast<unsigned>(capacity));
        for (int step = 0; step < 20000; ++step) {
            const std::uint64_t offset = (rng() % (3 * capacity + 5)) * kPage;
            std::vector<unsigned char>& page = file[offset];
            page.resize(kPage);
            switch (rng() % 4) {
            case 0: { // a whole page
                for (unsigned char& b : page)
                    b = static_cast<unsigned char>(rng());
                cache.put(offset, page.data());
                const unsigned char* held = cache.find(offset);
                ASSERT_NE(held, nullptr);
                ASSERT_EQ(std::vector<unsigned char>(held, held + kPage), page);
                break;
            }
            case 1: { // bytes across two pages
                const std::size_t at = rng() % kPage, size = 1 + rng() % kPage;
                std::vector<unsigned char> bytes(size);
                for (unsigned char& b : bytes)
                    b = static_cast<unsigned char>(rng());
                for (std::size_t i = 0; i < size; ++i) {
                    std::vector<unsigned char>& p = file[offset + (at + i) / kPage * kPage];
                    p.resize(kPage);
                    p[(at + i) % kPage] = bytes[i];
                }
                cache.patch(offset + at, bytes.data(), size);
                break;
            }
            case 2:
                if (rng() % 50 == 0)
                    cache.clear();
                break;
            default: {
                if (const unsigned char* held = cache.find(offset)) {
                    ASSERT_EQ(std::vector<unsigned char>(held, held + kPage), page) << "offset " << offset;
                }
            }
            }
            ASSERT_LE(cache.size(), capacity);
        }
        for (const auto& [offset, page] : file) {
            if (const unsigned char* held = cache.find(offset)) {
                EXPECT_EQ(std::vector<unsigned char>(held, held + kPage), page) << "offset " << offset;
            }
        }
    }
}
