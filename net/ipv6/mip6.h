// Mobile IPv6's Mobility Header check and the raw-socket slot it is installed in.
#pragma once

struct sk_buff;
struct sock;

extern "C" {
// 0 delivers the Mobility Header packet to the raw socket; -1 refuses it (a parameter problem
// has been sent for a malformed one).
int mip6_mh_filter(sock *sk, sk_buff *skb);
int mip6_init(void);
void mip6_fini(void);
int rawv6_mh_filter_register(int (*filter)(sock *sk, sk_buff *skb));
int rawv6_mh_filter_unregister(int (*filter)(sock *sk, sk_buff *skb));
}
