// The end of a neighbour entry's life, apart from its table: routes release their next hop
// here, so this file needs nothing of the tables' netlink and files.
#include <quorv/errno.h>
#include <quorv/neighbour.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>

#include "neighbour_internal.h"

extern "C" {
void neigh_destroy(neighbour *neigh)
{
	NEIGH_CACHE_STAT_INC(neigh->tbl, destroys);
	if (!neigh->dead) {
		printk(KERN_WARNING "Destroying alive neighbour %p\n", neigh);
		dump_stack();
		return;
	}
	if (neigh_del_timer(neigh))
		printk("Impossible event.\n");

	while (hh_cache *hh = neigh->hh) {
		neigh->hh = hh->hh_next;
		hh->hh_next = nullptr;
		write_seqlock(&hh->hh_lock);
		hh->hh_output = neigh_blackhole;
		write_sequnlock(&hh->hh_lock);
		if (__atomic_sub_fetch(&hh->hh_refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
			kfree(hh);
	}
	skb_queue_purge(&neigh->arp_queue);
	dev_put(neigh->dev);
	neigh_parms_put(neigh->parms);
	neigh_table *tbl = neigh->tbl;
	__atomic_sub_fetch(&tbl->entries.counter, 1, __ATOMIC_SEQ_CST);
	kmem_cache_free(tbl->kmem_cachep, neigh);
}

int neigh_blackhole(sk_buff *skb)
{
	kfree_skb(skb);
	return -ENETDOWN;
}

}
