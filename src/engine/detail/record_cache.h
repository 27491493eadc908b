#pragma once
// The records of an open table file, read in blocks and kept in a small cache.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/detail/record_view.h"
#include "engine/field.h"

namespace tabvue::engine {

struct DbfLayout;

// The bytes of an empty record: blanks for text, number, date and logical fields, zero bytes for
// binary ones (a dBase 7 integer holds its encoded zero). Byte 0, the deletion flag, is a blank.
std::vector<unsigned char> blankRecord(const DbfLayout& layout);

// Reads records of a file in blocks of about kBlockBytes and keeps the kBlocks blocks used last.
// A record the file no longer holds (it shrank under us) reads as the blank record.
class RecordCache {
public:
    static constexpr std::size_t kBlockBytes = 256 * 1024;
    static constexpr std::size_t kBlocks = 4;

    // Serves the records of fd: recordLength bytes each, the first at headerLength, count of them.
    void attach(int fd, std::uint64_t headerLength, std::uint32_t recordLength, RecordNo count,
                std::vector<unsigned char> blank);
    // Lets go of the file and of the memory the blocks hold.
    void detach();
    // Forgets the cached bytes (the file changed); the next read goes to the file.
    void invalidate();

    RecordNo count() const { return count_; }
    void setCount(RecordNo count) {
        count_ = count;
        invalidate();
    }
    std::uint32_t recordLength() const { return recordLength_; }
    const std::vector<unsigned char>& blank() const { return blank_; }

    // The run of records from rec (at most `most`) as the file holds them: records wholly inside a
    // hole of a sparse file read as zero bytes, so they are alike; elsewhere one answer per record.
    // The data region found last is remembered, so a file without holes costs two calls.
    RecordView::Stretch stretchAt(RecordNo rec, RecordNo most);

    // The bytes of record rec as last read, when a cached block holds them; nullptr otherwise.
    const unsigned char* cached(RecordNo rec) const {
        for (const Block& b : blocks_)
            if (b.first != 0 && rec >= b.first && rec < b.first + b.records)
                return b.data.data() + static_cast<std::size_t>(rec - b.first) * recordLength_;
        return nullptr;
    }

    // The bytes of record rec (1-based), valid until the next call; nullptr when out of range.
    const unsigned char* record(RecordNo rec) {
        if (rec == 0 || rec > count_)
            return nullptr;
        if (mru_ && rec >= mru_->first && rec < mru_->first + mru_->records) {
            mru_->used = ++useCounter_;
            return mru_->data.data() + static_cast<std::size_t>(rec - mru_->first) * recordLength_;
        }
        return load(rec);
    }

    // The bytes of records rec, rec + 1 ... side by side, as many as one cached block holds from
    // rec but no more than `most` (their number in got), valid until the next call; nullptr when
    // rec is out of range.
    const unsigned char* records(RecordNo rec, RecordNo most, RecordNo& got) {
        const unsigned char* p = record(rec);
        got = p ? std::min<RecordNo>(most, mru_->first + mru_->records - rec) : 0;
        return p;
    }

private:
    struct Block {
        RecordNo first = 0; // first record in the block (1-based); 0 when empty
        RecordNo records = 0;
        std::uint64_t used = 0;
        std::vector<unsigned char> data;
    };

    const unsigned char* load(RecordNo rec);

    int fd_ = -1;
    std::uint64_t headerLength_ = 0;
    std::uint32_t recordLength_ = 1;
    RecordNo count_ = 0;
    RecordNo blockRecords_ = 1;
    std::array<Block, kBlocks> blocks_;
    Block* mru_ = nullptr; // the block the last record came from; never an empty one
    std::uint64_t useCounter_ = 0;
    std::vector<unsigned char> blank_;
    std::uint64_t dataFrom_ = 0, dataTo_ = 0; // file offsets known to hold data
};

} // namespace tabvue::engine
