// Placeholder of the TCP receive charges of socket-buffer accounting: until sockets are charged
// to beancounters no socket has one, so every receive charge succeeds without being recorded
// and TCP's window decisions see no beancounter pressure.
#include <quorv/ub_net.h>

extern "C" {
int ub_sock_tcp_chargerecv(sock *, sk_buff *, int)
{
	return 0;
}

user_beancounter *ub_sock_top(const sock *)
{
	return nullptr;
}
}
