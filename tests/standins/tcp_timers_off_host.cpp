// Host twin of TCP's timers for tests of the socket core with no TCP socket: the keep-alive
// option finds nothing to arm, so the TCP engine stays out of the program.
#include <quorv/tcp.h>

extern "C" {
void tcp_set_keepalive(sock *, int) {}
}
