// What the IPsec core's files share among themselves and nobody else calls.
#pragma once

#include <quorv/audit.h>
#include <quorv/xfrm.h>

#include "xfrm_hash.h"

// Wall-clock seconds as the lifetime arithmetic uses them.
#define XFRM_SECS_CAP 8589934
#define XFRM_TIMER_MAX 2147483646UL

extern "C" {
// Policy database internals.
hlist_head *policy_hash_bysel(net *net, const xfrm_selector *sel, unsigned short family, int dir);
hlist_head *policy_hash_direct(net *net, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
			       unsigned short family, int dir);
u32 xfrm_gen_index(net *net, int dir);
void __xfrm_policy_link(xfrm_policy *pol, int dir);
xfrm_policy *__xfrm_policy_unlink(xfrm_policy *pol, int dir);
void xfrm_policy_kill(xfrm_policy *policy);
// Waits for the policies queued for destruction.
void xfrm_policy_gc_flush(void);
void xfrm_policy_schedule_resize(net *net, int dir);
void xfrm_hash_resize(work_struct *work);
int xfrm_policy_net_init(net *net);
void xfrm_policy_net_fini(net *net);
// Frees a chain of bundles linked through their next pointers.
void xfrm_bundles_free(dst_entry *list);

// State database internals.
void xfrm_state_gc_task(work_struct *work);
void xfrm_state_hash_resize(work_struct *work);

// Audit text: only written when auditing is on.
void xfrm_audit_log(const char *text);
// IPsec records are written while the audit layer is on.
#define xfrm_audit_enabled audit_enabled

// The family registry's write side, for the type and mode maps.
xfrm_state_afinfo *xfrm_state_lock_afinfo(unsigned int family);
void xfrm_state_unlock_afinfo(void);

int xfrm_sysctl_init(net *net);
void xfrm_sysctl_fini(net *net);
}

// Seconds as a timer's ticks, capped where the product would overflow.
inline unsigned long xfrm_secs_to_ticks(long secs)
{
	if (secs >= XFRM_SECS_CAP)
		return XFRM_TIMER_MAX;
	return static_cast<unsigned long>(secs) * HZ;
}
