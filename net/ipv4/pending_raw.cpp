// Placeholder of raw IPv4 sockets: their protocol record, never registered, so no socket is
// counted as in use.
#include <quorv/inet_sockstat.h>
#include <quorv/sock.h>

proto raw_prot = {.inuse_idx = PROTO_INUSE_NR - 1, .name = "RAW"};
