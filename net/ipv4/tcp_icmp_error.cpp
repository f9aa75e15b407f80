// What an ICMP error does to a TCP connection once its family has found it and turned the
// message into an error number.
#include <quorv/sock.h>
#include <quorv/tcp.h>

#include "tcp_rcv_impl.h"

void tcp_icmp_error_report(sock *sk, int err, bool recverr)
{
	bool owned = sock_owned_by_user(sk);
	bool connecting = sk->sk_state == TCP_SYN_SENT || sk->sk_state == TCP_SYN_RECV;
	if (owned || (!connecting && !recverr)) {
		sk->sk_err_soft = err;
		return;
	}
	sk->sk_err = err;
	sk->sk_error_report(sk);
	if (connecting)
		tcp_done(sk);
}
