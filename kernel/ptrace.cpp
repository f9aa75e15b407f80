// The tracing call: attaching, detaching and the requests every architecture shares. The
// architecture's own requests (registers, stepping) are in arch_ptrace, which hands the rest
// back here.
#include <quorv/audit.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/mm.h>
#include <quorv/pid.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/smp_lock.h>
#include <quorv/uaccess.h>

#include <asm/thread_info.h>

namespace {

// Siginfo records are 128 bytes whatever the kernel's own layout needs.
static_assert(sizeof(siginfo_t) == SI_MAX_SIZE);

// Trace, emulation and stepping state is settled before the wake-up, because the child may run as
// soon as wake_up_process is called. Each flag is either set or cleared, so nothing lingers from
// an earlier resume: PTRACE_CONT after PTRACE_SYSCALL clears THR_SYSCALL_TRACE. An invalid signal
// number gives -EIO and leaves the child untouched.
int ptrace_resume(task_struct *child, long request, long data)
{
	if (!valid_signal((unsigned long)data))
		return -EIO;
	unsigned long *flags = &task_thread_info(child)->flags;
	if (request == PTRACE_SYSCALL)
		set_bit(THR_SYSCALL_TRACE, flags);
	else
		clear_bit(THR_SYSCALL_TRACE, flags);
	if (request == PTRACE_SYSEMU || request == PTRACE_SYSEMU_SINGLESTEP)
		set_bit(THR_SYSCALL_EMU, flags);
	else
		clear_bit(THR_SYSCALL_EMU, flags);

	if (request == PTRACE_SINGLEBLOCK)
		user_enable_block_step(child);
	else if (request == PTRACE_SINGLESTEP || request == PTRACE_SYSEMU_SINGLESTEP)
		user_enable_single_step(child);
	else
		user_disable_single_step(child);

	// ptrace_stop left the stop code in this field; the tracer's signal number, or 0, now replaces
	// it.
	child->exit_code = (int)data;
	wake_up_process(child);
	return 0;
}

// Replaces the option set rather than adding to it. Known bits are stored even when an unknown one
// makes the call return -EINVAL, so that error does not mean the old options are still in force.
int ptrace_setoptions(task_struct *child, long data)
{
	child->ptrace &= ~TRACEF_OPTIONS_MASK;
	if (data & PTRACE_O_TRACESYSGOOD)
		child->ptrace |= TRACEF_SYSGOOD;
	// The other options sit three bits higher in the flag word.
	child->ptrace |= (unsigned int)(data & (PTRACE_O_MASK & ~PTRACE_O_TRACESYSGOOD)) << 3;
	return (data & ~PTRACE_O_MASK) ? -EINVAL : 0;
}

// The record may sit on the child's own stack, as in ptrace_notify, and ptrace_stop clears the
// pointer under siglock. It is therefore copied to a local under that lock. A child with no record
// gives -EINVAL.
int ptrace_getsiginfo(task_struct *child, siginfo_t __user *to)
{
	siginfo_t info;
	unsigned long flags;
	if (!lock_task_sighand(child, &flags))
		return -ESRCH;
	int error = -EINVAL;
	if (child->last_siginfo) {
		info = *child->last_siginfo;
		error = 0;
	}
	unlock_task_sighand(child, &flags);
	// Copied out after the lock: a fault on the tracer's buffer may sleep.
	return error ? error : copy_siginfo_to_user(to, &info);
}

// The user buffer is read before siglock is taken, since a page fault may sleep. The child's
// record is then overwritten in place, so the stopped code finds the new contents when it resumes.
int ptrace_setsiginfo(task_struct *child, const siginfo_t __user *from)
{
	siginfo_t info;
	if (copy_from_user(&info, from, SI_MAX_SIZE))
		return -EFAULT;
	unsigned long flags;
	if (!lock_task_sighand(child, &flags))
		return -ESRCH;
	int error = -EINVAL;
	if (child->last_siginfo) {
		*child->last_siginfo = info;
		error = 0;
	}
	unlock_task_sighand(child, &flags);
	return error;
}

// Null when the pid names no task. Otherwise the reference is taken before tasklist_lock is
// dropped, so the task cannot be freed under the caller, and sys_ptrace gives it back with
// put_task_struct.
task_struct *get_traced_task(long pid)
{
	rcu_read_lock();
	read_lock(&tasklist_lock);
	task_struct *child = find_task_by_vpid((pid_t)pid);
	if (child)
		get_task_struct(child);
	read_unlock(&tasklist_lock);
	rcu_read_unlock();
	return child;
}

}  // namespace

extern "C" {

int ptrace_traceme(void)
{
	task_struct *me = current;
	int ret = -EPERM;
	// The write lock covers both the test of ptrace and the linking, so a concurrent attach cannot
	// also find the task untraced.
	write_lock_irq(&tasklist_lock);
	if (!me->ptrace) {
		ret = cap_ptrace_traceme(me->parent);
		// A parent already on its way out would detach at once: leave the task untraced.
		if (!ret && !(me->real_parent->flags & TASKF_EXITING)) {
			me->ptrace = TRACEF_TRACED;
			__ptrace_link(me, me->real_parent);
		}
	}
	write_unlock_irq(&tasklist_lock);
	return ret;
}

// Locks nest in the order cred_guard_mutex, tasklist_lock, siglock. The access check sleeps on
// nothing but the mutex; task_lock is already released when tasklist_lock is taken.
int ptrace_attach(task_struct *task)
{
	if (current->audit_context)
		__audit_ptrace(task);
	if (task->flags & TASKF_KERNEL_THREAD)
		return -EPERM;
	if (same_thread_group(task, current))
		return -EPERM;
	// No exec of the target may decide its credentials while we look at them.
	if (mutex_lock_interruptible(&task->cred_guard_mutex))
		return -ERESTARTNOINTR;

	task_lock(task);
	int retval = __ptrace_may_access(task, PTRACE_MODE_ATTACH);
	task_unlock(task);
	if (!retval && task->mm && task->mm->vps_dumpable == 2)
		retval = -EACCES;
	if (!retval) {
		unsigned int flags = TRACEF_TRACED;
		if (capable(CAP_SYS_PTRACE))
			flags |= TRACEF_TRACER_CAP;
		retval = -EPERM;
		write_lock_irq(&tasklist_lock);
		// Tested under the write lock: an exiting or already traced task keeps the -EPERM set
		// above, and of two racing tracers one wins.
		if (!task->exit_state && !task->ptrace) {
			task->ptrace = flags;
			__ptrace_link(task, current);
			spin_lock(&task->sighand->siglock);
			// The stop is sent, not awaited, so attach can return before the target has stopped.
			// ptrace_check_attach does the waiting for later requests.
			send_signal(SIGSTOP, SEND_SIG_FORCED, task, 0);
			spin_unlock(&task->sighand->siglock);
			retval = 0;
		}
		write_unlock_irq(&tasklist_lock);
	}
	mutex_unlock(&task->cred_guard_mutex);
	return retval;
}

// Admits a request when the caller is the child's tracer and the child is stopped; with kill set,
// a running child passes too. An ordinary stop is turned into TASK_TRACED, so that SIGCONT does
// not set the child running while the tracer works on it.
int ptrace_check_attach(task_struct *child, int kill)
{
	int ret = -ESRCH;
	read_lock(&tasklist_lock);
	if (child->ptrace && child->parent == current) {
		ret = 0;
		spin_lock_irq(&child->sighand->siglock);
		if (child->state & __TASK_STOPPED)
			child->state = TASK_TRACED;
		else if (!(child->state & __TASK_TRACED) && !kill)
			ret = -ESRCH;
		spin_unlock_irq(&child->sighand->siglock);
	}
	read_unlock(&tasklist_lock);
	// The tracee's registers are only ours once it is off its CPU.
	if (!ret && !kill && !wait_task_inactive(child, TASK_TRACED))
		ret = -ESRCH;
	return ret;
}

int ptrace_detach(task_struct *child, unsigned int data)
{
	if (!valid_signal(data))
		return -EIO;
	// Stepping and syscall tracing are switched off before the wake-up below, or the child would
	// run on with them and no tracer.
	ptrace_disable(child);
	clear_bit(THR_SYSCALL_TRACE, &task_thread_info(child)->flags);

	bool dead = false;
	write_lock_irq(&tasklist_lock);
	// The link may have gone before the lock was obtained, and __ptrace_unlink insists on a traced
	// child.
	if (child->ptrace) {
		child->exit_code = (int)data;
		dead = __ptrace_detach(current, child);
		if (!child->exit_state)
			wake_up_state(child, __TASK_TRACED);
	}
	write_unlock_irq(&tasklist_lock);
	// The release waits until tasklist_lock is dropped, as in exit_ptrace.
	if (dead)
		release_task(child);
	return 0;
}

// Goes through a 128-byte stack buffer: a len of 300 is read as 128, 128 and 44. A short read
// advances by what arrived. Failure to read gives the count so far, or -EIO if nothing was copied,
// while a bad tracer buffer gives -EFAULT whatever the count.
int ptrace_readdata(task_struct *tsk, unsigned long src, char __user *dst, int len)
{
	int copied = 0;
	while (len > 0) {
		char buf[128];
		int this_len = len > (int)sizeof(buf) ? (int)sizeof(buf) : len;
		int retval = access_process_vm(tsk, src, buf, this_len, 0);
		if (!retval)
			return copied ? copied : -EIO;
		if (copy_to_user(dst, buf, (unsigned long)retval))
			return -EFAULT;
		copied += retval;
		src += (unsigned long)retval;
		dst += retval;
		len -= retval;
	}
	return copied;
}

// Mirrors ptrace_readdata. After a short write the next round fetches again from the first byte
// not yet written; bytes already written stay when a later round fails.
int ptrace_writedata(task_struct *tsk, char __user *src, unsigned long dst, int len)
{
	int copied = 0;
	while (len > 0) {
		char buf[128];
		int this_len = len > (int)sizeof(buf) ? (int)sizeof(buf) : len;
		if (copy_from_user(buf, src, (unsigned long)this_len))
			return -EFAULT;
		int retval = access_process_vm(tsk, dst, buf, this_len, 1);
		if (!retval)
			return copied ? copied : -EIO;
		copied += retval;
		src += retval;
		dst += (unsigned long)retval;
		len -= retval;
	}
	return copied;
}

// The word goes to the tracer's address in data, and the return value carries just the status. A
// partly read word counts as failure.
int generic_ptrace_peekdata(task_struct *tsk, long addr, long data)
{
	unsigned long tmp;
	if (access_process_vm(tsk, (unsigned long)addr, &tmp, sizeof(tmp), 0) != sizeof(tmp))
		return -EIO;
	return put_user(tmp, (unsigned long __user *)data);
}

// Here data is the word itself, so its own address serves as the source buffer.
int generic_ptrace_pokedata(task_struct *tsk, long addr, long data)
{
	if (access_process_vm(tsk, (unsigned long)addr, &data, sizeof(data), 1) == sizeof(data))
		return 0;
	return -EIO;
}

int ptrace_request(task_struct *child, long request, long addr, long data)
{
	switch (request) {
	case PTRACE_PEEKTEXT:
	case PTRACE_PEEKDATA:
		return generic_ptrace_peekdata(child, addr, data);
	case PTRACE_POKETEXT:
	case PTRACE_POKEDATA:
		return generic_ptrace_pokedata(child, addr, data);
	case PTRACE_OLDSETOPTIONS:
	case PTRACE_SETOPTIONS:
		return ptrace_setoptions(child, data);
	case PTRACE_GETEVENTMSG:
		return put_user(child->ptrace_message, (unsigned long __user *)data);
	case PTRACE_GETSIGINFO:
		return ptrace_getsiginfo(child, (siginfo_t __user *)data);
	case PTRACE_SETSIGINFO:
		return ptrace_setsiginfo(child, (const siginfo_t __user *)data);
	case PTRACE_DETACH:
		return ptrace_detach(child, (unsigned int)data);
	case PTRACE_SINGLESTEP:
	case PTRACE_SINGLEBLOCK:
	case PTRACE_SYSEMU:
	case PTRACE_SYSEMU_SINGLESTEP:
	case PTRACE_SYSCALL:
	case PTRACE_CONT:
		return ptrace_resume(child, request, data);
	case PTRACE_KILL:
		// Killing a child that has already exited succeeds without doing anything.
		if (child->exit_state)
			return 0;
		return ptrace_resume(child, request, SIGKILL);
	default:
		return -EIO;
	}
}

// PTRACE_TRACEME needs no child, so pid is ignored. Attach skips ptrace_check_attach because no
// link exists yet; other requests must pass it before arch_ptrace sees them.
long sys_ptrace(long request, long pid, long addr, long data)
{
	lock_kernel();
	long ret;
	if (request == PTRACE_TRACEME) {
		ret = ptrace_traceme();
	} else if (pid == 1 && !capable(CAP_SYS_ADMIN)) {
		ret = -EPERM;
	} else if (task_struct *child = get_traced_task(pid)) {
		if (request == PTRACE_ATTACH) {
			ret = ptrace_attach(child);
		} else {
			ret = ptrace_check_attach(child, request == PTRACE_KILL);
			if (!ret)
				ret = arch_ptrace(child, request, addr, data);
		}
		put_task_struct(child);
	} else {
		ret = -ESRCH;
	}
	unlock_kernel();
	return ret;
}

}  // extern "C"
