// IPv6's share of segmentation and receive merging: the hooks of the IPv6 packet type.
#pragma once

struct sk_buff;

extern "C" {
int ipv6_gso_send_check(sk_buff *skb);
sk_buff *ipv6_gso_segment(sk_buff *skb, int features);
sk_buff **ipv6_gro_receive(sk_buff **head, sk_buff *skb);
int ipv6_gro_complete(sk_buff *skb);
}
