#pragma once
// When a walk over many waiting things (sessions, passive listeners) can next find one
// whose wait is over, so that a one-second timer skips the walk until then: ten thousand
// idle sessions then cost nothing between their time-outs. The walk asks Expired() of each
// waiting thing, which notes how long it still has; something that starts waiting between
// walks notes its wait with Note(); something whose limit may have shrunk asks Now().

#include <algorithm>
#include <cstdint>

#include "socket/EventLoop.h"

namespace nubo {

class TNextDue {
public:
    // True when some wait may be over: the walk must run (and Restart first).
    bool Due() const { return TicksSince(from_) >= wait_; }
    // A walk begins: the waits it notes set the next one.
    void Restart() {
        from_ = TickCount();
        wait_ = kLongest;
    }
    // Whether a wait that began at tick `since` has lasted `limit` ms; if not, the next
    // walk comes no later than when it will have.
    bool Expired(uint64_t since, uint64_t limit) {
        const uint64_t waited = TicksSince(since);
        if (waited >= limit) return true;
        Note(limit - waited);
        return false;
    }
    // Something starts waiting, and its wait ends in ms from now.
    void Note(uint64_t ms) { wait_ = std::min(wait_, TicksSince(from_) + std::min(ms, kLongest)); }
    void Now() { wait_ = 0; }

private:
    // Walks come at least hourly: tick differences wrap after 49.7 days.
    static constexpr uint64_t kLongest = 3600 * 1000;
    uint64_t from_ = 0;
    uint64_t wait_ = 0; // the first walk runs at once
};

} // namespace nubo
