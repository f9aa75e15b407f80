// Queue handlers: packets a hook hands to user space, their re-injection with a verdict, and
// /proc/net/netfilter/nf_queue.
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/ipv6.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/net_namespace.h>
#include <quorv/netfilter.h>
#include <quorv/panic.h>
#include <quorv/proc_fs.h>
#include <quorv/rcupdate.h>
#include <quorv/seq_file.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/bottom_half.h>

#include "nf_internals.h"

// Passes packets to one queue handler per family and takes them back with a verdict. nf_queue
// splits large segments and __nf_queue wraps each packet in an entry that holds references to the
// devices and the hook's module. Once the handler accepts the entry, nf_reinject ends its life: it
// releases the references, resumes the hook walk and frees the entry. The handler table changes
// under a mutex and is read under RCU when packets are queued.
proc_dir_entry *proc_net_netfilter;

namespace {
const nf_queue_handler *queue_handler[NFPROTO_NUMPROTO];
DEFINE_MUTEX(queue_handler_mutex);

void nf_queue_entry_release_refs(nf_queue_entry *entry)
{
	if (entry->indev)
		dev_put(entry->indev);
	if (entry->outdev)
		dev_put(entry->outdev);
	// The hook's module was pinned when the entry was made; every entry handed to the handler pays
	// this back once, here.
	module_put(entry->elem->owner);
}

// 1 when the packet was consumed (queued or dropped), 0 when the hook's module is going away.
int __nf_queue(sk_buff *skb, list_head *elem, u8 pf, unsigned int hook, net_device *indev,
	       net_device *outdev, int (*okfn)(sk_buff *), unsigned int queuenum)
{
	rcu_read_lock();
	const nf_queue_handler *qh = queue_handler[pf];
	const struct nf_afinfo *afinfo = nf_afinfo[pf];
	if (!qh || !afinfo)
		goto drop;
	{
		// The extra space behind the entry is for the route key that saveroute stores and reroute
		// later reads.
		nf_queue_entry *entry = (nf_queue_entry *)kmalloc(sizeof(*entry) + afinfo->route_key_size, GFP_ATOMIC);
		if (!entry)
			goto drop;
		nf_hook_ops *ops = container_of(elem, nf_hook_ops, list);
		*entry = nf_queue_entry{{nullptr, nullptr}, skb, 0, ops, pf, hook, indev, outdev, okfn};
		// Fails when the owner is being unloaded. The packet is left untouched and 0 tells the
		// caller to carry on with the next hook.
		if (!try_module_get(ops->owner)) {
			rcu_read_unlock();
			kfree(entry);
			return 0;
		}
		if (indev)
			dev_hold(indev);
		if (outdev)
			dev_hold(outdev);
		// Saved before the handler sees the entry, because reinjection may follow at once.
		if (afinfo->saveroute)
			afinfo->saveroute(skb, entry);
		int status = qh->outfn(entry, queuenum);
		rcu_read_unlock();
		// A negative status means the handler did not take the entry, so references, entry and
		// packet are released here. Otherwise the entry must not be touched again, as it may
		// already have been reinjected and freed.
		if (status < 0) {
			nf_queue_entry_release_refs(entry);
			kfree(entry);
			kfree_skb(skb);
		}
		return 1;
	}
drop:
	rcu_read_unlock();
	kfree_skb(skb);
	return 1;
}

void *seq_start(seq_file *, loff_t *pos) { return *pos < NFPROTO_NUMPROTO ? pos : nullptr; }
void *seq_next(seq_file *, void *v, loff_t *pos)
{
	++*pos;
	return *pos < NFPROTO_NUMPROTO ? pos : nullptr;
}
void seq_stop(seq_file *, void *) {}
int seq_show(seq_file *s, void *v)
{
	loff_t pf = *(loff_t *)v;
	const nf_queue_handler *qh = queue_handler[pf];
	if (qh)
		seq_printf(s, "%2lld %s\n", (long long)pf, qh->name);
	else
		seq_printf(s, "%2lld NONE\n", (long long)pf);
	return 0;
}
const seq_operations nfqueue_seq_ops = {
	.start = seq_start,
	.stop = seq_stop,
	.next = seq_next,
	.show = seq_show,
};
int nfqueue_open(inode *, file *f) { return seq_open(f, &nfqueue_seq_ops); }
const file_operations nfqueue_file_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = nfqueue_open,
	.release = seq_release,
};
} // namespace

void netfilter_proc_init()
{
	// proc_net_netfilter then stays null, which makes netfilter_log_init skip its own file.
	if (!init_net.proc_net)
		return;  // host tests without /proc
	proc_net_netfilter = proc_mkdir("netfilter", init_net.proc_net);
	if (!proc_net_netfilter)
		panic("cannot create netfilter proc entry");
	if (!proc_create("nf_queue", 0444, proc_net_netfilter, &nfqueue_file_ops))
		panic("cannot initialize nf_queue");
}

extern "C" {
// A family has one handler at a time: registering the same one again gives -EEXIST, a different
// one -EBUSY, and the present handler stays.
int nf_register_queue_handler(u8 pf, const nf_queue_handler *qh)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;
	int ret = 0;
	mutex_lock(&queue_handler_mutex);
	if (queue_handler[pf] == qh)
		ret = -EEXIST;
	else if (queue_handler[pf])
		ret = -EBUSY;
	else
		queue_handler[pf] = qh;
	mutex_unlock(&queue_handler_mutex);
	return ret;
}
EXPORT_SYMBOL(nf_register_queue_handler);

int nf_unregister_queue_handler(u8 pf, const nf_queue_handler *qh)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;
	mutex_lock(&queue_handler_mutex);
	// Another handler's slot is refused, while an already empty one counts as success.
	if (queue_handler[pf] && queue_handler[pf] != qh) {
		mutex_unlock(&queue_handler_mutex);
		return -EINVAL;
	}
	queue_handler[pf] = nullptr;
	mutex_unlock(&queue_handler_mutex);
	// __nf_queue calls the handler inside an RCU section, so after this wait no such call begun
	// with the old pointer is still running.
	synchronize_rcu();
	return 0;
}
EXPORT_SYMBOL(nf_unregister_queue_handler);

void nf_unregister_queue_handlers(const nf_queue_handler *qh)
{
	mutex_lock(&queue_handler_mutex);
	for (int pf = 0; pf < NFPROTO_NUMPROTO; pf++)
		if (queue_handler[pf] == qh)
			queue_handler[pf] = nullptr;
	mutex_unlock(&queue_handler_mutex);
	// One wait serves all the families cleared above.
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_unregister_queue_handlers);

// A large segment is queued as the segments it stands for, each on its own: a queue's reader
// sees whole packets. Consumed in every case (1).
int nf_queue(sk_buff *skb, list_head *elem, u8 pf, unsigned int hook, net_device *indev,
	     net_device *outdev, int (*okfn)(sk_buff *), unsigned int queuenum)
{
	// An ordinary packet passes the result of __nf_queue through, so 0 is possible here and leaves
	// the packet with the caller.
	if (!skb_is_gso(skb))
		return __nf_queue(skb, elem, pf, hook, indev, outdev, okfn, queuenum);
	// Segmentation picks its routine by skb->protocol, so it is set to match the family first.
	if (pf == NFPROTO_IPV4)
		skb->protocol = htons(ETH_P_IP);
	else if (pf == NFPROTO_IPV6)
		skb->protocol = htons(ETH_P_IPV6);
	sk_buff *segs = skb_gso_segment(skb, 0);
	// The segments replace the original, which is freed whether or not the split worked.
	kfree_skb(skb);
	if (IS_ERR(segs))
		return 1;
	while (segs) {
		// Read before queueing, since the segment may be gone when __nf_queue returns.
		sk_buff *next = segs->next;
		segs->next = nullptr;
		// Not queued while the hook's module goes away: the segment goes too.
		if (!__nf_queue(segs, elem, pf, hook, indev, outdev, okfn, queuenum))
			kfree_skb(segs);
		segs = next;
	}
	return 1;
}

void nf_reinject(nf_queue_entry *entry, unsigned int verdict)
{
	sk_buff *skb = entry->skb;
	list_head *elem = &entry->elem->list;
	// Entered before the references are dropped, because the hook and devices are still used
	// further down.
	rcu_read_lock();
	nf_queue_entry_release_refs(entry);

	if (verdict == NF_REPEAT) {
		// The walk starts behind elem, so stepping back one repeats the hook that queued the
		// packet. With hooks A, B, C and B queueing, repeat resumes at B and accept at C.
		elem = elem->prev;
		verdict = NF_ACCEPT;
	}
	if (verdict == NF_ACCEPT) {
		// The packet may have been altered while queued, so its route is checked again. A failure
		// or a missing family service turns the verdict into a drop.
		const struct nf_afinfo *afinfo = nf_afinfo[entry->pf];
		if (!afinfo || afinfo->reroute(skb, entry) < 0)
			verdict = NF_DROP;
	}
	if (verdict == NF_ACCEPT) {
	next_hook:
		// The lowest threshold is used, so no later hook is skipped for its priority.
		verdict = nf_iterate(&nf_hooks[entry->pf][entry->hook], skb, entry->hook, entry->indev,
				     entry->outdev, &elem, entry->okfn, NF_IP_PRI_FIRST);
	}
	switch (verdict & NF_VERDICT_MASK) {
	case NF_ACCEPT:
	case NF_STOP:
		// okfn continues the packet's path with bottom halves off, so softirq work cannot
		// interrupt it on this CPU.
		local_bh_disable();
		entry->okfn(skb);
		local_bh_enable();
		break;
	case NF_STOLEN:
		break;
	case NF_QUEUE:
		// Queueing again builds a fresh entry with its own references; the old one is still freed
		// below. On 0 the walk goes on behind the hook whose module is leaving.
		if (!__nf_queue(skb, elem, entry->pf, entry->hook, entry->indev, entry->outdev,
				entry->okfn, verdict >> NF_VERDICT_QBITS))
			goto next_hook;
		break;
	// Covers a drop and any verdict not listed above.
	default:
		kfree_skb(skb);
	}
	rcu_read_unlock();
	kfree(entry);
}
EXPORT_SYMBOL(nf_reinject);
}
