// Placeholder of the generic socket's level-1 options: no family builds sockets yet, so no
// socket can ask for one.
#include <quorv/errno.h>
#include <quorv/net.h>

extern "C" {
int sock_setsockopt(socket *, int, int, char __user *, unsigned int) { return -ENOPROTOOPT; }
int sock_getsockopt(socket *, int, int, char __user *, int __user *) { return -ENOPROTOOPT; }
}
