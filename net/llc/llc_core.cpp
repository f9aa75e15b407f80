// The open service access points: a list read by the receive path in softirq context.
#include <quorv/errno.h>
#include <quorv/llc.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

// Keeps the open SAPs on one list under a reader-writer lock, with at most one entry per SAP
// value. An opened SAP starts with one reference, each successful lookup adds one for its caller,
// and llc_sap_put gives one back, closing the SAP when the count reaches zero.
static LIST_HEAD(llc_sap_list);
static DEFINE_RWLOCK(llc_sap_list_lock);

// The caller holds llc_sap_list_lock for reading or writing.
static llc_sap *llc_sap_find_locked(unsigned char sap_value)
{
	llc_sap *sap;
	list_for_each_entry(sap, &llc_sap_list, node)
		if (sap->laddr.lsap == sap_value)
			return sap;
	return nullptr;
}

extern "C" llc_sap *llc_sap_open(unsigned char lsap, llc_rcv_fn func)
{
	llc_sap *sap = nullptr;
	write_lock_bh(&llc_sap_list_lock);
	if (llc_sap_find_locked(lsap))
		goto out;
	// Must not sleep, as the lock is held. A null result means either a taken value or no memory.
	sap = (llc_sap *)kzalloc(sizeof(*sap), GFP_ATOMIC);
	if (!sap)
		goto out;
	sap->state = LLC_SAP_STATE_ACTIVE;
	sap->refcnt.counter = 1;
	sap->laddr.lsap = lsap;
	sap->rcv_func = func;
	INIT_LIST_HEAD(&sap->sk_list);
	list_add_tail(&sap->node, &llc_sap_list);
out:
	write_unlock_bh(&llc_sap_list_lock);
	return sap;
}

extern "C" void llc_sap_close(llc_sap *sap)
{
	if (!list_empty(&sap->sk_list))
		pr_warning("llc: SAP %#x closed with sockets bound\n", sap->laddr.lsap);
	write_lock_bh(&llc_sap_list_lock);
	list_del(&sap->node);
	write_unlock_bh(&llc_sap_list_lock);
	kfree(sap);
}

extern "C" llc_sap *llc_sap_find(unsigned char sap_value)
{
	read_lock_bh(&llc_sap_list_lock);
	llc_sap *sap = llc_sap_find_locked(sap_value);
	// Counted before the read lock is dropped, while llc_sap_close cannot yet unlink the entry.
	if (sap)
		__atomic_add_fetch(&sap->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	read_unlock_bh(&llc_sap_list_lock);
	return sap;
}

extern "C" void llc_sap_put(llc_sap *sap)
{
	if (__atomic_sub_fetch(&sap->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		llc_sap_close(sap);
}
