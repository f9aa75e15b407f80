// The IPC limits under "kernel": one table seen by every container, each entry redirected to
// the caller's own IPC name space. Writing msgmni by hand stops its automatic recomputation.
// The POSIX queue limits under "fs/mqueue" are redirected the same way, but live in the
// host's own tree.
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ipc.h>
#include <quorv/kernel.h>
#include <quorv/sysctl.h>

#include "mqueue_internal.h"

namespace {

// The named table entries point at fields of init_ipc_ns, and each handler works on a stack copy
// of the entry whose data pointer ipc_redirect has moved to the same field of the caller's name
// space, then hands the copy to the generic sysctl code. The msgmni and auto_msgmni handlers also
// look at the outcome of a write and register or unregister the name space's notifier. The first
// table is registered by an initcall, the second by mq_register_sysctl and undone by
// mq_unregister_sysctl.
int zero;
int one = 1;

// The same field in the caller's name space.
void *get_ipc(ctl_table *table)
{
	char *which = static_cast<char *>(table->data);
	// Keeps the byte offset and changes the base, so data must point into init_ipc_ns; a field 24
	// bytes into it becomes the address 24 bytes into the caller's. For a caller in the host's
	// name space the address comes out unchanged.
	return which - reinterpret_cast<char *>(&init_ipc_ns) + reinterpret_cast<char *>(current_ipc_ns());
}

ctl_table ipc_redirect(ctl_table *table)
{
	// The table is shared by callers in different name spaces at the same time, so the copy is
	// changed and not the table itself; extra1 and extra2 are copied along and keep their common
	// bounds.
	ctl_table copy = *table;
	copy.data = get_ipc(table);
	return copy;
}

int proc_ipc_dointvec(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	ctl_table t = ipc_redirect(table);
	return proc_dointvec(&t, write, buffer, lenp, ppos);
}

int proc_ipc_doulongvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			       loff_t *ppos)
{
	ctl_table t = ipc_redirect(table);
	return proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
}

int proc_ipc_callback_dointvec(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			       loff_t *ppos)
{
	ctl_table t = ipc_redirect(table);
	size_t lenp_bef = *lenp;
	int rc = proc_dointvec(&t, write, buffer, lenp, ppos);
	// A complete hand-written value means the administrator now owns msgmni.
	if (write && !rc && lenp_bef == *lenp)
		unregister_ipcns_notifier(current_ipc_ns());
	return rc;
}

int proc_ipcauto_dointvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				 loff_t *ppos)
{
	ctl_table t = ipc_redirect(table);
	ipc_namespace *ns = current_ipc_ns();
	size_t lenp_bef = *lenp;
	// Read before the write, so that only a real change counts: 1 written over 1 leaves msgmni
	// alone, 0 to 1 recomputes it and registers the notifier, 1 to 0 unregisters it and keeps the
	// current value.
	int oldval = ns->auto_msgmni;
	int rc = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (!write || rc || lenp_bef != *lenp || oldval == ns->auto_msgmni)
		return rc;
	if (ns->auto_msgmni) {
		recompute_msgmni(ns);
		cond_register_ipcns_notifier(ns);
	} else {
		unregister_ipcns_notifier(ns);
	}
	return rc;
}

int sysctl_ipc_data(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		    size_t newlen)
{
	if (!table->data || table->maxlen <= 0)
		return -ENOTDIR;
	ctl_table t = ipc_redirect(table);
	return sysctl_data(&t, oldval, oldlenp, newval, newlen);
}

int sysctl_ipc_registered_data(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
			       void __user *newval, size_t newlen)
{
	int rc = sysctl_ipc_data(table, oldval, oldlenp, newval, newlen);
	// As in proc_ipc_callback_dointvec, but here a positive answer is taken as the sign of a
	// stored value; a plain read has no newval and leaves the notifier alone.
	if (newval && newlen && rc > 0)
		unregister_ipcns_notifier(current_ipc_ns());
	return rc;
}

// maxlen is the size of the field itself, so the handler chosen must match its type:
// proc_ipc_doulongvec_minmax for unsigned long fields, the int handlers for int ones.
#define IPC_ENTRY(number, name, field, handler, strat, lo, hi)                                \
	{ .ctl_name = (number), .procname = (name), .data = &init_ipc_ns.field,                      \
	  .maxlen = sizeof(init_ipc_ns.field), .mode = 0644, .child = nullptr, .parent = nullptr, \
	  .proc_handler = (handler), .strategy = (strat), .extra1 = (lo), .extra2 = (hi) }

ctl_table ipc_kern_table[] = {
	IPC_ENTRY(KERN_SHMMAX, "shmmax", shm_ctlmax, proc_ipc_doulongvec_minmax, sysctl_ipc_data, nullptr, nullptr),
	IPC_ENTRY(KERN_SHMALL, "shmall", shm_ctlall, proc_ipc_doulongvec_minmax, sysctl_ipc_data, nullptr, nullptr),
	IPC_ENTRY(KERN_SHMMNI, "shmmni", shm_ctlmni, proc_ipc_dointvec, sysctl_ipc_data, nullptr, nullptr),
	IPC_ENTRY(KERN_MSGMAX, "msgmax", msg_ctlmax, proc_ipc_dointvec, sysctl_ipc_data, nullptr, nullptr),
	IPC_ENTRY(KERN_MSGMNI, "msgmni", msg_ctlmni, proc_ipc_callback_dointvec, sysctl_ipc_registered_data,
		  nullptr, nullptr),
	IPC_ENTRY(KERN_MSGMNB, "msgmnb", msg_ctlmnb, proc_ipc_dointvec, sysctl_ipc_data, nullptr, nullptr),
	IPC_ENTRY(KERN_SEM, "sem", sem_ctls, proc_ipc_dointvec, sysctl_ipc_data, nullptr, nullptr),
	IPC_ENTRY(0, "auto_msgmni", auto_msgmni, proc_ipcauto_dointvec_minmax, nullptr, &zero, &one),
	{},
};

const ctl_path ipc_kern_path[] = {{.procname = "kernel", .ctl_name = CTL_KERN}, {}};

int ipc_sysctl_init(void)
{
	register_sysctl_glob_paths(ipc_kern_path, ipc_kern_table);
	return 0;
}
__initcall(ipc_sysctl_init);

// The limits have to be variables because extra1 and extra2 take their addresses.
int msg_max_limit_min = 1;
int msg_max_limit_max = HARD_MSGMAX;
int msg_maxsize_limit_min = 128;
int msg_maxsize_limit_max = 1048576;

int proc_ipc_dointvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	ctl_table t = ipc_redirect(table);
	return proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
}

#define MQ_ENTRY(name, field, handler, lo, hi)                                               \
	{ .ctl_name = 0, .procname = (name), .data = &init_ipc_ns.field,              \
	  .maxlen = sizeof(init_ipc_ns.field), .mode = 0644, .child = nullptr, .parent = nullptr, \
	  .proc_handler = (handler), .strategy = nullptr, .extra1 = (lo), .extra2 = (hi) }

ctl_table mq_sysctls[] = {
	MQ_ENTRY("queues_max", mq_queues_max, proc_ipc_dointvec, nullptr, nullptr),
	MQ_ENTRY("msg_max", mq_msg_max, proc_ipc_dointvec_minmax, &msg_max_limit_min, &msg_max_limit_max),
	MQ_ENTRY("msgsize_max", mq_msgsize_max, proc_ipc_dointvec_minmax, &msg_maxsize_limit_min,
		 &msg_maxsize_limit_max),
	{},
};

const ctl_path mq_sysctl_path[] = {
	{.procname = "fs", .ctl_name = CTL_FS},
	{.procname = "mqueue", .ctl_name = 0},
	{},
};

ctl_table_header *mq_sysctl_header;

}  // namespace

extern "C" {

int mq_register_sysctl(void)
{
	// The header is kept for mq_unregister_sysctl; a null one is the only sign that registration
	// failed.
	mq_sysctl_header = register_sysctl_paths(mq_sysctl_path, mq_sysctls);
	return mq_sysctl_header ? 0 : -ENOMEM;
}

void mq_unregister_sysctl(void)
{
	unregister_sysctl_table(mq_sysctl_header);
	mq_sysctl_header = nullptr;
}

}  // extern "C"
