// Placeholder of TCP's halves of the stream socket calls and of the multicast-routing step
// of the IPv4 start-up. No stream socket can be created while TCP's socket type is not
// registered, so the calls are never reached; they refuse as a socket without a connection
// would. Multicast routing has nothing to bring up, so its step succeeds at once.
#include <quorv/errno.h>
#include <quorv/net.h>

#include "pending_inet.h"

extern "C" {
unsigned int tcp_poll(file *, socket *, poll_table_struct *) { return 0; }
int tcp_sendmsg(kiocb *, socket *, msghdr *, size_t) { return -EPIPE; }
ssize_t tcp_sendpage(socket *, page *, int, size_t, int) { return -EPIPE; }
ssize_t tcp_splice_read(socket *, loff_t *, pipe_inode_info *, size_t, unsigned int) { return -ENOTCONN; }
int inet_csk_listen_start(sock *, int) { return -EINVAL; }
int ip_mr_init(void) { return 0; }
}
