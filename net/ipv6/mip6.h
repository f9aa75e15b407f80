// Mobile IPv6's Mobility Header check, installed in the raw sockets' slot (quorv/raw6.h).
#pragma once

struct sk_buff;
struct sock;

extern "C" {
// 0 delivers the Mobility Header packet to the raw socket; -1 refuses it (a parameter problem
// has been sent for a malformed one).
int mip6_mh_filter(sock *sk, sk_buff *skb);
int mip6_init(void);
void mip6_fini(void);
}
