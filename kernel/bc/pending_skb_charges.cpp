// Placeholder of socket and socket-buffer accounting: until socket charges exist every charge
// succeeds without being recorded, so a buffer never carries one and there is nothing to give
// back, and no socket ever waits for buffer space.
#include <quorv/skbuff.h>
#include <quorv/ub_net.h>

extern "C" {
void ub_skb_uncharge(sk_buff *skb)
{
	skb->skb_bc = {};
}

int ub_sock_charge(sock *, int, int)
{
	return 0;
}

void ub_sock_uncharge(sock *)
{
}

void ub_sock_sndqueuedel(sock *)
{
}

int ub_sock_getwres_other(sock *, unsigned long)
{
	return 0;
}

void ub_sock_retwres_other(sock *, unsigned long, unsigned long)
{
}

long ub_sock_wait_for_space(sock *, long timeo, unsigned long)
{
	return timeo;
}

void ub_skb_set_charge(sk_buff *, sock *, unsigned long, int)
{
}

int ub_sock_make_wreserv(sock *, int, unsigned long)
{
	return 0;
}

int ub_sock_snd_queue_add(sock *, int, unsigned long)
{
	return 0;
}

int ub_sockrcvbuf_charge(sock *, sk_buff *)
{
	return 0;
}
}
