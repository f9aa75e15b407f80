// The connection calls of IPv4 stream sockets (listen, accept, connect with its wait) and
// their operation table; TCP supplies the data calls.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/inet_sock.h>
#include <quorv/net.h>
#include <quorv/sock.h>
#include <quorv/task_state.h>
#include <quorv/wait.h>

#include <quorv/tcp.h>

extern "C" {

int inet_listen(socket *sock, int backlog)
{
	struct sock *sk = sock->sk;
	int err = -EINVAL;
	lock_sock(sk);
	if (sock->state != SS_UNCONNECTED || sock->type != SOCK_STREAM)
		goto out;
	if (sk->sk_state != TCP_CLOSE && sk->sk_state != TCP_LISTEN)
		goto out;
	if (sk->sk_state != TCP_LISTEN) {
		err = inet_csk_listen_start(sk, backlog);
		if (err)
			goto out;
	}
	sk->sk_max_ack_backlog = (unsigned short)backlog;
	err = 0;
out:
	release_sock(sk);
	return err;
}

int inet_accept(socket *sock, socket *newsock, int flags)
{
	struct sock *sk1 = sock->sk;
	int err = -EINVAL;
	struct sock *sk2 = sk1->sk_prot->accept(sk1, flags, &err);
	if (!sk2)
		return err;
	lock_sock(sk2);
	WARN_ON(sk2->sk_state != TCP_ESTABLISHED && sk2->sk_state != TCP_CLOSE_WAIT &&
		sk2->sk_state != TCP_CLOSE);
	sock_graft(sk2, newsock);
	newsock->state = SS_CONNECTED;
	release_sock(sk2);
	return 0;
}

int inet_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags)
{
	struct sock *sk = sock->sk;
	int err;
	long timeo;
	lock_sock(sk);
	if (uaddr->sa_family == AF_UNSPEC) {
		err = sk->sk_prot->disconnect(sk, flags);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		goto out;
	}
	switch (sock->state) {
	default:
		err = -EINVAL;
		goto out;
	case SS_CONNECTED:
		err = -EISCONN;
		goto out;
	case SS_CONNECTING:
		err = -EALREADY;
		break;
	case SS_UNCONNECTED:
		err = -EISCONN;
		if (sk->sk_state != TCP_CLOSE)
			goto out;
		err = sk->sk_prot->connect(sk, uaddr, addr_len);
		if (err < 0)
			goto out;
		sock->state = SS_CONNECTING;
		err = -EINPROGRESS;
		break;
	}
	timeo = sock_sndtimeo(sk, flags & O_NONBLOCK);
	while (sk->sk_state == TCP_SYN_SENT || sk->sk_state == TCP_SYN_RECV) {
		if (!timeo)
			goto out;
		DEFINE_WAIT(wait);
		prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
		release_sock(sk);
		timeo = schedule_timeout(timeo);
		lock_sock(sk);
		finish_wait(sk->sk_sleep, &wait);
		if (signal_pending(current)) {
			err = sock_intr_errno(timeo);
			goto out;
		}
	}
	if (sk->sk_state == TCP_CLOSE) {
		err = sock_error(sk);
		if (!err)
			err = -ECONNABORTED;
		sock->state = SS_UNCONNECTED;
		if (sk->sk_prot->disconnect(sk, flags))
			sock->state = SS_DISCONNECTING;
		goto out;
	}
	sock->state = SS_CONNECTED;
	err = 0;
out:
	release_sock(sk);
	return err;
}

// TCP sockets: connection calls here, data calls in TCP.
const proto_ops inet_stream_ops = {
	.family = AF_INET,
	.owner = nullptr,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_stream_connect,
	.socketpair = sock_no_socketpair,
	.accept = inet_accept,
	.getname = inet_getname,
	.poll = tcp_poll,
	.ioctl = inet_ioctl,
	.compat_ioctl = nullptr,
	.listen = inet_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = tcp_sendmsg,
	.recvmsg = sock_common_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = tcp_sendpage,
	.splice_read = tcp_splice_read,
};
}
