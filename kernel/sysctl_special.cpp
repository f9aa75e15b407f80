// Text handlers of single tunables that are not plain variables: the taint mask, the receiver of
// Ctrl-Alt-Del, the pid namespace's hide-child flag, and per-container copies in ve_struct.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/reboot.h>
#include <quorv/sched.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

extern "C" {

int proc_taint(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long tmptaint = get_taint();
	ctl_table t = *table;
	// The generic handler works on a copy of the entry that points at a local, so the written
	// number never lands in the mask directly. Starting from the current mask means a value the
	// handler skips just adds the same bits again.
	t.data = &tmptaint;
	t.maxlen = sizeof(tmptaint);
	t.extra1 = nullptr;
	t.extra2 = nullptr;
	int err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0 || !write)
		return err;
	// Taint bits are only ever added.
	for (unsigned i = 0; i < 8 * sizeof(tmptaint); i++)
		if ((tmptaint >> i) & 1)
			add_taint(i);
	return err;
}

int proc_do_cad_pid(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int tmp = cad_pid ? pid_vnr(cad_pid) : 0;
	ctl_table t = *table;
	t.data = &tmp;
	t.maxlen = sizeof(tmp);
	int r = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (r || !write)
		return r;
	// The number is looked up as the caller sees it, and the reference gained here passes to
	// cad_pid. The atomic exchange hands each writer a different old pointer, so each old
	// reference is dropped once.
	pid *new_pid = find_get_pid(tmp);
	if (!new_pid)
		return -ESRCH;
	pid *old = __atomic_exchange_n(&cad_pid, new_pid, __ATOMIC_SEQ_CST);
	put_pid(old);
	return 0;
}

int proc_pid_ns_hide_child(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos)
{
	pid_namespace *ns = task_active_pid_ns(current);
	// Bit 0 of the flags is the tunable. Without a namespace it reads as 0 and a write changes
	// nothing.
	int tmp = ns ? (int)(ns->flags & 1) : 0;
	ctl_table t = *table;
	t.data = &tmp;
	t.maxlen = sizeof(tmp);
	int r = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (r || !write || !ns)
		return r;
	// Any nonzero number sets the bit; the atomic operations leave the other flags as they are.
	if (tmp)
		__atomic_fetch_or(&ns->flags, 1U, __ATOMIC_SEQ_CST);
	else
		__atomic_fetch_and(&ns->flags, ~1U, __ATOMIC_SEQ_CST);
	return 0;
}

int proc_dointvec_ve(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	ctl_table t = *table;
	// Here extra1 is a byte offset into the container's structure, not a pointer. That works with
	// proc_dointvec, which ignores the extras; a bounds handler would follow it as an address.
	t.data = reinterpret_cast<char *>(get_exec_env()) + reinterpret_cast<unsigned long>(table->extra1);
	return proc_dointvec(&t, write, buffer, lenp, ppos);
}

int sysctl_data_ve(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		   size_t newlen)
{
	ctl_table t = *table;
	// The same offset rule for the binary interface, so both ways in reach the same field.
	t.data = reinterpret_cast<char *>(get_exec_env()) + reinterpret_cast<unsigned long>(table->extra1);
	return sysctl_data(&t, oldval, oldlenp, newval, newlen);
}

}
