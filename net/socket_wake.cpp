// Asynchronous notices of a socket: the I/O and urgent signals to the processes that asked.
#include <quorv/bitops.h>
#include <quorv/fcntl.h>
#include <quorv/net.h>
#include <quorv/signal_types.h>

extern "C" int sock_wake_async(socket *sock, int how, int band)
{
	if (!sock || !sock->fasync_list)
		return -1;
	switch (how) {
	case SOCK_WAKE_WAITD:
		if (test_bit(SOCK_ASYNC_WAITDATA, &sock->flags))
			break;
		__kill_fasync(sock->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_SPACE:
		if (!test_and_clear_bit(SOCK_ASYNC_NOSPACE, &sock->flags))
			break;
		__kill_fasync(sock->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_IO:
		__kill_fasync(sock->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_URG:
		__kill_fasync(sock->fasync_list, SIGURG, band);
		break;
	}
	return 0;
}
