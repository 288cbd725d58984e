// The order of one round: a watch added as first runs before the others that are ready
// with it, whatever order the system reports them in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/UniqueFd.h"
#include "socket/EventLoop.h"

namespace nubo {
namespace {

struct TPipe {
    TUniqueFd Read, Write;
    TPipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        Read.Reset(fds[0]);
        Write.Reset(fds[1]);
        EXPECT_EQ(write(Write.Get(), "x", 1), 1); // readable from the start
    }
};

TEST(EventLoop, AFirstWatchRunsBeforeTheRestOfItsRound) {
    TEventLoop loop;
    TPipe pipes[4];
    std::string order;
    // Added in every position, the first one still runs before the others.
    for (int first = 0; first < 4; ++first) {
        order.clear();
        uint64_t tokens[4];
        for (int i = 0; i < 4; ++i)
            tokens[i] = loop.Add(
                pipes[i].Read.Get(), ioRead, [&order, i](uint32_t) { order += char('0' + i); }, i == first);
        EXPECT_EQ(loop.RunOnce(0), 4);
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order[0], char('0' + first)) << order;
        for (uint64_t t : tokens) loop.Remove(t);
    }
}

} // namespace
} // namespace nubo
