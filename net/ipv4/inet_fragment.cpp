// Reassembly queues common to the protocol families: a keyed 64-bucket hash per family whose
// secret is redrawn every few minutes, and per namespace an age list and a byte budget from
// which the oldest queues are evicted down to the low mark.
#include <asm/checksum.h>
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/inet_frag.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

// Collects datagram fragments in reference-counted queues until the protocol family can rebuild
// the packet. A lookup finds a queue or creates and publishes one; fragments are then
// range-checked, trimmed against their neighbours and linked in offset order, and the reasm
// helpers turn the finished list into one buffer. f->lock guards changes to the hash chains, the
// age list and the queue count, while the memory counter is atomic. The hash table, the armed
// timer and current users hold references. A queue must be killed, which gives up the first two,
// before the last put destroys it.
void ref_inc(atomic_t *v) { __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
void ref_dec(atomic_t *v) { __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
bool ref_dec_and_test(atomic_t *v) { return __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST) == 0; }
void mem_sub(netns_frags *nf, int n) { __atomic_sub_fetch(&nf->mem.counter, n, __ATOMIC_SEQ_CST); }
void mem_add(netns_frags *nf, int n) { __atomic_add_fetch(&nf->mem.counter, n, __ATOMIC_SEQ_CST); }

template <typename F>
void for_each_queue_safe(hlist_head *head, F fn)
{
	// The successor is read before the callback runs, because fn may move the node to another
	// chain and overwrite its next pointer.
	for (hlist_node *n = head->first, *next; n; n = next) {
		next = n->next;
		fn(container_of(n, inet_frag_queue, list));
	}
}

void inet_frag_secret_rebuild(unsigned long data)
{
	inet_frags *f = (inet_frags *)data;
	unsigned long now = jiffies;
	write_lock(&f->lock);
	get_random_bytes(&f->rnd, sizeof(u32));
	for (unsigned i = 0; i < INETFRAGS_HASHSZ; i++) {
		// A queue moved to a higher bucket is met again later, but its hash then equals i and it
		// stays put. Holding the write lock throughout keeps lookups from seeing a half-rehashed
		// table.
		for_each_queue_safe(&f->hash[i], [&](inet_frag_queue *q) {
			unsigned int hval = f->hashfn(q);
			if (hval != i) {
				__hlist_del(&q->list);
				hlist_add_head(&q->list, &f->hash[hval]);
			}
		});
	}
	write_unlock(&f->lock);
	mod_timer(&f->secret_timer, now + f->secret_interval);
}

void fq_unlink(inet_frag_queue *fq, inet_frags *f)
{
	// Hash chain, age list and count change under one write lock, so the evictor cannot pick a
	// queue that is already unhashed.
	write_lock(&f->lock);
	__hlist_del(&fq->list);
	list_del(&fq->lru_list);
	fq->net->nqueues--;
	write_unlock(&f->lock);
}

void frag_kfree_skb(netns_frags *nf, inet_frags *f, sk_buff *skb, int *work)
{
	// The evictor passes work to learn how much was freed; null means nobody is counting.
	if (work)
		*work -= (int)skb->truesize;
	mem_sub(nf, (int)skb->truesize);
	if (f->skb_free)
		f->skb_free(skb);
	kfree_skb(skb);
}

inet_frag_queue *inet_frag_intern(netns_frags *nf, inet_frag_queue *qp_in, inet_frags *f, void *arg)
{
	write_lock(&f->lock);
	// The secret may have changed since the caller hashed.
	unsigned int hash = f->hashfn(qp_in);
	for (hlist_node *n = f->hash[hash].first; n; n = n->next) {
		inet_frag_queue *qp = container_of(n, inet_frag_queue, list);
		if (qp->net == nf && f->match(qp, arg)) {
			ref_inc(&qp->refcnt);
			write_unlock(&f->lock);
			// Another CPU interned the same key first. The losing queue has no timer or hash
			// entry, so it is only marked complete, as inet_frag_destroy expects, and its single
			// reference is put.
			qp_in->last_in |= INET_FRAG_COMPLETE;
			inet_frag_put(qp_in, f);
			return qp;
		}
	}
	// mod_timer returns 0 when the timer was idle, so one reference is added per arming. A fresh
	// queue goes from 1 to 3 here: caller, timer and hash table.
	if (!mod_timer(&qp_in->timer, jiffies + (unsigned long)nf->timeout))
		ref_inc(&qp_in->refcnt);  // the timer's
	ref_inc(&qp_in->refcnt);  // the hash table's
	hlist_add_head(&qp_in->list, &f->hash[hash]);
	list_add_tail(&qp_in->lru_list, &nf->lru_list);
	nf->nqueues++;
	write_unlock(&f->lock);
	return qp_in;
}

inet_frag_queue *inet_frag_alloc(netns_frags *nf, inet_frags *f, void *arg)
{
	inet_frag_queue *q = (inet_frag_queue *)kzalloc((size_t)f->qsize, GFP_ATOMIC);
	if (!q)
		return nullptr;
	// The constructor runs before net, owner_ve, the lock and the reference count are set, so it
	// cannot rely on them.
	f->constructor(q, arg);
	mem_add(nf, f->qsize);
	setup_timer(&q->timer, f->frag_expire, (unsigned long)q);
	spin_lock_init(&q->lock);
	q->refcnt.counter = 1;
	q->net = nf;
	q->owner_ve = get_exec_env();
	return q;
}

// Null means the allocation failed. Otherwise the result may be a queue that another CPU interned
// first for the same key.
inet_frag_queue *inet_frag_create(netns_frags *nf, inet_frags *f, void *arg)
{
	inet_frag_queue *q = inet_frag_alloc(nf, f, arg);
	if (!q)
		return nullptr;
	return inet_frag_intern(nf, q, f, arg);
}

// A queued buffer's offset in the datagram, where its family keeps it.
int &frag_offset(const inet_frags *f, sk_buff *skb) { return *(int *)(skb->cb + f->cb_offset); }

// The fragment skb starting at offset follows: the queued one before it, and the first after.
sk_buff *frag_insertion_point(inet_frag_queue *q, const inet_frags *f, int offset, sk_buff **nextp)
{
	sk_buff *prev = nullptr, *next;
	for (next = q->fragments; next; next = next->next) {
		// An equal offset counts as following: with fragments at 0, 1000 and 2000 and a new offset
		// of 1000, prev is the one at 0 and next the old one at 1000.
		if (frag_offset(f, next) >= offset)
			break;
		prev = next;
	}
	*nextp = next;
	return prev;
}

// The new fragment loses what prev already holds: 0, or -EINVAL when nothing is left.
int frag_cut_own_head(const inet_frags *f, sk_buff *prev, sk_buff *skb, int *offset, int end)
{
	// A positive i is the overlap. With prev holding 0 to 1000 and a new range of 800 to 1500, i
	// is 200 and the new fragment shrinks to 1000 to 1500; a range of 800 to 900 has nothing left.
	int i = frag_offset(f, prev) + (int)prev->len - *offset;
	if (i <= 0)
		return 0;
	*offset += i;
	if (end <= *offset)
		return -EINVAL;
	if (!inet_frag_pull(skb, (unsigned int)i))
		return -ENOMEM;
	inet_frag_csum_unknown(skb);
	return 0;
}

// The new data wins over the queued fragments it covers from next on: they lose their heads or
// go; next ends as the first fragment past end.
int frag_cut_following(inet_frag_queue *q, const inet_frags *f, sk_buff *prev, sk_buff **nextp, int end)
{
	sk_buff *next = *nextp;
	while (next && frag_offset(f, next) < end) {
		int i = end - frag_offset(f, next);
		// With end at 1500 and next covering 1000 to 2000, i is 500: next keeps 1500 to 2000 and
		// meat drops by 500. A wholly covered fragment is unlinked below instead.
		if (i < (int)next->len) {
			if (!inet_frag_pull(next, (unsigned int)i))
				return -ENOMEM;
			frag_offset(f, next) += i;
			q->meat -= i;
			inet_frag_csum_unknown(next);
			break;
		}
		sk_buff *free_it = next;
		next = next->next;
		if (prev)
			prev->next = next;
		else
			q->fragments = next;
		q->meat -= (int)free_it->len;
		inet_frag_free_skb(q->net, free_it);
	}
	*nextp = next;
	return 0;
}

}  // namespace

void inet_frags_init(inet_frags *f)
{
	for (hlist_head &h : f->hash)
		h.first = nullptr;
	rwlock_init(&f->lock);
	unsigned long j = jiffies;
	// A first hash secret from memory size and clock; the timer replaces it with random bytes
	// after secret_interval.
	f->rnd = (u32)((num_physpages ^ (num_physpages >> 7)) ^ (j ^ (j >> 6)));
	setup_timer(&f->secret_timer, inet_frag_secret_rebuild, (unsigned long)f);
	f->secret_timer.expires = jiffies + (unsigned long)f->secret_interval;
	add_timer(&f->secret_timer);
}

void inet_frags_fini(inet_frags *f) { del_timer(&f->secret_timer); }

void inet_frags_init_net(netns_frags *nf)
{
	nf->nqueues = 0;
	nf->mem.counter = 0;
	INIT_LIST_HEAD(&nf->lru_list);
}

void inet_frags_exit_net(netns_frags *nf, inet_frags *f)
{
	// A low mark of zero makes the evictor run until the counter reaches zero or the age list is
	// empty. Bottom halves are off because the queue timer takes the same locks in softirq
	// context.
	nf->low_thresh = 0;
	local_bh_disable();
	inet_frag_evictor(nf, f);
	local_bh_enable();
}

void inet_frag_kill(inet_frag_queue *fq, inet_frags *f)
{
	// Stopping a pending timer means its handler will not run, so its reference is dropped here.
	// During expiry del_timer returns 0 and inet_frag_expire puts that reference itself. The
	// caller must hold its own reference, since neither decrement here checks for zero.
	if (del_timer(&fq->timer))
		ref_dec(&fq->refcnt);
	if (!(fq->last_in & INET_FRAG_COMPLETE)) {
		fq_unlink(fq, f);
		ref_dec(&fq->refcnt);
		fq->last_in |= INET_FRAG_COMPLETE;
	}
}

void inet_frag_destroy(inet_frag_queue *q, inet_frags *f, int *work)
{
	// A queue not yet killed could still be reached through the hash table or the timer after it
	// is freed.
	WARN_ON(!(q->last_in & INET_FRAG_COMPLETE));
	WARN_ON(del_timer(&q->timer) != 0);
	netns_frags *nf = q->net;
	for (sk_buff *fp = q->fragments; fp;) {
		sk_buff *xp = fp->next;
		frag_kfree_skb(nf, f, fp, work);
		fp = xp;
	}
	if (work)
		*work -= f->qsize;
	mem_sub(nf, f->qsize);
	if (f->destructor)
		f->destructor(q);
	kfree(q);
}

int inet_frag_evictor(netns_frags *nf, inet_frags *f)
{
	// The target is fixed on entry: 300000 bytes in use and a low mark of 200000 give 100000 to
	// free. Only inet_frag_destroy lowers it, so a queue still referenced elsewhere is unlinked
	// without counting.
	int work = __atomic_load_n(&nf->mem.counter, __ATOMIC_SEQ_CST) - nf->low_thresh;
	int evicted = 0;
	while (work > 0) {
		read_lock(&f->lock);
		if (list_empty(&nf->lru_list)) {
			read_unlock(&f->lock);
			break;
		}
		inet_frag_queue *q = list_first_entry(&nf->lru_list, inet_frag_queue, lru_list);
		// The reference keeps the queue allocated while q->lock is awaited. f->lock must be
		// dropped first, because inet_frag_kill takes it while q->lock is held.
		ref_inc(&q->refcnt);
		read_unlock(&f->lock);

		spin_lock(&q->lock);
		if (!(q->last_in & INET_FRAG_COMPLETE))
			inet_frag_kill(q, f);
		spin_unlock(&q->lock);

		if (ref_dec_and_test(&q->refcnt))
			inet_frag_destroy(q, f, &work);
		evicted++;
	}
	return evicted;
}

// Enter with f->lock held for reading; it is released on either path. The hash has to be computed
// under that same hold, or a secret rebuild could make it point at the wrong chain.
inet_frag_queue *inet_frag_find(netns_frags *nf, inet_frags *f, void *key, unsigned int hash)
{
	for (hlist_node *n = f->hash[hash].first; n; n = n->next) {
		inet_frag_queue *q = container_of(n, inet_frag_queue, list);
		if (q->net == nf && f->match(q, key)) {
			ref_inc(&q->refcnt);
			read_unlock(&f->lock);
			return q;
		}
	}
	read_unlock(&f->lock);
	return inet_frag_create(nf, f, key);
}

unsigned char *inet_frag_pull(sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	// Bytes beyond the linear area must be brought into it before data can advance over them.
	if (len > skb_headlen(skb) && !__pskb_pull_tail(skb, (int)(len - skb_headlen(skb))))
		return nullptr;
	skb->len -= len;
	return skb->data += len;
}

void inet_frag_csum_unknown(sk_buff *skb)
{
	// A sum over the whole buffer no longer fits once its head is cut off. CHECKSUM_UNNECESSARY
	// does not depend on a stored sum, so it survives.
	if (skb->ip_summed != CHECKSUM_UNNECESSARY)
		skb->ip_summed = CHECKSUM_NONE;
}

int inet_frag_trim_rcsum(sk_buff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	return pskb_trim(skb, len);
}

void inet_frag_free_skb(netns_frags *nf, sk_buff *skb)
{
	mem_sub(nf, (int)skb->truesize);
	kfree_skb(skb);
}

int inet_frag_evict_over_budget(netns_frags *nf, inet_frags *f)
{
	// Eviction starts above the high mark but runs down to the low one, so it need not run again
	// for the next fragment.
	if (__atomic_load_n(&nf->mem.counter, __ATOMIC_SEQ_CST) <= nf->high_thresh)
		return 0;
	return inet_frag_evictor(nf, f);
}

int inet_frag_set_end(inet_frag_queue *q, int offset, int end, bool last)
{
	// Until a last fragment arrives, len is only the largest end seen. If 2000 has been seen, a
	// last fragment ending at 1500 is refused; once one ending at 3000 is accepted, nothing may
	// end beyond 3000.
	if (last) {
		// The last fragment fixes the length, once.
		if (end < q->len || ((q->last_in & INET_FRAG_LAST_IN) && end != q->len))
			return -EINVAL;
		q->last_in |= INET_FRAG_LAST_IN;
		q->len = end;
	} else if (end > q->len) {
		if (q->last_in & INET_FRAG_LAST_IN)
			return -EINVAL;
		q->len = end;
	}
	return end == offset ? -EINVAL : 0;
}

int inet_frag_insert(inet_frag_queue *q, const inet_frags *f, sk_buff *skb, int offset, int end, int *iif,
		     sk_buff **prevp)
{
	sk_buff *next;
	sk_buff *prev = frag_insertion_point(q, f, offset, &next);
	if (prev) {
		int err = frag_cut_own_head(f, prev, skb, &offset, end);
		if (err)
			return err;
	}
	// On failure skb is neither linked nor freed here, though queued neighbours may already have
	// been trimmed.
	if (frag_cut_following(q, f, prev, &next, end))
		return -ENOMEM;

	frag_offset(f, skb) = offset;
	skb->next = next;
	if (prev)
		prev->next = skb;
	else
		q->fragments = skb;

	if (net_device *dev = skb->dev) {
		*iif = dev->ifindex;
		// The buffer may wait a long time without holding the device, so only the interface index
		// is kept.
		skb->dev = nullptr;
	}
	q->stamp = skb->tstamp;
	// Overlaps were cut above, so meat counts distinct bytes and can be compared with len to
	// detect a complete datagram.
	q->meat += (int)skb->len;
	mem_add(q->net, (int)skb->truesize);
	if (offset == 0)
		q->last_in |= INET_FRAG_FIRST_IN;
	*prevp = prev;
	return 0;
}

void inet_frag_lru_move(inet_frag_queue *q, inet_frags *f)
{
	write_lock(&f->lock);
	list_move_tail(&q->lru_list, &q->net->lru_list);
	write_unlock(&f->lock);
}

sk_buff *inet_frag_reasm_head(inet_frag_queue *q, const inet_frags *f, sk_buff *prev)
{
	sk_buff *head = q->fragments;
	if (prev) {
		// A clone takes the new fragment's place in the list.
		head = prev->next;
		sk_buff *fp = skb_clone(head, GFP_ATOMIC);
		if (!fp)
			return nullptr;
		fp->next = head->next;
		prev->next = fp;
		// The newest buffer takes over the first fragment's contents, so the caller's skb becomes
		// the head. Its own data lives on in the clone linked above.
		skb_morph(head, q->fragments);
		head->next = q->fragments->next;
		kfree_skb(q->fragments);
		q->fragments = head;
	}
	WARN_ON(head == nullptr);
	WARN_ON(frag_offset(f, head) != 0);
	return head;
}

int inet_frag_reasm_unshare(inet_frag_queue *q, sk_buff *head)
{
	if (skb_cloned(head) && pskb_expand_head(head, 0, 0, GFP_ATOMIC))
		return -ENOMEM;
	// inet_frag_reasm_chain needs the head's frag_list for itself, so an existing list moves to an
	// empty buffer placed second.
	if (!skb_shinfo(head)->frag_list)
		return 0;
	sk_buff *clone = alloc_skb(0, GFP_ATOMIC);
	if (!clone)
		return -ENOMEM;
	clone->next = head->next;
	head->next = clone;
	skb_shinfo(clone)->frag_list = skb_shinfo(head)->frag_list;
	skb_shinfo(head)->frag_list = nullptr;
	unsigned int plen = 0;
	for (int i = 0; i < skb_shinfo(head)->nr_frags; i++)
		plen += skb_shinfo(head)->frags[i].size;
	// data_len covers page fragments and the list. With 3000 in total and 1000 in pages, the clone
	// gets 2000 and the head keeps 1000.
	clone->len = clone->data_len = head->data_len - plen;
	head->data_len -= clone->len;
	head->len -= clone->len;
	clone->csum = 0;
	clone->ip_summed = head->ip_summed;
	clone->owner_env = head->owner_env;
	// Charged because inet_frag_reasm_chain will subtract the truesize of this buffer too.
	mem_add(q->net, (int)clone->truesize);
	return 0;
}

void inet_frag_reasm_chain(inet_frag_queue *q, sk_buff *head, net_device *dev)
{
	skb_shinfo(head)->frag_list = head->next;
	skb_push(head, (unsigned int)(head->data - head->network_header));
	mem_sub(q->net, (int)head->truesize);

	for (sk_buff *fp = head->next; fp; fp = fp->next) {
		head->data_len += fp->len;
		head->len += fp->len;
		// Partial sums can be added only while the buffers agree on CHECKSUM_COMPLETE; a mismatch
		// discards the result.
		if (head->ip_summed != fp->ip_summed)
			head->ip_summed = CHECKSUM_NONE;
		else if (head->ip_summed == CHECKSUM_COMPLETE)
			head->csum = csum_add(head->csum, fp->csum);
		head->truesize += fp->truesize;
		mem_sub(q->net, (int)fp->truesize);
	}

	head->next = nullptr;
	head->dev = dev;
	head->tstamp = q->stamp;
	// The buffers now belong to head, so inet_frag_destroy must not find them here.
	q->fragments = nullptr;
}

void inet_frag_expire(inet_frag_queue *q, inet_frags *f, const char *func, const char *what,
		      void (*timed_out)(inet_frag_queue *q))
{
	exec_env_guard env(q->owner_ve, func, what, "old_ve");
	spin_lock(&q->lock);
	// A queue completed or evicted while the handler waited for the lock is not reported as timed
	// out.
	if (!(q->last_in & INET_FRAG_COMPLETE)) {
		inet_frag_kill(q, f);
		timed_out(q);
	}
	spin_unlock(&q->lock);
	inet_frag_put(q, f);
}

ctl_table_header *inet_frags_ns_sysctl_register(net *net, netns_frags *nf, const ctl_path *path, ctl_table *table,
						 unsigned int size)
{
	ctl_table *own = table;
	if (net != &init_net) {
		own = (ctl_table *)kmemdup(table, size, GFP_KERNEL);
		if (!own)
			return nullptr;
		// The copy must point at this namespace's own limits, which fixes the order of the first
		// three table entries: high mark, low mark, timeout.
		own[0].data = &nf->high_thresh;
		own[1].data = &nf->low_thresh;
		own[2].data = &nf->timeout;
	}
	ctl_table_header *hdr = register_net_sysctl_table(net, path, own);
	if (!hdr && own != table)
		kfree(own);
	return hdr;
}

void inet_frags_ns_sysctl_unregister(ctl_table_header *hdr, const ctl_table *table)
{
	// Fetched before unregistering, after which hdr must not be used; the copy is freed only once
	// the table is out of use.
	ctl_table *own = hdr->ctl_table_arg;
	unregister_net_sysctl_table(hdr);
	if (own != table)
		kfree(own);
}
