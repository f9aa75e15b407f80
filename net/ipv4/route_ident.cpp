// IP identification: a per-destination counter kept in the destination's peer record, bound to
// the route on first use, with a keyed fallback when no peer can be had.
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/printk.h>
#include <quorv/random.h>

#include "route_internal.h"

namespace {

DEFINE_SPINLOCK(rt_peer_lock);
DEFINE_SPINLOCK(ip_fb_id_lock);

void ip_select_fb_ident(iphdr *iph)
{
	static u32 ip_fallback_id;
	spin_lock_bh(&ip_fb_id_lock);
	u32 salt = secure_ip_id(ip_fallback_id ^ iph->daddr);
	iph->id = htons((u16)(salt & 0xFFFF));
	ip_fallback_id = salt;
	spin_unlock_bh(&ip_fb_id_lock);
}

} // namespace

extern "C" {

void rt_bind_peer(rtable *rt, int create)
{
	inet_peer *peer = inet_getpeer(rt->rt_dst, create);
	spin_lock_bh(&rt_peer_lock);
	if (!rt->peer) {
		rt->peer = peer;
		peer = nullptr;
	}
	spin_unlock_bh(&rt_peer_lock);
	if (peer)
		inet_putpeer(peer);
}

void __ip_select_ident(iphdr *iph, dst_entry *dst, int more)
{
	auto *rt = (rtable *)dst;
	if (rt) {
		if (!rt->peer)
			rt_bind_peer(rt, 1);
		if (inet_peer *peer = rt->peer) {
			spin_lock_bh(&inet_peer_idlock);
			iph->id = htons(peer->ip_id_count);
			peer->ip_id_count = (u16)(peer->ip_id_count + 1 + more);
			spin_unlock_bh(&inet_peer_idlock);
			return;
		}
	} else {
		printk(KERN_DEBUG "rt_bind_peer(0) @%p\n", __builtin_return_address(0));
	}
	ip_select_fb_ident(iph);
}

} // extern "C"
