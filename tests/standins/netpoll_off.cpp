// Host twin of netpoll for programs that set up no client: the receive path's hook finds no
// device with netpoll state, takes no frame and never turns merging off.
#include <quorv/netpoll.h>

extern "C" {
int netpoll_rx(sk_buff *) { return 0; }
bool netpoll_rx_on(const sk_buff *) { return false; }
}
