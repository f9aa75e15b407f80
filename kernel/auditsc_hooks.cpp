// What a call touches, collected into the caller's audit context for the event written at
// exit: names and inodes, IPC objects, queues, sockets, exec, signals, ptrace, capabilities.
#include "auditsc_internal.h"

#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs_inode.h>
#include <quorv/fs_super.h>
#include <quorv/fs_struct.h>
#include <quorv/ipc.h>
#include <quorv/mqueue.h>
#include <quorv/namei.h>
#include <quorv/posix-timers.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/binfmts.h>

// The context to collect into: none for untraced tasks and dummy contexts.
static audit_context *audit_active_context(void)
{
	audit_context *ctx = current->audit_context;
	// in_syscall is not tested here; hooks that need a running call check it themselves.
	if (!ctx || ctx->dummy)
		return nullptr;
	return ctx;
}

// The inode is not known yet, so ino stays -1 until __audit_inode finds this entry by its pointer
// and fills it. From here the context owns the name, and audit_putname leaves it alone.
void __audit_getname(const char *name)
{
	audit_context *ctx = audit_active_context();
	if (!ctx || IS_ERR(name) || !name)
		return;
	if (!ctx->in_syscall)
		return;
	// A full table keeps its twenty names; the caller still releases this one itself.
	if (ctx->name_count >= AUDIT_NAMES) {
		printk(KERN_DEBUG "name_count maxed, losing inode data\n");
		return;
	}
	audit_names *n = &ctx->names[ctx->name_count];
	n->name = name;
	n->name_len = -1;
	n->name_put = 1;
	n->ino = (unsigned long)-1;
	n->osid = 0;
	ctx->name_count++;
	// Taken with the first name of the call, because a relative path means nothing without it. The
	// lock keeps pwd from changing between the copy and path_get, so the reference is on the path
	// that was copied.
	if (!ctx->pwd.dentry) {
		read_lock(&current->fs->lock);
		ctx->pwd = current->fs->pwd;
		path_get(&current->fs->pwd);
		read_unlock(&current->fs->lock);
	}
}

// Whether the context keeps the name (it is then released with the context).
static bool audit_owns_name(audit_context *ctx, const char *name)
{
	// Pointers are compared, not text: two copies of one path are different names.
	for (int i = 0; i < ctx->name_count; i++)
		if (ctx->names[i].name == name && ctx->names[i].name_put)
			return true;
	return false;
}

// Freeing an owned name here would leave a dangling pointer in the table and free it again when
// the context lets go of its names.
void audit_putname(const char *name)
{
	audit_context *ctx = current->audit_context;
	if (ctx && ctx->in_syscall && audit_owns_name(ctx, name))
		return;
	__putname(name);
}

static int audit_inc_name_count(audit_context *ctx, const inode *in)
{
	if (ctx->name_count >= AUDIT_NAMES) {
		if (in)
			printk(KERN_DEBUG "name_count maxed, losing inode data: dev=%02x:%02x, inode=%lu\n",
			       in->i_sb->s_dev >> 20, in->i_sb->s_dev & 0xFFFFF, in->i_ino);
		else
			printk(KERN_DEBUG "name_count maxed, losing inode data\n");
		return 1;
	}
	ctx->name_count++;
	return 0;
}

// Values are copied and no inode pointer is kept, so no reference is needed and the event shows
// the inode as it was at this moment.
static void audit_copy_inode(audit_names *name, const inode *in)
{
	name->ino = in->i_ino;
	name->dev = in->i_sb->s_dev;
	name->mode = in->i_mode;
	name->uid = in->i_uid;
	name->gid = in->i_gid;
	name->rdev = in->i_rdev;
	name->osid = 0;
	name->fcap = {};
	name->fcap_ver = 0;
}

// Fills the entry __audit_getname made for this pointer, or adds a nameless one. A dentry without
// an inode is ignored, and a second lookup of the same name overwrites the first data.
void __audit_inode(const char *name, const dentry *dentry)
{
	audit_context *ctx = audit_active_context();
	if (!ctx || !ctx->in_syscall || !dentry)
		return;
	const inode *in = dentry->d_inode;
	if (!in)
		return;
	int idx;
	if (!name)
		goto newentry;
	// Only the two newest entries are tried, which serves calls that fetch two names before
	// looking either up.
	idx = ctx->name_count - 1;
	if (idx >= 0 && ctx->names[idx].name == name)
		goto found;
	idx = ctx->name_count - 2;
	if (idx >= 0 && ctx->names[idx].name == name)
		goto found;
newentry:
	if (audit_inc_name_count(ctx, in))
		return;
	idx = ctx->name_count - 1;
	ctx->names[idx].name = nullptr;
	ctx->names[idx].name_put = 0;
	ctx->names[idx].name_len = -1;
found:
	audit_collect_tree_refs(ctx, dentry);
	audit_copy_inode(&ctx->names[idx], in);
}

// Aims for one entry for the directory and one for the child. If "/tmp/x" was resolved to its
// parent, dname "x" finds that entry, and the child gets a new one sharing the name. parent must
// not be null; dentry may be.
void __audit_inode_child(const char *dname, const dentry *dentry, const inode *parent)
{
	audit_context *ctx = audit_active_context();
	if (!ctx || !ctx->in_syscall)
		return;
	const inode *in = dentry ? dentry->d_inode : nullptr;
	if (in)
		audit_collect_child_tree_ref(ctx, in);
	int found_parent = 0, found_child = 0;
	const char *found_name = nullptr;
	int dirlen = 0;
	for (int idx = 0; idx < ctx->name_count; idx++) {
		audit_names *n = &ctx->names[idx];
		if (!n->name)
			continue;
		// Both tests are needed: "/tmp/a" and "/tmp/b" may carry the same parent inode, and only
		// the last component tells them apart.
		if (n->ino == parent->i_ino && !audit_compare_dname_path(dname, n->name, &dirlen)) {
			n->name_len = dirlen;
			found_name = n->name;
			found_parent = 1;
			break;
		}
	}
	// The parent's entry keeps the parent's inode; the child gets an entry of its own below.
	for (int idx = 0; !found_parent && idx < ctx->name_count; idx++) {
		audit_names *n = &ctx->names[idx];
		if (!n->name)
			continue;
		if (!strcmp(dname, n->name) || !audit_compare_dname_path(dname, n->name, &dirlen)) {
			if (in)
				audit_copy_inode(n, in);
			else
				n->ino = (unsigned long)-1;
			found_child = 1;
			break;
		}
	}
	if (!found_parent) {
		if (audit_inc_name_count(ctx, parent))
			return;
		audit_names *n = &ctx->names[ctx->name_count - 1];
		n->name = nullptr;
		n->name_put = 0;
		n->name_len = -1;
		audit_copy_inode(n, parent);
	}
	if (!found_child) {
		if (audit_inc_name_count(ctx, in))
			return;
		audit_names *n = &ctx->names[ctx->name_count - 1];
		// Borrowed from the parent's entry, or null if none matched; that entry does the release,
		// hence name_put 0.
		n->name = found_name;
		n->name_put = 0;
		n->name_len = -1;
		if (in)
			audit_copy_inode(n, in);
		else
			n->ino = (unsigned long)-1;
	}
}

// Clears has_perm, so it must run before __audit_ipc_set_perm in a call; the other way round, the
// new permissions would be marked absent.
void __audit_ipc_obj(kern_ipc_perm *ipcp)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return;
	ctx->ipc.uid = ipcp->uid;
	ctx->ipc.gid = ipcp->gid;
	ctx->ipc.mode = ipcp->mode;
	ctx->ipc.has_perm = 0;
	ctx->ipc.osid = 0;
	ctx->type = AUDIT_IPC;
}

// Leaves ctx->type alone and relies on __audit_ipc_obj having set it.
void __audit_ipc_set_perm(unsigned long qbytes, u32 uid, u32 gid, unsigned int mode)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return;
	ctx->ipc.qbytes = qbytes;
	ctx->ipc.perm_uid = uid;
	ctx->ipc.perm_gid = gid;
	ctx->ipc.perm_mode = mode;
	ctx->ipc.has_perm = 1;
}

void __audit_mq_open(int oflag, unsigned int mode, const mq_attr *attr)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return;
	ctx->mq_open.oflag = oflag;
	ctx->mq_open.mode = mode;
	ctx->mq_open.mq_flags = attr ? attr->mq_flags : 0;
	ctx->mq_open.mq_maxmsg = attr ? attr->mq_maxmsg : 0;
	ctx->mq_open.mq_msgsize = attr ? attr->mq_msgsize : 0;
	ctx->mq_open.mq_curmsgs = attr ? attr->mq_curmsgs : 0;
	ctx->type = AUDIT_MQ_OPEN;
}

// A missing timeout is stored as 0 seconds and 0 nanoseconds, the same as a zero timeout.
void __audit_mq_sendrecv(int mqdes, size_t msg_len, unsigned int msg_prio, const timespec *abs_timeout)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return;
	ctx->mq_sendrecv.mqdes = mqdes;
	ctx->mq_sendrecv.msg_len = msg_len;
	ctx->mq_sendrecv.msg_prio = msg_prio;
	ctx->mq_sendrecv.tv_sec = abs_timeout ? abs_timeout->tv_sec : 0;
	ctx->mq_sendrecv.tv_nsec = abs_timeout ? abs_timeout->tv_nsec : 0;
	ctx->type = AUDIT_MQ_SENDRECV;
}

void __audit_mq_notify(int mqdes, const sigevent *notification)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return;
	ctx->mq_notify.mqdes = mqdes;
	ctx->mq_notify.sigev_signo = notification ? notification->sigev_signo : 0;
	ctx->type = AUDIT_MQ_NOTIFY;
}

// mqstat is read without a null test, unlike the optional pointers of the other queue hooks.
void __audit_mq_getsetattr(int mqdes, const mq_attr *mqstat)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return;
	ctx->mq_getsetattr.mqdes = mqdes;
	ctx->mq_getsetattr.mq_flags = mqstat->mq_flags;
	ctx->mq_getsetattr.mq_maxmsg = mqstat->mq_maxmsg;
	ctx->mq_getsetattr.mq_msgsize = mqstat->mq_msgsize;
	ctx->mq_getsetattr.mq_curmsgs = mqstat->mq_curmsgs;
	ctx->type = AUDIT_MQ_GETSETATTR;
}

// No type is set, so a pair can stand beside another detail of the same call. fds[0] is -1 when
// there is none.
void __audit_fd_pair(int fd1, int fd2)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return;
	ctx->fds[0] = fd1;
	ctx->fds[1] = fd2;
}

int audit_socketcall(int nargs, unsigned long *args)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return 0;
	// Checked before type is set and the arguments are copied, so a refused count leaves the
	// context unchanged.
	if (nargs < 0 || nargs > 6)
		return -EINVAL;
	ctx->type = AUDIT_SOCKETCALL;
	ctx->socketcall.nargs = nargs;
	memcpy(ctx->socketcall.args, args, (size_t)nargs * sizeof(unsigned long));
	return 0;
}

int audit_sockaddr(int len, void *a)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return 0;
	if (len < 0 || len > 128)
		return -EINVAL;
	// The buffer is allocated once at the largest accepted size and reused by later calls, so any
	// length that passed the check fits.
	if (!ctx->sockaddr) {
		ctx->sockaddr = (unsigned char *)kmalloc(128, GFP_KERNEL);
		if (!ctx->sockaddr)
			return -ENOMEM;
	}
	ctx->sockaddr_len = (size_t)len;
	memcpy(ctx->sockaddr, a, (size_t)len);
	return 0;
}

int audit_bprm(quorv_binprm *bprm)
{
	audit_context *ctx = audit_active_context();
	if (!ctx || !audit_enabled)
		return 0;
	auto *ax = (audit_aux_data_execve *)kmalloc(sizeof(audit_aux_data_execve), GFP_KERNEL);
	if (!ax)
		return -ENOMEM;
	ax->argc = bprm->argc;
	ax->envc = bprm->envc;
	ax->mm = bprm->mm;
	ax->d.type = AUDIT_EXECVE;
	ax->d.next = ctx->aux;
	// audit_free_aux frees the record through this header pointer, so d must stay the first
	// member.
	ctx->aux = &ax->d;
	return 0;
}

static void audit_cap_from_cred(audit_cap_data *d, const cred *c)
{
	d->permitted = c->cap_permitted;
	d->inheritable = c->cap_inheritable;
	d->effective = c->cap_effective;
}

// Queued on aux and not marked in ctx->type, so it can accompany the record from audit_bprm.
int __audit_log_bprm_fcaps(quorv_binprm *, const cred *new_cred, const cred *old_cred)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return 0;
	auto *ax = (audit_aux_data_bprm_fcaps *)kzalloc(sizeof(audit_aux_data_bprm_fcaps), GFP_KERNEL);
	if (!ax)
		return -ENOMEM;
	ax->d.type = AUDIT_BPRM_FCAPS;
	ax->d.next = ctx->aux;
	ctx->aux = &ax->d;
	// The file's own sets are not kept on disk by any file system here: they stay empty.
	audit_cap_from_cred(&ax->old_pcap, old_cred);
	audit_cap_from_cred(&ax->new_pcap, new_cred);
	return 0;
}

void __audit_log_capset(pid_t pid, const cred *new_cred, const cred *)
{
	audit_context *ctx = audit_active_context();
	if (!ctx)
		return;
	ctx->capset.pid = pid;
	audit_cap_from_cred(&ctx->capset.cap, new_cred);
	ctx->type = AUDIT_CAPSET;
}

// Uses the same target fields as the first signal recipient, so a signal sent later in the call
// goes to the aux_pids list.
void __audit_ptrace(task_struct *t)
{
	audit_context *ctx = current->audit_context;
	if (!ctx)
		return;
	ctx->target_pid = t->pid;
	ctx->target_auid = t->loginuid;
	ctx->target_uid = t->real_cred->uid;
	ctx->target_sessionid = t->sessionid;
	ctx->target_sid = 0;
	memcpy(ctx->target_comm, t->comm, TASK_COMM_LEN);
}

// Notes who signals the audit daemon, even without a context, then collects the target. The first
// target sits in the context itself, so the common single-target case allocates nothing.
int __audit_signal_info(int sig, task_struct *t)
{
	task_struct *tsk = current;
	audit_context *ctx = tsk->audit_context;
	if (audit_pid && t->tgid == audit_pid) {
		if (sig == SIGTERM || sig == SIGHUP || sig == SIGUSR1 || sig == SIGUSR2) {
			audit_sig_pid = tsk->pid;
			// A task with no login identity is noted by its current uid instead.
			audit_sig_uid = tsk->loginuid != AUDIT_UNSET ? tsk->loginuid : current->cred->uid;
		}
		if (!audit_signals || !ctx || ctx->dummy)
			return 0;
	}
	if (!ctx || ctx->dummy)
		return 0;
	if (!ctx->target_pid) {
		ctx->target_pid = t->tgid;
		ctx->target_auid = t->loginuid;
		ctx->target_uid = t->real_cred->uid;
		ctx->target_sessionid = t->sessionid;
		ctx->target_sid = 0;
		memcpy(ctx->target_comm, t->comm, TASK_COMM_LEN);
		return 0;
	}
	// Only the newest block can have room, as a new one is pushed only when the head is full.
	auto *axp = (audit_aux_data_pids *)ctx->aux_pids;
	if (!axp || axp->pid_count == AUDIT_AUX_PIDS) {
		// Signals can be sent with locks held, so the allocation must not sleep.
		axp = (audit_aux_data_pids *)kzalloc(sizeof(*axp), GFP_ATOMIC);
		if (!axp)
			return -ENOMEM;
		axp->d.type = AUDIT_OBJ_PID;
		axp->d.next = ctx->aux_pids;
		ctx->aux_pids = &axp->d;
	}
	int i = axp->pid_count++;
	axp->target_pid[i] = t->tgid;
	axp->target_auid[i] = t->loginuid;
	axp->target_uid[i] = t->real_cred->uid;
	axp->target_sessionid[i] = t->sessionid;
	axp->target_sid[i] = 0;
	memcpy(axp->target_comm[i], t->comm, TASK_COMM_LEN);
	return 0;
}
