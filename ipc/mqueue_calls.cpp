// The message-queue system calls: open and unlink by name in the caller's name space's
// instance, send and receive by priority with hand-over to sleepers, notification and
// attributes.
#include <asm/system.h>
#include <quorv/audit.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/ipc.h>
#include <quorv/jiffies.h>
#include <quorv/mount.h>
#include <quorv/mqueue.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/netlink.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>

#include "mqueue_internal.h"

namespace {

// Absent: for ever. A malformed time: -EINVAL, reported only by a call that must wait.
long prepare_timeout(const timespec *abs)
{
	if (!abs)
		return MAX_SCHEDULE_TIMEOUT;
	if (abs->tv_nsec < 0 || abs->tv_nsec >= NSEC_PER_SEC || abs->tv_sec < 0)
		return -EINVAL;
	timespec now;
	getnstimeofday(&now);
	timespec left = timespec_sub(*abs, now);
	// timespec_sub gives a negative tv_sec for a time already past; such a call waits for zero
	// ticks and ends in -ETIMEDOUT instead of failing here.
	if (left.tv_sec < 0)
		return 0;
	// One tick more, because the current tick is already partly over and the sleep must not end
	// early. The clamp below keeps a huge wait from turning negative, which wait_for_turn would
	// take for an error.
	unsigned long ticks = timespec_to_jiffies(&left) + 1;
	return ticks > (unsigned long)MAX_SCHEDULE_TIMEOUT ? MAX_SCHEDULE_TIMEOUT : (long)ticks;
}

int copy_timeout(const timespec __user *u_abs, timespec *abs, long *timeout)
{
	if (u_abs && copy_from_user(abs, u_abs, sizeof(*abs)))
		return -EFAULT;
	*timeout = prepare_timeout(u_abs ? abs : nullptr);
	return 0;
}

// The queue behind a descriptor, or null (with *filp null too) when it is not one.
mqueue_inode_info *queue_of(int mqdes, file **filp)
{
	*filp = fget((unsigned)mqdes);
	if (!*filp)
		return nullptr;
	// Recognised by its operations table. On success the caller owns the file reference and must
	// fput it.
	if ((*filp)->f_op != &mqueue_file_operations) {
		fput(*filp);
		*filp = nullptr;
		return nullptr;
	}
	return MQUEUE_I((*filp)->f_path.dentry->d_inode);
}

void touch(inode *ino, bool modified)
{
	timespec now = current_fs_time(ino->i_sb);
	ino->i_atime = ino->i_ctime = now;
	if (modified)
		ino->i_mtime = now;
}

// Sleepers are kept so that the tail is the most urgent (the lowest static priority value)
// and, among equals, the oldest: hand-over always serves the tail.
void wq_add(mqueue_inode_info *info, int sr, ext_wait_queue *ewp)
{
	ewp->task = current;
	ext_wait_queue *walk;
	list_for_each_entry(walk, &info->e_wait_q[sr].list, list) {
		// Goes in just ahead of the first entry that is at least as urgent. With static priorities
		// 120, 110 in the list, 115 gives 120, 115, 110, and another 120 goes before the old one,
		// further from the tail.
		if (walk->task->static_prio <= current->static_prio) {
			list_add_tail(&ewp->list, &walk->list);
			return;
		}
	}
	list_add_tail(&ewp->list, &info->e_wait_q[sr].list);
}

int wait_state(ext_wait_queue *ewp) { return __atomic_load_n(&ewp->state, __ATOMIC_ACQUIRE); }

// Called with the queue locked; returns unlocked: 0 when served, else the error.
int wq_sleep(mqueue_inode_info *info, int sr, long timeout, ext_wait_queue *ewp)
{
	int retval;
	wq_add(info, sr, ewp);
	for (;;) {
		// The state is set while the lock is still held: a server that gets the lock next finds
		// the entry and its wake-up is not lost, even before schedule_timeout.
		set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock(&info->lock);
		long left = schedule_timeout(timeout);
		// PENDING means serve is still using the entry, which lies on this task's stack; returning
		// now would pull it away.
		while (wait_state(ewp) == STATE_PENDING)
			cpu_relax();
		if (wait_state(ewp) == STATE_READY)
			return 0;
		spin_lock(&info->lock);
		// serve runs under the lock, so with it held the state is either settled as READY or
		// untouched. Being served wins over a signal or a timeout that came at the same moment.
		if (wait_state(ewp) == STATE_READY) {
			spin_unlock(&info->lock);
			return 0;
		}
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (!left) {
			retval = -ETIMEDOUT;
			break;
		}
	}
	// Not served, so the entry is still linked and has to come off before its stack frame goes.
	list_del(&ewp->list);
	spin_unlock(&info->lock);
	return retval;
}

// A sender finds the queue full, a receiver empty: give up at once, or sleep until served
// (a sender's message travels with its entry, a receiver's arrives in it). Called locked,
// returns unlocked.
long wait_for_turn(mqueue_inode_info *info, file *filp, int sr, long timeout, msg_msg **msg)
{
	// O_NONBLOCK is looked at first, so such a descriptor gets -EAGAIN even with a malformed time;
	// otherwise the negative timeout is itself the error code.
	if ((filp->f_flags & O_NONBLOCK) || timeout < 0) {
		spin_unlock(&info->lock);
		return (filp->f_flags & O_NONBLOCK) ? -EAGAIN : timeout;
	}
	ext_wait_queue wait;
	// After a failure wait.msg is still what went in: a sender gets its own message back to free,
	// a receiver gets null.
	wait.msg = *msg;
	wait.state = STATE_NONE;
	long ret = wq_sleep(info, sr, timeout, &wait);
	*msg = wait.msg;
	return ret;
}

ext_wait_queue *wq_get_first_waiter(mqueue_inode_info *info, int sr)
{
	list_head *head = &info->e_wait_q[sr].list;
	return list_empty(head) ? nullptr : list_entry(head->prev, ext_wait_queue, list);
}

// The sleeper may look at its entry until it reads READY: pending first, then the wake-up.
void serve(ext_wait_queue *ewp)
{
	list_del(&ewp->list);
	__atomic_store_n(&ewp->state, STATE_PENDING, __ATOMIC_RELEASE);
	wake_up_process(ewp->task);
	// The last touch of the entry: from here on the sleeper may return and its stack be reused.
	__atomic_store_n(&ewp->state, STATE_READY, __ATOMIC_RELEASE);
}

// Keeps the array in rising order of priority, with the newest of equals lowest, so msg_get can
// take the last slot: the highest priority, oldest first. Inserting a 3 into 1, 3, 3 shifts both
// 3s up and puts the new one at index 1. The caller holds the lock and has made sure of a free
// slot.
void msg_insert(msg_msg *ptr, mqueue_inode_info *info)
{
	long k = info->attr.mq_curmsgs - 1;
	while (k >= 0 && info->messages[k]->m_type >= ptr->m_type) {
		info->messages[k + 1] = info->messages[k];
		k--;
	}
	info->attr.mq_curmsgs++;
	info->qsize += (unsigned long)ptr->m_ts;
	info->messages[k + 1] = ptr;
}

msg_msg *msg_get(mqueue_inode_info *info)
{
	msg_msg *m = info->messages[--info->attr.mq_curmsgs];
	info->qsize -= (unsigned long)m->m_ts;
	return m;
}

// The last byte of the cookie tells the reader of the socket whether a message came or the
// registration was removed.
void set_cookie(sk_buff *skb, char code) { skb->data[NOTIFY_COOKIE_LEN - 1] = code; }

void send_notify_signal(mqueue_inode_info *info)
{
	siginfo_t sig_i;
	memset(&sig_i, 0, sizeof(sig_i));
	sig_i.si_signo = info->notify.sigev_signo;
	sig_i.si_errno = 0;
	sig_i.si_code = SI_MESGQ;
	sig_i.si_value = info->notify.sigev_value;
	// The sender's process id as the owner's pid name space sees it, since the owner will read it
	// there.
	sig_i.si_pid = task_tgid_nr_ns(current, ns_of_pid(info->notify_owner));
	sig_i.si_uid = current->cred->uid;
	kill_pid_info(info->notify.sigev_signo, &sig_i, info->notify_owner);
}

// A message went into the queue (no receiver was waiting): fire a registration on the
// empty-to-non-empty step, then wake the pollers.
void do_notify(mqueue_inode_info *info)
{
	// The count already includes the new message, so 1 means the queue was empty before.
	if (info->notify_owner && info->attr.mq_curmsgs == 1) {
		switch (info->notify.sigev_notify) {
		case SIGEV_SIGNAL:
			send_notify_signal(info);
			break;
		case SIGEV_THREAD:
			set_cookie(info->notify_cookie, NOTIFY_WOKENUP);
			netlink_sendskb(info->notify_sock, info->notify_cookie);
			break;
		default:
			break;
		}
		// A registration fires once. It is taken down here and not by remove_notification, which
		// would send the cookie a second time with NOTIFY_REMOVED.
		put_pid(info->notify_owner);
		info->notify_owner = nullptr;
	}
	wake_up(&info->wait_q);
}

// A receiver took a message: a waiting sender's fills the slot, or pollers hear of room.
void pipelined_receive(mqueue_inode_info *info)
{
	ext_wait_queue *sender = wq_get_first_waiter(info, SEND);
	if (!sender) {
		wake_up_interruptible(&info->wait_q);
		return;
	}
	// No do_notify here: the queue was full until this receive, and with the lock held throughout
	// nobody sees it empty, even if it holds just one message.
	msg_insert(sender->msg, info);
	serve(sender);
}

bool mq_attr_ok(ipc_namespace *ns, const mq_attr *attr)
{
	if (attr->mq_maxmsg <= 0 || attr->mq_msgsize <= 0)
		return false;
	if (capable(CAP_SYS_RESOURCE)) {
		if (attr->mq_maxmsg > HARD_MSGMAX)
			return false;
	} else if (attr->mq_maxmsg > (long)ns->mq_msg_max || attr->mq_msgsize > (long)ns->mq_msgsize_max) {
		return false;
	}
	u64 text = (u64)attr->mq_maxmsg * (u64)attr->mq_msgsize;
	u64 total = (u64)attr->mq_maxmsg * ((u64)attr->mq_msgsize + sizeof(msg_msg *));
	return text <= 0xffffffffull && total <= 0xffffffffull;
}

// Both open paths consume the entry and mount references on failure, as dentry_open does.
file *open_failed(ipc_namespace *ns, dentry *entry, int error)
{
	dput(entry);
	mntput(ns->mq_mnt);
	return static_cast<file *>(ERR_PTR(error));
}

file *do_create(ipc_namespace *ns, dentry *dir, dentry *entry, int oflag, unsigned int mode, mq_attr *attr)
{
	if (attr) {
		if (!mq_attr_ok(ns, attr))
			return open_failed(ns, entry, -EINVAL);
		entry->d_fsdata = attr;  // the create operation picks the sizes up here
	}
	mode &= ~(unsigned)current_umask();
	int ret = mnt_want_write(ns->mq_mnt);
	if (ret) {
		entry->d_fsdata = nullptr;
		return open_failed(ns, entry, ret);
	}
	ret = vfs_create(dir->d_inode, entry, (int)mode, nullptr);
	// attr lies on the stack of sys_mq_open, so the entry, which outlives the call, must not keep
	// the pointer.
	entry->d_fsdata = nullptr;
	if (ret) {
		mnt_drop_write(ns->mq_mnt);
		return open_failed(ns, entry, ret);
	}
	// A new queue is opened without do_open's permission check, so the creator gets the access it
	// asked for whatever mode says.
	file *f = dentry_open(entry, ns->mq_mnt, oflag, current->cred);
	mnt_drop_write(ns->mq_mnt);
	return f;
}

file *do_open(ipc_namespace *ns, dentry *entry, int oflag)
{
	// Indexed by access mode: O_RDONLY 0, O_WRONLY 1, O_RDWR 2. The fourth value, 3, is refused
	// before the lookup, as it would read past the table.
	static const int oflag2acc[3] = {MAY_READ, MAY_WRITE, MAY_READ | MAY_WRITE};
	int acc = oflag & O_ACCMODE;
	if (acc == (O_RDWR | O_WRONLY))
		return open_failed(ns, entry, -EINVAL);
	if (inode_permission(entry->d_inode, oflag2acc[acc]))
		return open_failed(ns, entry, -EACCES);
	return dentry_open(entry, ns->mq_mnt, oflag, current->cred);
}

file *open_queue(ipc_namespace *ns, dentry *entry, int oflag, unsigned int mode, mq_attr *attr)
{
	if (!(oflag & O_CREAT)) {
		if (!entry->d_inode)
			return open_failed(ns, entry, -ENOENT);
		return do_open(ns, entry, oflag);
	}
	// Sizes in attr count only for a queue that is made here; an existing one keeps its own.
	if (!entry->d_inode)
		return do_create(ns, ns->mq_mnt->mnt_root, entry, oflag, mode, attr);
	if (oflag & O_EXCL)
		return open_failed(ns, entry, -EEXIST);
	return do_open(ns, entry, oflag);
}

// A thread notification: the prepared message attached to the netlink socket whose
// descriptor the request names. On success *sock holds the socket with the message queued
// on its charge.
int attach_cookie(const sigevent *n, sk_buff **nc, sock **sk)
{
	*nc = alloc_skb(NOTIFY_COOKIE_LEN, GFP_KERNEL);
	if (!*nc)
		return -ENOMEM;
	if (copy_from_user((*nc)->data, n->sigev_value.sival_ptr, NOTIFY_COOKIE_LEN))
		return -EFAULT;
	skb_put(*nc, NOTIFY_COOKIE_LEN);
	for (;;) {
		file *f = fget((unsigned)n->sigev_signo);
		if (!f)
			return -EBADF;
		*sk = netlink_getsockbyfilp(f);
		fput(f);
		if (IS_ERR(*sk)) {
			int err = (int)PTR_ERR(*sk);
			*sk = nullptr;
			return err;
		}
		long timeo = MAX_SCHEDULE_TIMEOUT;
		int ret = netlink_attachskb(*sk, *nc, &timeo, nullptr);
		if (ret == 1)
			continue;  // room was made, or the socket changed: look again
		if (ret) {
			// The buffer and the reference are gone with the error.
			*sk = nullptr;
			*nc = nullptr;
		}
		return ret;
	}
}

void register_notification(mqueue_inode_info *info, const sigevent *n, sk_buff **nc, sock **sk)
{
	memset(&info->notify, 0, sizeof(info->notify));
	info->notify.sigev_notify = n->sigev_notify;
	// The queue takes over the socket and the cookie, and the cleared pointers tell sys_mq_notify
	// that there is nothing left to release. SIGEV_NONE stores nothing more but still takes the
	// one registration slot.
	if (n->sigev_notify == SIGEV_THREAD) {
		info->notify_sock = *sk;
		info->notify_cookie = *nc;
		*sk = nullptr;
		*nc = nullptr;
	} else if (n->sigev_notify == SIGEV_SIGNAL) {
		info->notify.sigev_signo = n->sigev_signo;
		info->notify.sigev_value = n->sigev_value;
	}
	info->notify_owner = get_pid(task_tgid(current));
}

}  // namespace

extern "C" {

// Called with the queue's lock held and an owner set. For SIGEV_THREAD the stored cookie goes out
// with NOTIFY_REMOVED, so the listener learns that no message will follow.
void remove_notification(mqueue_inode_info *info)
{
	if (info->notify_owner && info->notify.sigev_notify == SIGEV_THREAD) {
		set_cookie(info->notify_cookie, NOTIFY_REMOVED);
		netlink_sendskb(info->notify_sock, info->notify_cookie);
	}
	info->notify_sock = nullptr;
	info->notify_cookie = nullptr;
	put_pid(info->notify_owner);
	info->notify_owner = nullptr;
}

long sys_mq_open(const char __user *u_name, int oflag, unsigned int mode, mq_attr __user *u_attr)
{
	mq_attr attr;
	if (u_attr && copy_from_user(&attr, u_attr, sizeof(attr)))
		return -EFAULT;
	__audit_mq_open(oflag, mode, u_attr ? &attr : nullptr);
	char *name = getname(u_name);
	if (IS_ERR(name))
		return PTR_ERR(name);
	// Reserved before the lookup, so a full descriptor table cannot fail the call after a queue
	// was created.
	long fd = alloc_fd(0, O_CLOEXEC);
	if (fd < 0) {
		putname(name);
		return fd;
	}
	ipc_namespace *ns = current_ipc_ns();
	dentry *root = ns->mq_mnt->mnt_root;
	// Held over lookup and creation, so two callers cannot both find the name missing and create
	// it.
	mutex_lock(&root->d_inode->i_mutex);
	dentry *entry = lookup_one_len(name, root, (int)strlen(name));
	file *filp;
	if (IS_ERR(entry)) {
		filp = reinterpret_cast<file *>(entry);
	} else {
		// This reference and the entry's go to the opened file, or are dropped on failure by
		// open_failed or dentry_open.
		mntget(ns->mq_mnt);
		filp = open_queue(ns, entry, oflag, mode, u_attr ? &attr : nullptr);
	}
	if (IS_ERR(filp)) {
		put_unused_fd((unsigned)fd);
		fd = PTR_ERR(filp);
	} else {
		fd_install((unsigned)fd, filp);
	}
	mutex_unlock(&root->d_inode->i_mutex);
	putname(name);
	return fd;
}

long sys_mq_unlink(const char __user *u_name)
{
	char *name = getname(u_name);
	if (IS_ERR(name))
		return PTR_ERR(name);
	ipc_namespace *ns = current_ipc_ns();
	dentry *root = ns->mq_mnt->mnt_root;
	inode *ino = nullptr;
	mutex_lock(&root->d_inode->i_mutex);
	dentry *entry = lookup_one_len(name, root, (int)strlen(name));
	long err;
	if (IS_ERR(entry)) {
		err = PTR_ERR(entry);
		goto out_unlock;
	}
	if (!entry->d_inode) {
		err = -ENOENT;
		goto out_dput;
	}
	// Held past the unlink: open descriptors keep the queue until their last close.
	ino = igrab(entry->d_inode);
	err = mnt_want_write(ns->mq_mnt);
	if (err)
		goto out_dput;
	err = vfs_unlink(entry->d_parent->d_inode, entry);
	mnt_drop_write(ns->mq_mnt);
out_dput:
	dput(entry);
out_unlock:
	mutex_unlock(&root->d_inode->i_mutex);
	putname(name);
	// Can be the last reference, in which case the queue is torn down here, after the directory's
	// mutex is released.
	if (ino)
		iput(ino);
	return err;
}

long sys_mq_timedsend(int mqdes, const char __user *u_msg_ptr, size_t msg_len, unsigned int msg_prio,
		      const timespec __user *u_abs_timeout)
{
	timespec abs;
	long timeout;
	if (copy_timeout(u_abs_timeout, &abs, &timeout))
		return -EFAULT;
	__audit_mq_sendrecv(mqdes, msg_len, msg_prio, u_abs_timeout ? &abs : nullptr);
	if (msg_prio >= MQ_PRIO_MAX)
		return -EINVAL;
	file *filp;
	mqueue_inode_info *info = queue_of(mqdes, &filp);
	if (!info)
		return -EBADF;
	long ret;
	if (!(filp->f_mode & FMODE_WRITE)) {
		ret = -EBADF;
		goto out_fput;
	}
	// Read without the lock, as the size is fixed when the queue is made.
	if (msg_len > (size_t)info->attr.mq_msgsize) {
		ret = -EMSGSIZE;
		goto out_fput;
	}
	{
		msg_msg *msg = load_msg(u_msg_ptr, (int)msg_len);
		if (IS_ERR(msg)) {
			ret = PTR_ERR(msg);
			goto out_fput;
		}
		msg->m_ts = (int)msg_len;
		msg->m_type = msg_prio;
		spin_lock(&info->lock);
		if (info->attr.mq_curmsgs == info->attr.mq_maxmsg) {
			ret = wait_for_turn(info, filp, SEND, timeout, &msg);
			// On success the receiver that made room has already put the message in the queue, so
			// only a failed wait leaves it to be freed here.
			if (ret < 0)
				free_msg(msg);
		} else {
			// A waiting receiver means the queue is empty, so the message goes straight to it; the
			// count stays 0 and no notification fires.
			ext_wait_queue *receiver = wq_get_first_waiter(info, RECV);
			if (receiver) {
				receiver->msg = msg;
				serve(receiver);
			} else {
				msg_insert(msg, info);
				do_notify(info);
			}
			touch(filp->f_path.dentry->d_inode, true);
			spin_unlock(&info->lock);
			ret = 0;
		}
	}
out_fput:
	fput(filp);
	return ret;
}

long sys_mq_timedreceive(int mqdes, char __user *u_msg_ptr, size_t msg_len, unsigned int __user *u_msg_prio,
			 const timespec __user *u_abs_timeout)
{
	timespec abs;
	long timeout;
	if (copy_timeout(u_abs_timeout, &abs, &timeout))
		return -EFAULT;
	__audit_mq_sendrecv(mqdes, msg_len, 0, u_abs_timeout ? &abs : nullptr);
	file *filp;
	mqueue_inode_info *info = queue_of(mqdes, &filp);
	if (!info)
		return -EBADF;
	long ret;
	msg_msg *msg = nullptr;
	if (!(filp->f_mode & FMODE_READ)) {
		ret = -EBADF;
		goto out_fput;
	}
	// The buffer must hold the largest message the queue takes, whatever waits.
	if (msg_len < (size_t)info->attr.mq_msgsize) {
		ret = -EMSGSIZE;
		goto out_fput;
	}
	spin_lock(&info->lock);
	if (info->attr.mq_curmsgs == 0) {
		ret = wait_for_turn(info, filp, RECV, timeout, &msg);
	} else {
		// The slot is freed first, so that pipelined_receive has room for a waiting sender's
		// message.
		msg = msg_get(info);
		touch(filp->f_path.dentry->d_inode, true);
		pipelined_receive(info);
		spin_unlock(&info->lock);
		ret = 0;
	}
	// Both ways of getting a message leave it owned by this call and the lock dropped, so copying
	// to user space may sleep.
	if (ret == 0) {
		ret = msg->m_ts;
		// The message is consumed even when it cannot be handed out.
		if ((u_msg_prio && put_user((unsigned int)msg->m_type, u_msg_prio)) ||
		    store_msg(u_msg_ptr, msg, msg->m_ts))
			ret = -EFAULT;
		free_msg(msg);
	}
out_fput:
	fput(filp);
	return ret;
}

long sys_mq_notify(int mqdes, const sigevent __user *u_notification)
{
	sigevent n;
	sk_buff *nc = nullptr;
	sock *sk = nullptr;
	long ret;
	file *filp = nullptr;
	mqueue_inode_info *info;
	if (u_notification) {
		if (copy_from_user(&n, u_notification, sizeof(n)))
			return -EFAULT;
		if (n.sigev_notify != SIGEV_NONE && n.sigev_notify != SIGEV_SIGNAL && n.sigev_notify != SIGEV_THREAD)
			return -EINVAL;
		if (n.sigev_notify == SIGEV_SIGNAL && !valid_signal((unsigned long)n.sigev_signo))
			return -EINVAL;
		if (n.sigev_notify == SIGEV_THREAD) {
			ret = attach_cookie(&n, &nc, &sk);
			if (ret)
				goto out;
		}
	}
	__audit_mq_notify(mqdes, u_notification ? &n : nullptr);
	info = queue_of(mqdes, &filp);
	if (!info) {
		ret = -EBADF;
		goto out;
	}
	ret = 0;
	spin_lock(&info->lock);
	if (!u_notification) {
		// Only the owner's request removes a registration; from others it does nothing and still
		// answers 0.
		if (info->notify_owner && info->notify_owner == task_tgid(current)) {
			remove_notification(info);
			touch(filp->f_path.dentry->d_inode, false);
		}
	} else if (info->notify_owner) {
		ret = -EBUSY;
	} else {
		register_notification(info, &n, &nc, &sk);
		touch(filp->f_path.dentry->d_inode, false);
	}
	spin_unlock(&info->lock);
	fput(filp);
out:
	// After -EBUSY both are still held and netlink_detachskb gives them back together; a buffer
	// without a socket is freed alone.
	if (sk)
		netlink_detachskb(sk, nc);
	else if (nc)
		kfree_skb(nc);
	return ret;
}

long sys_mq_getsetattr(int mqdes, const mq_attr __user *u_mqstat, mq_attr __user *u_omqstat)
{
	mq_attr mqstat, omqstat;
	if (u_mqstat) {
		if (copy_from_user(&mqstat, u_mqstat, sizeof(mqstat)))
			return -EFAULT;
		if (mqstat.mq_flags & ~O_NONBLOCK)
			return -EINVAL;
	}
	file *filp;
	mqueue_inode_info *info = queue_of(mqdes, &filp);
	if (!info)
		return -EBADF;
	spin_lock(&info->lock);
	omqstat = info->attr;
	// O_NONBLOCK belongs to the open file and not to the queue, so it comes from f_flags; taken
	// before the change below, it is the old setting that is returned.
	omqstat.mq_flags = filp->f_flags & O_NONBLOCK;
	if (u_mqstat) {
		__audit_mq_getsetattr(mqdes, &mqstat);
		spin_lock(&filp->f_lock);
		if (mqstat.mq_flags & O_NONBLOCK)
			filp->f_flags |= O_NONBLOCK;
		else
			filp->f_flags &= ~O_NONBLOCK;
		spin_unlock(&filp->f_lock);
		touch(filp->f_path.dentry->d_inode, false);
	}
	spin_unlock(&info->lock);
	fput(filp);
	if (u_omqstat && copy_to_user(u_omqstat, &omqstat, sizeof(omqstat)))
		return -EFAULT;
	return 0;
}

}  // extern "C"
