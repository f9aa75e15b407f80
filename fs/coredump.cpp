// The core-dump driver: decides whether a dying process may be dumped, parks every other user
// of its address space, names and opens the target and hands it to the format's writer.
#include <quorv/binfmts.h>
#include <quorv/coredump.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kmod.h>
#include <quorv/mm_types.h>
#include <quorv/nsproxy.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/printk.h>
#include <quorv/resource.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/smp_lock.h>
#include <quorv/stat.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/utsname.h>
#include <quorv/ve.h>
#include <quorv/argv_split.h>
#include <quorv/audit.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/sysctl.h>

extern "C" {
char core_pattern[CORENAME_MAX_SIZE] = "core";
int core_uses_pid;
unsigned int core_pipe_limit;
atomic_t core_dump_count;

int zap_process(task_struct *start)
{
	start->signal->flags = SIGGRP_EXITING;
	start->signal->group_stop_count = 0;
	int nr = 0;
	task_struct *t = start;
	do {
		if (t != current && t->mm) {
			sigaddset(&t->pending.signal, SIGKILL);
			signal_wake_up(t, 1);
			nr++;
		}
	} while ((t = next_thread(t)) != start);
	return nr;
}
}

namespace {
// Kills every user of mm: the caller's own group, then other processes of the caller's
// container that share the space. The number killed, or -EAGAIN when the group already exits.
int zap_threads(task_struct *tsk, mm_struct *mm, core_state *cs, int exit_code)
{
	int nr = -EAGAIN;
	spin_lock_irq(&tsk->sighand->siglock);
	if (!(tsk->signal->flags & SIGGRP_EXITING) && !tsk->signal->group_exit_task) {
		mm->core_state = cs;
		tsk->signal->group_exit_code = exit_code;
		nr = zap_process(tsk);
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	if (nr < 0)
		return nr;
	if (__atomic_load_n(&mm->mm_users.counter, __ATOMIC_SEQ_CST) == nr + 1)
		return nr;

	auto visit = [&](task_struct *g) {
		if (g == tsk->group_leader || (g->flags & TASKF_KERNEL_THREAD))
			return;
		task_struct *p = g;
		do {
			// The first thread with a space speaks for the whole process.
			if (p->mm) {
				if (p->mm == mm) {
					spin_lock_irq(&p->sighand->siglock);
					nr += zap_process(p);
					spin_unlock_irq(&p->sighand->siglock);
				}
				break;
			}
		} while ((p = next_thread(p)) != g);
	};
	ve_struct *ve = get_exec_env();
	read_lock(&tasklist_lock);
	if (!ve || ve_is_super(ve)) {
		for (task_struct *g : list_entries(&init_task.tasks, &task_struct::tasks))
			visit(g);
	} else {
		for (task_struct *g : ve_tasks(ve))
			visit(g);
	}
	read_unlock(&tasklist_lock);
	return nr;
}

// Parked users join at the head; the dump wants them in the order they parked.
void coredump_order_parked(core_state *cs)
{
	core_thread *prev = nullptr, *cur = cs->dumper.next;
	while (cur) {
		core_thread *next = cur->next;
		cur->next = prev;
		prev = cur;
		cur = next;
	}
	cs->dumper.next = prev;
}
}  // namespace

extern "C" {

int coredump_wait(int exit_code, core_state *cs)
{
	task_struct *tsk = current;
	mm_struct *mm = tsk->mm;
	init_completion(&cs->startup);
	cs->dumper.task = tsk;
	cs->dumper.next = nullptr;
	int nr = zap_threads(tsk, mm, cs, exit_code);
	if (nr >= 0)
		__atomic_store_n(&cs->nr_threads.counter, nr, __ATOMIC_SEQ_CST);
	up_write(&mm->mmap_sem);
	if (nr < 0)
		return nr;
	// A vfork parent would otherwise wait for a child that is busy dumping.
	if (completion *vfork_done = tsk->vfork_done) {
		tsk->vfork_done = nullptr;
		complete(vfork_done);
	}
	if (nr) {
		wait_for_completion(&cs->startup);
		coredump_order_parked(cs);
	}
	return nr;
}

void coredump_finish(mm_struct *mm)
{
	core_thread *next = mm->core_state->dumper.next;
	while (core_thread *cur = next) {
		// The entry lives on the parked task's stack: read it before letting the task go.
		next = cur->next;
		task_struct *task = cur->task;
		__atomic_store_n(&cur->task, nullptr, __ATOMIC_SEQ_CST);
		wake_up_process(task);
	}
	mm->core_state = nullptr;
}

void wait_for_dump_helpers(file *file)
{
	pipe_inode_info *pipe = file->f_path.dentry->d_inode->i_pipe;
	pipe_lock(pipe);
	pipe->readers++;
	pipe->writers--;
	while (pipe->readers > 1 && !signal_pending(current)) {
		__wake_up_sync(&pipe->wait, TASK_INTERRUPTIBLE, 1);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		pipe_wait(pipe);
	}
	pipe->readers--;
	pipe->writers++;
	pipe_unlock(pipe);
}

int format_corename(char *corename, long signr, unsigned long limit)
{
	task_struct *tsk = current;
	const cred *cr = tsk->cred;
	char nodename[__NEW_UTS_LEN + 1];
	char comm[TASK_COMM_LEN];
	down_read(&uts_sem);
	memcpy(nodename, tsk->nsproxy->uts_ns->name.nodename, sizeof(nodename));
	up_read(&uts_sem);
	nodename[__NEW_UTS_LEN] = 0;
	get_task_comm(comm, tsk);
	corename_fields fields = {
		.pid = task_tgid_vnr(tsk),
		.uid = cr->uid,
		.gid = cr->gid,
		.signr = signr,
		.seconds = get_seconds(),
		.nodename = nodename,
		.comm = comm,
		.limit = limit,
	};
	return coredump_expand_name(corename, core_pattern, &fields, core_uses_pid);
}

void do_coredump(long signr, int exit_code, pt_regs *regs)
{
	task_struct *tsk = current;
	mm_struct *mm = tsk->mm;
	audit_core_dumps(signr);
	if (!mm)
		return;
	unsigned long core_limit = tsk->signal->rlim[RLIMIT_CORE].rlim_cur;
	quorv_binfmt *binfmt = mm->binfmt;
	if (!binfmt || !binfmt->core_dump)
		return;
	cred *dump_cred = prepare_creds();
	if (!dump_cred)
		return;

	down_write(&mm->mmap_sem);
	int dumpable = get_dumpable(mm);
	if (mm->core_state || !dumpable || mm->vps_dumpable != 1) {
		up_write(&mm->mmap_sem);
		put_cred(dump_cred);
		return;
	}
	int flag = 0;
	if (dumpable == 2) {
		// Only root may read what a set-id program leaves behind, and nothing is followed.
		flag = O_EXCL;
		dump_cred->fsuid = 0;
	}

	core_state cs;
	if (coredump_wait(exit_code, &cs) < 0) {
		put_cred(dump_cred);
		return;
	}

	const cred *old_cred = override_creds(dump_cred);
	// File-system code must not take the dying task's signal for one to be handled.
	clear_tsk_sigpending(tsk);

	char corename[CORENAME_MAX_SIZE + 1];
	lock_kernel();
	int ispipe = format_corename(corename, signr, core_limit);
	unlock_kernel();

	char **helper_argv = nullptr;
	bool counted = false;
	file *filp = nullptr;
	inode *ino;
	if (ispipe) {
		// A helper that crashes itself must not start another helper.
		if (core_limit == 0) {
			printk(KERN_WARNING "Process %d(%s) has RLIMIT_CORE set to 0\n", task_tgid_vnr(tsk),
			       tsk->comm);
			printk(KERN_WARNING "Aborting core\n");
			goto fail_unlock;
		}
		unsigned int count = __atomic_add_fetch(&core_dump_count.counter, 1, __ATOMIC_SEQ_CST);
		counted = true;
		if (core_pipe_limit && core_pipe_limit < count) {
			printk(KERN_WARNING "Pid %d(%s) over core_pipe_limit\n", task_tgid_vnr(tsk), tsk->comm);
			printk(KERN_WARNING "Skipping core dump\n");
			goto fail_dropcount;
		}
		int argc = 0;
		helper_argv = argv_split(GFP_KERNEL, corename + 1, &argc);
		if (!helper_argv) {
			printk(KERN_WARNING "%s failed to allocate memory\n", __func__);
			goto fail_dropcount;
		}
		core_limit = RLIM_INFINITY;
		// A pattern naming no program fails like a program that cannot be started.
		if (argc == 0 || call_usermodehelper_pipe(helper_argv[0], helper_argv, nullptr, &filp)) {
			printk(KERN_INFO "Core dump to %s pipe failed\n", corename);
			filp = nullptr;
			goto fail_dropcount;
		}
	} else {
		if (core_limit < binfmt->min_coredump)
			goto fail_unlock;
		filp = filp_open(corename, O_CREAT | O_RDWR | O_NOFOLLOW | O_LARGEFILE | flag, 0600);
		if (IS_ERR(filp)) {
			filp = nullptr;
			goto fail_unlock;
		}
	}

	ino = filp->f_path.dentry->d_inode;
	if (ino->i_nlink > 1)
		goto close_fail;
	if (!ispipe) {
		if (d_unhashed(filp->f_path.dentry) || !S_ISREG(ino->i_mode) ||
		    ino->i_uid != current->cred->fsuid)
			goto close_fail;
	}
	if (!filp->f_op || !filp->f_op->write)
		goto close_fail;
	if (!ispipe && do_truncate(filp->f_path.dentry, 0, 0, filp) != 0)
		goto close_fail;

	if (binfmt->core_dump(signr, regs, filp, core_limit))
		tsk->signal->group_exit_code |= COREDUMP_EXIT_FLAG;
	if (ispipe && core_pipe_limit)
		wait_for_dump_helpers(filp);

close_fail:
	filp_close(filp, nullptr);
fail_dropcount:
	if (counted)
		__atomic_sub_fetch(&core_dump_count.counter, 1, __ATOMIC_SEQ_CST);
fail_unlock:
	if (helper_argv)
		argv_free(helper_argv);
	revert_creds(old_cred);
	put_cred(dump_cred);
	coredump_finish(mm);
}
}

// The core-dump settings under "kernel", registered after the tunables tree is set up.
namespace {
ctl_table coredump_sysctls[] = {
	{.ctl_name = KERN_CORE_USES_PID, .procname = "core_uses_pid", .data = &core_uses_pid,
	 .maxlen = sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{.ctl_name = KERN_CORE_PATTERN, .procname = "core_pattern", .data = core_pattern,
	 .maxlen = CORENAME_MAX_SIZE, .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dostring, .strategy = sysctl_string, .extra1 = nullptr, .extra2 = nullptr},
	{.ctl_name = 0, .procname = "core_pipe_limit", .data = &core_pipe_limit,
	 .maxlen = sizeof(unsigned int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
const ctl_path coredump_kern_path[] = {{"kernel", CTL_KERN}, {nullptr, 0}};

int coredump_sysctl_init(void)
{
	register_sysctl_paths(coredump_kern_path, coredump_sysctls);
	return 0;
}
}  // namespace

late_initcall(coredump_sysctl_init);
