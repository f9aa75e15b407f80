// Placeholder of /proc/net/unix: a namespace's /proc/net directory comes with the network
// devices, so there is nowhere to list the local sockets yet.
#include <quorv/af_unix.h>

extern "C" {
int unix_proc_init(net *) { return 0; }
void unix_proc_exit(net *) {}
}
