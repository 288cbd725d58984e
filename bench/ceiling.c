// The fastest answer any server could give the peers' small-file workload (c: PASV, RETR
// of 4 KiB, 500 times on one connection) on this machine: a responder that knows its
// replies in advance, checks nothing and sends 4 KiB from memory. 127.0.0.1 only, one
// client at a time; for measuring, never for serving files.
//
//   cc -O2 -o /tmp/ceiling bench/ceiling.c && /tmp/ceiling 2299
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int say(int fd, const char* s) {
    return (int)send(fd, s, strlen(s), MSG_NOSIGNAL);
}

int main(int argc, char** argv) {
    int port = argc > 1 ? atoi(argv[1]) : 2299;
    int ls = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, (void*)&a, sizeof a) || listen(ls, 16)) return perror("listen"), 1;
    static char block[4096];
    memset(block, 'x', sizeof block);
    for (;;) {
        int c = accept(ls, 0, 0);
        if (c < 0) continue;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        say(c, "220 ready\r\n");
        char buf[2048];
        size_t have = 0;
        int pasv = -1;
        for (;;) {
            char* eol;
            while (!(eol = memchr(buf, '\n', have))) {
                ssize_t n = recv(c, buf + have, sizeof buf - have, 0);
                if (n <= 0) goto done;
                have += (size_t)n;
            }
            size_t len = (size_t)(eol - buf) + 1;
            if (!strncmp(buf, "USER", 4))
                say(c, "331 ok\r\n");
            else if (!strncmp(buf, "PASS", 4))
                say(c, "230 ok\r\n");
            else if (!strncmp(buf, "PASV", 4)) {
                if (pasv >= 0) close(pasv);
                pasv = socket(AF_INET, SOCK_STREAM, 0);
                struct sockaddr_in p = {.sin_family = AF_INET};
                p.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                socklen_t pl = sizeof p;
                bind(pasv, (void*)&p, sizeof p);
                listen(pasv, 1);
                getsockname(pasv, (void*)&p, &pl);
                char r[96];
                unsigned pp = ntohs(p.sin_port);
                snprintf(r, sizeof r, "227 Entering Passive Mode (127,0,0,1,%u,%u).\r\n", pp / 256, pp % 256);
                say(c, r);
            } else if (!strncmp(buf, "RETR", 4) && pasv >= 0) {
                say(c, "150 ok\r\n");
                int d = accept(pasv, 0, 0);
                close(pasv);
                pasv = -1;
                send(d, block, sizeof block, MSG_NOSIGNAL);
                close(d);
                say(c, "226 ok\r\n");
            } else if (!strncmp(buf, "QUIT", 4)) {
                say(c, "221 bye\r\n");
                goto done;
            } else
                say(c, "200 ok\r\n");
            memmove(buf, buf + len, have - len);
            have -= len;
        }
    done:
        if (pasv >= 0) close(pasv);
        close(c);
    }
}
