// Robust futex lists: the user's list of held locks that the kernel releases, marked as
// owner-died, when the thread dies without unlocking them.
#include <asm/futex.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/futex.h>
#include <quorv/pid.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {
// Reads one entry pointer; bit 0 marks a PI futex. 0 or -EFAULT.
int fetch_robust_entry(robust_list __user **entry, robust_list __user *__user *head, unsigned int *pi)
{
	unsigned long uentry;
	if (copy_from_user(&uentry, head, sizeof(uentry)))
		return -EFAULT;
	*entry = (robust_list __user *)(uentry & ~1UL);
	*pi = uentry & 1;
	return 0;
}

inline u32 __user *lock_word(robust_list __user *entry, long futex_offset)
{
	return (u32 __user *)((unsigned long)entry + (unsigned long)futex_offset);
}
}  // namespace

extern "C" {

int handle_futex_death(u32 __user *uaddr, task_struct *curr, int pi)
{
	u32 uval, nval, mval;
	for (;;) {
		if (copy_from_user(&uval, uaddr, sizeof(uval)))
			return -1;
		if ((uval & FUTEX_TID_MASK) != (u32)task_pid_vnr(curr))
			return 0;
		// The waiters bit stays so that later lockers know to wake.
		mval = (uval & FUTEX_WAITERS) | FUTEX_OWNER_DIED;
		if (futex_atomic_cmpxchg_inatomic(&nval, uaddr, uval, mval))
			return -1;
		if (nval == uval)
			break;
	}
	// PI futexes are handed on with the owner's PI states.
	if (!pi && (uval & FUTEX_WAITERS))
		do_futex(uaddr, FUTEX_WAKE, 1, nullptr, nullptr, 0, 0);
	return 0;
}

void exit_robust_list(task_struct *curr)
{
	robust_list_head __user *head = curr->robust_list;
	robust_list __user *entry, *next_entry, *pending;
	unsigned int limit = ROBUST_LIST_LIMIT, pi, pip, next_pi;
	long futex_offset;

	if (!futex_cmpxchg_enabled || !head)
		return;
	if (fetch_robust_entry(&entry, &head->list.next, &pi))
		return;
	if (copy_from_user(&futex_offset, &head->futex_offset, sizeof(futex_offset)))
		return;
	if (fetch_robust_entry(&pending, &head->list_op_pending, &pip))
		return;

	next_entry = nullptr;
	while (entry != &head->list) {
		// The next entry first: handling this one may let another thread free it.
		int rc = fetch_robust_entry(&next_entry, &entry->next, &next_pi);
		if (entry != pending) {
			if (handle_futex_death(lock_word(entry, futex_offset), curr, (int)pi))
				return;
		}
		if (rc)
			return;
		entry = next_entry;
		pi = next_pi;
		// A circular list ends here.
		if (!--limit)
			break;
	}
	if (pending)
		handle_futex_death(lock_word(pending, futex_offset), curr, (int)pip);
}

long sys_set_robust_list(robust_list_head __user *head, size_t len)
{
	if (!futex_cmpxchg_enabled)
		return -ENOSYS;
	if (unlikely(len != sizeof(*head)))
		return -EINVAL;
	current->robust_list = head;
	return 0;
}

long sys_get_robust_list(int pid, robust_list_head __user *__user *head_ptr, size_t __user *len_ptr)
{
	robust_list_head __user *head;
	if (!futex_cmpxchg_enabled)
		return -ENOSYS;

	if (!pid) {
		head = current->robust_list;
	} else {
		rcu_read_lock();
		task_struct *p = find_task_by_vpid(pid);
		if (!p) {
			rcu_read_unlock();
			return -ESRCH;
		}
		const cred *mine = current->cred;
		const cred *pcred = p->real_cred;
		if (mine->euid != pcred->euid && mine->euid != pcred->uid && !capable(CAP_SYS_PTRACE)) {
			rcu_read_unlock();
			return -EPERM;
		}
		head = p->robust_list;
		rcu_read_unlock();
	}
	size_t len = sizeof(*head);
	if (copy_to_user(len_ptr, &len, sizeof(len)))
		return -EFAULT;
	if (copy_to_user(head_ptr, &head, sizeof(head)))
		return -EFAULT;
	return 0;
}
}
