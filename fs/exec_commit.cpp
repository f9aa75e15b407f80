// The steps a format handler takes once it commits to a file: leaving the thread group,
// switching to the new address space, resetting what must not survive an exec, and placing
// the argument area at its final stack top.
#include <asm/tlb.h>
#include <asm/mmu_context.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <quorv/binfmts.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/module.h>
#include <quorv/mount.h>
#include <quorv/fsnotify.h>
#include <quorv/posix-timers.h>
#include <quorv/slab.h>
#include <quorv/mm.h>
#include <quorv/namei.h>
#include <quorv/perf_event.h>
#include <quorv/pid.h>
#include <quorv/resource.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/virtinfo.h>

namespace {
bool exec_group_exiting(const signal_struct *sig)
{
	return (sig->flags & SIGGRP_EXITING) || sig->group_exit_task;
}

// Kills the other threads and waits for them; a non-leader takes the leader's place.
int de_thread(task_struct *tsk)
{
	signal_struct *sig = tsk->signal;
	sighand_struct *oldsighand = tsk->sighand;
	spinlock_t *lock = &oldsighand->siglock;

	if (thread_group_empty(tsk))
		goto no_thread_group;

	spin_lock_irq(lock);
	if (exec_group_exiting(sig)) {
		spin_unlock_irq(lock);
		return -EAGAIN;
	}
	sig->group_exit_task = tsk;
	zap_other_threads(tsk);
	{
		// This task, and the leader when this is not it, stay.
		int count = thread_group_leader(tsk) ? 1 : 2;
		sig->notify_count = count;
		while (__atomic_load_n(&sig->count.counter, __ATOMIC_SEQ_CST) > count) {
			__set_current_state(TASK_UNINTERRUPTIBLE);
			spin_unlock_irq(lock);
			schedule();
			spin_lock_irq(lock);
		}
	}
	spin_unlock_irq(lock);

	if (!thread_group_leader(tsk)) {
		task_struct *leader = tsk->group_leader;
		sig->notify_count = -1;
		for (;;) {
			write_lock_irq(&tasklist_lock);
			if (leader->exit_state)
				break;
			__set_current_state(TASK_UNINTERRUPTIBLE);
			write_unlock_irq(&tasklist_lock);
			schedule();
		}
		tsk->start_time = leader->start_time;
		tsk->real_start_time = leader->real_start_time;

		detach_pid(tsk, PIDTYPE_PID);
		tsk->pid = leader->pid;
		attach_pid(tsk, PIDTYPE_PID, task_pid(leader));
		transfer_pid(leader, tsk, PIDTYPE_PGID);
		transfer_pid(leader, tsk, PIDTYPE_SID);
		list_replace(&leader->tasks, &tsk->tasks);
		INIT_LIST_HEAD(&leader->tasks);
		list_replace(&leader->ve_task_info.vetask_list, &tsk->ve_task_info.vetask_list);
		INIT_LIST_HEAD(&leader->ve_task_info.vetask_list);

		tsk->group_leader = tsk;
		leader->group_leader = tsk;
		tsk->exit_signal = SIGCHLD;
		leader->exit_state = EXIT_DEAD;
		write_unlock_irq(&tasklist_lock);
		release_task(leader);
	}
	sig->group_exit_task = nullptr;
	sig->notify_count = 0;

no_thread_group:
	if (current->mm && sig->maxrss < current->mm->hiwater_rss)
		sig->maxrss = current->mm->hiwater_rss;
	// The old program's interval timers go with it, and the signals they queued.
	exit_itimers(sig);
	flush_itimer_signals();

	if (__atomic_load_n(&oldsighand->count.counter, __ATOMIC_SEQ_CST) != 1) {
		// Handlers shared with another process: this one gets a private copy.
		sighand_struct *newsighand = (sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
		if (!newsighand)
			return -ENOMEM;
		__atomic_store_n(&newsighand->count.counter, 1, __ATOMIC_SEQ_CST);
		memcpy(newsighand->action, oldsighand->action, sizeof(newsighand->action));
		spin_lock_init(&newsighand->siglock);
		init_waitqueue_head(&newsighand->signalfd_wqh);

		write_lock_irq(&tasklist_lock);
		spin_lock(&oldsighand->siglock);
		tsk->sighand = newsighand;
		spin_unlock(&oldsighand->siglock);
		write_unlock_irq(&tasklist_lock);
		__cleanup_sighand(oldsighand);
	}
	return 0;
}

// Switches the task to the request's address space and lets the old one go.
int exec_mmap(quorv_binprm *bprm)
{
	mm_struct *mm = bprm->mm;
	task_struct *tsk = current;
	mm_struct *old_mm = tsk->mm;
	mm_release(tsk, old_mm);
	if (old_mm) {
		// A core dump of the old space holds its users until it is written.
		down_read(&old_mm->mmap_sem);
		if (old_mm->core_state) {
			up_read(&old_mm->mmap_sem);
			return -EINTR;
		}
	}
	mm->vps_dumpable = 1;
	spin_lock(&tsk->alloc_lock);
	mm_struct *active_mm = tsk->active_mm;
	tsk->mm = mm;
	tsk->active_mm = mm;
	activate_mm(active_mm, mm);
	spin_unlock(&tsk->alloc_lock);
	arch_pick_mmap_layout(mm);
	bprm->mm = nullptr;

	int hook = virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_EXECMMAP, bprm);
	if (old_mm) {
		up_read(&old_mm->mmap_sem);
		mmput(old_mm);
	} else {
		mmdrop(active_mm);
	}
	if (hook & 2) {
		send_sig(SIGKILL, tsk, 0);
		return -ENOMEM;
	}
	return 0;
}

// Closes every descriptor marked close-on-exec, 32 at a time under the table lock.
void flush_old_files(files_struct *files)
{
	spin_lock(&files->file_lock);
	for (unsigned long j = 0;; j++) {
		unsigned long i = j * BITS_PER_LONG;
		fdtable *fdt = files->fdt;
		if (i >= fdt->max_fds)
			break;
		unsigned long set = fdt->close_on_exec->fds_bits[j];
		if (!set)
			continue;
		fdt->close_on_exec->fds_bits[j] = 0;
		spin_unlock(&files->file_lock);
		for (; set; i++, set >>= 1) {
			if (set & 1)
				sys_close(i);
		}
		spin_lock(&files->file_lock);
	}
	spin_unlock(&files->file_lock);
}

// Moves the argument area down by shift: it must not meet another mapping on the way.
int shift_arg_pages(vm_area_struct *vma, unsigned long shift)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start;
	unsigned long old_end = vma->vm_end;
	unsigned long length = old_end - old_start;
	unsigned long new_start = old_start - shift;
	unsigned long new_end = old_end - shift;

	if (new_start > old_start)
		return -EFAULT;
	if (vma != find_vma(mm, new_start))
		return -EFAULT;
	vma_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr);
	if (length != move_page_tables(vma, old_start, vma, new_start, length))
		return -ENOMEM;
	// Free the tables of the vacated range: teardown only frees tables under regions.
	mmu_gather *tlb = tlb_gather_mmu(mm, 0);
	unsigned long ceiling = vma->vm_next ? vma->vm_next->vm_start : 0;
	if (new_end > old_start)
		free_pgd_range(tlb, new_end, old_end, new_end, ceiling);
	else
		free_pgd_range(tlb, old_start, old_end, new_end, ceiling);
	tlb_finish_mmu(tlb, new_end, old_end);
	vma_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr);
	return 0;
}
}  // namespace

extern "C" {
int flush_old_exec(quorv_binprm *bprm)
{
	int retval = de_thread(current);
	if (retval)
		return retval;
	set_mm_exe_file(bprm->mm, bprm->file);
	retval = exec_mmap(bprm);
	if (retval)
		return retval;
	current->flags &= ~TASKF_RANDOMIZE;
	flush_thread();
	current->personality &= ~bprm->per_clear;
	return 0;
}

void setup_new_exec(quorv_binprm *bprm)
{
	task_struct *tsk = current;
	mm_struct *mm = tsk->mm;
	arch_pick_mmap_layout(mm);
	tsk->sas_ss_sp = 0;
	tsk->sas_ss_size = 0;

	const cred *c = tsk->cred;
	if (c->euid == c->uid && c->egid == c->gid)
		set_dumpable(mm, 1);
	else
		set_dumpable(mm, suid_dumpable);

	char tcomm[TASK_COMM_LEN];
	const char *name = bprm->filename;
	const char *tail = name;
	for (; *name; name++) {
		if (*name == '/')
			tail = name + 1;
	}
	strlcpy(tcomm, tail, sizeof(tcomm));
	set_task_comm(tsk, tcomm);

	mm->task_size = TASK_SIZE;

	bool new_ids = bprm->cred->euid != c->euid || bprm->cred->egid != c->egid;
	if (new_ids)
		tsk->pdeath_signal = 0;
	else if (file_permission(bprm->file, MAY_READ) || (bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP))
		set_dumpable(mm, suid_dumpable);
	// Events the caller opened on itself would go on watching a program that runs with rights
	// the caller does not have. The new ids are not the task's yet: the dump mode alone misses
	// a set-user-id program.
	if (new_ids || !get_dumpable(mm))
		perf_event_exit_task(tsk);

	tsk->self_exec_id++;
	flush_signal_handlers(tsk, 0);
	flush_old_files(tsk->files);
}

int setup_arg_pages(quorv_binprm *bprm, unsigned long stack_top, int executable_stack)
{
	mm_struct *mm = current->mm;
	vm_area_struct *vma = bprm->vma;
	vm_area_struct *prev = nullptr;

	stack_top = PAGE_ALIGN(arch_align_stack(stack_top));
	if (stack_top < mmap_min_addr || vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr)
		return -ENOMEM;

	unsigned long stack_shift = vma->vm_end - stack_top;
	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	if (bprm->loader)
		bprm->loader -= stack_shift;
	bprm->exec -= stack_shift;

	down_write(&mm->mmap_sem);
	unsigned long vm_flags = VM_STACK_FLAGS;
	if (executable_stack == EXSTACK_ENABLE_X)
		vm_flags |= VM_EXEC;
	else if (executable_stack == EXSTACK_DISABLE_X)
		vm_flags &= ~VM_EXEC;
	vm_flags |= mm->def_flags;

	int ret = mprotect_fixup(vma, &prev, vma->vm_start, vma->vm_end, vm_flags);
	if (ret)
		goto out_unlock;
	if (stack_shift) {
		ret = shift_arg_pages(vma, stack_shift);
		if (ret)
			goto out_unlock;
	}
	{
		unsigned long stack_size = vma->vm_end - vma->vm_start;
		unsigned long rlim_stack = current->signal->rlim[RLIMIT_STACK].rlim_cur & PAGE_MASK;
		unsigned long stack_base = vma->vm_start - EXEC_STACK_RESERVE;
		if (stack_size + EXEC_STACK_RESERVE > rlim_stack)
			stack_base = rlim_stack < vma->vm_end ? vma->vm_end - rlim_stack : vma->vm_start;
		if (stack_base < vma->vm_start && expand_stack(vma, stack_base))
			ret = -EFAULT;
	}
out_unlock:
	up_write(&mm->mmap_sem);
	return ret;
}

void install_exec_creds(quorv_binprm *bprm)
{
	commit_creds(bprm->cred);
	bprm->cred = nullptr;
	mutex_unlock(&current->cred_guard_mutex);
}

void set_binfmt(quorv_binfmt *fmt)
{
	mm_struct *mm = current->mm;
	if (mm->binfmt)
		module_put(mm->binfmt->module);
	mm->binfmt = fmt;
	if (fmt)
		(void)try_module_get(fmt->module);
}

long sys_uselib(const char __user *library)
{
	char *tmp = getname(library);
	long error = PTR_ERR(tmp);
	if (IS_ERR(tmp))
		return error;
	file *f = do_filp_open(AT_FDCWD, tmp, O_LARGEFILE | O_RDONLY | 0x20, 0, MAY_READ | MAY_EXEC | MAY_OPEN);
	putname(tmp);
	if (IS_ERR(f))
		return PTR_ERR(f);

	error = -EINVAL;
	if (!S_ISREG(f->f_path.dentry->d_inode->i_mode))
		goto exit;
	error = -EACCES;
	if (f->f_path.mnt->mnt_flags & MNT_NOEXEC)
		goto exit;
	fsnotify_open(f->f_path.dentry);
	error = -ENOEXEC;
	if (f->f_op) {
		read_lock(&binfmt_lock);
		for (list_head *pos = formats.next; pos != &formats; pos = pos->next) {
			quorv_binfmt *fmt = container_of_member(pos, &quorv_binfmt::lh);
			if (!fmt->load_shlib)
				continue;
			if (!try_module_get(fmt->module))
				continue;
			read_unlock(&binfmt_lock);
			error = fmt->load_shlib(f);
			read_lock(&binfmt_lock);
			module_put(fmt->module);
			if (error != -ENOEXEC)
				break;
		}
		read_unlock(&binfmt_lock);
	}
exit:
	fput(f);
	return error;
}
}
