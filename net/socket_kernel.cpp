// The socket API of kernel code: the same operations as the socket calls, on sockets that
// have no descriptor, with kernel buffers where the family expects user ones.
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/net.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sock.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

extern "C" {
// Lets kernel code drive a socket that has no descriptor. Calls go through the handler table in
// sock->ops, with generic routines for messages, socket-level options and a missing sendpage.
// Message, option and ioctl calls run inside with_kernel_limit because their buffers are kernel
// memory. A socket from sock_create_lite has only its type set; kernel_accept fills in ops after
// the family's accept handler has attached the connection.
int sock_create_lite(int family, int type, int protocol, socket **res)
{
	(void)family;
	(void)protocol;
	socket *sock = sock_alloc();
	if (!sock) {
		*res = nullptr;
		return -ENOMEM;
	}
	sock->type = (short)type;
	*res = sock;
	return 0;
}

int kernel_sendmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t size)
{
	return with_kernel_limit([&] {
		// The cast relies on kvec and iovec having the same layout. msg still points at vec after
		// the return.
		msg->msg_iov = (iovec *)vec;
		msg->msg_iovlen = (unsigned int)num;
		return sock_sendmsg(sock, msg, size);
	});
}

int kernel_recvmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t size, int flags)
{
	return with_kernel_limit([&] {
		msg->msg_iov = (iovec *)vec;
		msg->msg_iovlen = (unsigned int)num;
		return sock_recvmsg(sock, msg, size, flags);
	});
}

int kernel_bind(socket *sock, sockaddr *addr, int addrlen)
{
	// For a path name, unix_bind ends the string by writing a zero at byte addrlen of addr, so the
	// buffer needs room past the address.
	return sock->ops->bind(sock, addr, addrlen);
}

int kernel_listen(socket *sock, int backlog)
{
	return sock->ops->listen(sock, backlog);
}

int kernel_accept(socket *sock, socket **newsock, int flags)
{
	sock_create_lite(sock->sk->sk_family, sock->type, sock->sk->sk_protocol, newsock);
	if (!*newsock)
		return -ENOMEM;
	int err = sock->ops->accept(sock, *newsock, flags);
	if (err < 0) {
		sock_release(*newsock);
		*newsock = nullptr;
		return err;
	}
	(*newsock)->ops = sock->ops;
	// The new socket needs its own reference on the handlers' module. Taking it only after accept
	// has succeeded leaves the failure path none to drop.
	__module_get((*newsock)->ops->owner);
	return err;
}

int kernel_connect(socket *sock, sockaddr *addr, int addrlen, int flags)
{
	return sock->ops->connect(sock, addr, addrlen, flags);
}

int kernel_getsockname(socket *sock, sockaddr *addr, int *addrlen)
{
	// The last argument picks the side: 0 for this socket, 1 for its peer.
	return sock->ops->getname(sock, addr, addrlen, 0);
}

int kernel_getpeername(socket *sock, sockaddr *addr, int *addrlen)
{
	return sock->ops->getname(sock, addr, addrlen, 1);
}

int kernel_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen)
{
	return with_kernel_limit([&] {
		if (level == SOL_SOCKET)
			return sock_getsockopt(sock, level, optname, optval, optlen);
		return sock->ops->getsockopt(sock, level, optname, optval, optlen);
	});
}

int kernel_setsockopt(socket *sock, int level, int optname, char *optval, unsigned int optlen)
{
	return with_kernel_limit([&] {
		if (level == SOL_SOCKET)
			return sock_setsockopt(sock, level, optname, optval, optlen);
		return sock->ops->setsockopt(sock, level, optname, optval, optlen);
	});
}

int kernel_sendpage(socket *sock, page *pg, int offset, size_t size, int flags)
{
	if (sock->ops->sendpage)
		return (int)sock->ops->sendpage(sock, pg, offset, size, flags);
	return (int)sock_no_sendpage(sock, pg, offset, size, flags);
}

// Runs in the socket owner's container, whose devices the command means.
int kernel_sock_ioctl(socket *sock, int cmd, unsigned long arg)
{
	// The guard covers the whole handler call, since the return value is computed before env is
	// destroyed.
	exec_env_guard env(sock->sk->owner_env, "kernel_sock_ioctl", "sock->sk->owner_env", "old_env");
	return with_kernel_limit([&] { return sock->ops->ioctl(sock, (unsigned int)cmd, arg); });
}

int kernel_sock_shutdown(socket *sock, int how)
{
	return sock->ops->shutdown(sock, how);
}
}
