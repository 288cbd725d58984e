// Drives real loopback sockets through the event orders of the socket layer.
#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/Stream.h"
#include "socket/EventLoop.h"
#include "socket/WSocket.h"
#include "tests/support/Loopback.h"
#include "tests/support/RunUntil.h"
#include "tests/support/TempDir.h"

using namespace nubo;
using nubo::test::ConnectLoopback;
using nubo::test::RunRounds;
using nubo::test::RunUntil;

namespace {

// A listener on an ephemeral loopback port whose accepted handle is kept.
struct Listener {
    TWSocket sock;
    int accepted = -1;
    Listener() {
        sock.SetAddr("127.0.0.1");
        // Port "0" lets the system choose a free port; port() reads back the one actually bound,
        // as a string that callers pass to stoi or SetPort.
        sock.SetPort("0");
        // Release takes the raw handle out of the accepted socket, so nothing closes it behind the
        // test; each test that uses it closes it with close() itself.
        sock.OnSessionAvailable = [this](TCustomWSocket& s, uint16_t) { accepted = s.Accept().Release(); };
        sock.Listen();
    }
    std::string port() const { return sock.BoundPort(); }
};

// The message of the exception f raises.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A call that does not throw yields this text, so an EXPECT_EQ on the message fails with a
    // readable value instead of passing silently.
    return "(no error)";
}

// Keeps every event as "name code" in arrival order, so a test can compare the exact sequence,
// e.g. {"connected 10061", "closed 0"} for a refused connect.
struct Recorder {
    std::vector<std::string> events;
    void Attach(TCustomWSocket& s) {
        s.OnSessionConnected = [this](TCustomWSocket&, uint16_t e) {
            events.push_back("connected " + std::to_string(e));
        };
        s.OnSessionClosed = [this](TCustomWSocket&, uint16_t e) { events.push_back("closed " + std::to_string(e)); };
        s.OnDataSent = [this](TCustomWSocket&, uint16_t e) { events.push_back("sent " + std::to_string(e)); };
    }
    size_t Count(const std::string& e) const { return size_t(std::count(events.begin(), events.end(), e)); }
};

// The congestion control a handle ended with, as the kernel reports it.
std::string CongestionOf(int fd) {
    char name[32] = {};
    socklen_t l = sizeof name;
    // A failed query returns "error", which makes the comparison with the system's name fail
    // instead of throwing.
    if (getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &l) < 0) return "error";
    return name;
}

// Starts a connection to a port of this host.
void ConnectLocal(TWSocket& c, const std::string& port) {
    c.SetAddr("127.0.0.1");
    c.SetPort(port);
    // Connect does not wait: the state is wsConnecting right after it, and the outcome arrives
    // through events in later loop rounds.
    c.Connect();
}

} // namespace

TEST(WSocket, ConnectGivesOneDataSentThenOnePerDrainedSend) {
    Listener l;
    TWSocket c;
    Recorder r;
    r.Attach(c);
    ConnectLocal(c, l.port());
    EXPECT_EQ(c.State(), wsConnecting);
    // Both conditions are needed because the listener's accept and the client's connect are served
    // by the same loop, in either order.
    ASSERT_TRUE(RunUntil([&] { return r.Count("sent 0") == 1 && l.accepted >= 0; }));
    EXPECT_EQ(r.events, (std::vector<std::string>{"connected 0", "sent 0"}));
    EXPECT_EQ(c.State(), wsConnected);

    EXPECT_EQ(c.SendStr("hello"), 5);
    EXPECT_EQ(c.SendStr("world"), 5);
    // The count goes from 1 to 3, one OnDataSent for each of the two sends once it has drained.
    ASSERT_TRUE(RunUntil([&] { return r.Count("sent 0") == 3; }));
    char buf[16] = {};
    // MSG_WAITALL blocks until all 10 bytes are in, since the two sends may arrive as separate
    // segments.
    ASSERT_EQ(recv(l.accepted, buf, sizeof buf, MSG_WAITALL), 10);
    EXPECT_EQ(std::string(buf, 10), "helloworld");

    // Send of nothing is still followed by one OnDataSent; SendStr("") by nothing.
    EXPECT_EQ(c.Send("", 0), 0);
    EXPECT_EQ(c.SendStr(""), 0);
    RunRounds(20, 5);
    // 4 = one after connecting + two for the sends + one for Send("", 0); SendStr("") added none,
    // even over the 20 extra rounds.
    EXPECT_EQ(r.Count("sent 0"), 4u);
    close(l.accepted);
}

TEST(WSocket, LargeSendIsDeliveredInOrderWithOneDataSentAfterDraining) {
    Listener l;
    TWSocket c;
    Recorder r;
    r.Attach(c);
    ConnectLocal(c, l.port());
    ASSERT_TRUE(RunUntil([&] { return r.Count("sent 0") == 1 && l.accepted >= 0; }));
    std::string big(8 << 20, '\0');
    // The i / 4096 term changes the pattern every 4 KiB, so a repeated or skipped block would not
    // compare equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 4096);
    c.SendStr(big);
    EXPECT_FALSE(c.AllSent()); // 8 MiB cannot fit the kernel's buffers at once
    std::string got;
    char buf[65536];
    // The sender and the receiver share this thread: one non-blocking round lets the client push
    // more, and MSG_DONTWAIT keeps recv from blocking while nothing is queued.
    while (got.size() < big.size()) {
        TEventLoop::Current().RunOnce(0);
        ssize_t n = recv(l.accepted, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
    }
    // Only one more OnDataSent (2 in all) after the whole 8 MiB drained, not one per kernel write.
    ASSERT_TRUE(RunUntil([&] { return r.Count("sent 0") == 2; }));
    EXPECT_TRUE(got == big);
    EXPECT_TRUE(c.AllSent());
    close(l.accepted);
}

TEST(WSocket, RefusedConnectGives10061ThenClosed) {
    int port;
    {
        Listener l; // take a free port, then release it so nothing listens there
        // Leaving the block destroys the listener, so the port is free and a connect to it is
        // refused.
        port = std::stoi(l.port());
    }
    TWSocket c;
    Recorder r;
    r.Attach(c);
    ConnectLocal(c, std::to_string(port));
    ASSERT_TRUE(RunUntil([&] { return r.events.size() >= 2; }));
    // The refusal comes as OnSessionConnected with 10061 (the number MapSystemError gives
    // ECONNREFUSED), then OnSessionClosed with 0.
    EXPECT_EQ(r.events, (std::vector<std::string>{"connected 10061", "closed 0"}));
    EXPECT_EQ(c.State(), wsClosed);
    // Port and Addr are no longer assigned after a close.
    EXPECT_EQ(ErrorOf([&] { c.Connect(); }), "Connect: No Port Specified");
}

TEST(WSocket, PeerCloseDrainsAllDataBeforeOneSessionClosed) {
    // Runs once with the receive loop and once without it; either way every byte must be delivered
    // before the close is reported.
    for (bool noReceiveLoop : {false, true}) {
        Listener l;
        int client = ConnectLoopback(std::stoi(l.port()));
        ASSERT_GE(client, 0);
        ASSERT_TRUE(RunUntil([&] { return l.accepted >= 0; }));
        TWSocket s;
        if (noReceiveLoop) s.ComponentOptions = wsoNoReceiveLoop;
        std::string got;
        int closedCount = 0;
        size_t atClose = 0;
        s.OnDataAvailable = [&](TCustomWSocket& self, uint16_t) {
            char buf[100]; // small reads: several calls are needed
            int n = self.Receive(buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        };
        s.OnSessionClosed = [&](TCustomWSocket&, uint16_t) {
            ++closedCount;
            atClose = got.size();
        };
        s.SetHSocket(l.accepted);
        std::string payload(5000, 'x');
        ASSERT_EQ(send(client, payload.data(), payload.size(), 0), ssize_t(payload.size()));
        // The close follows the data at once, so the peer's end of stream is already pending while
        // 5000 bytes are still unread.
        close(client);
        ASSERT_TRUE(RunUntil([&] { return closedCount > 0; }));
        // Extra rounds give a second OnSessionClosed the chance to show up.
        RunRounds(10, 5);
        EXPECT_EQ(closedCount, 1);
        // atClose equal to 5000 proves that no bytes were left unread when OnSessionClosed fired.
        EXPECT_EQ(atClose, payload.size()) << "noReceiveLoop=" << noReceiveLoop;
        EXPECT_EQ(s.State(), wsClosed);
    }
}

// A bulk upload's way: received bytes go into a pipe and from it into a file at the
// stream's position, every byte once and in order, counted as received.
TEST(WSocket, BytesThroughAPipeReachTheFileAtItsPosition) {
    Listener l;
    int client = ConnectLoopback(std::stoi(l.port()));
    ASSERT_GE(client, 0);
    ASSERT_TRUE(RunUntil([&] { return l.accepted >= 0; }));
    test::TTempDir tmp;
    TFileStream file(tmp.Engine("up.bin"), TFileMode::Create);
    const std::string head = "head:";
    file.WriteBuffer(head.data(), head.size());
    int pipeFds[2];
    // The pipe is non-blocking so that a full pipe gives a short count instead of stalling the
    // only thread.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
    TWSocket s;
    s.ComponentOptions = wsoNoReceiveLoop;
    size_t written = 0;
    bool closed = false;
    int64_t counted = -1;
    s.OnDataAvailable = [&](TCustomWSocket& self, uint16_t) {
        // n is what actually entered the pipe, and exactly that many bytes are moved from its read
        // end into the file, after "head:".
        const int n = self.ReceiveToPipe(pipeFds[1], 100000); // more than the pipe may hold
        if (n > 0) written += file.WriteFromPipe(pipeFds[0], size_t(n));
    };
    s.OnSessionClosed = [&](TCustomWSocket& self, uint16_t) {
        closed = true;
        // Taken at close, ReadCount must equal the whole payload: bytes routed through the pipe
        // still count as received.
        counted = self.ReadCount();
    };
    s.SetHSocket(l.accepted);
    std::string payload(3 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char((i * 7 + i / 4093) & 0xFF);
    size_t sent = 0;
    // Non-blocking, each predicate call sends only what fits and returns, so the loop keeps
    // running; once the last byte is out, the client closes to end the session.
    fcntl(client, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(RunUntil([&] {
        if (sent < payload.size()) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
            const ssize_t n = send(client, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += size_t(n);
            if (sent == payload.size()) close(client);
        }
        return closed;
    }));
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(written, payload.size());
    EXPECT_EQ(counted, int64_t(payload.size()));
    std::ifstream in(tmp.File("up.bin"), std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // head + payload shows the bytes were written at the stream's position, after what was already
    // there, in order and once.
    EXPECT_TRUE(onDisk == head + payload) << "file of " << onDisk.size() << " bytes";
}

TEST(WSocket, CloseFiresSessionClosedOnce) {
    Listener l;
    int client = ConnectLoopback(std::stoi(l.port()));
    ASSERT_TRUE(RunUntil([&] { return l.accepted >= 0; }));
    TWSocket s;
    int closed = 0;
    s.OnSessionClosed = [&](TCustomWSocket& self, uint16_t) {
        ++closed;
        self.Close(); // closing again inside the event fires nothing more
    };
    s.SetHSocket(l.accepted);
    s.Close();
    // Two closes here plus one inside the handler still give exactly one OnSessionClosed.
    s.Close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(s.State(), wsClosed);
    close(client);
}

TEST(WSocket, SendOutsideConnectedStateReports10057) {
    TWSocket s;
    // With no connection the send throws with code 10057 and its text, and LastError keeps the
    // code.
    EXPECT_EQ(ErrorOf([&] { s.SendStr("x"); }), "Error 10057 in function Send\r\nSocket is not connected");
    EXPECT_EQ(s.LastError, 10057);

    Listener l;
    TWSocket c;
    Recorder r;
    r.Attach(c);
    ConnectLocal(c, l.port());
    ASSERT_EQ(c.State(), wsConnecting);
    // While still connecting, the failed send also closes the socket: the only event is
    // OnSessionClosed with 10057, and no connect is reported.
    EXPECT_THROW(c.SendStr("x"), ESocketException);
    EXPECT_EQ(c.State(), wsClosed);
    EXPECT_EQ(r.events, (std::vector<std::string>{"closed 10057"}));
}

TEST(WSocket, AdoptionErrorsAndListenerTakeover) {
    TWSocket s;
    // An invalid handle is refused with 10022, the message naming the function Dup.
    EXPECT_EQ(ErrorOf([&] { s.SetHSocket(INVALID_SOCKET); }), "Error 10022 in function Dup\r\nInvalid argument");
    // A listening socket that adopts a handle closes its listener first and ends
    // connected, with no OnSessionConnected but one OnDataSent.
    Listener l;
    int client = ConnectLoopback(std::stoi(l.port()));
    ASSERT_TRUE(RunUntil([&] { return l.accepted >= 0; }));
    Recorder r;
    r.Attach(l.sock);
    // The recorder is on the listener itself, which stops listening and takes over the accepted
    // connection.
    l.sock.SetHSocket(l.accepted);
    EXPECT_EQ(l.sock.State(), wsConnected);
    ASSERT_TRUE(RunUntil([&] { return r.Count("sent 0") == 1; }));
    EXPECT_EQ(r.events, (std::vector<std::string>{"sent 0"}));
    close(client);
}

TEST(WSocket, ConnectionsKeepTheSystemsCongestionControl) {
    // The operator's TCP policy stands, loopback peers included.
    std::ifstream sys("/proc/sys/net/ipv4/tcp_congestion_control");
    std::string want;
    ASSERT_TRUE(std::getline(sys, want));
    Listener l;
    TWSocket c, adopted;
    ConnectLocal(c, l.port());
    ASSERT_TRUE(RunUntil([&] { return c.State() == wsConnected && l.accepted >= 0; }));
    adopted.SetHSocket(l.accepted);
    // Both the socket that connected and the one that adopted a handle must report the system's
    // default algorithm.
    EXPECT_EQ(CongestionOf(c.HSocket()), want);
    EXPECT_EQ(CongestionOf(adopted.HSocket()), want);
}

TEST(WSocket, SettersAndResolution) {
    TWSocket s;
    // Blanks around the address are trimmed.
    s.SetAddr("  127.0.0.1 ");
    EXPECT_EQ(s.Addr(), "127.0.0.1");
    s.SetAddr("");
    s.SetPort("21");
    // The empty address is reported even though a port is set.
    EXPECT_EQ(ErrorOf([&] { s.Connect(); }), "Connect: No IP Address Specified");
    s.SetAddr("300.1.1.1");
    EXPECT_EQ(ErrorOf([&] {
                  // rfind(…, 0) == 0 checks only that the message starts with this text, since the
                  // error number at its end can vary.
                  s.Connect();
              }).rfind("connect: WSocketResolveHost: Cannot convert host address '300.1.1.1', Error #", 0),
              0u);
    EXPECT_EQ(WSocketResolvePort("ftp", "tcp"), 21);
    EXPECT_EQ(WSocketResolvePort("ftp-data", "tcp"), 20);
    // Leading digits are used and the rest ignored; 70000 is cut to 16 bits (70000 & 0xFFFF =
    // 4464).
    EXPECT_EQ(WSocketResolvePort("2121abc", "tcp"), 2121);
    EXPECT_EQ(WSocketResolvePort("70000", "tcp"), 70000 & 0xFFFF);
    EXPECT_THROW(WSocketResolvePort("", "tcp"), ESocketException);
    EXPECT_EQ(WSocketResolveProto("tcp"), 6);
    // A protocol given as a number is returned as that number.
    EXPECT_EQ(WSocketResolveProto("17"), 17);

    Listener l;
    // Changing the port is refused while the socket is not closed, here listening.
    EXPECT_THROW(l.sock.SetPort("1"), ESocketException); // not closed
    TWSocket other;
    other.SetAddr("127.0.0.1");
    other.SetPort(l.port());
    // A second bind to the port the listener holds fails with 10048.
    EXPECT_EQ(ErrorOf([&] { other.Listen(); }), "Error 10048 in function Bind\r\nAddress already in use");
}

TEST(SocketErrors, TextsOfNumbers) {
    EXPECT_EQ(SocketErrorText(0), "No Error");
    EXPECT_EQ(SocketErrorText(10061), "Connection refused");
    EXPECT_EQ(SocketErrorText(11004), "No Data");
    // Numbers with no known text get this text instead of an error.
    EXPECT_EQ(SocketErrorText(12345), "Not a WinSock error");
    EXPECT_EQ(MapSystemError(ECONNRESET), 10054);
    EXPECT_EQ(MapSystemError(EWOULDBLOCK), 10035);
    EXPECT_EQ(MapSystemError(ECONNREFUSED), 10061);
}

TEST(EventLoop, PostedCallsRunInOrderAndGuardsDropDeadTargets) {
    TEventLoop& loop = TEventLoop::Current();
    std::vector<int> order;
    // The guard stands for the target's life: a call posted with it is dropped if the guard is
    // gone before the call runs.
    auto guard = std::make_shared<char>(0);
    loop.Post([&] { order.push_back(1); });
    loop.Post(guard, [&] { order.push_back(2); });
    loop.Post([&] { order.push_back(3); });
    // Dropped before any round runs, so call 2 must never run, while 1 and 3 keep their posting
    // order.
    guard.reset();
    RunUntil([&] { return order.size() >= 2; });
    // Extra rounds after the first two calls give a late call 2 the chance to show.
    RunRounds(3, 0);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

// Run() needs no wake-up for calls posted by calls (a chain must not stall), while a
// call posted from outside makes the descriptor readable for an outer loop to see.
TEST(EventLoop, RunFollowsPostedChainsAndOutsidePostsWakeTheDescriptor) {
    TEventLoop& loop = TEventLoop::Current();
    int n = 0;
    // Each step posts the next from inside a running call; Run must follow them without waiting on
    // the descriptor, until the 1000th step calls Quit.
    std::function<void()> step = [&] {
        if (++n == 1000)
            loop.Quit();
        else
            loop.Post(step);
    };
    loop.Post(step);
    loop.Run();
    EXPECT_EQ(n, 1000);

    pollfd p{loop.Fd(), POLLIN, 0};
    // A zero timeout only samples the descriptor: after Run nothing is pending, so it is not
    // readable.
    EXPECT_EQ(poll(&p, 1, 0), 0);
    loop.Post([&] { n = -1; });
    EXPECT_EQ(poll(&p, 1, 0), 1);
    // Running the posted call also clears the descriptor's readable state, as the last check
    // shows.
    loop.RunOnce(0);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

// The socket layer speaks TCP only; any other protocol is refused before a handle is made.
TEST(WSocket, ProtocolOtherThanTcpIsRefused) {
    TWSocket s;
    s.SetAddr("127.0.0.1");
    s.SetPort("0");
    s.SetProto("udp");
    EXPECT_EQ(ErrorOf([&] { s.Listen(); }), "listen: Protocol not supported: 'udp'");
    EXPECT_EQ(s.LastError, 10043);
    // The refusal comes before any handle is created, so HSocket stays invalid and LastError is
    // 10043.
    EXPECT_EQ(s.HSocket(), INVALID_SOCKET);
}

// A unique descriptor closes what it holds exactly once, and hands it on by move or Release.
TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
    // F_GETFD fails on a closed descriptor, so this tests openness without changing anything.
    auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) >= 0; };
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        TUniqueFd a(raw);
        TUniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), raw);
        TUniqueFd c;
        c = std::move(b);
        // After two moves the descriptor is still open: only c owns it, and it is closed once when
        // c leaves the scope.
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int kept;
    {
        TUniqueFd a(raw);
        // After Release, the end of the scope closes nothing; the caller owns the descriptor.
        kept = a.Release();
    }
    EXPECT_TRUE(isOpen(kept));
    TUniqueFd again(kept);
    // Reset with no argument closes what is held.
    again.Reset();
    EXPECT_FALSE(isOpen(kept));
}

// A data handler that throws is reported without closing the socket, and the bytes it left
// unread are offered again.
TEST(WSocket, ThrowingDataHandlerIsReportedAndTheSocketStaysOpen) {
    Listener l;
    int client = ConnectLoopback(std::stoi(l.port()));
    ASSERT_TRUE(RunUntil([&] { return l.accepted >= 0; }));
    TWSocket s;
    int calls = 0;
    std::string got, reported;
    bool closeFlag = true;
    s.OnDataAvailable = [&](TCustomWSocket& self, uint16_t) {
        // The first call throws without reading, so "abc" stays unread and a later call receives
        // it.
        if (++calls == 1) throw std::runtime_error("handler failed");
        char buf[16];
        int n = self.Receive(buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
    };
    s.OnBgException = [&](TCustomWSocket&, const std::exception& e, bool& canClose) {
        reported = e.what();
        // The layer passes canClose as false here, and the socket must remain connected.
        closeFlag = canClose;
    };
    s.SetHSocket(l.accepted);
    ASSERT_EQ(send(client, "abc", 3, 0), 3);
    ASSERT_TRUE(RunUntil([&] { return got == "abc"; }));
    EXPECT_EQ(reported, "handler failed");
    EXPECT_FALSE(closeFlag);
    EXPECT_EQ(s.State(), wsConnected);
    close(client);
}
