// Socket and socket-buffer charges to beancounters.
#pragma once

struct sk_buff;
struct sock;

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
// Charges an outgoing TCP buffer to tcpsndbuf with the given strictness (enum ub_severity):
// 0 or -ENOMEM.
int ub_sock_tcp_chargesend(sock *sk, sk_buff *skb, int strict);
// Too many orphans (or too much queued under memory pressure) for the socket's beancounter,
// counting each orphan 2^shift times.
int ub_too_many_orphans(sock *sk, int shift);
}

struct user_beancounter;

extern "C" {
// Charges a received TCP buffer to the socket's tcprcvbuf with the given strength (UB_HARD,
// UB_SOFT or UB_FORCE): 0 or -ENOMEM.
int ub_sock_tcp_chargerecv(sock *sk, sk_buff *skb, int strict);
// The top-level beancounter the socket is charged to, whose socket area holds the receive-memory
// state TCP's window decisions read; none for an uncharged socket.
user_beancounter *ub_sock_top(const sock *sk);
}
