// Host twin of TCP for tests of the IP layers below it: the protocol record the /proc views
// count sockets with, and no socket, TIME_WAIT record or memory to count, so the TCP engine
// and the routing and scheduling it reaches stay out of the program.
#include <quorv/inet_sockstat.h>
#include <quorv/sock.h>

proto tcp_prot = {.inuse_idx = PROTO_INUSE_NR - 1, .name = "TCP"};

int tcp_sockstat_tw_count(void) { return 0; }
int tcp_sockstat_sockets_allocated(void) { return 0; }
int tcp_sockstat_memory_allocated(void) { return 0; }
