// Local sockets in flight: each socket counts how often its file is carried by queued
// messages, and sets of sockets reachable only from their own queues are collected.
#include <quorv/af_unix.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/file.h>
#include <quorv/file_mode.h>
#include <quorv/fs.h>
#include <quorv/net.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>
#include <quorv/wait.h>

unsigned int unix_tot_inflight;

namespace {
LIST_HEAD(gc_inflight_list);
LIST_HEAD(gc_candidates);
DEFINE_SPINLOCK(unix_gc_lock);
DECLARE_WAIT_QUEUE_HEAD(unix_gc_wait);
bool gc_in_progress;

unix_sock *unix_of_link(list_head *l) { return container_of(l, unix_sock, link); }
long file_refs(file *f) { return __atomic_load_n(&f->f_count.counter, __ATOMIC_RELAXED); }
long inflight_of(unix_sock *u) { return __atomic_load_n(&u->inflight, __ATOMIC_RELAXED); }

// Calls func on every candidate carried by the socket's queued buffers; with a hit list the
// buffers that carried one move there.
void scan_inflight(sock *x, void (*func)(unix_sock *), sk_buff_head *hitlist)
{
	spin_lock(&x->sk_receive_queue.lock);
	sk_buff *next;
	for (sk_buff *skb = x->sk_receive_queue.next; skb != (sk_buff *)&x->sk_receive_queue;
	     skb = next) {
		next = skb->next;
		scm_fp_list *fpl = UNIXCB(skb)->fp;
		if (!fpl)
			continue;
		bool hit = false;
		for (int i = fpl->count - 1; i >= 0; i--) {
			sock *sk = unix_get_socket(fpl->fp[i]);
			if (!sk)
				continue;
			unix_sock *u = unix_sk(sk);
			// Sockets that came into flight after the collection began are no candidates.
			if (u->gc_candidate) {
				hit = true;
				func(u);
			}
		}
		if (hit && hitlist) {
			__skb_unlink(skb, &x->sk_receive_queue);
			__skb_queue_tail(hitlist, skb);
		}
	}
	spin_unlock(&x->sk_receive_queue.lock);
}

void scan_children(sock *x, void (*func)(unix_sock *), sk_buff_head *hitlist)
{
	if (x->sk_state != TCP_LISTEN) {
		scan_inflight(x, func, hitlist);
		return;
	}
	// A listener's children are the embryos its queued requests carry.
	LIST_HEAD(embryos);
	spin_lock(&x->sk_receive_queue.lock);
	for (sk_buff *skb = x->sk_receive_queue.next; skb != (sk_buff *)&x->sk_receive_queue;
	     skb = skb->next) {
		unix_sock *u = unix_sk(skb->sk);
		BUG_ON(!list_empty(&u->link));
		list_add_tail(&u->link, &embryos);
	}
	spin_unlock(&x->sk_receive_queue.lock);
	while (!list_empty(&embryos)) {
		unix_sock *u = unix_of_link(embryos.next);
		scan_inflight(&u->sk, func, hitlist);
		list_del_init(&u->link);
	}
}

void dec_inflight(unix_sock *u) { __atomic_sub_fetch(&u->inflight, 1, __ATOMIC_SEQ_CST); }
void inc_inflight(unix_sock *u) { __atomic_add_fetch(&u->inflight, 1, __ATOMIC_SEQ_CST); }

void inc_inflight_move_tail(unix_sock *u)
{
	__atomic_add_fetch(&u->inflight, 1, __ATOMIC_SEQ_CST);
	// Still a suspect: the cursor must reach it again.
	if (u->gc_maybe_cycle)
		list_move_tail(&u->link, &gc_candidates);
}
}  // namespace

extern "C" {
sock *unix_get_socket(file *filp)
{
	inode *i = filp->f_path.dentry->d_inode;
	if (!S_ISSOCK(i->i_mode))
		return nullptr;
	int err;
	socket *s = sock_from_file(filp, &err);
	if (s && s->sk && s->ops && s->ops->family == AF_UNIX)
		return s->sk;
	return nullptr;
}

void unix_inflight(file *fp)
{
	sock *s = unix_get_socket(fp);
	if (!s)
		return;
	unix_sock *u = unix_sk(s);
	spin_lock(&unix_gc_lock);
	if (__atomic_add_fetch(&u->inflight, 1, __ATOMIC_SEQ_CST) == 1) {
		BUG_ON(!list_empty(&u->link));
		list_add_tail(&u->link, &gc_inflight_list);
	} else {
		BUG_ON(list_empty(&u->link));
	}
	unix_tot_inflight++;
	spin_unlock(&unix_gc_lock);
}

void unix_notinflight(file *fp)
{
	sock *s = unix_get_socket(fp);
	if (!s)
		return;
	unix_sock *u = unix_sk(s);
	spin_lock(&unix_gc_lock);
	BUG_ON(list_empty(&u->link));
	if (__atomic_sub_fetch(&u->inflight, 1, __ATOMIC_SEQ_CST) == 0)
		list_del_init(&u->link);
	unix_tot_inflight--;
	spin_unlock(&unix_gc_lock);
}

void wait_for_unix_gc(void)
{
	if (__atomic_load_n(&unix_tot_inflight, __ATOMIC_RELAXED) > UNIX_INFLIGHT_TRIGGER_GC &&
	    !__atomic_load_n(&gc_in_progress, __ATOMIC_RELAXED))
		unix_gc();
	wait_event(unix_gc_wait, !__atomic_load_n(&gc_in_progress, __ATOMIC_ACQUIRE));
}

void unix_gc(void)
{
	spin_lock(&unix_gc_lock);
	if (gc_in_progress) {
		spin_unlock(&unix_gc_lock);
		return;
	}
	gc_in_progress = true;

	// Candidates: sockets whose every file reference is in flight.
	list_head *pos, *next;
	for (pos = gc_inflight_list.next; pos != &gc_inflight_list; pos = next) {
		next = pos->next;
		unix_sock *u = unix_of_link(pos);
		long total = file_refs(u->sk.sk_socket->file);
		long inflight = inflight_of(u);
		BUG_ON(inflight < 1);
		BUG_ON(total < inflight);
		if (total == inflight) {
			list_move_tail(&u->link, &gc_candidates);
			u->gc_candidate = 1;
			u->gc_maybe_cycle = 1;
		}
	}

	// Take away the references candidates hold on each other.
	list_for_each(pos, &gc_candidates)
		scan_children(&unix_of_link(pos)->sk, dec_inflight, nullptr);

	// What is still referenced from outside is no garbage, nor is what it reaches.
	list_head cursor;
	LIST_HEAD(not_cycle_list);
	list_add(&cursor, &gc_candidates);
	while (cursor.next != &gc_candidates) {
		unix_sock *u = unix_of_link(cursor.next);
		list_move(&cursor, &u->link);
		if (inflight_of(u) > 0) {
			list_move_tail(&u->link, &not_cycle_list);
			u->gc_maybe_cycle = 0;
			scan_children(&u->sk, inc_inflight_move_tail, nullptr);
		}
	}
	list_del(&cursor);

	while (!list_empty(&not_cycle_list)) {
		unix_sock *u = unix_of_link(not_cycle_list.next);
		u->gc_candidate = 0;
		list_move_tail(&u->link, &gc_inflight_list);
	}

	// The rest is garbage: restore the counts and collect the buffers that carry it.
	sk_buff_head hitlist;
	skb_queue_head_init(&hitlist);
	list_for_each(pos, &gc_candidates)
		scan_children(&unix_of_link(pos)->sk, inc_inflight, &hitlist);

	spin_unlock(&unix_gc_lock);
	// Freeing drops the files, which releases the garbage sockets.
	skb_queue_purge(&hitlist);
	spin_lock(&unix_gc_lock);

	BUG_ON(!list_empty(&gc_candidates));
	gc_in_progress = false;
	wake_up(&unix_gc_wait);
	spin_unlock(&unix_gc_lock);
}
}
