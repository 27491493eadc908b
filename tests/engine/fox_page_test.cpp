// An entry inserted into an encoded compact leaf in its bytes reads back as the leaf decoded,
// with the entry inserted in its place, would: first, middle and equal keys, shared prefixes,
// trailing filler, a page that fills up; and the cases left to the decoded page are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/index/fox_page.h"

using namespace tabvue::engine::index::fox;

namespace {

bool before(const PageEntry& a, const PageEntry& b) { return a.key != b.key ? a.key < b.key : a.record < b.record; }

} // namespace

TEST(FoxLeafInsert, ReadsBackAsTheDecodedLeafWithTheEntryInItsPlace) {
    for (const int keyLength : {4, 8, 30}) {
        SCOPED_TRACE("key length " + std::to_string(keyLength));
        const PageFormat format{PageLayout::Compact, keyLength, ' '};
        std::mt19937 rng(static_cast<unsigned>(keyLength));
        // Keys from few letters, often ending in blanks: long shared prefixes and filler left out.
        auto randomKey = [&] {
            std::string k(static_cast<std::size_t>(keyLength), ' ');
            const std::size_t used = rng() % (static_cast<std::size_t>(keyLength) + 1);
            for (std::size_t i = 0; i < used; ++i)
                k[i] = "ab c"[rng() % 4];
            return k;
        };
        int done = 0, full = 0;
        for (int round = 0; round < 300; ++round) {
            Page page;
            page.attributes = kLeafPage;
            page.left = 1024;
            page.right = kNoPage;
            const std::size_t start = rng() % 40;
            for (std::size_t i = 0; i < start; ++i)
                page.entries.push_back(PageEntry{randomKey(), 1 + static_cast<std::uint32_t>(rng() % 5000), 0});
            std::sort(page.entries.begin(), page.entries.end(), before);
            page.entries.erase(std::unique(page.entries.begin(), page.entries.end(),
                                           [](const PageEntry& a, const PageEntry& b) {
                                               return a.key == b.key && a.record == b.record;
                                           }),
                               page.entries.end());
            unsigned char bytes[kPageSize];
            if (!encodePage(page, format, bytes))
                continue;
            for (int step = 0; step < 200; ++step) {
                // Now and then an entry the page holds, or a record wider than its entries take.
                PageEntry e{randomKey(), 1 + static_cast<std::uint32_t>(rng() % 5000), 0};
                if (!page.entries.empty() && rng() % 10 == 0)
                    e = page.entries[rng() % page.entries.size()];
                if (rng() % 25 == 0)
                    e.record = 0x7FFFFFFF;
                const auto at = std::lower_bound(page.entries.begin(), page.entries.end(), e, before);
                const bool present = at != page.entries.end() && at->key == e.key && at->record == e.record;
                const LeafInsert result = insertIntoCompactLeaf(bytes, format, e.key, e.record);
                if (present) {
                    ASSERT_EQ(result, LeafInsert::Present);
                    continue;
                }
                if (at == page.entries.end() || e.record == 0x7FFFFFFF) {
                    ASSERT_EQ(result, LeafInsert::Decode); // the last entry, or too wide a record
                    continue;
                }
                if (result == LeafInsert::Full) {
                    ++full;
                    Page bigger = page;
                    bigger.entries.insert(bigger.entries.begin() + (at - page.entries.begin()), e);
                    unsigned char check[kPageSize];
                    EXPECT_FALSE(encodePage(bigger, format, check)); // truly no room with these widths
                    break;
                }
                ASSERT_EQ(result, LeafInsert::Done);
                ++done;
                page.entries.insert(at, e);
                const Page back = decodePage(bytes, format);
                ASSERT_EQ(back.attributes, page.attributes);
                ASSERT_EQ(back.left, page.left);
                ASSERT_EQ(back.right, page.right);
                ASSERT_EQ(back.entries.size(), page.entries.size());
                for (std::size_t i = 0; i < back.entries.size(); ++i) {
                    ASSERT_EQ(back.entries[i].key, page.entries[i].key) << i;
                    ASSERT_EQ(back.entries[i].record, page.entries[i].record) << i;
                }
                // The free space the header gives is what is left between entries and keys.
                unsigned char again[kPageSize];
                ASSERT_TRUE(encodePage(page, format, again));
                EXPECT_EQ(getLe16(bytes + 12), getLe16(again + 12));
            }
        }
        EXPECT_GT(done, 1000);
        EXPECT_GT(full, 5);
    }
}
