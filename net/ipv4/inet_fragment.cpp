// Reassembly queues common to the protocol families: a keyed 64-bucket hash per family whose
// secret is redrawn every few minutes, and per namespace an age list and a byte budget from
// which the oldest queues are evicted down to the low mark.
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/inet_frag.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

void ref_inc(atomic_t *v) { __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
void ref_dec(atomic_t *v) { __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
bool ref_dec_and_test(atomic_t *v) { return __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST) == 0; }
void mem_sub(netns_frags *nf, int n) { __atomic_sub_fetch(&nf->mem.counter, n, __ATOMIC_SEQ_CST); }
void mem_add(netns_frags *nf, int n) { __atomic_add_fetch(&nf->mem.counter, n, __ATOMIC_SEQ_CST); }

template <typename F>
void for_each_queue_safe(hlist_head *head, F fn)
{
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
	write_lock(&f->lock);
	__hlist_del(&fq->list);
	list_del(&fq->lru_list);
	fq->net->nqueues--;
	write_unlock(&f->lock);
}

void frag_kfree_skb(netns_frags *nf, inet_frags *f, sk_buff *skb, int *work)
{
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
			qp_in->last_in |= INET_FRAG_COMPLETE;
			inet_frag_put(qp_in, f);
			return qp;
		}
	}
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
	f->constructor(q, arg);
	mem_add(nf, f->qsize);
	setup_timer(&q->timer, f->frag_expire, (unsigned long)q);
	spin_lock_init(&q->lock);
	q->refcnt.counter = 1;
	q->net = nf;
	q->owner_ve = get_exec_env();
	return q;
}

inet_frag_queue *inet_frag_create(netns_frags *nf, inet_frags *f, void *arg)
{
	inet_frag_queue *q = inet_frag_alloc(nf, f, arg);
	if (!q)
		return nullptr;
	return inet_frag_intern(nf, q, f, arg);
}

}  // namespace

void inet_frags_init(inet_frags *f)
{
	for (hlist_head &h : f->hash)
		h.first = nullptr;
	rwlock_init(&f->lock);
	unsigned long j = jiffies;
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
	nf->low_thresh = 0;
	local_bh_disable();
	inet_frag_evictor(nf, f);
	local_bh_enable();
}

void inet_frag_kill(inet_frag_queue *fq, inet_frags *f)
{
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
	int work = __atomic_load_n(&nf->mem.counter, __ATOMIC_SEQ_CST) - nf->low_thresh;
	int evicted = 0;
	while (work > 0) {
		read_lock(&f->lock);
		if (list_empty(&nf->lru_list)) {
			read_unlock(&f->lock);
			break;
		}
		inet_frag_queue *q = list_first_entry(&nf->lru_list, inet_frag_queue, lru_list);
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
