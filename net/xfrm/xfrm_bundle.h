// What the lookups and the family registry use of the bundle code.
#pragma once

#include <quorv/xfrm_dst.h>

struct kmem_cache;
struct notifier_block;

extern "C" {
kmem_cache *xfrm_bundle_cache(void);
// A held bundle for the policy's states (whose references it takes, or releases on failure).
dst_entry *xfrm_bundle_create(xfrm_policy *policy, xfrm_state **xfrm, int nx, flowi *fl, dst_entry *dst);
dst_entry *xfrm_dst_check(dst_entry *dst, u32 cookie);
dst_entry *xfrm_negative_advice(dst_entry *dst);
void xfrm_link_failure(sk_buff *skb);
void xfrm_prune_bundles(net *net, bool (*func)(dst_entry *));
void xfrm_flush_stale_bundles(net *net);
extern notifier_block xfrm_dev_notifier;
}
