// System V message queues: typed receive modes, senders parked while the queue is full, and
// direct hand-over of a new message to a waiting receiver.
#include <asm/system.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/ipc.h>
#include <quorv/msg.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>

#include "ctl.h"

namespace {

ipc_ids *msg_ids(ipc_namespace *ns) { return &ns->ids[IPC_MSG_IDS]; }
msg_queue *msq_from_perm(kern_ipc_perm *p) { return container_of(p, msg_queue, q_perm); }

msg_queue *msg_lock_check(ipc_namespace *ns, int id)
{
	kern_ipc_perm *p = ipc_lock_check(msg_ids(ns), id);
	return IS_ERR(p) ? (msg_queue *)p : msq_from_perm(p);
}

void msg_unlock(msg_queue *msq) { ipc_unlock(&msq->q_perm); }

void atomic_add_ns(atomic_t *a, int v) { __atomic_add_fetch(&a->counter, v, __ATOMIC_SEQ_CST); }

int newque(ipc_namespace *ns, ipc_params *params)
{
	auto *msq = static_cast<msg_queue *>(ipc_rcu_alloc(sizeof(msg_queue)));
	if (!msq)
		return -ENOMEM;
	*msq = {};
	msq->q_perm.mode = (u16)(params->flg & S_IRWXUGO);
	msq->q_perm.key = params->key;
	int id = ipc_addid(msg_ids(ns), &msq->q_perm, ns->msg_ctlmni, params->id);
	if (id < 0) {
		ipc_rcu_putref(msq);
		return id;
	}
	msq->q_ctime = (long)get_seconds();
	msq->q_qbytes = (unsigned long)ns->msg_ctlmnb;
	INIT_LIST_HEAD(&msq->q_messages);
	INIT_LIST_HEAD(&msq->q_receivers);
	INIT_LIST_HEAD(&msq->q_senders);
	id = msq->q_perm.id;
	msg_unlock(msq);
	return id;
}

const ipc_ops msg_ops = {.getnew = newque, .associate = nullptr, .more_checks = nullptr};

void ss_add(msg_queue *msq, msg_sender *mss)
{
	mss->tsk = current;
	set_current_state(TASK_INTERRUPTIBLE);
	list_add_tail(&mss->list, &msq->q_senders);
}

// A sender whose entry a removal already took out finds its list pointers cleared.
void ss_del(msg_sender *mss)
{
	if (mss->list.next)
		list_del(&mss->list);
}

void ss_wakeup(list_head *h, int kill)
{
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, h) {
		msg_sender *mss = container_of(pos, msg_sender, list);
		if (kill) {
			list_del(&mss->list);
			mss->list.next = nullptr;
		}
		wake_up_process(mss->tsk);
	}
}

void wake_receiver(msg_receiver *msr, msg_msg *result)
{
	__atomic_store_n(&msr->r_msg, (msg_msg *)nullptr, __ATOMIC_SEQ_CST);
	wake_up_process(msr->r_tsk);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&msr->r_msg, result, __ATOMIC_RELEASE);
}

void expunge_all(msg_queue *msq, int res)
{
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &msq->q_receivers) {
		msg_receiver *msr = container_of(pos, msg_receiver, r_list);
		wake_receiver(msr, (msg_msg *)ERR_PTR(res));
	}
}

// Removal: registry write-locked, queue locked; unlocks it.
void freeque(ipc_namespace *ns, kern_ipc_perm *ipcp)
{
	msg_queue *msq = msq_from_perm(ipcp);
	expunge_all(msq, -EIDRM);
	ss_wakeup(&msq->q_senders, 1);
	ipc_rmid(msg_ids(ns), &msq->q_perm);
	msg_unlock(msq);
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &msq->q_messages) {
		msg_msg *msg = container_of(pos, msg_msg, m_list);
		atomic_add_ns(&ns->msg_hdrs, -1);
		free_msg(msg);
	}
	atomic_add_ns(&ns->msg_bytes, -(int)msq->q_cbytes);
	ipc_rcu_putref(msq);
}

int pipelined_send(msg_queue *msq, msg_msg *msg)
{
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &msq->q_receivers) {
		msg_receiver *msr = container_of(pos, msg_receiver, r_list);
		if (!testmsg(msg, msr->r_msgtype, msr->r_mode))
			continue;
		list_del(&msr->r_list);
		if (msr->r_maxsize < msg->m_ts) {
			wake_receiver(msr, (msg_msg *)ERR_PTR(-E2BIG));
		} else {
			msq->q_lrpid = task_pid_vnr(msr->r_tsk);
			msq->q_rtime = (long)get_seconds();
			wake_receiver(msr, msg);
			return 1;
		}
	}
	return 0;
}

int convert_mode(long *msgtyp, int msgflg)
{
	if (*msgtyp == 0)
		return SEARCH_ANY;
	if (*msgtyp < 0) {
		*msgtyp = *msgtyp == LONG_MIN ? LONG_MAX : -*msgtyp;
		return SEARCH_LESSEQUAL;
	}
	if (msgflg & MSG_EXCEPT)
		return SEARCH_NOTEQUAL;
	return SEARCH_EQUAL;
}

int sysvipc_msg_proc_show(seq_file *s, void *it)
{
	msg_queue *msq = msq_from_perm(static_cast<kern_ipc_perm *>(it));
	return seq_printf(s, "%10d %10d  %4o  %10lu %10lu %5u %5u %5u %5u %5u %5u %10lu %10lu %10lu\n",
			  msq->q_perm.key, msq->q_perm.id, msq->q_perm.mode, msq->q_cbytes, msq->q_qnum,
			  (unsigned)msq->q_lspid, (unsigned)msq->q_lrpid, msq->q_perm.uid, msq->q_perm.gid,
			  msq->q_perm.cuid, msq->q_perm.cgid, (unsigned long)msq->q_stime,
			  (unsigned long)msq->q_rtime, (unsigned long)msq->q_ctime);
}

long copy_msqid_to_user(void __user *buf, msqid64_ds *in, int version)
{
	if (version == IPC_64)
		return copy_to_user(buf, in, sizeof(*in)) ? -EFAULT : 0;
	msqid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->msg_perm, &out.msg_perm);
	out.msg_stime = (s32)in->msg_stime;
	out.msg_rtime = (s32)in->msg_rtime;
	out.msg_ctime = (s32)in->msg_ctime;
	out.msg_lcbytes = in->msg_cbytes;
	out.msg_cbytes = (u16)min<u32>(in->msg_cbytes, 65535);
	out.msg_lqbytes = in->msg_qbytes;
	out.msg_qbytes = (u16)min<u32>(in->msg_qbytes, 65535);
	out.msg_qnum = (u16)min<u32>(in->msg_qnum, 65535);
	out.msg_lspid = (u16)in->msg_lspid;
	out.msg_lrpid = (u16)in->msg_lrpid;
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long copy_msqid_from_user(msqid64_ds *out, void __user *buf, int version)
{
	if (version == IPC_64)
		return copy_from_user(out, buf, sizeof(*out)) ? -EFAULT : 0;
	msqid_ds in;
	if (copy_from_user(&in, buf, sizeof(in)))
		return -EFAULT;
	*out = {};
	out->msg_perm.uid = in.msg_perm.uid;
	out->msg_perm.gid = in.msg_perm.gid;
	out->msg_perm.mode = in.msg_perm.mode;
	out->msg_qbytes = in.msg_qbytes ? in.msg_qbytes : in.msg_lqbytes;
	return 0;
}

long msgctl_down(ipc_namespace *ns, int msqid, int cmd, void __user *buf, int version)
{
	msqid64_ds msqid64 = {};
	if (cmd == IPC_SET && copy_msqid_from_user(&msqid64, buf, version))
		return -EFAULT;
	auto remove = [ns](kern_ipc_perm *ipcp) { freeque(ns, ipcp); };
	auto set = [&](kern_ipc_perm *ipcp) -> long {
		if (msqid64.msg_qbytes > (u32)ns->msg_ctlmnb && !capable(CAP_SYS_RESOURCE))
			return -EPERM;
		msg_queue *msq = msq_from_perm(ipcp);
		msq->q_qbytes = msqid64.msg_qbytes;
		ipc_update_perm(&msqid64.msg_perm, ipcp);
		msq->q_ctime = (long)get_seconds();
		// Receivers re-check permission and type; senders may now fit.
		expunge_all(msq, -EAGAIN);
		ss_wakeup(&msq->q_senders, 0);
		return 0;
	};
	return ipcctl_down(msg_ids(ns), msqid, cmd, &msqid64.msg_perm, (int)msqid64.msg_qbytes, remove,
			   set);
}

}  // namespace

extern "C" {

void msg_init_ns(ipc_namespace *ns)
{
	ns->msg_ctlmax = MSGMAX;
	ns->msg_ctlmnb = MSGMNB;
	recompute_msgmni(ns);
	ns->msg_bytes.counter = 0;
	ns->msg_hdrs.counter = 0;
	ipc_init_ids(msg_ids(ns));
}

void msg_exit_ns(ipc_namespace *ns)
{
	free_ipcs(ns, msg_ids(ns), freeque);
	idr_destroy(&msg_ids(ns)->ipcs_idr);
}

void msg_init(void)
{
	msg_init_ns(&init_ipc_ns);
	printk("<6>msgmni has been set to %d\n", init_ipc_ns.msg_ctlmni);
	ipc_init_proc_interface("sysvipc/msg",
				"       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid      stime      rtime      ctime\n",
				IPC_MSG_IDS, sysvipc_msg_proc_show);
}

long sys_msgget(int key, int msgflg)
{
	ipc_namespace *ns = current_ipc_ns();
	ipc_params params = {};
	params.key = key;
	params.flg = msgflg;
	params.id = -1;
	return ipcget(ns, msg_ids(ns), &msg_ops, &params);
}

long sys_msgctl(int msqid, int cmd, void __user *buf)
{
	if (msqid < 0 || cmd < 0)
		return -EINVAL;
	int version = ipc_parse_version(&cmd);
	ipc_namespace *ns = current_ipc_ns();
	switch (cmd) {
	case IPC_INFO:
	case MSG_INFO: {
		if (!buf)
			return -EFAULT;
		msginfo info = {};
		info.msgmni = ns->msg_ctlmni;
		info.msgmax = ns->msg_ctlmax;
		info.msgmnb = ns->msg_ctlmnb;
		info.msgssz = MSGSSZ;
		info.msgseg = MSGSEG;
		long max_id = ipcctl_info(msg_ids(ns), [&] {
			if (cmd == MSG_INFO) {
				info.msgpool = msg_ids(ns)->in_use;
				info.msgmap = __atomic_load_n(&ns->msg_hdrs.counter, __ATOMIC_SEQ_CST);
				info.msgtql = __atomic_load_n(&ns->msg_bytes.counter, __ATOMIC_SEQ_CST);
			} else {
				info.msgmap = MSGMAP;
				info.msgpool = MSGPOOL;
				info.msgtql = MSGTQL;
			}
		});
		if (copy_to_user(buf, &info, sizeof(info)))
			return -EFAULT;
		return max_id;
	}
	case MSG_STAT:
	case IPC_STAT: {
		if (!buf)
			return -EFAULT;
		auto fill = [](kern_ipc_perm *ipcp, msqid64_ds *tbuf) {
			msg_queue *msq = msq_from_perm(ipcp);
			tbuf->msg_stime = (u32)msq->q_stime;
			tbuf->msg_rtime = (u32)msq->q_rtime;
			tbuf->msg_ctime = (u32)msq->q_ctime;
			tbuf->msg_cbytes = (u32)msq->q_cbytes;
			tbuf->msg_qnum = (u32)msq->q_qnum;
			tbuf->msg_qbytes = (u32)msq->q_qbytes;
			tbuf->msg_lspid = (u32)msq->q_lspid;
			tbuf->msg_lrpid = (u32)msq->q_lrpid;
		};
		return ipcctl_stat(msg_ids(ns), msqid, cmd, MSG_STAT, buf, version, &msqid64_ds::msg_perm,
				   fill, copy_msqid_to_user);
	}
	case IPC_SET:
	case IPC_RMID:
		return msgctl_down(ns, msqid, cmd, buf, version);
	default:
		return -EINVAL;
	}
}

long do_msgsnd(int msqid, long mtype, void __user *mtext, size_t msgsz, int msgflg)
{
	ipc_namespace *ns = current_ipc_ns();
	if (msgsz > (size_t)ns->msg_ctlmax || (long)msgsz < 0 || msqid < 0)
		return -EINVAL;
	if (mtype < 1)
		return -EINVAL;

	msg_msg *msg = load_msg(mtext, (int)msgsz);
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	msg->m_type = mtype;
	msg->m_ts = (int)msgsz;

	long err;
	msg_queue *msq = msg_lock_check(ns, msqid);
	if (IS_ERR(msq)) {
		err = PTR_ERR(msq);
		goto out_free;
	}
	for (;;) {
		err = -EACCES;
		if (ipcperms(&msq->q_perm, S_IWUGO))
			goto out_unlock_free;
		// The message count is bounded by the byte limit as well.
		if (msgsz + msq->q_cbytes <= msq->q_qbytes && 1 + msq->q_qnum <= msq->q_qbytes)
			break;
		if (msgflg & IPC_NOWAIT) {
			err = -EAGAIN;
			goto out_unlock_free;
		}
		msg_sender s;
		ss_add(msq, &s);
		ipc_rcu_getref(msq);
		msg_unlock(msq);
		schedule();

		ipc_lock_by_ptr(&msq->q_perm);
		ipc_rcu_putref(msq);
		if (msq->q_perm.deleted) {
			err = -EIDRM;
			goto out_unlock_free;
		}
		ss_del(&s);
		if (signal_pending(current)) {
			err = -ERESTARTNOHAND;
			goto out_unlock_free;
		}
	}

	msq->q_lspid = task_tgid_vnr(current);
	msq->q_stime = (long)get_seconds();
	if (!pipelined_send(msq, msg)) {
		list_add_tail(&msg->m_list, &msq->q_messages);
		msq->q_cbytes += msgsz;
		msq->q_qnum++;
		atomic_add_ns(&ns->msg_bytes, (int)msgsz);
		atomic_add_ns(&ns->msg_hdrs, 1);
	}
	err = 0;
	msg = nullptr;

out_unlock_free:
	msg_unlock(msq);
out_free:
	if (msg)
		free_msg(msg);
	return err;
}

long sys_msgsnd(int msqid, void __user *msgp, size_t msgsz, int msgflg)
{
	long mtype;
	if (get_user(mtype, static_cast<long __user *>(msgp)))
		return -EFAULT;
	return do_msgsnd(msqid, mtype, static_cast<char __user *>(msgp) + sizeof(long), msgsz, msgflg);
}

long do_msgrcv(int msqid, long *pmtype, void __user *mtext, size_t msgsz, long msgtyp, int msgflg)
{
	if (msqid < 0 || (long)msgsz < 0)
		return -EINVAL;
	int mode = convert_mode(&msgtyp, msgflg);
	ipc_namespace *ns = current_ipc_ns();

	msg_queue *msq = msg_lock_check(ns, msqid);
	if (IS_ERR(msq))
		return PTR_ERR(msq);

	msg_msg *msg;
	for (;;) {
		msg = (msg_msg *)ERR_PTR(-EACCES);
		if (ipcperms(&msq->q_perm, S_IRUGO))
			goto out_unlock;
		msg = msg_find(&msq->q_messages, msgtyp, mode);
		if (msg) {
			if ((long)msgsz < msg->m_ts && !(msgflg & MSG_NOERROR)) {
				msg = (msg_msg *)ERR_PTR(-E2BIG);
				goto out_unlock;
			}
			list_del(&msg->m_list);
			msq->q_qnum--;
			msq->q_rtime = (long)get_seconds();
			msq->q_lrpid = task_tgid_vnr(current);
			msq->q_cbytes -= (unsigned long)msg->m_ts;
			atomic_add_ns(&ns->msg_bytes, -msg->m_ts);
			atomic_add_ns(&ns->msg_hdrs, -1);
			ss_wakeup(&msq->q_senders, 0);
			msg_unlock(msq);
			break;
		}
		if (msgflg & IPC_NOWAIT) {
			msg = (msg_msg *)ERR_PTR(-ENOMSG);
			goto out_unlock;
		}
		msg_receiver msr_d;
		list_add_tail(&msr_d.r_list, &msq->q_receivers);
		msr_d.r_tsk = current;
		msr_d.r_msgtype = msgtyp;
		msr_d.r_mode = mode;
		msr_d.r_maxsize = (msgflg & MSG_NOERROR) ? 0x7fffffff : (long)msgsz;
		msr_d.r_msg = (msg_msg *)ERR_PTR(-EAGAIN);
		set_current_state(TASK_INTERRUPTIBLE);
		msg_unlock(msq);

		schedule();

		// The waker publishes the result after waking us: wait for it.
		msg = __atomic_load_n(&msr_d.r_msg, __ATOMIC_ACQUIRE);
		while (!msg) {
			cpu_relax();
			msg = __atomic_load_n(&msr_d.r_msg, __ATOMIC_ACQUIRE);
		}
		if (msg != ERR_PTR(-EAGAIN)) {
			if (IS_ERR(msg))
				return PTR_ERR(msg);
			break;
		}

		ipc_lock_by_ptr(&msq->q_perm);
		msg = __atomic_load_n(&msr_d.r_msg, __ATOMIC_ACQUIRE);
		if (msg != ERR_PTR(-EAGAIN)) {
			if (msg)  // the result came in meanwhile; the entry is already off the list
				goto out_unlock;
			// Being handed a result right now: let the waker finish.
			while (!msg) {
				cpu_relax();
				msg = __atomic_load_n(&msr_d.r_msg, __ATOMIC_ACQUIRE);
			}
			goto out_unlock;
		}
		list_del(&msr_d.r_list);
		if (signal_pending(current)) {
			msg = (msg_msg *)ERR_PTR(-ERESTARTNOHAND);
			goto out_unlock;
		}
	}
	goto done;

out_unlock:
	msg_unlock(msq);
done:
	if (IS_ERR(msg))
		return PTR_ERR(msg);

	{
		size_t n = msgsz > (size_t)msg->m_ts ? (size_t)msg->m_ts : msgsz;
		*pmtype = msg->m_type;
		long ret = store_msg(mtext, msg, (int)n) ? -EFAULT : (long)n;
		free_msg(msg);
		return ret;
	}
}

long sys_msgrcv(int msqid, void __user *msgp, size_t msgsz, long msgtyp, int msgflg)
{
	long mtype;
	long err = do_msgrcv(msqid, &mtype, static_cast<char __user *>(msgp) + sizeof(long), msgsz, msgtyp,
			     msgflg);
	if (err < 0)
		return err;
	if (put_user(mtype, static_cast<long __user *>(msgp)))
		return -EFAULT;
	return err;
}

int sysvipc_walk_msg(int (*func)(int id, kern_ipc_perm *perm, void *arg), void *arg)
{
	ipc_ids *ids = msg_ids(current_ipc_ns());
	int err = 0;
	down_write(&ids->rw_mutex);
	for (int slot = 0; !err; slot++) {
		kern_ipc_perm *perm = ipc_lock_next(ids, &slot);
		if (!perm)
			break;
		err = func(perm->id, perm, arg);
		ipc_unlock(perm);
	}
	up_write(&ids->rw_mutex);
	return err;
}
EXPORT_SYMBOL(sysvipc_walk_msg);

int sysvipc_setup_msg(s32 key, int id, int flags)
{
	ipc_namespace *ns = current_ipc_ns();
	ipc_params params = {};
	params.key = key;
	params.flg = flags | IPC_CREAT;
	params.id = id;
	return ipcget(ns, msg_ids(ns), &msg_ops, &params);
}
EXPORT_SYMBOL(sysvipc_setup_msg);

}
