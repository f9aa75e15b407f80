// Placeholder of the MD5 signature pool of the TCP socket operations, which TIME_WAIT sockets
// reference while they keep a copied key: no pool exists yet, so there is nothing to hold and
// nothing to release (no key can be set before the socket operations exist either).
#include <quorv/tcp.h>

extern "C" {
tcp_md5sig_pool **tcp_alloc_md5sig_pool(sock *) { return nullptr; }
void tcp_free_md5sig_pool(void) {}
}
