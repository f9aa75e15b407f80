// Host twin of a socket's signals for generic-socket tests whose sockets have no BSD socket
// and so no process waiting for a signal: the signal code stays out of the program.
#include <quorv/errno.h>
#include <quorv/net.h>
#include <quorv/sock.h>

extern "C" {
int sock_wake_async(socket *, int, int) { return -1; }
void sk_send_sigurg(sock *) {}
long sock_owner_ioctl(file *, unsigned int, int __user *) { return -ENOTTY; }
}
