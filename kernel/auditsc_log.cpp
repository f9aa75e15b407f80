// Writing one system-call event: the syscall record, the auxiliary and object records, the
// path records and the end-of-event record, all under the call's stamp.
#include "auditsc_internal.h"

#include <quorv/binfmts.h>
#include <quorv/cred.h>
#include <quorv/file.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/printk.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/uaccess.h>

// Turns a filled audit_context into the records of one event. audit_log_exit is the entry point:
// it refreshes the ids in the context, writes the syscall record, then walks the aux list, the
// special record, descriptors, socket address, target processes, working directory and path names,
// and closes with the end-of-event record. Each record is a buffer taken with audit_log_start,
// filled by the helpers and handed to audit_log_end. Two helpers may end a record and start
// another themselves, the exec argument writer and the IPC case of show_special, so the buffer
// held afterwards need not be the one first opened.
#define MAX_EXECVE_AUDIT_LEN 7500
#define AUDIT_ARG_MAX 131072

static void audit_log_cap(audit_buffer *ab, const char *prefix, const kernel_cap_t *cap)
{
	audit_log_format(ab, " %s=", prefix);
	// The high word goes first so that the two halves read as one 64-bit number: cap[1] = 0x1 and
	// cap[0] = 0x21 print as 0000000100000021.
	for (int i = 1; i >= 0; i--)
		audit_log_format(ab, "%08x", cap->cap[i]);
}

static bool cap_empty(const kernel_cap_t &c) { return !c.cap[0] && !c.cap[1]; }

// Empty sets are left out, and the effective flag and version follow only when at least one set
// was printed, so a file without capabilities adds nothing to its path record.
static void audit_log_fcaps(audit_buffer *ab, const audit_names *name)
{
	bool log = false;
	if (!cap_empty(name->fcap.permitted)) {
		audit_log_cap(ab, "cap_fp", &name->fcap.permitted);
		log = true;
	}
	if (!cap_empty(name->fcap.inheritable)) {
		audit_log_cap(ab, "cap_fi", &name->fcap.inheritable);
		log = true;
	}
	if (log)
		audit_log_format(ab, " cap_fe=%d cap_fver=%x", name->fcap.fE, name->fcap_ver);
}

static int audit_log_pid_context(audit_context *ctx, pid_t pid, u32 auid, u32 uid, u32 sessionid, const char *comm)
{
	audit_buffer *ab = audit_log_start(ctx, GFP_KERNEL, AUDIT_OBJ_PID);
	if (!ab)
		return 0;
	audit_log_format(ab, "opid=%d oauid=%d ouid=%d oses=%d", pid, (int)auid, (int)uid, (int)sessionid);
	audit_log_format(ab, " obj=(none)");
	audit_log_format(ab, " ocomm=");
	audit_log_untrustedstring(ab, comm);
	audit_log_end(ab);
	return 0;
}

// One argument of an exec, in chunks; the running record may be ended and a new one started.
static int audit_log_single_execve_arg(audit_context *ctx, audit_buffer **abp, int arg_num, size_t *len_sent,
				       const char __user *p, char *buf)
{
	// strnlen_user counts the terminator, returns 0 on a fault and more than the limit when no
	// terminator is found within it. For "ls" it gives 3, which leaves 2 bytes to log.
	long len = strnlen_user(p, AUDIT_ARG_MAX);
	if (len <= 0 || len > AUDIT_ARG_MAX) {
		// An argument that can't be read costs the task its life rather than leaving a gap in the
		// event; -1 tells the caller to stop.
		send_sig(SIGKILL, current, 0);
		return -1;
	}
	size_t len_left = (size_t)len - 1, len_full = len_left;
	// An empty argument writes nothing; the walk moves past its terminator.
	if (len_left == 0)
		return (int)len;
	bool too_long = false, has_cntl = false;
	// First pass: does the argument need hex?
	{
		size_t left = len_left;
		const char __user *q = p;
		// The whole argument is scanned before anything is written, since the encoding fixes the
		// chunk size and has to be the same for all of its chunks.
		while (left > 0) {
			size_t to_send = min(left, (size_t)MAX_EXECVE_AUDIT_LEN);
			if (copy_from_user(buf, q, to_send)) {
				send_sig(SIGKILL, current, 0);
				return -1;
			}
			buf[to_send] = 0;
			if (audit_string_contains_control(buf, to_send)) {
				has_cntl = true;
				break;
			}
			left -= to_send;
			q += to_send;
		}
	}
	// Hex doubles the text, so a chunk is halved to 3750 bytes. A plain argument 2 of 10000 bytes
	// becomes a2_len=10000 with a2[0] of 7500 bytes and a2[1] of 2500; in hex it is a2_len=20000
	// with chunks of 3750, 3750 and 2500.
	size_t max_chunk = has_cntl ? MAX_EXECVE_AUDIT_LEN / 2 : MAX_EXECVE_AUDIT_LEN;
	if (len_left > max_chunk)
		too_long = true;
	int digits = 1;
	// Counts the decimal digits of the argument number, 2 for argument 12, to estimate the room
	// its label takes.
	for (int n = arg_num; n >= 10; n /= 10)
		digits++;
	for (int i = 0; len_left > 0; i++) {
		size_t to_send = min(len_left, max_chunk);
		// Space left in the running record after the label, what was already sent and this chunk
		// as encoded. A full plain chunk of argument 2 gives 7500 - 6 - 0 - 7500 = -6 even with
		// nothing sent, so full chunks go into a record of their own.
		long room = MAX_EXECVE_AUDIT_LEN - (digits + 5) - (long)*len_sent - (long)(has_cntl ? 2 * to_send : to_send);
		if (room < 0) {
			*len_sent = 0;
			audit_log_end(*abp);
			*abp = audit_log_start(ctx, GFP_KERNEL, AUDIT_EXECVE);
			// The caller sees the null buffer through abp and ends its walk; the 0 returned here
			// is not a length.
			if (!*abp)
				return 0;
		}
		if (copy_from_user(buf, p, to_send)) {
			send_sig(SIGKILL, current, 0);
			return -1;
		}
		buf[to_send] = 0;
		if (too_long && i == 0)
			audit_log_format(*abp, " a%d_len=%zu", arg_num, has_cntl ? 2 * len_full : len_full);
		if (too_long)
			audit_log_format(*abp, " a%d[%d]=", arg_num, i);
		else
			audit_log_format(*abp, " a%d=", arg_num);
		if (has_cntl)
			audit_log_n_hex(*abp, (const unsigned char *)buf, to_send);
		else
			audit_log_string(*abp, buf);
		p += to_send;
		len_left -= to_send;
		*len_sent += (size_t)digits + 5 + (has_cntl ? 2 * to_send : to_send);
	}
	// The length includes the terminator, so that adding it to the pointer lands on the next
	// argument.
	return (int)len;
}

static void audit_log_execve_info(audit_context *ctx, audit_buffer **abp, audit_aux_data_execve *axi)
{
	// Only the calling task's own address space can be read.
	if (axi->mm != current->mm)
		return;
	audit_log_format(*abp, "argc=%d", axi->argc);
	auto *buf = (char *)kmalloc(MAX_EXECVE_AUDIT_LEN + 1, GFP_KERNEL);
	if (!buf) {
		audit_panic("out of memory for argv string\n");
		return;
	}
	const char __user *p = (const char __user *)axi->mm->arg_start;
	size_t len_sent = 0;
	// The argument strings lie back to back from arg_start, so each start is known only after the
	// one before it has been measured. The walk stops when the task was killed or when a follow-up
	// record could not be started.
	for (int i = 0; i < axi->argc; i++) {
		int len = audit_log_single_execve_arg(ctx, abp, i, &len_sent, p, buf);
		if (len < 0 || !*abp)
			break;
		p += len;
	}
	kfree(buf);
}

static void show_special(audit_context *ctx)
{
	audit_buffer *ab = audit_log_start(ctx, GFP_KERNEL, ctx->type);
	if (!ab)
		return;
	switch (ctx->type) {
	case AUDIT_SOCKETCALL:
		audit_log_format(ab, "nargs=%d", ctx->socketcall.nargs);
		for (int i = 0; i < ctx->socketcall.nargs; i++)
			audit_log_format(ab, " a%d=%lx", i, (unsigned long)ctx->socketcall.args[i]);
		break;
	case AUDIT_IPC:
		audit_log_format(ab, "ouid=%u ogid=%u mode=%#o", ctx->ipc.uid, ctx->ipc.gid, ctx->ipc.mode);
		// New permissions go into a second record, so the first must be ended before ab is reused;
		// the shared audit_log_end at the bottom then closes whichever is current.
		if (ctx->ipc.has_perm) {
			audit_log_end(ab);
			ab = audit_log_start(ctx, GFP_KERNEL, AUDIT_IPC_SET_PERM);
			if (!ab)
				return;
			audit_log_format(ab, "qbytes=%lx ouid=%u ogid=%u mode=%#o", ctx->ipc.qbytes, ctx->ipc.perm_uid,
					 ctx->ipc.perm_gid, ctx->ipc.perm_mode);
		}
		break;
	case AUDIT_MQ_OPEN:
		audit_log_format(ab, "oflag=0x%x mode=%#o mq_flags=0x%lx mq_maxmsg=%ld mq_msgsize=%ld mq_curmsgs=%ld",
				 ctx->mq_open.oflag, ctx->mq_open.mode, ctx->mq_open.mq_flags, ctx->mq_open.mq_maxmsg,
				 ctx->mq_open.mq_msgsize, ctx->mq_open.mq_curmsgs);
		break;
	case AUDIT_MQ_SENDRECV:
		audit_log_format(ab, "mqdes=%d msg_len=%zd msg_prio=%u abs_timeout_sec=%ld abs_timeout_nsec=%ld",
				 ctx->mq_sendrecv.mqdes, (ssize_t)ctx->mq_sendrecv.msg_len, ctx->mq_sendrecv.msg_prio,
				 ctx->mq_sendrecv.tv_sec, ctx->mq_sendrecv.tv_nsec);
		break;
	case AUDIT_MQ_NOTIFY:
		audit_log_format(ab, "mqdes=%d sigev_signo=%d", ctx->mq_notify.mqdes, ctx->mq_notify.sigev_signo);
		break;
	case AUDIT_MQ_GETSETATTR:
		audit_log_format(ab, "mqdes=%d mq_flags=0x%lx mq_maxmsg=%ld mq_msgsize=%ld mq_curmsgs=%ld ",
				 ctx->mq_getsetattr.mqdes, ctx->mq_getsetattr.mq_flags, ctx->mq_getsetattr.mq_maxmsg,
				 ctx->mq_getsetattr.mq_msgsize, ctx->mq_getsetattr.mq_curmsgs);
		break;
	case AUDIT_CAPSET:
		audit_log_format(ab, "pid=%d", ctx->capset.pid);
		audit_log_cap(ab, "cap_pi", &ctx->capset.cap.inheritable);
		audit_log_cap(ab, "cap_pp", &ctx->capset.cap.permitted);
		audit_log_cap(ab, "cap_pe", &ctx->capset.cap.effective);
		break;
	}
	audit_log_end(ab);
}

// Writes the name, inode and file capabilities of one path entry. With name "/tmp/x", a name_len
// of -1 logs the whole string and 5 logs just "/tmp/", while 0 logs the context's working
// directory instead of the string.
static void audit_log_name(audit_context *ctx, audit_buffer *ab, const audit_names *n)
{
	if (n->name) {
		switch (n->name_len) {
		case -1:
			audit_log_format(ab, " name=");
			audit_log_untrustedstring(ab, n->name);
			break;
		case 0:
			audit_log_d_path(ab, "name=", &ctx->pwd);
			break;
		default:
			audit_log_format(ab, " name=");
			audit_log_n_untrustedstring(ab, n->name, (size_t)n->name_len);
		}
	} else {
		audit_log_format(ab, " name=(null)");
	}
	if (n->ino != (unsigned long)-1) {
		// Device numbers keep the major above bit 20 and the minor in the low 20 bits, so 0x800001
		// prints as 08:01.
		audit_log_format(ab, " inode=%lu dev=%02x:%02x mode=%#o ouid=%u ogid=%u rdev=%02x:%02x", n->ino,
				 n->dev >> 20, n->dev & 0xFFFFF, n->mode, n->uid, n->gid, n->rdev >> 20, n->rdev & 0xFFFFF);
	}
	audit_log_fcaps(ab, n);
}

static void audit_log_syscall(audit_context *ctx, task_struct *tsk, audit_buffer *ab)
{
	audit_log_format(ab, "arch=%x syscall=%d", ctx->arch, ctx->major);
	if (ctx->personality)
		audit_log_format(ab, " per=%lx", ctx->personality);
	if (ctx->return_valid)
		audit_log_format(ab, " success=%s exit=%ld", ctx->return_valid == 1 ? "yes" : "no", ctx->return_code);
	char tty[64] = "(none)";
	// The terminal can be detached from the signal struct once siglock is dropped, so its name is
	// copied to the stack here and printed after the unlock. "(none)" stays when there is no
	// terminal.
	spin_lock_irq(&tsk->sighand->siglock);
	if (tsk->signal && tsk->signal->tty)
		strlcpy(tty, tsk->signal->tty->name, sizeof(tty));
	spin_unlock_irq(&tsk->sighand->siglock);
	audit_log_format(ab,
			 " a0=%lx a1=%lx a2=%lx a3=%lx items=%d ppid=%d pid=%d auid=%u uid=%u gid=%u euid=%u suid=%u "
			 "fsuid=%u egid=%u sgid=%u fsgid=%u tty=%s ses=%u",
			 ctx->argv[0], ctx->argv[1], ctx->argv[2], ctx->argv[3], ctx->name_count, ctx->ppid, ctx->pid,
			 tsk->loginuid, ctx->uid, ctx->gid, ctx->euid, ctx->suid, ctx->fsuid, ctx->egid, ctx->sgid,
			 ctx->fsgid, tty, tsk->sessionid);
	char name[TASK_COMM_LEN];
	get_task_comm(name, tsk);
	audit_log_format(ab, " comm=");
	audit_log_untrustedstring(ab, name);
	mm_struct *mm = tsk->mm;
	// Kernel threads have no mm, and their record then has no exe field. mmap_sem keeps exe_file
	// in place while its path is printed.
	if (mm) {
		down_read(&mm->mmap_sem);
		if (mm->exe_file)
			audit_log_d_path(ab, "exe=", &mm->exe_file->f_path);
		up_read(&mm->mmap_sem);
	}
	audit_log_key(ab, ctx->filterkey);
}

void audit_log_exit(audit_context *ctx, task_struct *tsk)
{
	const cred *c = current->cred;
	ctx->pid = tsk->pid;
	// A parent id already stored in the context is kept; only a zero is filled in here.
	if (!ctx->ppid)
		ctx->ppid = tsk->real_parent->tgid;
	ctx->uid = c->uid;
	ctx->euid = c->euid;
	ctx->suid = c->suid;
	ctx->fsuid = c->fsuid;
	ctx->gid = c->gid;
	ctx->egid = c->egid;
	ctx->sgid = c->sgid;
	ctx->fsgid = c->fsgid;
	ctx->personality = tsk->personality;

	audit_buffer *ab = audit_log_start(ctx, GFP_KERNEL, AUDIT_SYSCALL);
	if (!ab)
		return;
	audit_log_syscall(ctx, tsk, ab);
	audit_log_end(ab);

	for (audit_aux_data *aux = ctx->aux; aux; aux = aux->next) {
		ab = audit_log_start(ctx, GFP_KERNEL, aux->type);
		// A record that can't be started is skipped and the rest of the list is still logged.
		if (!ab)
			continue;
		if (aux->type == AUDIT_EXECVE) {
			// ab is passed by address because long arguments can replace it; the audit_log_end
			// below must act on the latest buffer.
			audit_log_execve_info(ctx, &ab, (audit_aux_data_execve *)aux);
		} else if (aux->type == AUDIT_BPRM_FCAPS) {
			auto *axs = (audit_aux_data_bprm_fcaps *)aux;
			audit_log_format(ab, "fver=%x", axs->fcap_ver);
			audit_log_cap(ab, "fp", &axs->fcap.permitted);
			audit_log_cap(ab, "fi", &axs->fcap.inheritable);
			audit_log_format(ab, " fe=%d", axs->fcap.fE);
			audit_log_cap(ab, "old_pp", &axs->old_pcap.permitted);
			audit_log_cap(ab, "old_pi", &axs->old_pcap.inheritable);
			audit_log_cap(ab, "old_pe", &axs->old_pcap.effective);
			audit_log_cap(ab, "new_pp", &axs->new_pcap.permitted);
			audit_log_cap(ab, "new_pi", &axs->new_pcap.inheritable);
			audit_log_cap(ab, "new_pe", &axs->new_pcap.effective);
		}
		audit_log_end(ab);
	}

	if (ctx->type)
		show_special(ctx);

	if (ctx->fds[0] != -1) {
		ab = audit_log_start(ctx, GFP_KERNEL, AUDIT_FD_PAIR);
		audit_log_format(ab, "fd0=%d fd1=%d", ctx->fds[0], ctx->fds[1]);
		audit_log_end(ab);
	}
	if (ctx->sockaddr_len) {
		ab = audit_log_start(ctx, GFP_KERNEL, AUDIT_SOCKADDR);
		if (ab) {
			audit_log_format(ab, "saddr=");
			audit_log_n_hex(ab, ctx->sockaddr, ctx->sockaddr_len);
			audit_log_end(ab);
		}
	}

	// Targets that were collected in batches come first, followed by the single one kept in the
	// context itself, where a zero target_pid means none.
	for (audit_aux_data *aux = ctx->aux_pids; aux; aux = aux->next) {
		auto *axs = (audit_aux_data_pids *)aux;
		for (int i = 0; i < axs->pid_count; i++)
			audit_log_pid_context(ctx, axs->target_pid[i], axs->target_auid[i], axs->target_uid[i],
					      axs->target_sessionid[i], axs->target_comm[i]);
	}
	if (ctx->target_pid)
		audit_log_pid_context(ctx, ctx->target_pid, ctx->target_auid, ctx->target_uid, ctx->target_sessionid,
				      ctx->target_comm);

	if (ctx->pwd.dentry && ctx->pwd.mnt) {
		ab = audit_log_start(ctx, GFP_KERNEL, AUDIT_CWD);
		if (ab) {
			audit_log_d_path(ab, "cwd=", &ctx->pwd);
			audit_log_end(ab);
		}
	}
	for (int i = 0; i < ctx->name_count; i++) {
		ab = audit_log_start(ctx, GFP_KERNEL, AUDIT_PATH);
		if (!ab)
			continue;
		// Items number from 0 up to one below the items= count of the syscall record. When a
		// record can't be started its number is missing, which shows the gap.
		audit_log_format(ab, "item=%d", i);
		audit_log_name(ctx, ab, &ctx->names[i]);
		audit_log_end(ab);
	}
	ab = audit_log_start(ctx, GFP_KERNEL, AUDIT_EOE);
	audit_log_end(ab);
}
