/*
 * Builds the empty record of a table layout and runs RecordCache. attach stores where the records
 * lie in the file; record() and load serve them from up to kBlocks blocks read with readAt,
 * replacing the block used longest ago. stretchAt asks the file system where a sparse file has
 * holes, so a run of records never written can be treated as one. invalidate and setCount forget
 * where the cached blocks lie after the file changes, and detach also frees their memory.
 */
#include "engine/detail/record_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/detail/dbf_layout.h"
#include "engine/detail/field_codec.h"
#include "engine/detail/posix_io.h"

namespace tabvue::engine {

std::vector<unsigned char> blankRecord(const DbfLayout& layout) {
    // The record starts all blanks, the deletion flag included, so only fields that hold binary
    // values are changed below.
    std::vector<unsigned char> blank(layout.recordLength, ' ');
    for (const FieldDescriptor& d : layout.descriptors) {
        bool binary = false;
        switch (d.type) {
        case 'C':
        case 'V':
        case 'N':
        case 'F':
        case 'D':
        case 'L':
            break;
        case 'M':
        case 'G':
        case 'P':
            // Memo, general and picture fields are binary only at width 4, where they hold a block
            // number in binary; wider ones hold digits and stay blank.
            binary = d.width == 4;
            break;
        case 'B':
            // In Visual FoxPro tables B is binary at any width; in other tables only at width 4.
            binary = layout.visualFoxPro || d.width == 4;
            break;
        default:
            // A type letter not named above is taken as binary and gets zero bytes.
            binary = true;
        }
        if (binary)
            std::fill_n(blank.begin() + d.offset, d.width, 0);
        // writeDbase7Int stores its encoding of 0 over the bytes just set, so an empty dBase 7
        // integer reads as zero.
        if (layout.dbase7 && (d.type == 'I' || d.type == '+') && d.width == 4)
            codec::writeDbase7Int(blank.data() + d.offset, 0);
    }
    return blank;
}

void RecordCache::attach(int fd, std::uint64_t headerLength, std::uint32_t recordLength, RecordNo count,
                         std::vector<unsigned char> blank) {
    detach();
    fd_ = fd;
    headerLength_ = headerLength;
    // A record length of 0 is raised to 1, so no division here or in load divides by zero. With
    // 1000-byte records a block holds 262144 / 1000 = 262 records, and a record longer than
    // kBlockBytes still gets one record per block.
    recordLength_ = std::max<std::uint32_t>(1, recordLength);
    count_ = count;
    blockRecords_ = std::max<RecordNo>(1, kBlockBytes / recordLength_);
    blank_ = std::move(blank);
    // The blank is padded or cut to the record length, because load copies it by position modulo
    // that length.
    blank_.resize(recordLength_, ' ');
}

void RecordCache::detach() {
    fd_ = -1;
    count_ = 0;
    for (Block& b : blocks_) {
        b.first = 0;
        b.records = 0;
        b.data.clear();
        // clear keeps the buffer's capacity, and shrink_to_fit asks for it to be given back.
        b.data.shrink_to_fit();
    }
    mru_ = nullptr;
    dataFrom_ = dataTo_ = 0;
}

void RecordCache::invalidate() {
    mru_ = nullptr;
    dataFrom_ = dataTo_ = 0; // the file may have other holes now
    // first == 0 marks a block empty; its buffer stays for load to reuse.
    for (Block& b : blocks_)
        b.first = 0;
}

const unsigned char* RecordCache::load(RecordNo rec) {
    const std::size_t len = recordLength_;
    for (Block& b : blocks_) {
        // An empty block has first 0 and record numbers start at 1, so an empty block never
        // matches.
        if (b.first != 0 && rec >= b.first && rec < b.first + b.records) {
            b.used = ++useCounter_;
            mru_ = &b;
            return b.data.data() + static_cast<std::size_t>(rec - b.first) * len;
        }
    }
    // Empty blocks and blocks with an older use stamp win the comparison, so when every block is
    // in use the least recently used one is replaced.
    Block* victim = &blocks_[0];
    for (Block& b : blocks_)
        if (b.first == 0 || b.used < victim->used)
            victim = &b;
    // Blocks start at multiples of blockRecords_, so a record always falls in the same block. With
    // 262 records per block, record 600 gives first = (599 / 262) * 262 + 1 = 525, a block
    // covering 525 to 786.
    const RecordNo first = ((rec - 1) / blockRecords_) * blockRecords_ + 1;
    // The last block can be shorter: with count_ 700 it holds min(262, 700 - 525 + 1) = 176
    // records. This relies on rec <= count_, which record() checks.
    const RecordNo n = std::min<RecordNo>(blockRecords_, count_ - first + 1);
    victim->data.resize(static_cast<std::size_t>(n) * len);
    const long got = readAt(fd_, victim->data.data(), victim->data.size(),
                            headerLength_ + (first - 1) * len);
    // A read error counts as no bytes read, so the whole block reads as blank records.
    const std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
    // A file that shrank under us reads as blank records.
    for (std::size_t i = have; i < victim->data.size(); ++i)
        victim->data[i] = blank_[i % len];
    victim->first = first;
    victim->records = n;
    victim->used = ++useCounter_;
    mru_ = victim;
    return victim->data.data() + static_cast<std::size_t>(rec - first) * len;
}

RecordView::Stretch RecordCache::stretchAt(RecordNo rec, RecordNo most) {
    const std::uint64_t length = recordLength_;
    if (fd_ < 0)
        return {most, false};
    const std::uint64_t from = headerLength_ + (rec - 1) * length;
    // Counts the records that start before end, rounding up so that a record running past end
    // still counts. With 100-byte records, from 1000 and end 1250, that is 3.
    const auto recordsTo = [&](std::uint64_t end) { return std::min<RecordNo>(most, (end - from + length - 1) / length); };
    // A hit in the data region found last needs no lseek at all.
    if (from >= dataFrom_ && from < dataTo_)
        return {recordsTo(dataTo_), false};
    // SEEK_DATA gives the first offset at or after from that holds data; ENXIO means no data
    // follows from.
    off_t data = ::lseek(fd_, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) {
        struct stat st {};
        if (errno != ENXIO || ::fstat(fd_, &st) != 0)
            return {most, false}; // the file system does not say: every record is read
        data = st.st_size;        // a hole up to the end of the file
    }
    if (static_cast<std::uint64_t>(data) > from) {
        // Only records lying wholly in the hole count: with 300-byte records and data 1000 bytes
        // on, 3 records are in the hole and the fourth reaches into data.
        const RecordNo inHole = (static_cast<std::uint64_t>(data) - from) / length;
        if (inHole > 0)
            return {std::min<RecordNo>(most, inHole), true};
        // The data begins inside this very record, so it alone is answered, and not as a hole.
        return {1, false}; // the record reaches into data
    }
    // from lies in data; SEEK_HOLE finds where that data ends, and the region is kept so later
    // calls inside it skip both lseek calls.
    const off_t hole = ::lseek(fd_, static_cast<off_t>(from), SEEK_HOLE);
    // A hole at or before from gives no usable region, so the whole run is answered as plain data.
    if (hole < 0 || static_cast<std::uint64_t>(hole) <= from)
        return {most, false};
    dataFrom_ = from;
    dataTo_ = static_cast<std::uint64_t>(hole);
    return {recordsTo(dataTo_), false};
}

} // namespace tabvue::engine
