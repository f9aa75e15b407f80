// Readiness waiting for select and poll: the entries a waiting task leaves on the polled files'
// wait queues, the passes over the descriptors, and the four calls with their time-outs.
#include <asm/thread_info.h>
#include <quorv/export.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/hrtimer.h>
#include <quorv/ktime.h>
#include <quorv/poll.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>

// A personality whose time values are never updated by select and its kin.
#define STICKY_TIMEOUTS 0x04000000

// Slack never exceeds 100 ms unless the task asked for more.
#define MAX_SLACK (100 * NSEC_PER_MSEC)

namespace {

// The kernel copy of the user's pollfd array, in chunks.
struct poll_list {
	// Chunks are linked in the order of the user's array; the last has a null next.
	poll_list *next;
	int len;
	pollfd entries[];
};
static_assert(sizeof(poll_list) == 8);

// A header and entries of 8 bytes each: (4096 - 8) / 8 = 511 entries fill a page.
constexpr unsigned POLLFD_PER_PAGE = (4096 - sizeof(poll_list)) / sizeof(pollfd);
constexpr unsigned N_STACK_PPS = (POLL_STACK_ALLOC - sizeof(poll_list)) / sizeof(pollfd);
static_assert(POLLFD_PER_PAGE == 511 && N_STACK_PPS == 31);

// The six bitmaps of one select call (requested and result sets).
struct select_bits {
	// All six point into one block that core_sys_select sets up and releases.
	unsigned long *in, *out, *ex;
	unsigned long *res_in, *res_out, *res_ex;
};

// Rounds up to whole words of 32 descriptors: n = 33 gives two words, 8 bytes with a 4-byte long.
inline unsigned long fds_bytes(unsigned long n) { return ((n + 31) / 32) * sizeof(long); }

// Valid only for a table embedded in a poll_wqueues, as __pollwait gets from the passes below.
poll_wqueues *pwq_of(poll_table *p) { return container_of(p, poll_wqueues, pt); }

poll_table_entry *poll_get_entry(poll_wqueues *p)
{
	// The inline entries are used up first, so a call on few files needs no page.
	if (p->inline_index < N_INLINE_POLL_ENTRIES)
		return p->inline_entries + p->inline_index++;

	poll_table_page *table = p->table;
	// A new page goes to the front of the list, so only the first page can have free entries.
	if (!table || table->entry + 1 > table->entries + POLL_TABLE_PAGE_ENTRIES) {
		poll_table_page *page = (poll_table_page *)__get_free_page(GFP_KERNEL);
		if (!page) {
			// A poll operation has no way to report this failure, so it is kept here for do_select
			// and do_poll to pick up after the pass.
			p->error = -ENOMEM;
			return nullptr;
		}
		page->entry = page->entries;
		page->next = table;
		p->table = page;
		table = page;
	}
	return table->entry++;
}

void free_poll_entry(poll_table_entry *entry)
{
	// The entry leaves the queue before the file reference is dropped, because the queue may
	// disappear together with the file.
	remove_wait_queue(entry->wait_address, &entry->wait);
	fput(entry->filp);
}

// Allows a timer delay of 0.1% of the remaining time, or 0.5% for a task with positive nice. Two
// seconds give 2 ms, or 10 ms when nice.
long estimate_remaining(const timespec *tv, int nice)
{
	long divfactor = 1000;
	if (tv->tv_sec < 0)
		return 0;
	if (nice > 0)
		divfactor /= 5;
	// Bounding the seconds first keeps the multiplication below within a 32-bit long. The limit is
	// 100 seconds, or 20 for a nice task.
	if (tv->tv_sec > MAX_SLACK / (NSEC_PER_SEC / divfactor))
		return MAX_SLACK;
	long slack = tv->tv_nsec / divfactor + tv->tv_sec * (NSEC_PER_SEC / divfactor);
	return slack > MAX_SLACK ? MAX_SLACK : slack;
}

// Remaining time written back after select, pselect6 and ppoll.
int poll_select_copy_remaining(timespec *end_time, void __user *p, bool timeval_form, int ret)
{
	if (!p)
		return ret;
	if (!(current->personality & STICKY_TIMEOUTS)) {
		// Both fields zero mark a call that was not to wait, so there is no remaining time to
		// report.
		if (!end_time->tv_sec && !end_time->tv_nsec)
			return ret;
		timespec rts;
		ktime_get_ts(&rts);
		rts = timespec_sub(*end_time, rts);
		if (rts.tv_sec < 0)
			rts.tv_sec = rts.tv_nsec = 0;
		if (timeval_form) {
			timeval rtv = {.tv_sec = rts.tv_sec, .tv_usec = rts.tv_nsec / NSEC_PER_USEC};
			// A failed write-back does not fail the call; it only falls through to the restart
			// check below.
			if (!copy_to_user(p, &rtv, sizeof(rtv)))
				return ret;
		} else if (!copy_to_user(p, &rts, sizeof(rts))) {
			return ret;
		}
	}
	// Without an updated time the call cannot be restarted.
	if (ret == -ERESTARTNOHAND)
		ret = -EINTR;
	return ret;
}

// The highest requested descriptor plus one; -EBADF when any requested one is not open.
int max_select_fd(unsigned long n, const select_bits *fds)
{
	// The table may be replaced by another thread, so the caller must hold the RCU read lock, as
	// do_select does.
	fdtable *fdt = files_fdtable(current->files);
	const unsigned long *open_fds = fdt->open_fds->fds_bits;
	unsigned long words = (n + BITS_PER_LONG - 1) / BITS_PER_LONG;
	int max = 0;
	// Going from the top word down, the first word with a bit set fixes the maximum. The lower
	// words are still visited to find descriptors that are not open.
	for (unsigned long w = words; w-- > 0;) {
		unsigned long set = fds->in[w] | fds->out[w] | fds->ex[w];
		// Bits at or above n in the last word are ignored: n = 40 keeps the low 8 bits of word 1.
		if (w == words - 1 && (n % BITS_PER_LONG))
			set &= (1UL << (n % BITS_PER_LONG)) - 1;
		if (!set)
			continue;
		if (set & ~open_fds[w])
			return -EBADF;
		// For w = 1 and set = 0x5 there are 29 leading zeros, so max is 32 + 32 - 29 = 35: the
		// highest descriptor is 34.
		if (!max)
			max = (int)(w * BITS_PER_LONG + BITS_PER_LONG - __builtin_clzl(set));
	}
	return max;
}

void wait_key_set(poll_table *wait, unsigned long in, unsigned long out, unsigned long bit)
{
	if (wait) {
		// The exceptional events are in the key whatever was asked for; read and write events are
		// added only if requested, so other wakeups can be filtered out by pollwake.
		wait->key = POLLEX_SET;
		if (in & bit)
			wait->key |= POLLIN_SET;
		if (out & bit)
			wait->key |= POLLOUT_SET;
	}
}

// Returns the number of bits set over the three result sets, 0 on time-out or signal, or a
// negative error. The first pass queues the task on the files and later passes only ask again.
int do_select(int n, select_bits *fds, timespec *end_time)
{
	rcu_read_lock();
	int retval = max_select_fd((unsigned long)n, fds);
	rcu_read_unlock();
	if (retval < 0)
		return retval;
	n = retval;

	poll_wqueues table;
	poll_initwait(&table);
	poll_table *wait = &table.pt;
	bool timed_out = false;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		// With no table the pass queues nothing, and timed_out ends the loop after that single
		// pass.
		wait = nullptr;
		timed_out = true;
	}
	unsigned long slack = 0;
	if (end_time && !timed_out)
		slack = (unsigned long)estimate_accuracy(end_time);

	ktime_t expire, *to = nullptr;
	retval = 0;
	for (;;) {
		unsigned long *inp = fds->in, *outp = fds->out, *exp = fds->ex;
		unsigned long *rinp = fds->res_in, *routp = fds->res_out, *rexp = fds->res_ex;
		for (int i = 0; i < n; ++rinp, ++routp, ++rexp) {
			unsigned long in = *inp++, out = *outp++, ex = *exp++;
			unsigned long all_bits = in | out | ex;
			if (!all_bits) {
				// Skips all descriptors of an empty word; the result pointers move on in the loop
				// header.
				i += BITS_PER_LONG;
				continue;
			}
			unsigned long res_in = 0, res_out = 0, res_ex = 0;
			unsigned long bit = 1;
			for (unsigned j = 0; j < BITS_PER_LONG; ++j, ++i, bit <<= 1) {
				if (i >= n)
					break;
				if (!(bit & all_bits))
					continue;
				int fput_needed;
				file *f = fget_light((unsigned)i, &fput_needed);
				if (!f)
					continue;  // closed since the check
				// A file without a poll operation is judged by this fixed mask and never queued
				// on.
				unsigned mask = DEFAULT_POLLMASK;
				if (f->f_op && f->f_op->poll) {
					wait_key_set(wait, in, out, bit);
					mask = f->f_op->poll(f, wait);
				}
				fput_light(f, fput_needed);
				if ((mask & POLLIN_SET) && (in & bit)) {
					res_in |= bit;
					// Bits are counted, not descriptors: one that is both readable and writable,
					// and asked for both, adds 2.
					retval++;
					// Something is ready, so this call will not sleep and the remaining files need
					// no queue entries.
					wait = nullptr;
				}
				if ((mask & POLLOUT_SET) && (out & bit)) {
					res_out |= bit;
					retval++;
					wait = nullptr;
				}
				if ((mask & POLLEX_SET) && (ex & bit)) {
					res_ex |= bit;
					retval++;
					wait = nullptr;
				}
			}
			// Empty words need no store, since the result sets start out zeroed.
			if (res_in)
				*rinp = res_in;
			if (res_out)
				*routp = res_out;
			if (res_ex)
				*rexp = res_ex;
			cond_resched();
		}
		// The entries stay queued until poll_freewait, so a second registration would only
		// duplicate them.
		wait = nullptr;
		// Ready descriptors come first: they are returned even if a signal is pending or an entry
		// could not be allocated.
		if (retval || timed_out || signal_pending(current))
			break;
		if (table.error) {
			retval = table.error;
			break;
		}
		// Converted once, before the first sleep. The end time is absolute, so repeated sleeps do
		// not prolong the wait.
		if (end_time && !to) {
			expire = timespec_to_ktime(*end_time);
			to = &expire;
		}
		// Expiry does not leave the loop at once: one more pass picks up files that became ready
		// near the deadline.
		if (!poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, to, slack))
			timed_out = true;
	}
	poll_freewait(&table);
	return retval;
}

unsigned do_pollfd(pollfd *pfd, poll_table *pwait)
{
	unsigned mask = 0;
	int fd = pfd->fd;
	// A negative descriptor is skipped and gets revents 0, which lets callers disable an entry in
	// place.
	if (fd >= 0) {
		int fput_needed;
		file *f = fget_light((unsigned)fd, &fput_needed);
		// Stays in force if the descriptor is not open. Being nonzero, it makes the entry count as
		// ready.
		mask = POLLNVAL;
		if (f) {
			// Errors and hang-ups are reported even if not asked for. The cast to unsigned short
			// keeps a negative events value from extending its sign into the upper bits.
			unsigned interest = (unsigned short)pfd->events | POLLERR | POLLHUP;
			mask = DEFAULT_POLLMASK;
			if (f->f_op && f->f_op->poll) {
				if (pwait)
					pwait->key = interest;
				mask = f->f_op->poll(f, pwait);
			}
			mask &= interest;
			fput_light(f, fput_needed);
		}
	}
	pfd->revents = (short)mask;
	return mask;
}

// Returns the number of entries with nonzero revents, 0 on time-out, or a negative error. The
// waiting follows the same scheme as do_select, but a signal is reported here as -EINTR.
int do_poll(poll_list *list, poll_wqueues *wait, timespec *end_time)
{
	poll_table *pt = &wait->pt;
	bool timed_out = false;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		pt = nullptr;
		timed_out = true;
	}
	unsigned long slack = 0;
	if (end_time && !timed_out)
		slack = (unsigned long)estimate_accuracy(end_time);

	ktime_t expire, *to = nullptr;
	int count = 0;
	for (;;) {
		for (poll_list *walk = list; walk; walk = walk->next) {
			for (int i = 0; i < walk->len; i++) {
				if (do_pollfd(&walk->entries[i], pt)) {
					count++;
					pt = nullptr;
				}
			}
		}
		pt = nullptr;
		if (!count) {
			// Looked at only when nothing is ready. A pending signal then takes precedence over a
			// failed allocation.
			count = wait->error;
			if (signal_pending(current))
				count = -EINTR;
		}
		if (count || timed_out)
			break;
		if (end_time && !to) {
			expire = timespec_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(wait, TASK_INTERRUPTIBLE, to, slack))
			timed_out = true;
	}
	return count;
}

// A relative time-out from user space turned into the end time on the monotonic clock.
int read_user_timeout(const timespec __user *tsp, timespec *end_time)
{
	timespec ts;
	if (copy_from_user(&ts, tsp, sizeof(ts)))
		return -EFAULT;
	if (poll_select_set_timeout(end_time, ts.tv_sec, ts.tv_nsec))
		return -EINVAL;
	return 0;
}

// Installs a caller's mask for the length of a call; SIGKILL and SIGSTOP stay deliverable.
int install_sigmask(const void __user *umask, size_t sigsetsize, sigset_t *saved)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t ksigmask;
	if (copy_from_user(&ksigmask, umask, sizeof(ksigmask)))
		return -EFAULT;
	sigdelsetmask(&ksigmask, sigmask(SIGKILL) | sigmask(SIGSTOP));
	sigprocmask(SIG_SETMASK, &ksigmask, saved);
	return 0;
}

// The temporary mask stays in force until the handler of the interrupting signal has run.
void keep_sigmask_for_handler(const sigset_t *saved)
{
	// Used instead of restoring the mask at once: restoring it here could block the very signal
	// that ended the wait before its handler runs.
	current->saved_sigmask = *saved;
	current_thread_info()->status |= THS_RESTORE_SIGMASK;
	set_tsk_sigpending(current);
}

int get_fd_set(unsigned long n, const void __user *ufdset, unsigned long *fdset)
{
	unsigned long nr = fds_bytes(n);
	if (ufdset)
		return copy_from_user(fdset, ufdset, nr) ? -EFAULT : 0;
	// A set the caller left out is treated as empty, so the passes need no null checks.
	memset(fdset, 0, nr);
	return 0;
}

int set_fd_set(unsigned long n, void __user *ufdset, const unsigned long *fdset)
{
	if (ufdset)
		return copy_to_user(ufdset, fdset, fds_bytes(n)) ? -EFAULT : 0;
	return 0;
}

long do_pselect(int n, void __user *inp, void __user *outp, void __user *exp, timespec __user *tsp,
		const void __user *umask, size_t sigsetsize)
{
	timespec end_time, *to = nullptr;
	if (tsp) {
		int err = read_user_timeout(tsp, &end_time);
		if (err)
			return err;
		to = &end_time;
	}
	sigset_t sigsaved;
	if (umask) {
		int err = install_sigmask(umask, sigsetsize, &sigsaved);
		if (err)
			return err;
	}
	int ret = core_sys_select(n, inp, outp, exp, to);
	// Must come before the test of ret: it may turn -ERESTARTNOHAND into -EINTR, and then the old
	// mask is put back right away.
	ret = poll_select_copy_remaining(&end_time, tsp, false, ret);
	if (ret == -ERESTARTNOHAND) {
		if (umask)
			keep_sigmask_for_handler(&sigsaved);
	} else if (umask) {
		sigprocmask(SIG_SETMASK, &sigsaved, nullptr);
	}
	return ret;
}

}  // namespace

extern "C" {

long estimate_accuracy(timespec *tv)
{
	// Real-time tasks get no slack, so their timers are not delayed.
	if (rt_task(current))
		return 0;
	timespec now;
	ktime_get_ts(&now);
	now = timespec_sub(*tv, now);
	// The nice value, computed here: the accessor would tie every poll user to the scheduler.
	long ret = estimate_remaining(&now, current->static_prio - DEFAULT_PRIO);
	// The task's own timer slack is the lower bound, even for a short or already expired wait.
	if ((unsigned long)ret < current->timer_slack_ns)
		return (long)current->timer_slack_ns;
	return ret;
}

void __pollwait(file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	poll_wqueues *pwq = pwq_of(p);
	poll_table_entry *entry = poll_get_entry(pwq);
	if (!entry)
		return;
	// The reference keeps the file, and with it the wait queue, until free_poll_entry gives it
	// back.
	__atomic_add_fetch(&filp->f_count.counter, 1, __ATOMIC_RELAXED);
	entry->filp = filp;
	entry->wait_address = wait_address;
	entry->key = p->key;
	init_waitqueue_func_entry(&entry->wait, pollwake);
	entry->wait.private_ = pwq;
	// Comes last: pollwake may run as soon as the entry is queued and needs the key and private_
	// filled in.
	add_wait_queue(wait_address, &entry->wait);
}

int pollwake(wait_queue_t *wait, unsigned mode, int sync, void *key)
{
	poll_table_entry *entry = container_of(wait, poll_table_entry, wait);
	// Wakeups for events nobody asked for are ignored. A waker that passes no key always gets
	// through.
	if (key && !((unsigned long)key & entry->key))
		return 0;
	poll_wqueues *pwq = (poll_wqueues *)wait->private_;
	wait_queue_t dummy_wait;
	// private_ holds the poll state and not a task, so the default wake function is given a
	// temporary entry that names the polling task.
	init_waitqueue_entry(&dummy_wait, pwq->polling_task);
	// The next pass must see what the waker wrote before it woke us.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&pwq->triggered, 1, __ATOMIC_RELAXED);
	return default_wake_function(&dummy_wait, mode, sync, key);
}

// Prepares a state that usually lives on the caller's stack. Queue entries will point into it, so
// poll_freewait must run before it goes out of scope.
void poll_initwait(poll_wqueues *pwq)
{
	init_poll_funcptr(&pwq->pt, __pollwait);
	pwq->polling_task = current;
	pwq->triggered = 0;
	pwq->error = 0;
	pwq->table = nullptr;
	pwq->inline_index = 0;
}
EXPORT_SYMBOL(poll_initwait);

void poll_freewait(poll_wqueues *pwq)
{
	for (int i = 0; i < pwq->inline_index; i++)
		free_poll_entry(pwq->inline_entries + i);
	poll_table_page *p = pwq->table;
	while (p) {
		// entry points one past the last used slot, so walking down from it releases exactly the
		// filled ones.
		poll_table_entry *entry = p->entry;
		while (entry > p->entries) {
			entry--;
			free_poll_entry(entry);
		}
		poll_table_page *old = p;
		p = p->next;
		free_page((unsigned long)old);
	}
	// Clearing these makes a second call find nothing to release.
	pwq->table = nullptr;
	pwq->inline_index = 0;
}
EXPORT_SYMBOL(poll_freewait);

// Returns 0 when the time expired and nonzero when the task was woken or did not need to sleep.
int poll_schedule_timeout(poll_wqueues *pwq, int state, ktime_t *expires, unsigned long slack)
{
	int rc = -EINTR;
	// Set before triggered is read, so a wakeup falling in between makes the task runnable and the
	// sleep ends at once.
	set_current_state(state);
	if (!__atomic_load_n(&pwq->triggered, __ATOMIC_RELAXED))
		rc = (int)schedule_hrtimeout_range(expires, slack, HRTIMER_MODE_ABS);
	__set_current_state(TASK_RUNNING);
	// A wakeup between the pass and the sleep is seen by the next pass.
	__atomic_store_n(&pwq->triggered, 0, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rc;
}
EXPORT_SYMBOL(poll_schedule_timeout);

int poll_select_set_timeout(timespec *to, long sec, long nsec)
{
	timespec ts = {.tv_sec = sec, .tv_nsec = nsec};
	if (!timespec_valid(&ts))
		return -EINVAL;
	// Zero is kept as it is, not turned into the current time: the passes recognise a call that
	// must not wait by both fields being zero.
	if (!sec && !nsec) {
		to->tv_sec = to->tv_nsec = 0;
	} else {
		ktime_get_ts(to);
		*to = timespec_add_safe(*to, ts);
	}
	return 0;
}

int core_sys_select(int n, void __user *inp, void __user *outp, void __user *exp, timespec *end_time)
{
	if (n < 0)
		return -EINVAL;
	rcu_read_lock();
	int max_fds = (int)files_fdtable(current->files)->max_fds;
	rcu_read_unlock();
	// Descriptors beyond the table cannot be open, so a large n is reduced instead of refused.
	if (n > max_fds)
		n = max_fds;

	long stack_fds[POLL_STACK_ALLOC / sizeof(long)];
	unsigned long size = fds_bytes((unsigned long)n);
	unsigned long *bits = (unsigned long *)stack_fds;
	// Six sets of up to 40 bytes each fit on the stack, which is enough for 320 descriptors; more
	// need an allocation.
	if (size > sizeof(stack_fds) / 6) {
		gfp_t gfp = size > 682 ? (GFP_KERNEL | GFP_UBC) : GFP_KERNEL;
		bits = (unsigned long *)kmalloc(6 * size, gfp);
		if (!bits)
			return -ENOMEM;
	}
	unsigned long words = size / sizeof(long);
	select_bits fds = {
		.in = bits,
		.out = bits + words,
		.ex = bits + 2 * words,
		.res_in = bits + 3 * words,
		.res_out = bits + 4 * words,
		.res_ex = bits + 5 * words,
	};

	int ret = -EFAULT;
	if (!get_fd_set((unsigned long)n, inp, fds.in) && !get_fd_set((unsigned long)n, outp, fds.out) &&
	    !get_fd_set((unsigned long)n, exp, fds.ex)) {
		// Required by do_select, which stores only nonzero result words.
		memset(fds.res_in, 0, 3 * size);
		ret = do_select(n, &fds, end_time);
		if (ret >= 0) {
			// Nothing ready and a signal pending: the user's sets are left as they were, so a
			// restarted call reads the original requests.
			if (!ret && signal_pending(current)) {
				ret = -ERESTARTNOHAND;
			} else if (set_fd_set((unsigned long)n, inp, fds.res_in) ||
				   set_fd_set((unsigned long)n, outp, fds.res_out) ||
				   set_fd_set((unsigned long)n, exp, fds.res_ex)) {
				ret = -EFAULT;
			}
		}
	}
	if (bits != (unsigned long *)stack_fds)
		kfree(bits);
	return ret;
}

int do_sys_poll(pollfd __user *ufds, unsigned int nfds, timespec *end_time)
{
	// Bounds the kernel memory one call can take. The limit is on the number of entries, whatever
	// descriptors they name.
	if (nfds > current->signal->rlim[RLIMIT_NOFILE].rlim_cur)
		return -EINVAL;

	long stack_pps[POLL_STACK_ALLOC / sizeof(long)];
	poll_list *const head = (poll_list *)stack_pps;
	poll_list *walk = head;
	unsigned long todo = nfds;
	// The first chunk is on the stack and the rest are allocated: 600 entries are split into 31,
	// 511 and 58.
	int len = (int)(nfds < N_STACK_PPS ? nfds : N_STACK_PPS);
	int err = -EFAULT;
	for (;;) {
		walk->next = nullptr;
		walk->len = len;
		if (!len)
			break;
		if (copy_from_user(walk->entries, ufds + (nfds - todo), sizeof(pollfd) * (unsigned long)len))
			goto out_fds;
		todo -= (unsigned long)len;
		if (!todo)
			break;
		len = (int)(todo < POLLFD_PER_PAGE ? todo : POLLFD_PER_PAGE);
		walk->next = (poll_list *)kmalloc(sizeof(poll_list) + sizeof(pollfd) * (unsigned long)len,
						  GFP_KERNEL | GFP_UBC);
		walk = walk->next;
		// The previous chunk's next is null now, so the clean-up finds a properly ended list.
		if (!walk) {
			err = -ENOMEM;
			goto out_fds;
		}
	}

	{
		poll_wqueues table;
		poll_initwait(&table);
		int fdcount = do_poll(head, &table, end_time);
		poll_freewait(&table);

		pollfd __user *u = ufds;
		for (walk = head; walk; walk = walk->next) {
			for (int j = 0; j < walk->len; j++, u++) {
				// Only revents is written back. On failure err still holds -EFAULT from the start,
				// since the count is stored after the loop.
				if (copy_to_user(&u->revents, &walk->entries[j].revents, sizeof(short)))
					goto out_fds;
			}
		}
		err = fdcount;
	}
out_fds:
	// Starts at the second chunk because the first is not allocated.
	walk = head->next;
	while (walk) {
		poll_list *pos = walk;
		walk = walk->next;
		kfree(pos);
	}
	return err;
}

long do_restart_poll(restart_block *restart_block)
{
	pollfd __user *ufds = restart_block->poll.ufds;
	int nfds = restart_block->poll.nfds;
	timespec end_time, *to = nullptr;
	if (restart_block->poll.has_timeout) {
		// The saved value is the absolute end time, so a restarted poll waits only for what is
		// left of the original time.
		end_time.tv_sec = (long)restart_block->poll.tv_sec;
		end_time.tv_nsec = (long)restart_block->poll.tv_nsec;
		to = &end_time;
	}
	int ret = do_sys_poll(ufds, (unsigned)nfds, to);
	if (ret == -EINTR) {
		// Set again for the next interruption, since a poll may be restarted more than once.
		restart_block->fn = do_restart_poll;
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}
EXPORT_SYMBOL(do_restart_poll);

long sys_poll(pollfd __user *ufds, unsigned int nfds, long timeout_msecs)
{
	timespec end_time, *to = nullptr;
	// A negative time-out leaves `to` null and waits without limit. 2500 ms become 2 s and
	// 500000000 ns.
	if (timeout_msecs >= 0) {
		to = &end_time;
		poll_select_set_timeout(to, timeout_msecs / 1000,
					NSEC_PER_MSEC * (timeout_msecs % 1000));
	}
	int ret = do_sys_poll(ufds, nfds, to);
	if (ret == -EINTR) {
		restart_block *rb = &current_thread_info()->restart_block;
		rb->fn = do_restart_poll;
		rb->poll.ufds = ufds;
		rb->poll.nfds = (int)nfds;
		if (to) {
			rb->poll.has_timeout = 1;
			rb->poll.tv_sec = (unsigned long)end_time.tv_sec;
			rb->poll.tv_nsec = (unsigned long)end_time.tv_nsec;
		} else {
			rb->poll.has_timeout = 0;
		}
		// Asks for a restart through the restart block instead of repeating the call with its
		// original arguments, which would begin the full time-out anew.
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}

long sys_select(int n, void __user *inp, void __user *outp, void __user *exp, timeval __user *tvp)
{
	timespec end_time, *to = nullptr;
	if (tvp) {
		timeval tv;
		if (copy_from_user(&tv, tvp, sizeof(tv)))
			return -EFAULT;
		// Carried microseconds may push the seconds past the largest time: saturate.
		s64 sec = (s64)tv.tv_sec + tv.tv_usec / USEC_PER_SEC;
		if (sec > TIME_T_MAX)
			sec = TIME_T_MAX;
		to = &end_time;
		// Whole seconds were carried over above, so microseconds of a million or more are
		// accepted: 1 s and 2500000 us become 3 s and 500000000 ns. Negative values are refused.
		if (poll_select_set_timeout(to, (long)sec, (tv.tv_usec % USEC_PER_SEC) * NSEC_PER_USEC))
			return -EINVAL;
	}
	int ret = core_sys_select(n, inp, outp, exp, to);
	return poll_select_copy_remaining(&end_time, tvp, true, ret);
}

long sys_pselect6(int n, void __user *inp, void __user *outp, void __user *exp, timespec __user *tsp,
		  void __user *sig)
{
	const void __user *up = nullptr;
	size_t sigsetsize = 0;
	if (sig) {
		u32 pair[2];
		if (copy_from_user(pair, sig, sizeof(pair)))
			return -EFAULT;
		// The last argument points to two 32-bit words, the address of the mask and its size. A
		// null address means that no mask is installed.
		up = (const void __user *)(unsigned long)pair[0];
		sigsetsize = pair[1];
	}
	return do_pselect(n, inp, outp, exp, tsp, up, sigsetsize);
}

long sys_ppoll(pollfd __user *ufds, unsigned int nfds, timespec __user *tsp, const void __user *umask,
	       size_t sigsetsize)
{
	timespec end_time, *to = nullptr;
	if (tsp) {
		int err = read_user_timeout(tsp, &end_time);
		if (err)
			return err;
		to = &end_time;
	}
	sigset_t sigsaved;
	if (umask) {
		int err = install_sigmask(umask, sigsetsize, &sigsaved);
		if (err)
			return err;
	}
	int ret = do_sys_poll(ufds, nfds, to);
	// do_sys_poll reports a signal as -EINTR. It becomes restartable here, and an installed mask
	// is kept for the handler.
	if (ret == -EINTR) {
		if (umask)
			keep_sigmask_for_handler(&sigsaved);
		ret = -ERESTARTNOHAND;
	} else if (umask) {
		sigprocmask(SIG_SETMASK, &sigsaved, nullptr);
	}
	// Done after the mask is settled. If the remaining time cannot be updated, -ERESTARTNOHAND
	// goes back to -EINTR, because a restart would wait the full time again.
	return poll_select_copy_remaining(&end_time, tsp, false, ret);
}

}  // extern "C"
