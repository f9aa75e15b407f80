// Placeholder of TCP's boot-time set-up (the socket operations' tcp_init): only the count of
// allocated sockets is made, so that a TCP socket can be created and counted; no table is sized
// and no algorithm is registered until the real set-up exists.
#include <quorv/panic.h>
#include <quorv/percpu_counter.h>
#include <quorv/tcp.h>

extern "C" {
void tcp_init(void)
{
	if (percpu_counter_init(&tcp_sockets_allocated, 0))
		panic("TCP: failed to alloc the socket count");
}
}
