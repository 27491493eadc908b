#pragma once
// The view of a table: the records that are visible (not deleted, passing the filter), in file
// order, counted lazily. It knows nothing of records' bytes: a function tells whether a record
// is visible, so the bookkeeping can be exercised over any sequence of visibility. Another,
// optional, tells where runs of records are alike (a hole in a sparse file reads as zero bytes),
// so that one answer stands for the whole run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/field.h"

namespace tabvue::engine {

class RecordView {
public:
    static constexpr std::int64_t kCheckpointEvery = 256; // view positions between stored records, at first
    static constexpr std::size_t kMaxCheckpoints = std::size_t{1} << 16; // then twice as far apart
    static constexpr RecordNo kScanChunk = 4096;     // records settled per step looking ahead

    // A run of records from a given one: `alike` when they all hold the same bytes.
    struct Stretch {
        RecordNo records = 0;
        bool alike = false;
    };
    // stretches(rec, most): the run that starts at rec, of at least one and at most `most` records.
    using Stretches = std::function<Stretch(RecordNo rec, RecordNo most)>;

    explicit RecordView(std::size_t maxCheckpoints = kMaxCheckpoints)
        : maxCheckpoints_(std::max<std::size_t>(2, maxCheckpoints)) {}

    void setStretches(Stretches stretches) { stretches_ = std::move(stretches); }

    // Starts over for a file of `records` records; nothing is settled yet.
    void reset(RecordNo records) {
        records_ = records;
        scanned_ = 0;
        visibleCount_ = 0;
        complete_ = records == 0;
        checkpoints_.clear();
        every_ = kCheckpointEvery;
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
    std::size_t checkpointCount() const { return checkpoints_.size(); }

    // Settles the records up to upTo (or the last one). visible(rec) says whether rec is visible.
    template <class Visible>
    void scanTo(RecordNo upTo, Visible&& visible) {
        upTo = std::min(upTo, records_);
        while (scanned_ < upTo) {
            const Stretch run = stretchAt(scanned_ + 1, upTo - scanned_);
            if (run.alike) {
                if (visible(scanned_ + 1))
                    join(scanned_ + 1, run.records);
                scanned_ += run.records;
                continue;
            }
            for (const RecordNo end = scanned_ + run.records; scanned_ < end; ++scanned_)
                if (visible(scanned_ + 1))
                    join(scanned_ + 1, 1);
        }
        complete_ = scanned_ >= records_;
    }

    // Settles the next n records (no more than are left) at once, all visible or none: what a
    // scan elsewhere found about them, handed over in record order.
    void settle(RecordNo n, bool visible) {
        n = std::min(n, records_ - scanned_);
        if (visible && n > 0)
            join(scanned_ + 1, n);
        scanned_ += n;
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
        for (bool found = false; !found;) {
            if (cur > scanned_)
                return 0; // cannot happen while the counts are right
            const Stretch run = stretchAt(cur, scanned_ - cur + 1);
            if (run.alike) {
                if (visible(cur)) {
                    if (pos - p < static_cast<std::int64_t>(run.records)) {
                        cur += static_cast<RecordNo>(pos - p);
                        break;
                    }
                    p += static_cast<std::int64_t>(run.records);
                }
                cur += run.records;
                continue;
            }
            for (const RecordNo end = cur + run.records; cur < end; ++cur) {
                if (visible(cur)) {
                    if (p == pos) {
                        found = true;
                        break;
                    }
                    ++p;
                }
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
        while (cur < rec) {
            const Stretch run = stretchAt(cur, rec - cur);
            if (run.alike) {
                if (visible(cur))
                    p += static_cast<std::int64_t>(run.records);
                cur += run.records;
                continue;
            }
            for (const RecordNo end = cur + run.records; cur < end; ++cur)
                if (visible(cur))
                    ++p;
        }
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
    // Every every_ visible records, a record and the number of visible records before it; a
    // record leaving or joining the view shifts the counts of the checkpoints after it. When
    // there are maxCheckpoints_ of them, every other one goes and the distance doubles, so the
    // list stays small whatever the count (a walk from a checkpoint grows instead).
    struct Checkpoint {
        RecordNo rec;
        std::int64_t before;
    };

    Stretch stretchAt(RecordNo rec, RecordNo most) const {
        if (!stretches_)
            return {most, false};
        Stretch run = stretches_(rec, most);
        run.records = std::clamp<RecordNo>(run.records, 1, most);
        return run;
    }

    // Records rec .. rec + n - 1, all settled now, are visible.
    void join(RecordNo rec, RecordNo n) {
        while (n > 0) {
            if (checkpoints_.empty() || visibleCount_ - checkpoints_.back().before >= every_)
                addCheckpoint(rec);
            const std::int64_t room = every_ - (visibleCount_ - checkpoints_.back().before);
            const RecordNo take = std::min<RecordNo>(n, static_cast<RecordNo>(std::max<std::int64_t>(1, room)));
            visibleCount_ += static_cast<std::int64_t>(take);
            rec += take;
            n -= take;
        }
    }

    void addCheckpoint(RecordNo rec) {
        checkpoints_.push_back({rec, visibleCount_});
        if (checkpoints_.size() < maxCheckpoints_)
            return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < checkpoints_.size(); i += 2)
            checkpoints_[kept++] = checkpoints_[i];
        checkpoints_.resize(kept);
        every_ *= 2;
    }

    void forget() {
        lastPos_ = -1;
        lastRec_ = 0;
    }

    RecordNo records_ = 0;
    RecordNo scanned_ = 0;
    std::int64_t visibleCount_ = 0;
    bool complete_ = true;
    std::vector<Checkpoint> checkpoints_;
    std::int64_t every_ = kCheckpointEvery;
    std::size_t maxCheckpoints_;
    Stretches stretches_;
    std::int64_t lastPos_ = -1;
    RecordNo lastRec_ = 0;
};

} // namespace tabvue::engine
