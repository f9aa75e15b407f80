// Signals of a socket: asynchronous notices, the I/O and urgent signals to the processes that
// asked, and the socket file's owner who receives them.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/net.h>
#include <quorv/signal_types.h>
#include <quorv/sock.h>
#include <quorv/uaccess.h>

extern "C" {
// Turns socket events into SIGIO or SIGURG for the tasks on the fasync list, and lets ioctl
// callers read or set the owner of the socket's file.
int sock_wake_async(socket *sock, int how, int band)
{
	if (!sock || !sock->fasync_list)
		return -1;
	switch (how) {
	case SOCK_WAKE_WAITD:
		// A reader already waiting for data needs no signal.
		if (test_bit(SOCK_ASYNC_WAITDATA, &sock->flags))
			break;
		__kill_fasync(sock->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_SPACE:
		// Testing and clearing in one step gives one signal for each time the bit was set, as
		// unix_dgram_poll does when it finds no room.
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

void sk_send_sigurg(sock *sk)
{
	socket *bsd = sk->sk_socket;
	if (bsd && bsd->file && send_sigurg(&bsd->file->f_owner) && bsd->fasync_list)
		sock_wake_async(bsd, SOCK_WAKE_URG, POLL_PRI);
}

long sock_owner_ioctl(file *file, unsigned int cmd, int __user *argp)
{
	if (cmd == FIOGETOWN || cmd == SIOCGPGRP)
		return put_user(f_getown(file), argp);
	int pid;
	if (get_user(pid, argp))
		return -EFAULT;
	return f_setown(file, (unsigned long)pid, 1);
}
}
