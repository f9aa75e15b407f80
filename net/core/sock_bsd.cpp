// Generic socket operations that go back through the BSD socket layer: releasing a kernel
// socket's BSD socket, and sending a page as a kernel message.
#include <quorv/highmem.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/sock.h>

extern "C" {
void sk_release_kernel(sock *sk)
{
	if (!sk || !sk->sk_socket)
		return;
	sock_hold(sk);
	sock_release(sk->sk_socket);
	// A kernel socket keeps no namespace alive: it ends in the initial one, whose reference
	// its free drops.
	sk->__sk_common.skc_net = get_net(&init_net);
	sock_put(sk);
}

ssize_t sock_no_sendpage(socket *sock, page *pg, int offset, size_t size, int flags)
{
	msghdr msg = {};
	msg.msg_flags = (unsigned int)flags;
	kvec iov = {(char *)kmap(pg) + offset, size};
	int res = kernel_sendmsg(sock, &msg, &iov, 1, size);
	kunmap(pg);
	return res;
}
}
