#pragma once
// When a walk over many waiting things (sessions, passive listeners) can next find one
// whose wait is over, so that a one-second timer skips the walk until then: ten thousand
// idle sessions then cost nothing between their time-outs. The walk asks Expired() of each
// waiting thing, which notes how long it still has; something that starts waiting between
// walks asks Now(), for a walk at the next tick. A walk that goes by one limit for all
// (a setting) gives it to Due() and Restart(), so that a changed setting walks at once.

#include <algorithm>
#include <cstdint>

#include "socket/EventLoop.h"

namespace nubo {

class TNextDue {
public:
    // True when some wait may be over, or the limit is not the last walk's: the walk must
    // run (and Restart first).
    bool Due(uint64_t limit = 0) const { return limit != limit_ || TicksSince(from_) >= wait_; }
    // A walk begins: the waits it notes set the next one.
    void Restart(uint64_t limit = 0) {
        from_ = TickCount();
        wait_ = kLongest;
        limit_ = limit;
    }
    // Whether a wait that began at tick `since` has lasted `limit` ms; if not, the next
    // walk comes no later than when it will have.
    bool Expired(uint64_t since, uint64_t limit) {
        const uint64_t waited = TicksSince(since);
        if (waited >= limit) return true;
        wait_ = std::min(wait_, TicksSince(from_) + std::min(limit - waited, kLongest));
        return false;
    }
    void Now() { wait_ = 0; }

private:
    // Walks come at least hourly: tick differences wrap after 49.7 days.
    static constexpr uint64_t kLongest = 3600 * 1000;
    uint64_t from_ = 0;
    uint64_t wait_ = 0; // the first walk runs at once
    uint64_t limit_ = 0;
};

} // namespace nubo
