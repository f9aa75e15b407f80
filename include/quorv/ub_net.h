// Socket and socket-buffer charges to beancounters.
#pragma once

#include <quorv/list.h>

struct sk_buff;
struct sock;
struct user_beancounter;

extern "C" {
// What a socket is charged to: its beancounter (referenced; none: not accounted), the bytes
// charged ahead for sending and for receiving, what it waits for, and its charges above the
// barrier.
struct sock_beancounter {
	user_beancounter *ub;
	unsigned long poll_reserv;
	unsigned long forw_space;
	unsigned long ub_waitspc;
	unsigned long ub_wcharged;
	list_head ub_sock_list;  // on the top's list of sockets waiting for space; empty: not waiting
};
}

extern "C" {
// Returns the charge recorded in a buffer, then clears the record.
void ub_skb_uncharge(sk_buff *skb);
// Charges a socket of the family and type to the current container: 0 or -ENOMEM.
int ub_sock_charge(sock *sk, int family, int type);
// Returns what the socket was charged.
void ub_sock_uncharge(sock *sk);
// Takes the socket off its beancounter's queue of senders waiting for buffer space.
void ub_sock_sndqueuedel(sock *sk);
// Reserves size bytes of other-socket buffer space for a send: 0 or -ENOMEM.
int ub_sock_getwres_other(sock *sk, unsigned long size);
// Gives a reservation back, keeping up to keep bytes for the next send.
void ub_sock_retwres_other(sock *sk, unsigned long size, unsigned long keep);
// Waits for size bytes of room in the beancounter; returns the time left.
long ub_sock_wait_for_space(sock *sk, long timeo, unsigned long size);
// Records in the buffer what it was charged.
void ub_skb_set_charge(sk_buff *skb, sock *sk, unsigned long size, int resource);
// A reservation made ahead of poll: 0, or -ENOMEM with the socket queued to wait for it.
int ub_sock_make_wreserv(sock *sk, int resource, unsigned long size);
int ub_sock_snd_queue_add(sock *sk, int resource, unsigned long size);
// Charges a received buffer to the socket's receive-buffer resource: 0 or -ENOMEM.
int ub_sockrcvbuf_charge(sock *sk, sk_buff *skb);

// What a buffer costs its owner: the size class its head and data occupy, plus a page per
// fragment and the cost of every buffer on its fragment list.
unsigned long skb_charge_fullsize(const sk_buff *skb);
int ub_tcp_sock_charge(sock *sk);
int ub_other_sock_charge(sock *sk);
// Takes size bytes from the socket's write reserve of resource, growing it first: 0 or -ENOMEM.
int ub_sock_get_wreserv(sock *sk, int resource, unsigned long size);
// Gives size bytes back to the write reserve; what lies above keep may leave the socket.
void ub_sock_ret_wreserv(sock *sk, int resource, unsigned long size, unsigned long keep);
// Charges an outgoing TCP buffer (from the reserve when it holds it): 0 or -ENOMEM.
int ub_sock_tcp_chargesend(sock *sk, sk_buff *skb, int strict);
// A send page: 4096 bytes taken from the reserve (forced past a 1632-byte minimum): 0 or -ENOMEM.
int ub_sock_tcp_chargepage(sock *sk);
// The cached send page is done with: its charge moves to the last queued buffer.
void ub_sock_tcp_detachpage(sock *sk);
// Charges a received TCP buffer to tcprcvbuf: 0 or -ENOMEM.
int ub_sock_tcp_chargerecv(sock *sk, sk_buff *skb, int strict);
// Charges a buffer queued to a netlink socket to othersockbuf: 0 or -ENOMEM.
int ub_nlrcvbuf_charge(sk_buff *skb, sock *sk);
// True when the socket's container (or the whole protocol) holds too many orphans.
int ub_too_many_orphans(sock *sk, int shift);
// The orphan count of the socket's top beancounter (the protocol's without one), and its change.
int ub_get_orphan_count(sock *sk);
void ub_inc_orphan_count(sock *sk);
void ub_dec_orphan_count(sock *sk);
}

struct user_beancounter;

extern "C" {
// The top-level beancounter the socket is charged to, whose socket area holds the receive-memory
// state TCP's window decisions read; none for an uncharged socket.
user_beancounter *ub_sock_top(const sock *sk);
}
