// The text files that describe one process: stat (whole group or one thread), status and
// statm. Every process number is printed in the pid name space of the /proc super block.
#include <asm/ptrace.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <quorv/beancounter.h>
#include <quorv/cred.h>
#include <quorv/delayacct.h>
#include <quorv/fdtable.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/ptrace.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/time.h>
#include <quorv/tty.h>
#include <quorv/ve.h>

#include "internal.h"

namespace {

// Indexed by how many right shifts bring the state value to 0.
constexpr const char *task_state_array[] = {
	"R (running)",      // 0
	"S (sleeping)",     // 1
	"D (disk sleep)",   // 2
	"T (stopped)",      // 4
	"T (tracing stop)", // 8
	"Z (zombie)",       // 16
	"X (dead)",         // 32
};
constexpr int task_state_count = sizeof(task_state_array) / sizeof(task_state_array[0]);

// Beancounter id text: "id", "parent.id", or the caller's text for none.
constexpr int ub_id_len = 64;

// Merges the low four state bits with exit_state and counts right shifts until nothing is left, so
// the highest set bit picks the text. State 2 takes two shifts and gives "D (disk sleep)"; a
// sleeping value of 1 merged with exit state 16 is 17, takes five shifts and gives "Z (zombie)".
const char *get_task_state(const task_struct *tsk)
{
	unsigned int state = ((unsigned int)tsk->state & 15U) | (unsigned int)tsk->exit_state;
	int i = 0;
	// The bound stops at the last entry, so a value with a bit above 32 still yields a valid
	// index.
	while (state && i < task_state_count - 1) {
		i++;
		state >>= 1;
	}
	return task_state_array[i];
}


// Leaves text in buf on both paths, so callers can print the buffer without checking whether there
// was a beancounter.
void ub_text(user_beancounter *ub, char *buf, int size, const char *none)
{
	if (!ub) {
		snprintf(buf, (size_t)size, "%s", none);
		return;
	}
	print_ub_uid(ub, buf, size);
}

// The mm pointer is read and followed under alloc_lock, so the task cannot let go of its mm
// between the test and the use of mm_ub. A task without an mm gets "N/A", the same text as an mm
// without a beancounter. The return value is a constant 0 and carries no result.
unsigned long mm_ub_text(task_struct *task, char *buf, int size)
{
	spin_lock(&task->alloc_lock);
	mm_struct *mm = task->mm;
	ub_text(mm ? mm->mm_ub : nullptr, buf, size, "N/A");
	spin_unlock(&task->alloc_lock);
	return 0;
}

void render_sigset_t(seq_file *m, const char *header, const sigset_t *set)
{
	seq_puts(m, header);
	// Bit k of the 64-bit set is signal k + 1; most significant digit first.
	u64 bits = ((u64)set->sig[1] << 32) | set->sig[0];
	// Sixteen fixed digits keep the column width constant. Signal 9 alone is bit 8 and prints as
	// 0000000000000100.
	seq_printf(m, "%016llx\n", (unsigned long long)bits);
}

// Sorts the handlers into ignored and caught; a signal with the default action ends up in neither
// set. It follows p->sighand without a check, so the caller must hold the lock from
// lock_task_sighand, as task_sig and do_task_stat do.
void collect_sigign_sigcatch(task_struct *p, sigset_t *ign, sigset_t *catch_)
{
	sigemptyset(ign);
	sigemptyset(catch_);
	const k_sigaction *k = p->sighand->action;
	// Signals count from 1 but the action array from 0, so i and k start one apart and must
	// advance together.
	for (int i = 1; i <= _NSIG; ++i, ++k) {
		if (k->sa.sa_handler == SIG_IGN)
			sigaddset(ign, i);
		else if (k->sa.sa_handler != SIG_DFL)
			sigaddset(catch_, i);
	}
}

void task_name(seq_file *m, task_struct *p)
{
	char tcomm[TASK_COMM_LEN];
	// The name can be changed while it is read, so it is copied under alloc_lock and printed from
	// the copy after the lock is gone.
	spin_lock(&p->alloc_lock);
	memcpy(tcomm, p->comm, sizeof(tcomm));
	spin_unlock(&p->alloc_lock);
	tcomm[sizeof(tcomm) - 1] = 0;

	seq_puts(m, "Name:\t");
	// A newline in the name would start a new line and look like another field, so it is written
	// as backslash and n. The backslash itself is doubled to keep the two cases apart.
	for (const char *name = tcomm; *name; name++) {
		if (*name == '\\')
			seq_puts(m, "\\\\");
		else if (*name == '\n')
			seq_puts(m, "\\n");
		else
			seq_putc(m, *name);
	}
	seq_putc(m, '\n');
}

// The task's number in the innermost pid name space it lives in.
pid_t task_own_vpid(task_struct *p)
{
	// A task that has lost its pid link reports 0 here.
	struct pid *pid = p->pids[PIDTYPE_PID].pid;
	return pid ? pid->numbers[pid->level].nr : 0;
}

// Prints the identity part of status. The RCU section covers the parent pointers, the credentials
// and the group list hanging off them, so it has to last until the last group is printed.
void task_state(seq_file *m, pid_namespace *ns, struct pid *pid, task_struct *p)
{
	rcu_read_lock();
	// A zombie still has a parent that can collect it, so it keeps its PPid; a task in a later
	// exit state shows 0.
	bool alive = p->exit_state == 0 || p->exit_state == EXIT_ZOMBIE;
	pid_t ppid = alive && p->real_parent ? task_tgid_nr_ns(p->real_parent, ns) : 0;
	// p->parent is the tracer while p->ptrace is set; otherwise TracerPid is 0.
	pid_t tpid = p->ptrace && p->parent ? task_pid_nr_ns(p->parent, ns) : 0;
	const cred *c = p->real_cred;
	seq_printf(m,
		   "State:\t%s\nTgid:\t%d\nPid:\t%d\nPPid:\t%d\nTracerPid:\t%d\nUid:\t%d\t%d\t%d\t%d\n"
		   "Gid:\t%d\t%d\t%d\t%d\n",
		   get_task_state(p), task_tgid_nr_ns(p, ns), pid_nr_ns(pid, ns), ppid, tpid, c->uid,
		   c->euid, c->suid, c->fsuid, c->gid, c->egid, c->sgid, c->fsgid);

	// alloc_lock keeps p->files from being detached between the test and the use. A task that has
	// already given up its files shows an FDSize of 0.
	spin_lock(&p->alloc_lock);
	int fdsize = p->files ? (int)files_fdtable(p->files)->max_fds : 0;
	spin_unlock(&p->alloc_lock);
	seq_printf(m, "FDSize:\t%d\nGroups:\t", fdsize);
	const group_info *gi = c->group_info;
	int ngroups = gi ? gi->ngroups : 0;
	// The list is cut after 32 groups: a task in 40 groups shows the first 32.
	for (int g = 0; g < ngroups && g < 32; g++)
		seq_printf(m, "%d ", (int)GROUP_AT(gi, g));
	rcu_read_unlock();
	seq_putc(m, '\n');

	const ve_struct *ve = p->ve_task_info.owner_env;
	seq_printf(m, "envID:\t%d\nVPid:\t%d\n", ve ? (int)ve->veid : 0, task_own_vpid(p));
	seq_printf(m, "PNState:\t%u\nStopState:\t%u\n", (unsigned)p->pn_state, p->stopped_state);
}

// Takes a snapshot of the signal state under the sighand lock and prints it afterwards, which
// keeps the formatting out of the locked section. The sets start empty because the lock can fail.
void task_sig(seq_file *m, task_struct *p)
{
	sigset_t pending, shpending, blocked, ignored, caught;
	sigemptyset(&pending);
	sigemptyset(&shpending);
	sigemptyset(&blocked);
	sigemptyset(&ignored);
	sigemptyset(&caught);
	int num_threads = 0;
	unsigned long qsize = 0, qlim = 0;
	unsigned long flags;
	// Fails once an exiting task has given up its signal handlers; the counts and the sets filled
	// below then print as zero.
	if (lock_task_sighand(p, &flags)) {
		pending = p->pending.signal;
		shpending = p->signal->shared_pending.signal;
		blocked = p->blocked;
		collect_sigign_sigcatch(p, &ignored, &caught);
		num_threads = __atomic_load_n(&p->signal->count.counter, __ATOMIC_RELAXED);
		// The sighand lock does not cover the credentials, so following real_cred to its user
		// needs RCU.
		rcu_read_lock();
		qsize = (unsigned long)__atomic_load_n(&p->real_cred->user->sigpending.counter,
						       __ATOMIC_RELAXED);
		rcu_read_unlock();
		qlim = task_rlimit(p, RLIMIT_SIGPENDING);
		unlock_task_sighand(p, &flags);
	}
	seq_printf(m, "Threads:\t%d\n", num_threads);
	seq_printf(m, "SigQ:\t%lu/%lu\n", qsize, qlim);
	render_sigset_t(m, "SigPnd:\t", &pending);
	render_sigset_t(m, "ShdPnd:\t", &shpending);
	render_sigset_t(m, "SigBlk:\t", &blocked);
	render_sigset_t(m, "SigIgn:\t", &ignored);
	render_sigset_t(m, "SigCgt:\t", &caught);
	render_sigset_t(m, "SigSvd:\t", &p->saved_sigmask);
}

void render_cap_t(seq_file *m, const char *header, const kernel_cap_t *a)
{
	// The high word goes first, so the two words read as one 64-bit number. Capability 33 is bit 1
	// of cap[1] and prints as 0000000200000000.
	seq_printf(m, "%s%08x%08x\n", header, a->cap[1], a->cap[0]);
}

void task_cap(seq_file *m, task_struct *p)
{
	// Copying the four sets in one RCU section takes them from the same cred, so the lines agree
	// with one another even if the task changes its credentials meanwhile.
	rcu_read_lock();
	const cred *c = p->real_cred;
	kernel_cap_t inh = c->cap_inheritable, prm = c->cap_permitted, eff = c->cap_effective,
		     bnd = c->cap_bset;
	rcu_read_unlock();
	render_cap_t(m, "CapInh:\t", &inh);
	render_cap_t(m, "CapPrm:\t", &prm);
	render_cap_t(m, "CapEff:\t", &eff);
	render_cap_t(m, "CapBnd:\t", &bnd);
}

unsigned long long delayacct_blkio_clock(task_struct *p) { return p->delays ? __delayacct_blkio_ticks(p) : 0; }

// The start time depends on who reads: the super environment gets the task's real_start_time,
// another environment gets the time since its own start. A task started at 105 s in an environment
// started at 100 s shows 5 s in clock ticks.
unsigned long long start_ticks(const task_struct *task)
{
	ve_struct *ve = get_exec_env();
	if (ve_is_super(ve)) {
		s64 ns = timespec_to_ns(&task->real_start_time);
		return (unsigned long long)nsec_to_clock_t((u64)(ns > 0 ? ns : 0));
	}
	s64 ns = timespec_to_ns(&task->start_time) - timespec_to_ns(&ve->start_timespec);
	// A task older than the reader's environment gives a negative difference. It becomes 0, since
	// the cast to u64 would turn it into a huge number.
	return ns > 0 ? (unsigned long long)nsec_to_clock_t((u64)ns) : 0;
}

}  // namespace

extern "C" {

int proc_pid_status(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task)
{
	task_name(m, task);
	task_state(m, ns, pid, task);

	// get_task_mm takes a reference that mmput must return. A task without an mm, such as a kernel
	// thread, has no memory lines in its status.
	mm_struct *mm = get_task_mm(task);
	if (mm) {
		task_mem(m, mm);
		mmput(mm);
	}
	task_sig(m, task);
	task_cap(m, task);
	seq_printf(m, "voluntary_ctxt_switches:\t%lu\nnonvoluntary_ctxt_switches:\t%lu\n", task->nvcsw,
		   task->nivcsw);

	char tub[ub_id_len], mub[ub_id_len];
	ub_text(task->task_bc.task_ub, tub, sizeof(tub), "N/A");
	mm_ub_text(task, mub, sizeof(mub));
	seq_printf(m, "TaskUB:\t%s\nMMUB:\t%s\n", tub, mub);
	return 0;
}

// Builds the stat line for a thread group (whole set) or for one thread. Values are gathered into
// locals first, and their initial values are what the line shows when the sighand lock fails: ppid
// 0, pgid and sid -1.
int do_task_stat(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task, int whole)
{
	unsigned long vsize = 0, eip = 0, esp = 0, wchan = ~0UL;
	long priority, nice;
	int tty_pgrp = -1, tty_nr = 0;
	sigset_t sigign, sigcatch;
	char state;
	pid_t ppid = 0, pgid = -1, sid = -1;
	int num_threads = 0;
	unsigned long cmin_flt = 0, cmaj_flt = 0, min_flt = 0, maj_flt = 0;
	cputime_t cutime = 0, cstime = 0, utime = 0, stime = 0, gtime = 0, cgtime = 0;
	unsigned long rsslim = 0;
	char tcomm[TASK_COMM_LEN];
	// Decides whether the reader sees addresses inside the task. Without it eip, esp and the stack
	// start print as 0 and wchan stays ~0; the rest of the line is the same.
	bool permitted = ptrace_may_access(task, PTRACE_MODE_READ);

	state = *get_task_state(task);
	// This reference is held until after the seq_printf, because the rss and the code addresses
	// are read from mm there.
	mm_struct *mm = get_task_mm(task);
	if (mm) {
		vsize = task_vsize(mm);
		if (permitted && task->stack) {
			const pt_regs *regs = task_pt_regs(task);
			eip = regs->ip;
			esp = regs->sp;
		}
	}

	spin_lock(&task->alloc_lock);
	memcpy(tcomm, task->comm, sizeof(tcomm));
	spin_unlock(&task->alloc_lock);
	tcomm[sizeof(tcomm) - 1] = 0;

	sigemptyset(&sigign);
	sigemptyset(&sigcatch);

	unsigned long flags;
	if (lock_task_sighand(task, &flags)) {
		signal_struct *sig = task->signal;
		if (sig->tty) {
			// tty_get_pgrp hands over a reference, dropped as soon as the number is read. A
			// terminal with no foreground group shows 0, and no terminal at all shows -1.
			struct pid *pgrp = tty_get_pgrp(sig->tty);
			tty_pgrp = pgrp ? pid_nr_ns(pgrp, ns) : 0;
			put_pid(pgrp);
			tty_nr = (int)new_encode_dev(tty_devnum(sig->tty));
		}
		num_threads = __atomic_load_n(&sig->count.counter, __ATOMIC_RELAXED);
		collect_sigign_sigcatch(task, &sigign, &sigcatch);

		cmin_flt = sig->cmin_flt;
		cmaj_flt = sig->cmaj_flt;
		cutime = sig->cutime;
		cstime = sig->cstime;
		cgtime = sig->cgtime;
		rsslim = sig->rlim[RLIMIT_RSS].rlim_cur;

		if (whole) {
			task_struct *t = task;
			// The thread list is circular, so the walk counts task first and ends on coming back
			// to it. The sums in sig are added afterwards for threads that have already exited.
			do {
				min_flt += t->min_flt;
				maj_flt += t->maj_flt;
				gtime += t->gtime;
				t = list_entry(t->thread_group.next, task_struct, thread_group);
			} while (t != task);
			min_flt += sig->min_flt;
			maj_flt += sig->maj_flt;
			thread_group_times(task, &utime, &stime);
			gtime += sig->gtime;
		}

		sid = __task_pid_nr_ns(task, PIDTYPE_SID, ns);
		ppid = task->real_parent ? task_tgid_nr_ns(task->real_parent, ns) : 0;
		pgid = __task_pid_nr_ns(task, PIDTYPE_PGID, ns);
		unlock_task_sighand(task, &flags);
	}

	// For a group of several threads there is no single place where it waits, so wchan is looked
	// up only for one thread or a group of one.
	if (permitted && (!whole || num_threads < 2))
		wchan = get_wchan(task);
	if (!whole) {
		min_flt = task->min_flt;
		maj_flt = task->maj_flt;
		utime = task->utime;
		stime = task->stime;
		gtime = task->gtime;
	}

	// Moves the internal scale so that normal priorities are positive: 120 prints as 20, while a
	// real-time 50 prints as -50.
	priority = task->prio - 100;
	nice = task_nice(task);

	char tub[ub_id_len], mub[ub_id_len];
	ub_text(task->task_bc.task_ub, tub, sizeof(tub), "N/A");
	mm_ub_text(task, mub, sizeof(mub));

	const ve_struct *ve = task->ve_task_info.owner_env;
	// Readers find fields by position, so the literal zeros and the two 0UL arguments must stay as
	// place holders. The signal masks are cut to 31 bits and show signals 1 to 31; status has the
	// full sets.
	seq_printf(m,
		   "%d (%s) %c %d %d %d %d %d %u %lu %lu %lu %lu %lu %lu %ld %ld %ld %ld %d 0 %llu %lu %ld "
		   "%lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %d %d %u %u %llu %lu %ld 0 0 0 0 0 "
		   "0 0 %d %u %s %s\n",
		   pid_nr_ns(pid, ns), tcomm, state, ppid, pgid, sid, tty_nr, tty_pgrp, task->flags,
		   min_flt, cmin_flt, maj_flt, cmaj_flt, (unsigned long)jiffies_to_clock_t((long)utime),
		   (unsigned long)jiffies_to_clock_t((long)stime), jiffies_to_clock_t((long)cutime),
		   jiffies_to_clock_t((long)cstime), priority, nice, num_threads, start_ticks(task),
		   vsize, mm ? (long)get_mm_rss(mm) : 0L, rsslim, mm ? mm->start_code : 0,
		   mm ? mm->end_code : 0, (permitted && mm) ? mm->start_stack : 0, esp, eip,
		   task->pending.signal.sig[0] & 0x7fffffffUL, task->blocked.sig[0] & 0x7fffffffUL,
		   sigign.sig[0] & 0x7fffffffUL, sigcatch.sig[0] & 0x7fffffffUL, wchan, 0UL, 0UL,
		   task->exit_signal, task->stack ? (int)task_thread_info(task)->cpu : 0,
		   task->rt_priority, task->policy, delayacct_blkio_clock(task),
		   (unsigned long)jiffies_to_clock_t((long)gtime), jiffies_to_clock_t((long)cgtime),
		   task_pid_vnr(task), ve ? ve->veid : 0U, tub, mub);
	if (mm)
		mmput(mm);
	return 0;
}

int proc_tid_stat(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task)
{
	return do_task_stat(m, ns, pid, task, 0);
}

int proc_tgid_stat(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task)
{
	return do_task_stat(m, ns, pid, task, 1);
}

int proc_pid_statm(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	int size = 0, resident = 0, shared = 0, text = 0, data = 0;
	mm_struct *mm = get_task_mm(task);
	if (mm) {
		size = (int)task_statm(mm, &shared, &text, &data, &resident);
		mmput(mm);
	}
	// The two constant zeros hold their columns. The order differs from that of the task_statm
	// arguments, so resident comes second here though it is passed last. Without an mm the line is
	// seven zeros.
	seq_printf(m, "%d %d %d %d %d %d %d\n", size, resident, shared, text, 0, data, 0);
	return 0;
}
}
