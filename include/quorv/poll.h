// Readiness waiting: the table a file's poll operation registers its wait queues through,
// the waiting side that select and poll build on, and the event bits of the poll ABI.
#pragma once

#include <quorv/compiler.h>
#include <quorv/ktime.h>
#include <quorv/syscalls.h>
#include <quorv/types.h>
#include <quorv/wait.h>
#include <stddef.h>

#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLNVAL 0x0020
#define POLLRDNORM 0x0040
#define POLLRDBAND 0x0080
#define POLLWRNORM 0x0100
#define POLLWRBAND 0x0200
#define POLLRDHUP 0x2000

#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

// What counts as ready for each of select's three sets.
#define POLLIN_SET (POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR)
#define POLLOUT_SET (POLLWRBAND | POLLWRNORM | POLLOUT | POLLERR)
#define POLLEX_SET (POLLPRI)

// Registrations kept in the caller's frame before pages are needed, and the stack area that
// holds the first pollfd chunk or the six select bitmaps.
#define N_INLINE_POLL_ENTRIES 18
#define POLL_STACK_ALLOC 256

extern "C" {
struct file;
struct poll_table_struct;
struct task_struct;
struct timespec;
struct timeval;
struct restart_block;

typedef void (*poll_queue_proc)(file *, wait_queue_head_t *, poll_table_struct *);

struct poll_table_struct {
	poll_queue_proc qproc;
	unsigned long key;  // events of interest; all ones for every event
};
typedef poll_table_struct poll_table;

// One wait queue a sleeping select or poll sits on.
struct poll_table_entry {
	file *filp;  // one reference held until the entries are freed
	unsigned long key;
	wait_queue_t wait;
	wait_queue_head_t *wait_address;
};
static_assert(sizeof(poll_table_entry) == 32);

// A page of further entries; a page is full when one more entry would cross its end.
struct poll_table_page {
	poll_table_page *next;
	poll_table_entry *entry;  // next free slot
	poll_table_entry entries[];
};
#define POLL_TABLE_PAGE_ENTRIES ((4096 - sizeof(poll_table_page)) / sizeof(poll_table_entry))
static_assert(POLL_TABLE_PAGE_ENTRIES == 127);

// The waiting side of one select or poll call; lives in the caller's frame.
struct poll_wqueues {
	poll_table pt;
	poll_table_page *table;  // newest first
	task_struct *polling_task;
	int triggered;  // set by a wakeup, cleared after every sleep
	int error;      // -ENOMEM when a registration found no page
	int inline_index;
	poll_table_entry inline_entries[N_INLINE_POLL_ENTRIES];
};

// User ABI.
struct pollfd {
	int fd;
	short events;
	short revents;
};
static_assert(sizeof(pollfd) == 8);

void poll_initwait(poll_wqueues *pwq);
// The queueing procedure of select and poll, and the wake function of its entries.
void __pollwait(file *filp, wait_queue_head_t *wait_address, poll_table *p);
int pollwake(wait_queue_t *wait, unsigned mode, int sync, void *key);
// The timer slack of a sleep until the absolute monotonic end time, in ns.
long estimate_accuracy(timespec *tv);
void poll_freewait(poll_wqueues *pwq);
// Sleeps until a registered queue fires or the absolute monotonic expiry passes (none: no
// limit); 0 when the time passed, -EINTR when woken.
int poll_schedule_timeout(poll_wqueues *pwq, int state, ktime_t *expires, unsigned long slack);

// The cores of the calls; end_time is an absolute monotonic deadline, null for none, zero for
// no waiting at all.
int do_sys_poll(pollfd __user *ufds, unsigned int nfds, timespec *end_time);
int core_sys_select(int n, void __user *inp, void __user *outp, void __user *exp, timespec *end_time);
// The deadline sec/nsec from now: -EINVAL for a bad time, zero deadline for a zero time.
int poll_select_set_timeout(timespec *to, long sec, long nsec);
long do_restart_poll(restart_block *restart_block);

long sys_pselect6(int n, void __user *inp, void __user *outp, void __user *exp, timespec __user *tsp,
		  void __user *sig);
long sys_poll(pollfd __user *ufds, unsigned int nfds, long timeout_msecs);
long sys_ppoll(pollfd __user *ufds, unsigned int nfds, timespec __user *tsp, const void __user *sigmask,
	       size_t sigsetsize);
}

// Registers one wait queue the file may signal readiness on; a poll without a table only
// asks for the current mask.
inline void poll_wait(file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	if (p && wait_address)
		p->qproc(filp, wait_address, p);
}

inline void init_poll_funcptr(poll_table *pt, poll_queue_proc qproc)
{
	pt->qproc = qproc;
	pt->key = ~0UL;
}
