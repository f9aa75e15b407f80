// Host twin of a socket's asynchronous notices for generic-socket tests whose sockets have no
// BSD socket and so no process waiting for a signal: the signal code stays out of the program.
#include <quorv/net.h>

extern "C" int sock_wake_async(socket *, int, int) { return -1; }
