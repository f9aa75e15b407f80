// Hook lists in priority order and their traversal, the per-family services and the
// connection-tracking attachment points.
#include <quorv/export.h>
#include <quorv/netfilter.h>

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/mutex.h>
#include <quorv/netdevice.h>
#include <quorv/panic.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/ve.h>

#include "nf_internals.h"

extern "C" {
// Holds one hook list per family and hook point, kept in rising priority, and runs packets through
// them. Registration changes a list under a mutex, while nf_hook_slow walks it under RCU and turns
// the final verdict into a result for its caller. nf_iterate keeps its position in a caller's
// variable, so a walk can resume after a given hook, which queueing relies on. The remaining code
// registers per-family services, makes packet data writable, forwards connection-tracking calls
// and verifies checksums.
list_head nf_hooks[NFPROTO_NUMPROTO][NF_MAX_HOOKS];
const struct nf_afinfo *nf_afinfo[NFPROTO_NUMPROTO];
void (*ip_ct_attach)(sk_buff *, sk_buff *);
void (*nf_ct_destroy)(void *nfct);
void (*ip_nat_decode_session)(sk_buff *, flowi *);
}

namespace {
DEFINE_MUTEX(nf_hook_mutex);
DEFINE_MUTEX(afinfo_mutex);

// A clone may write its header area when it was given room for these bytes.
bool skb_clone_writable(const sk_buff *skb, unsigned int len)
{
	return skb->hdr_len && skb_headroom(skb) + len <= skb->hdr_len;
}
} // namespace

extern "C" {
int nf_register_hook(nf_hook_ops *reg)
{
	BUG_ON(!ve_is_super(get_exec_env()));
	if (mutex_lock_interruptible(&nf_hook_mutex))
		return -EINTR;
	list_head *head = &nf_hooks[reg->pf][reg->hooknum];
	list_head *pos = head->next;
	// Passing over equal priorities puts a new hook behind its peers: with 0, 0 and 100 listed,
	// another 0 lands just before 100, so equal hooks run in order of registration.
	while (pos != head && container_of(pos, nf_hook_ops, list)->priority <= reg->priority)
		pos = pos->next;
	// Readers walk the list without the mutex: the new entry is complete before it is linked.
	__sync_synchronize();
	list_add_tail(&reg->list, pos);
	mutex_unlock(&nf_hook_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_register_hook);

void nf_unregister_hook(nf_hook_ops *reg)
{
	BUG_ON(!ve_is_super(get_exec_env()));
	mutex_lock(&nf_hook_mutex);
	list_del(&reg->list);
	mutex_unlock(&nf_hook_mutex);
	// Traversals that began earlier may still be running the hook; the caller may release reg only
	// after this wait. It sleeps, so it needs process context.
	synchronize_net();
}
EXPORT_SYMBOL(nf_unregister_hook);

int nf_register_hooks(nf_hook_ops *reg, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		int err = nf_register_hook(&reg[i]);
		if (err) {
			// Only the first i hooks were linked, and just those are taken back, so a failure
			// leaves none of the batch registered.
			if (i > 0)
				nf_unregister_hooks(reg, i);
			return err;
		}
	}
	return 0;
}
EXPORT_SYMBOL(nf_register_hooks);

void nf_unregister_hooks(nf_hook_ops *reg, unsigned int n)
{
	// Goes backwards, undoing the order of nf_register_hooks; n of zero does nothing.
	while (n-- > 0)
		nf_unregister_hook(&reg[n]);
}
EXPORT_SYMBOL(nf_unregister_hooks);

// *i names the last hook already handled, or the list head to begin at the front, since the loop
// advances before its first call. On any verdict other than accept it stays at the hook that gave
// it, which tells the caller where to resume.
unsigned int nf_iterate(list_head *head, sk_buff *skb, unsigned int hook, const net_device *indev,
			const net_device *outdev, list_head **i, int (*okfn)(sk_buff *), int hook_thresh)
{
	for (*i = (*i)->next; *i != head; *i = (*i)->next) {
		nf_hook_ops *elem = container_of(*i, nf_hook_ops, list);
		// Skips hooks whose priority lies below the caller's threshold.
		if (hook_thresh > elem->priority)
			continue;
		unsigned int verdict;
	repeat:
		verdict = elem->hook(hook, skb, indev, outdev, okfn);
		if (verdict == NF_ACCEPT)
			continue;
		if (verdict == NF_REPEAT)
			goto repeat;
		return verdict;
	}
	return NF_ACCEPT;
}

// Returns 1 when the caller must go on and call okfn itself, -EPERM when the packet was dropped,
// and 0 when it now belongs to someone else, as after queueing or stealing.
int nf_hook_slow(u8 pf, unsigned int hook, sk_buff *skb, net_device *indev, net_device *outdev,
		 int (*okfn)(sk_buff *), int hook_thresh)
{
	int ret = 0;
	rcu_read_lock();
	list_head *head = &nf_hooks[pf][hook];
	list_head *elem = head;
next_hook:
	unsigned int verdict = nf_iterate(head, skb, hook, indev, outdev, &elem, okfn, hook_thresh);
	if (verdict == NF_ACCEPT || verdict == NF_STOP) {
		ret = 1;
	} else if (verdict == NF_DROP) {
		kfree_skb(skb);
		ret = -EPERM;
	} else if ((verdict & NF_VERDICT_MASK) == NF_QUEUE) {
		// The bits above the verdict carry the queue number. A result of 0 means the packet was
		// not taken, so the walk resumes behind elem as if that hook had accepted.
		if (!nf_queue(skb, elem, pf, hook, indev, outdev, okfn, verdict >> NF_VERDICT_QBITS))
			goto next_hook;
	}
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(nf_hook_slow);

int nf_register_afinfo(const struct nf_afinfo *afinfo)
{
	if (mutex_lock_interruptible(&afinfo_mutex))
		return -EINTR;
	nf_afinfo[afinfo->family] = afinfo;
	mutex_unlock(&afinfo_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_register_afinfo);

void nf_unregister_afinfo(const struct nf_afinfo *afinfo)
{
	mutex_lock(&afinfo_mutex);
	nf_afinfo[afinfo->family] = nullptr;
	mutex_unlock(&afinfo_mutex);
	// nf_queue's code reads this table under RCU, so the old services must outlive readers that
	// already fetched the pointer.
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_unregister_afinfo);

// Returns 1 on success and 0 on failure, including a request longer than the packet. The data may
// move, so callers must fetch their header pointers again afterwards.
int skb_make_writable(sk_buff *skb, unsigned int writable_len)
{
	if (writable_len > skb->len)
		return 0;
	if (!skb_cloned(skb)) {
		if (writable_len <= skb_headlen(skb))
			return 1;
	} else if (skb_clone_writable(skb, writable_len)) {
		return 1;
	}
	// Only the bytes missing from the linear part are pulled: 60 wanted with 40 present pulls 20.
	// For a clone the count may be 0, and the call still gives it a private head.
	unsigned int len = writable_len <= skb_headlen(skb) ? 0 : writable_len - skb_headlen(skb);
	return !!__pskb_pull_tail(skb, (int)len);
}
EXPORT_SYMBOL(skb_make_writable);

void nf_ct_attach(sk_buff *new_skb, sk_buff *skb)
{
	if (skb->nfct && ip_ct_attach)
		ip_ct_attach(new_skb, skb);
}
EXPORT_SYMBOL(nf_ct_attach);

void nf_conntrack_destroy(void *nfct)
{
	// A packet carrying a conntrack reference needs a destructor, so a missing one stops the
	// kernel.
	BUG_ON(!nf_ct_destroy);
	nf_ct_destroy(nfct);
}
EXPORT_SYMBOL(nf_conntrack_destroy);

// Runs with the socket layer's start-up, before any module can register a hook.
void netfilter_init(void)
{
	for (int pf = 0; pf < NFPROTO_NUMPROTO; pf++)
		for (int h = 0; h < NF_MAX_HOOKS; h++)
			INIT_LIST_HEAD(&nf_hooks[pf][h]);
	// Must precede the logger's start-up, which creates its proc file inside the directory made
	// here.
	netfilter_proc_init();
	if (netfilter_log_init() < 0)
		panic("cannot initialize nf_log");
}
}

static int netfilter_initcall(void)
{
	netfilter_init();
	return 0;
}
core_initcall(netfilter_initcall);

namespace {
bool on_receive(unsigned int hook) { return hook == NF_INET_PRE_ROUTING || hook == NF_INET_LOCAL_IN; }
}  // namespace

// Zero means the checksum holds or needs no check here; nonzero means it is bad. Success is
// recorded in ip_summed, so a later call returns at once.
__sum16 nf_csum_verify(sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol,
		       const nf_csum_family *fam)
{
	switch (skb->ip_summed) {
	case CHECKSUM_UNNECESSARY:
	case CHECKSUM_PARTIAL:
		return 0;
	case CHECKSUM_COMPLETE:
		// Only what was received is checked against the hardware's sum.
		if (!on_receive(hook))
			return 0;
		if (fam->hardware_sum_holds(skb, dataoff, protocol)) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			return 0;
		}
		break;
	}
	// No sum, or a hardware sum that failed: the whole payload in software.
	__sum16 sum = fam->software_check(skb, dataoff, skb->len - dataoff, protocol);
	if (!sum)
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	return sum;
}

__sum16 nf_csum_verify_partial(sk_buff *skb, unsigned int hook, unsigned int dataoff, unsigned int len,
			       u8 protocol, const nf_csum_family *fam)
{
	switch (skb->ip_summed) {
	case CHECKSUM_UNNECESSARY:
	case CHECKSUM_PARTIAL:
		return 0;
	case CHECKSUM_COMPLETE:
		// With 60 bytes in the packet and dataoff 20, a len of 40 is the whole payload, and the
		// hardware's sum can be used. A shorter len cannot be compared with it.
		if (len == skb->len - dataoff)
			return nf_csum_verify(skb, hook, dataoff, protocol, fam);
		break;
	}
	// The hardware's sum is given up before the software check, so a failure leaves the packet
	// marked as unverified.
	skb->ip_summed = CHECKSUM_NONE;
	__sum16 sum = fam->software_check(skb, dataoff, len, protocol);
	if (!sum)
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	return sum;
}
