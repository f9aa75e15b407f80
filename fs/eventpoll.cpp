// Event polling: a set of watched files per epoll file, hooked on the files' wait queues, with
// a list of the ready ones so that a wait costs in proportion to what is ready.
#include <asm/thread_info.h>
#include <quorv/anon_inodes.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/percpu.h>
#include <quorv/poll.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/smp.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>
#include "eventpoll_internal.h"

// Longest finite time-out in ms: beyond it the jiffies would overflow.
#define EP_MAX_MSTIMEO 8589930
// The cost of one watch: an item and one wait entry.
#define EP_ITEM_COST 108

namespace {

// One running call. It lives on the stack of ep_call_nested and is linked only while its callback
// runs. ctx says which chain of calls it belongs to, a CPU number for wakeups or the task for
// readiness walks, and cookie says what is being handled.
struct nested_call_node {
	list_head llink;
	void *cookie;
	void *ctx;
};

// Calls from all contexts share one list, so a search has to compare ctx as well as cookie.
struct nested_calls {
	list_head tasks_call_list;
	spinlock_t lock;
};

// Wakeup propagation between sets, and readiness probing of sets watching sets.
nested_calls poll_safewake_ncalls = {
	.tasks_call_list = LIST_HEAD_INIT(poll_safewake_ncalls.tasks_call_list),
	.lock = __SPIN_LOCK_UNLOCKED(poll_safewake_ncalls.lock),
};
nested_calls poll_readywalk_ncalls = {
	.tasks_call_list = LIST_HEAD_INIT(poll_readywalk_ncalls.tasks_call_list),
	.lock = __SPIN_LOCK_UNLOCKED(poll_readywalk_ncalls.lock),
};

// The table ep_insert hands to the target's poll.
struct ep_pqueue {
	// Embedded rather than pointed to, so that ep_ptable_queue_proc can get from the table to epi
	// with container_of.
	poll_table pt;
	epitem *epi;
};

struct ep_send_events_data {
	int maxevents;
	epoll_event __user *events;
};

bool is_file_epoll(const file *f) { return f->f_op == &eventpoll_fops; }

// Orders the tree by file address, then by descriptor. Only the pair is unique: one file open
// under descriptors 4 and 7 can be watched twice.
int ep_cmp_ffd(const epoll_filefd *p1, const epoll_filefd *p2)
{
	if (p1->file != p2->file)
		return p1->file > p2->file ? 1 : -1;
	return p1->fd - p2->fd;
}

// Runs nproc unless the same cookie is already being handled in this context (a loop) or the
// context is more than max_nests calls deep; -1 refuses.
int ep_call_nested(nested_calls *ncalls, int max_nests, int (*nproc)(void *, void *, int), void *priv,
		   void *cookie, void *ctx)
{
	int call_nests = 0;
	unsigned long flags;
	spin_lock_irqsave(&ncalls->lock, flags);
	for (nested_call_node *tncur : list_entries(&ncalls->tasks_call_list, &nested_call_node::llink)) {
		// With a max_nests of 2, two calls already listed for this ctx raise the count to 1 and 2
		// and the new call runs; a third listed call makes it 3 and the new one is refused.
		if (tncur->ctx == ctx && (tncur->cookie == cookie || ++call_nests > max_nests)) {
			spin_unlock_irqrestore(&ncalls->lock, flags);
			return -1;
		}
	}
	nested_call_node tnode;
	tnode.ctx = ctx;
	tnode.cookie = cookie;
	list_add(&tnode.llink, &ncalls->tasks_call_list);
	spin_unlock_irqrestore(&ncalls->lock, flags);

	// Runs without the lock because nproc may come back into ep_call_nested on the same list.
	int error = nproc(priv, cookie, call_nests);

	spin_lock_irqsave(&ncalls->lock, flags);
	list_del(&tnode.llink);
	spin_unlock_irqrestore(&ncalls->lock, flags);
	return error;
}

int ep_poll_wakeup_proc(void *, void *cookie, int)
{
	__wake_up((wait_queue_head_t *)cookie, TASK_NORMAL, 1, (void *)POLLIN);
	return 0;
}

// Wakes the pollers of a set; a refusal drops the wakeup, which ends cycles of sets.
void ep_poll_safewake(wait_queue_head_t *wq)
{
	// Wakeups can run in interrupts, where the current task says nothing about the chain, so the
	// CPU number identifies it. Preemption stays off until put_cpu so that the number remains
	// true.
	int this_cpu = get_cpu();
	ep_call_nested(&poll_safewake_ncalls, EP_MAX_NESTS, ep_poll_wakeup_proc, nullptr, wq,
		       (void *)(long)this_cpu);
	put_cpu();
}

// Called under the watched queue's lock, possibly in interrupt context.
int ep_poll_callback(wait_queue_t *wait, unsigned, int, void *key)
{
	epitem *epi = container_of(wait, eppoll_entry, wait)->base;
	eventpoll *ep = epi->ep;
	bool pwake = false;
	unsigned long flags;
	spin_lock_irqsave(&ep->lock, flags);
	// A fired one-shot item waits for a MOD.
	if (!(epi->event.events & ~EP_PRIVATE_BITS))
		goto out_unlock;
	// Without a key the waker has not said what happened, so the item is queued and a later poll
	// decides. With a key of POLLIN, an item waiting for POLLOUT is passed over.
	if (key && !((unsigned long)key & epi->event.events))
		goto out_unlock;
	// A transfer is running without the lock: queue on the overflow chain instead.
	if (ep->ovflist != EP_UNACTIVE_PTR) {
		// EP_UNACTIVE_PTR in next means the item is not on the chain, while null marks the chain's
		// last item. An item that fires twice during one transfer is therefore chained once.
		if (epi->next == EP_UNACTIVE_PTR) {
			epi->next = ep->ovflist;
			ep->ovflist = epi;
		}
		goto out_unlock;
	}
	if (!ep_is_linked(&epi->rdllink))
		list_add_tail(&epi->rdllink, &ep->rdllist);
	if (waitqueue_active(&ep->wq))
		__wake_up_locked(&ep->wq, TASK_NORMAL);
	// Only noted here and done after the unlock: a poller of this set may be another set's
	// callback, and a cycle could lead back to ep->lock.
	if (waitqueue_active(&ep->poll_wait))
		pwake = true;
out_unlock:
	spin_unlock_irqrestore(&ep->lock, flags);
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return 1;
}

// Runs inside the target's poll, once for each wait queue it passes to poll_wait, so an item can
// own several entries. This function cannot return an error, so a failed allocation sets nwait to
// -1, which stops further hooks and is checked by ep_insert.
void ep_ptable_queue_proc(file *, wait_queue_head_t *whead, poll_table *pt)
{
	epitem *epi = container_of(pt, ep_pqueue, pt)->epi;
	if (epi->nwait < 0)
		return;
	eppoll_entry *pwq = (eppoll_entry *)kmem_cache_alloc(pwq_cache, GFP_KERNEL);
	if (!pwq) {
		epi->nwait = -1;
		return;
	}
	init_waitqueue_func_entry(&pwq->wait, ep_poll_callback);
	pwq->whead = whead;
	pwq->base = epi;
	// The callback can fire as soon as the entry is on the queue, so whead and base must be filled
	// in before this.
	add_wait_queue(whead, &pwq->wait);
	list_add_tail(&pwq->llink, &epi->pwqlist);
	epi->nwait++;
}

void ep_rbtree_insert(eventpoll *ep, epitem *epi)
{
	rb_node **p = &ep->rbr.rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		epitem *epic = rb_entry(parent, epitem, rbn);
		// Equal keys would go left, but ep_ctl_locked has already looked for the pair under
		// ep->mtx, so none gets here from there.
		if (ep_cmp_ffd(&epi->ffd, &epic->ffd) > 0)
			p = &parent->rb_right;
		else
			p = &parent->rb_left;
	}
	rb_link_node(&epi->rbn, parent, p);
	rb_insert_color(&epi->rbn, &ep->rbr);
}

// Appends a ready item and wakes one waiter; true when the set's own pollers need a wakeup.
bool ep_queue_ready_locked(eventpoll *ep, epitem *epi)
{
	if (ep_is_linked(&epi->rdllink))
		return false;
	list_add_tail(&epi->rdllink, &ep->rdllist);
	if (waitqueue_active(&ep->wq))
		__wake_up_locked(&ep->wq, TASK_NORMAL);
	return waitqueue_active(&ep->poll_wait);
}

// Called with ep->mtx held. The new mask is stored before the poll, so an event after the store
// meets it in the callback and an earlier one shows up in the poll. Polling first would leave a
// gap between the two.
int ep_modify(eventpoll *ep, epitem *epi, const epoll_event *event)
{
	unsigned long flags;
	spin_lock_irqsave(&ep->lock, flags);
	epi->event.events = event->events;
	spin_unlock_irqrestore(&ep->lock, flags);
	// The callback never reads data; only the transfer does, under ep->mtx, so the spinlock is not
	// needed here.
	epi->event.data = event->data;

	file *f = epi->ffd.file;
	// A null table asks for the state alone; the hooks made by ep_insert are still in place.
	unsigned revents = f->f_op->poll(f, nullptr);
	bool pwake = false;
	spin_lock_irqsave(&ep->lock, flags);
	if (revents & event->events)
		pwake = ep_queue_ready_locked(ep, epi);
	spin_unlock_irqrestore(&ep->lock, flags);
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return 0;
}

// Hands the ready items to sproc on a private list, with only the mutex held, so that sproc may
// sleep while it polls files or copies to user space. The mutex keeps out other scans and changes
// to the set. Items that sproc leaves on the list become ready again.
int ep_scan_ready_list(eventpoll *ep, int (*sproc)(eventpoll *, list_head *, void *), void *priv)
{
	LIST_HEAD(txlist);
	unsigned long flags;
	mutex_lock(&ep->mtx);

	// Callbacks from now on go to the overflow chain.
	spin_lock_irqsave(&ep->lock, flags);
	list_splice_init(&ep->rdllist, &txlist);
	ep->ovflist = nullptr;
	spin_unlock_irqrestore(&ep->lock, flags);

	int error = sproc(ep, &txlist, priv);

	spin_lock_irqsave(&ep->lock, flags);
	for (epitem *nepi = ep->ovflist, *epi; (epi = nepi) != nullptr;) {
		nepi = epi->next;
		epi->next = EP_UNACTIVE_PTR;
		// It may still be on the transfer list.
		if (!ep_is_linked(&epi->rdllink))
			list_add_tail(&epi->rdllink, &ep->rdllist);
	}
	ep->ovflist = EP_UNACTIVE_PTR;
	// Leftovers go in front, which shares a small maxevents fairly. With A, B and C ready, all
	// level-triggered, and room for one, A is sent and requeued, then B and C go before it: the
	// next wait starts with B.
	list_splice_init(&txlist, &ep->rdllist);
	bool pwake = false;
	// Callbacks that used the overflow chain woke nobody, so the waiters are woken here for them
	// and for the leftovers.
	if (!list_empty(&ep->rdllist)) {
		if (waitqueue_active(&ep->wq))
			__wake_up_locked(&ep->wq, TASK_NORMAL);
		if (waitqueue_active(&ep->poll_wait))
			pwake = true;
	}
	spin_unlock_irqrestore(&ep->lock, flags);
	mutex_unlock(&ep->mtx);

	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return error;
}

// Stops at the first item that is really ready and leaves it listed, since one is enough to make
// the whole set readable. Stale items before it are dropped on the way.
int ep_read_events_proc(eventpoll *, list_head *head, void *)
{
	list_head *pos = head->next;
	while (pos != head) {
		list_head *n = pos->next;
		epitem *epi = list_entry(pos, epitem, rdllink);
		file *f = epi->ffd.file;
		if (f->f_op->poll(f, nullptr) & epi->event.events)
			return POLLIN | POLLRDNORM;
		// Not ready after all: its callback queues it again when it is.
		list_del_init(&epi->rdllink);
		pos = n;
	}
	return 0;
}

int ep_poll_readyevents_proc(void *priv, void *, int)
{
	return ep_scan_ready_list((eventpoll *)priv, ep_read_events_proc, nullptr);
}

unsigned int ep_eventpoll_poll(file *file, poll_table *wait)
{
	eventpoll *ep = (eventpoll *)file->private_data;
	// Registering before the scan means an item that becomes ready during it still wakes this
	// poller.
	poll_wait(file, &ep->poll_wait, wait);
	int pollflags = ep_call_nested(&poll_readywalk_ncalls, EP_MAX_NESTS, ep_poll_readyevents_proc, ep, ep,
				       current);
	// A refused walk, from a cycle or too deep a nesting, counts as not ready; passing on -1 would
	// set every event bit.
	return pollflags != -1 ? (unsigned)pollflags : 0;
}

void ep_free(eventpoll *ep)
{
	if (waitqueue_active(&ep->poll_wait))
		ep_poll_safewake(&ep->poll_wait);

	// epmutex keeps a concurrent final release of a watched file off these items.
	mutex_lock(&epmutex);
	// All hooks are removed before any item is, so that no callback can reach a set that is being
	// taken apart.
	for (rb_node *rbp = rb_first(&ep->rbr); rbp; rbp = rb_next(rbp))
		ep_unregister_pollwait(ep, rb_entry(rbp, epitem, rbn));
	while (rb_node *rbp = rb_first(&ep->rbr))
		ep_remove(ep, rb_entry(rbp, epitem, rbn));
	mutex_unlock(&epmutex);

	free_uid(ep->user);
	kfree(ep);
}

int ep_eventpoll_release(inode *, file *file)
{
	eventpoll *ep = (eventpoll *)file->private_data;
	if (ep)
		ep_free(ep);
	return 0;
}

int ep_alloc(eventpoll **pep)
{
	// The set holds this user reference for its whole life because watches are counted against it;
	// ep_free gives it back.
	user_struct *user = get_uid(current->cred->user);
	eventpoll *ep = (eventpoll *)kzalloc(sizeof(*ep), GFP_KERNEL);
	if (!ep) {
		free_uid(user);
		return -ENOMEM;
	}
	spin_lock_init(&ep->lock);
	mutex_init(&ep->mtx);
	init_waitqueue_head(&ep->wq);
	init_waitqueue_head(&ep->poll_wait);
	INIT_LIST_HEAD(&ep->rdllist);
	ep->rbr = RB_ROOT;
	ep->ovflist = EP_UNACTIVE_PTR;
	ep->user = user;
	*pep = ep;
	return 0;
}

int ep_send_events_proc(eventpoll *ep, list_head *head, void *priv)
{
	ep_send_events_data *esed = (ep_send_events_data *)priv;
	epoll_event __user *uevent = esed->events;
	int eventcnt = 0;
	while (!list_empty(head) && eventcnt < esed->maxevents) {
		epitem *epi = list_first_entry(head, epitem, rdllink);
		// Unlinked before the poll. An event that fires later is put on the overflow chain and
		// returns to the ready list when the scan ends.
		list_del_init(&epi->rdllink);
		file *f = epi->ffd.file;
		unsigned revents = f->f_op->poll(f, nullptr) & epi->event.events;
		// Not ready: it comes back through its callback.
		if (!revents)
			continue;
		epoll_event ev;
		ev.events = revents;
		ev.data = epi->event.data;
		if (copy_to_user(uevent, &ev, sizeof(ev))) {
			// The event was not delivered, so the item goes back to the head for the next wait.
			// Events already copied are still reported, and the error is returned only when there
			// were none.
			list_add(&epi->rdllink, head);
			return eventcnt ? eventcnt : -EFAULT;
		}
		eventcnt++;
		uevent++;
		if (epi->event.events & EPOLLONESHOT) {
			// With only the private bits left, the callback ignores the item until ep_modify
			// stores a new mask.
			epi->event.events &= EP_PRIVATE_BITS;
		} else if (!(epi->event.events & EPOLLET)) {
			// Level-triggered: the next wait checks it again. Callbacks go to the overflow
			// chain during the scan, so the ready list is ours under the mutex.
			list_add_tail(&epi->rdllink, &ep->rdllist);
		}
	}
	return eventcnt;
}

int ep_send_events_walk(void *priv, void *cookie, int)
{
	return ep_scan_ready_list((eventpoll *)cookie, ep_send_events_proc, priv);
}

// Runs under the readiness-probing guard with the set as cookie, so that a set reached
// again through a cycle of sets while this task holds its mutex reports nothing instead of
// waiting for the mutex for ever.
int ep_send_events(eventpoll *ep, epoll_event __user *events, int maxevents)
{
	ep_send_events_data esed = {.maxevents = maxevents, .events = events};
	return ep_call_nested(&poll_readywalk_ncalls, EP_MAX_NESTS, ep_send_events_walk, &esed, ep, current);
}

struct ep_ctl_args {
	int op;
	int fd;
	file *tfile;
	// A kernel copy, which ep_ctl_locked may add bits to. It is not filled in for EPOLL_CTL_DEL,
	// which does not read it.
	epoll_event *epds;
};

int ep_ctl_locked(void *priv, void *cookie, int)
{
	eventpoll *ep = (eventpoll *)cookie;
	ep_ctl_args *a = (ep_ctl_args *)priv;
	int error;
	// Held over both the search and the change, so that two tasks adding the same pair cannot both
	// find it absent.
	mutex_lock(&ep->mtx);
	epitem *epi = ep_find(ep, a->tfile, a->fd);
	switch (a->op) {
	case EPOLL_CTL_ADD:
		if (!epi) {
			// Errors and hang-ups are reported whether or not the caller asked for them.
			a->epds->events |= POLLERR | POLLHUP;
			error = ep_insert(ep, a->epds, a->tfile, a->fd);
		} else {
			error = -EEXIST;
		}
		break;
	case EPOLL_CTL_DEL:
		error = epi ? ep_remove(ep, epi) : -ENOENT;
		break;
	case EPOLL_CTL_MOD:
		if (epi) {
			a->epds->events |= POLLERR | POLLHUP;
			error = ep_modify(ep, epi, a->epds);
		} else {
			error = -ENOENT;
		}
		break;
	default:
		error = -EINVAL;
		break;
	}
	mutex_unlock(&ep->mtx);
	return error;
}

int ep_poll(eventpoll *ep, epoll_event __user *events, int maxevents, long timeout)
{
	// Rounds up, so a short wait does not become a mere check. If HZ were 250, 5 ms would give
	// (1250 + 999) / 1000 = 2 ticks, while 0 gives 0 and returns at once.
	long jtimeout = (timeout < 0 || timeout >= EP_MAX_MSTIMEO) ? MAX_SCHEDULE_TIMEOUT
								    : (timeout * HZ + 999) / 1000;
	for (;;) {
		int res = 0;
		unsigned long flags;
		spin_lock_irqsave(&ep->lock, flags);
		if (list_empty(&ep->rdllist)) {
			wait_queue_t wait;
			init_waitqueue_entry(&wait, current);
			// Exclusive, so one ready item wakes one waiter and not the whole queue.
			wait.flags |= WQ_FLAG_EXCLUSIVE;
			__add_wait_queue(&ep->wq, &wait);
			for (;;) {
				set_current_state(TASK_INTERRUPTIBLE);
				if (!list_empty(&ep->rdllist) || !jtimeout)
					break;
				if (signal_pending(current)) {
					res = -EINTR;
					break;
				}
				spin_unlock_irqrestore(&ep->lock, flags);
				jtimeout = schedule_timeout(jtimeout);
				spin_lock_irqsave(&ep->lock, flags);
			}
			__remove_wait_queue(&ep->wq, &wait);
			set_current_state(TASK_RUNNING);
		}
		// An active overflow chain means another task is scanning and the ready list may look
		// empty for now. Going on to ep_send_events waits for its mutex and then sees what that
		// scan left.
		bool eavail = !list_empty(&ep->rdllist) || ep->ovflist != EP_UNACTIVE_PTR;
		spin_unlock_irqrestore(&ep->lock, flags);

		if (!res && eavail) {
			res = ep_send_events(ep, events, maxevents);
			// Everything listed turned out not to be ready, so the wait resumes with the ticks
			// that remain in jtimeout.
			if (!res && jtimeout)
				continue;
		}
		return res;
	}
}

}  // namespace

namespace {
// The lower bound for max_user_watches, referred to by address in the table, so it must stay 0.
int zero;
}

extern "C" {

int max_user_watches;

// The settings under "fs/epoll".
ctl_table epoll_table[] = {
	{
		.ctl_name = 0,
		.procname = "max_user_watches",
		.data = &max_user_watches,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.parent = nullptr,
		.proc_handler = proc_dointvec_minmax,
		.strategy = nullptr,
		.extra1 = &zero,
		.extra2 = nullptr,
	},
	{},
};

// The address of this table is also how is_file_epoll recognises a set.
const file_operations eventpoll_fops = {
	.poll = ep_eventpoll_poll,
	.release = ep_eventpoll_release,
};
EXPORT_SYMBOL(eventpoll_fops);

// The tree must not change during the walk; ep_ctl_locked holds ep->mtx for that.
epitem *ep_find(eventpoll *ep, file *file, int fd)
{
	epoll_filefd ffd = {.file = file, .fd = fd};
	for (rb_node *rbp = ep->rbr.rb_node; rbp;) {
		epitem *epi = rb_entry(rbp, epitem, rbn);
		int kcmp = ep_cmp_ffd(&ffd, &epi->ffd);
		if (kcmp > 0)
			rbp = rbp->rb_right;
		else if (kcmp < 0)
			rbp = rbp->rb_left;
		else
			return epi;
	}
	return nullptr;
}
EXPORT_SYMBOL(ep_find);

int ep_insert(eventpoll *ep, epoll_event *event, file *tfile, int fd)
{
	int user_watches = __atomic_load_n(&ep->user->epoll_watches.counter, __ATOMIC_RELAXED);
	if (user_watches >= max_user_watches)
		return -ENOSPC;
	epitem *epi = (epitem *)kmem_cache_alloc(epi_cache, GFP_KERNEL);
	if (!epi)
		return -ENOMEM;
	INIT_LIST_HEAD(&epi->rdllink);
	INIT_LIST_HEAD(&epi->fllink);
	INIT_LIST_HEAD(&epi->pwqlist);
	epi->ep = ep;
	epi->ffd.file = tfile;
	epi->ffd.fd = fd;
	epi->event = *event;
	epi->nwait = 0;
	epi->next = EP_UNACTIVE_PTR;

	// Hooks the item on every queue the target may signal on.
	ep_pqueue epq;
	epq.epi = epi;
	init_poll_funcptr(&epq.pt, ep_ptable_queue_proc);
	// Hooks first and reports the present state in the same call. Events before the hook show in
	// revents, later ones reach the callback, and ep_queue_ready_locked ignores an item that the
	// callback has already queued.
	unsigned revents = tfile->f_op->poll(tfile, &epq.pt);

	unsigned long flags;
	// Some hooks may have been made before the allocation failed, and one may have fired. The item
	// must leave the wait queues first and then the ready list before it is freed.
	if (epi->nwait < 0) {
		ep_unregister_pollwait(ep, epi);
		spin_lock_irqsave(&ep->lock, flags);
		if (ep_is_linked(&epi->rdllink))
			list_del_init(&epi->rdllink);
		spin_unlock_irqrestore(&ep->lock, flags);
		kmem_cache_free(epi_cache, epi);
		return -ENOMEM;
	}

	spin_lock(&tfile->f_lock);
	list_add_tail(&epi->fllink, &tfile->f_ep_links);
	spin_unlock(&tfile->f_lock);
	ep_rbtree_insert(ep, epi);

	bool pwake = false;
	spin_lock_irqsave(&ep->lock, flags);
	if (revents & event->events)
		pwake = ep_queue_ready_locked(ep, epi);
	spin_unlock_irqrestore(&ep->lock, flags);

	__atomic_add_fetch(&ep->user->epoll_watches.counter, 1, __ATOMIC_RELAXED);
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return 0;
}
EXPORT_SYMBOL(ep_insert);

long sys_epoll_create1(int flags)
{
	if (flags & ~EPOLL_CLOEXEC)
		return -EINVAL;
	eventpoll *ep = nullptr;
	int error = ep_alloc(&ep);
	if (error < 0)
		return error;
	// On success the file owns the set and its release frees it; on failure it is still ours to
	// free.
	error = anon_inode_getfd("[eventpoll]", &eventpoll_fops, ep, flags & O_CLOEXEC);
	if (error < 0)
		ep_free(ep);
	return error;
}

long sys_epoll_create(int size)
{
	// The size is only checked for being positive and has no other effect.
	if (size <= 0)
		return -EINVAL;
	return sys_epoll_create1(0);
}
EXPORT_SYMBOL(sys_epoll_create);

long sys_epoll_ctl(int epfd, int op, int fd, epoll_event __user *event)
{
	epoll_event epds;
	// A delete never looks at event, so the pointer may be null there.
	if (op != EPOLL_CTL_DEL && copy_from_user(&epds, event, sizeof(epds)))
		return -EFAULT;
	file *f = fget((unsigned)epfd);
	if (!f)
		return -EBADF;
	int error = -EBADF;
	file *tfile = fget((unsigned)fd);
	if (!tfile)
		goto error_fput;
	error = -EPERM;
	if (!tfile->f_op || !tfile->f_op->poll)
		goto error_tgt_fput;
	error = -EINVAL;
	// A set may not watch itself. The type check must also pass before private_data is used as an
	// eventpoll.
	if (f == tfile || !is_file_epoll(f))
		goto error_tgt_fput;
	{
		// Under the probing guard, as a transfer is: see ep_send_events.
		ep_ctl_args args = {.op = op, .fd = fd, .tfile = tfile, .epds = &epds};
		error = ep_call_nested(&poll_readywalk_ncalls, EP_MAX_NESTS, ep_ctl_locked, &args, f->private_data,
				       current);
	}
error_tgt_fput:
	fput(tfile);
error_fput:
	fput(f);
	return error;
}

long sys_epoll_wait(int epfd, epoll_event __user *events, int maxevents, int timeout)
{
	if (maxevents <= 0 || maxevents > EP_MAX_EVENTS)
		return -EINVAL;
	// Checks the range of the whole array once; the copies themselves can still fail on a page
	// that is not mapped.
	if (!access_ok(VERIFY_WRITE, events, (unsigned long)maxevents * sizeof(epoll_event)))
		return -EFAULT;
	file *f = fget((unsigned)epfd);
	if (!f)
		return -EBADF;
	int error = -EINVAL;
	if (is_file_epoll(f))
		error = ep_poll((eventpoll *)f->private_data, events, maxevents, timeout);
	fput(f);
	return error;
}

long sys_epoll_pwait(int epfd, epoll_event __user *events, int maxevents, int timeout,
		     const void __user *sigmask, size_t sigsetsize)
{
	sigset_t sigsaved;
	if (sigmask) {
		if (sigsetsize != sizeof(sigset_t))
			return -EINVAL;
		sigset_t ksigmask;
		if (copy_from_user(&ksigmask, sigmask, sizeof(ksigmask)))
			return -EFAULT;
		// Signals in this mask cannot be blocked, whatever the caller passed in.
		sigdelsetmask(&ksigmask, SIG_KERNEL_ONLY_MASK);
		sigprocmask(SIG_SETMASK, &ksigmask, &sigsaved);
	}
	long error = sys_epoll_wait(epfd, events, maxevents, timeout);
	if (sigmask) {
		if (error == -EINTR) {
			// The handler runs under the temporary mask; the old one returns after it.
			current->saved_sigmask = sigsaved;
			current_thread_info()->status |= THS_RESTORE_SIGMASK;
			set_tsk_sigpending(current);
		} else {
			// No signal ended the wait, so the old mask goes back at once.
			sigprocmask(SIG_SETMASK, &sigsaved, nullptr);
		}
	}
	return error;
}

int eventpoll_init(void)
{
	u64 low_pages = totalram_pages - totalhigh_pages;
	// Allows watches to use a twenty-fifth, or 4%, of low memory. With 250000 low pages of 4096
	// bytes, that is 10000 pages, or 40960000 bytes, which at 108 each gives 379259 watches. The
	// result is capped to fit an int.
	u64 watches = ((low_pages / 25) << PAGE_SHIFT) / EP_ITEM_COST;
	max_user_watches = watches > 0x7fffffff ? 0x7fffffff : (int)watches;
	// SLAB_PANIC stops the boot if a cache cannot be made, so neither result is tested.
	epi_cache = kmem_cache_create("eventpoll_epi", sizeof(epitem), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	pwq_cache = kmem_cache_create("eventpoll_pwq", sizeof(eppoll_entry), 0, SLAB_PANIC, nullptr);
	return 0;
}

}  // extern "C"

fs_initcall(eventpoll_init);
