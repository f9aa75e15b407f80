// The send-buffer charge of what a TCP send copies: the room the bytes go into (a new segment
// or a new send page) is charged to tcpsndbuf before it is made.
#pragma once

#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/mm_types.h>
#include <quorv/sock.h>
#include <quorv/ub_net.h>

// A new segment for the copy: charge bytes taken from the socket's write reserve, then the
// buffer made by make() (null: none) carries them. 0 with *skb made; -ENOSPC when the reserve
// refused (nothing made or taken: the send waits for that much room); -ENOMEM when make()
// made nothing (the charge stays taken until the send's wait returns it).
template <class Make>
int ub_sock_tcp_reserve_copy(sock *sk, unsigned long charge, sk_buff **skb, Make make)
{
	if (ub_sock_get_wreserv(sk, UB_TCPSNDBUF, charge))
		return -ENOSPC;
	*skb = make();
	if (!*skb)
		return -ENOMEM;
	ub_skb_set_charge(*skb, sk, charge, UB_TCPSNDBUF);
	return 0;
}

// A new send page for the copy: 4096 bytes charged (ub_sock_tcp_chargepage), then the page
// made by make(). 0 with *pg made; -ENOMEM when the charge was refused, or when make() made
// nothing (the charge is given back at once).
template <class Make>
int ub_sock_tcp_reserve_copy(sock *sk, page **pg, Make make)
{
	if (ub_sock_tcp_chargepage(sk) < 0)
		return -ENOMEM;
	*pg = make();
	if (!*pg) {
		ub_sock_ret_wreserv(sk, UB_TCPSNDBUF, PAGE_SIZE, sk->sk_bc.poll_reserv);
		return -ENOMEM;
	}
	return 0;
}
