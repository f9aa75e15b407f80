// Placeholder of a socket's top beancounter as TCP's window decisions read it: none, so they
// see no beancounter pressure.
#include <quorv/ub_net.h>

extern "C" {
user_beancounter *ub_sock_top(const sock *)
{
	return nullptr;
}
}
