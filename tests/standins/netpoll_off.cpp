// Host twin of netpoll for programs that set up no client: the receive path's hook finds no
// device with netpoll state and takes no frame.
#include <quorv/netpoll.h>

extern "C" {
int netpoll_rx(sk_buff *) { return 0; }
}
