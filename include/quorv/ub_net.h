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
}
