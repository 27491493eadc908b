#pragma once
// The view of a table: the records that are visible (not deleted, passing the filter), in file
// order, counted lazily. It knows nothing of records' bytes: a function tells whether a record
// is visible, so the bookkeeping can be exercised over any sequence of visibility.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/field.h"

namespace tabvue::engine {

class RecordView {
public:
    static constexpr std::int64_t kCheckpointEvery = 256; // view positions between stored records
    static constexpr RecordNo kScanChunk = 4096;     // records settled per step looking ahead

    // Starts over for a file of `records` records; nothing is settled yet.
    void reset(RecordNo records) {
        records_ = records;
        scanned_ = 0;
        visibleCount_ = 0;
        complete_ = records == 0;
        checkpoints_.clear();
        forget();
    }
    // Records were appended: the file now has `records`, the ones after those settled are unknown.
    void grow(RecordNo records) {
        records_ = records;
        complete_ = scanned_ >= records_;
    }

    RecordNo records() const { return records_; }
    RecordNo scanned() const { return scanned_; }
    std::int64_t visibleCount() const { return visibleCount_; } // exact once complete()
    bool complete() const { return complete_; }

    // Settles the records up to upTo (or the last one). visible(rec) says whether rec is visible.
    template <class Visible>
    void scanTo(RecordNo upTo, Visible&& visible) {
        upTo = std::min(upTo, records_);
        while (scanned_ < upTo) {
            const RecordNo rec = scanned_ + 1;
            if (visible(rec)) {
                if (checkpoints_.empty() || visibleCount_ - checkpoints_.back().before >= kCheckpointEvery)
                    checkpoints_.push_back({rec, visibleCount_});
                ++visibleCount_;
            }
            scanned_ = rec;
        }
        complete_ = scanned_ >= records_;
    }

    // The record at 0-based position pos; 0 when past the end.
    template <class Visible>
    RecordNo record(std::int64_t pos, Visible&& visible) {
        if (pos < 0)
            return 0;
        while (pos >= visibleCount_ && !complete_)
            scanTo(scanned_ + kScanChunk, visible);
        if (pos >= visibleCount_)
            return 0;
        // Walk forward from the nearest known point: the last answer or a checkpoint.
        std::int64_t p;
        RecordNo cur;
        if (lastPos_ >= 0 && pos >= lastPos_ && pos - lastPos_ <= 1) {
            p = lastPos_;
            cur = lastRec_;
        } else {
            // A record that joined the view before the first checkpoint leaves no checkpoint
            // to start from: the walk then starts at the first record.
            auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), pos,
                                       [](std::int64_t v, const Checkpoint& c) { return v < c.before; });
            if (it == checkpoints_.begin()) {
                p = 0;
                cur = 1;
            } else {
                --it;
                p = it->before;
                cur = it->rec;
            }
            if (lastPos_ >= p && lastPos_ <= pos) {
                p = lastPos_;
                cur = lastRec_;
            }
        }
        for (;; ++cur) {
            if (cur > scanned_)
                return 0; // cannot happen while the counts are right
            if (visible(cur)) {
                if (p == pos)
                    break;
                ++p;
            }
        }
        lastPos_ = pos;
        lastRec_ = cur;
        return cur;
    }

    // The 0-based position of rec; -1 when it is not in the view.
    template <class Visible>
    std::int64_t position(RecordNo rec, Visible&& visible) {
        if (rec == 0 || rec > records_)
            return -1;
        if (rec > scanned_)
            scanTo(rec, visible);
        if (!visible(rec))
            return -1;
        auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), rec,
                                   [](RecordNo v, const Checkpoint& c) { return v < c.rec; });
        std::int64_t p = 0;
        RecordNo cur = 1;
        if (it != checkpoints_.begin()) {
            --it;
            p = it->before;
            cur = it->rec;
        }
        if (lastPos_ >= p && lastRec_ >= cur && lastRec_ <= rec) {
            p = lastPos_;
            cur = lastRec_;
        }
        for (; cur < rec; ++cur)
            if (visible(cur))
                ++p;
        return p;
    }

    // A record that was already settled left (-1) or joined (+1) the view.
    void shift(RecordNo rec, int delta) {
        if (rec > scanned_ || delta == 0)
            return;
        visibleCount_ += delta;
        for (Checkpoint& c : checkpoints_)
            if (c.rec > rec)
                c.before += delta;
        forget();
    }

private:
    // Every kCheckpointEvery visible records, a record and the number of visible records before
    // it; a record leaving or joining the view shifts the counts of the checkpoints after it.
    struct Checkpoint {
        RecordNo rec;
        std::int64_t before;
    };

    void forget() {
        lastPos_ = -1;
        lastRec_ = 0;
    }

    RecordNo records_ = 0;
    RecordNo scanned_ = 0;
    std::int64_t visibleCount_ = 0;
    bool complete_ = true;
    std::vector<Checkpoint> checkpoints_;
    std::int64_t lastPos_ = -1;
    RecordNo lastRec_ = 0;
};

} // namespace tabvue::engine
