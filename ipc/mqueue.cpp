// The message-queue file system: a flat directory of queue files per IPC name space. A queue's
// bytes are charged to its creator when it is made, and given back when its last user lets go.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/ipc.h>
#include <quorv/kernel.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/mqueue.h>
#include <quorv/pid.h>
#include <quorv/poll.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "mqueue_internal.h"

namespace {

// A queue is an inode with a mqueue_inode_info around it. mqueue_create counts it against the name
// space, mqueue_get_inode and init_queue charge its bytes and allocate the message array, and
// mqueue_delete_inode undoes all of this when the last reference goes, which may be long after
// mqueue_unlink. mq_lock guards the per-user byte counts, the queue counts and the super block's
// pointer to its name space; each queue's own lock guards its messages and its registration. User
// mounts can outlive the name space, so that pointer can be null.
kmem_cache *mqueue_inode_cachep;

extern const super_operations mqueue_super_ops;
extern const inode_operations mqueue_dir_inode_operations;

unsigned long queue_bytes(const mq_attr &attr)
{
	// Counts each slot at full size, used or not, plus its pointer: 10 messages of 8192 bytes with
	// 8-byte pointers cost 10 * (8 + 8192) = 82000. The same attributes must give the same sum
	// when the queue is deleted.
	return (unsigned long)attr.mq_maxmsg * (sizeof(msg_msg *) + (unsigned long)attr.mq_msgsize);
}

// Takes the charge from the caller's user record; false when it would overflow or pass the
// caller's limit.
bool charge_user(user_struct *u, unsigned long bytes)
{
	unsigned long limit = current->signal->rlim[RLIMIT_MSGQUEUE].rlim_cur;
	spin_lock(&mq_lock);
	bool ok = u->mq_bytes + bytes >= u->mq_bytes && u->mq_bytes + bytes <= limit;
	if (ok)
		u->mq_bytes += bytes;
	spin_unlock(&mq_lock);
	return ok;
}

void uncharge_user(user_struct *u, unsigned long bytes)
{
	spin_lock(&mq_lock);
	u->mq_bytes -= bytes;
	spin_unlock(&mq_lock);
}

// Sets the fields that cleanup reads before the first step that can fail, because a failed inode
// still goes through mqueue_delete_inode; a null user there means that nothing is charged or
// counted for it.
bool init_queue(mqueue_inode_info *info, ipc_namespace *ns, const mq_attr *attr)
{
	spin_lock_init(&info->lock);
	init_waitqueue_head(&info->wait_q);
	INIT_LIST_HEAD(&info->e_wait_q[SEND].list);
	INIT_LIST_HEAD(&info->e_wait_q[RECV].list);
	info->messages = nullptr;
	info->notify_owner = nullptr;
	info->notify_sock = nullptr;
	info->notify_cookie = nullptr;
	info->qsize = 0;
	info->user = nullptr;
	memset(&info->attr, 0, sizeof(info->attr));
	memset(&info->notify, 0, sizeof(info->notify));
	info->attr.mq_maxmsg = attr ? attr->mq_maxmsg : ns->mq_msg_max;
	info->attr.mq_msgsize = attr ? attr->mq_msgsize : ns->mq_msgsize_max;

	user_struct *u = current->cred->user;
	unsigned long bytes = queue_bytes(info->attr);
	if (!charge_user(u, bytes))
		return false;
	info->messages = static_cast<msg_msg **>(kmalloc(info->attr.mq_maxmsg * sizeof(msg_msg *), GFP_KERNEL));
	if (!info->messages) {
		uncharge_user(u, bytes);
		return false;
	}
	info->user = get_uid(u);
	return true;
}

inode *mqueue_get_inode(super_block *sb, ipc_namespace *ns, int mode, const mq_attr *attr)
{
	inode *ino = new_inode(sb);
	if (!ino)
		return nullptr;
	ino->i_mode = (u16)mode;
	ino->i_uid = current->cred->fsuid;
	ino->i_gid = current->cred->fsgid;
	ino->i_atime = ino->i_mtime = ino->i_ctime = current_fs_time(sb);
	if (S_ISREG(mode)) {
		ino->i_fop = &mqueue_file_operations;
		ino->i_size = FILENT_SIZE;
		if (!init_queue(MQUEUE_I(ino), ns, attr)) {
			make_bad_inode(ino);
			iput(ino);
			return nullptr;
		}
	} else if (S_ISDIR(mode)) {
		inc_nlink(ino);
		ino->i_size = 2 * DIRENT_SIZE;
		ino->i_op = &mqueue_dir_inode_operations;
		ino->i_fop = &simple_dir_operations;
	}
	return ino;
}

// The name space behind a super block, with a reference; null once the name space died.
ipc_namespace *get_ns_from_inode(inode *ino)
{
	spin_lock(&mq_lock);
	ipc_namespace *ns = get_ipc_ns(static_cast<ipc_namespace *>(ino->i_sb->s_fs_info));
	spin_unlock(&mq_lock);
	return ns;
}

// The slot is counted under the same lock as the limit is checked, so racing creators cannot pass
// it together; a failure further on gives it back. Any failure to make the inode, a refused charge
// included, is answered with -ENOMEM.
int mqueue_create(inode *dir, dentry *entry, int mode, nameidata *)
{
	spin_lock(&mq_lock);
	ipc_namespace *ns = get_ipc_ns(static_cast<ipc_namespace *>(dir->i_sb->s_fs_info));
	int error = 0;
	if (!ns)
		error = -EACCES;
	else if (ns->mq_queues_count >= ns->mq_queues_max && !capable(CAP_SYS_RESOURCE))
		error = -ENOSPC;
	else
		ns->mq_queues_count++;
	spin_unlock(&mq_lock);
	if (error)
		goto out;
	{
		// The requested sizes come from do_create through d_fsdata; null picks the name space's
		// defaults.
		inode *ino = mqueue_get_inode(dir->i_sb, ns, mode, static_cast<mq_attr *>(entry->d_fsdata));
		if (!ino) {
			spin_lock(&mq_lock);
			ns->mq_queues_count--;
			spin_unlock(&mq_lock);
			error = -ENOMEM;
			goto out;
		}
		dir->i_size += DIRENT_SIZE;
		dir->i_ctime = dir->i_mtime = dir->i_atime = current_fs_time(dir->i_sb);
		d_instantiate(entry, ino);
		dget(entry);  // the entry stays until unlink
	}
out:
	put_ipc_ns(ns);
	return error;
}

int mqueue_unlink(inode *dir, dentry *entry)
{
	inode *ino = entry->d_inode;
	dir->i_ctime = dir->i_mtime = dir->i_atime = current_fs_time(dir->i_sb);
	dir->i_size -= DIRENT_SIZE;
	drop_nlink(ino);
	// Gives back the reference mqueue_create took to pin the entry. The count and the charge stay
	// until the inode is deleted, so an unlinked queue that is still open still uses up its
	// owner's limit.
	dput(entry);
	return 0;
}

void free_queue(mqueue_inode_info *info)
{
	spin_lock(&info->lock);
	if (info->notify_owner)
		remove_notification(info);
	for (long i = 0; i < info->attr.mq_curmsgs; i++)
		free_msg(info->messages[i]);
	info->attr.mq_curmsgs = 0;
	kfree(info->messages);
	info->messages = nullptr;
	spin_unlock(&info->lock);
}

void mqueue_delete_inode(inode *ino)
{
	if (S_ISDIR(ino->i_mode)) {
		clear_inode(ino);
		return;
	}
	mqueue_inode_info *info = MQUEUE_I(ino);
	ipc_namespace *ns = get_ns_from_inode(ino);
	free_queue(info);
	clear_inode(ino);
	user_struct *user = info->user;
	if (user) {
		spin_lock(&mq_lock);
		// free_queue cleared only mq_curmsgs, so the attributes still give the amount that
		// init_queue charged.
		user->mq_bytes -= queue_bytes(info->attr);
		// The name space may already be gone; its count went with it.
		if (ns)
			ns->mq_queues_count--;
		spin_unlock(&mq_lock);
		info->user = nullptr;
		free_uid(user);
	}
	put_ipc_ns(ns);
}

ssize_t mqueue_read_file(file *filp, char __user *u_data, size_t count, loff_t *off)
{
	inode *ino = filp->f_path.dentry->d_inode;
	mqueue_inode_info *info = MQUEUE_I(ino);
	char buffer[FILENT_SIZE];
	spin_lock(&info->lock);
	bool reg = info->notify_owner != nullptr;
	snprintf(buffer, sizeof(buffer), "QSIZE:%-10lu NOTIFY:%-5d SIGNO:%-5d NOTIFY_PID:%-6d\n", info->qsize,
		 reg ? info->notify.sigev_notify : 0,
		 reg && info->notify.sigev_notify == SIGEV_SIGNAL ? info->notify.sigev_signo : 0,
		 reg ? pid_vnr(info->notify_owner) : 0);
	spin_unlock(&info->lock);
	// Copying to user space can sleep, so it is done from the stack buffer after the lock is
	// dropped.
	ssize_t ret = simple_read_from_buffer(u_data, count, off, buffer, strlen(buffer));
	if (ret > 0)
		ino->i_atime = ino->i_ctime = current_fs_time(ino->i_sb);
	return ret;
}

// A registration goes with its owner's last use of the queue.
int mqueue_flush_file(file *filp, files_struct *)
{
	mqueue_inode_info *info = MQUEUE_I(filp->f_path.dentry->d_inode);
	spin_lock(&info->lock);
	// flush runs at each close of a descriptor, so closing any one of its descriptors for the
	// queue ends the process's registration; other processes' closes leave it alone.
	if (info->notify_owner && info->notify_owner == task_tgid(current))
		remove_notification(info);
	spin_unlock(&info->lock);
	return 0;
}

unsigned int mqueue_poll_file(file *filp, poll_table_struct *wait)
{
	mqueue_inode_info *info = MQUEUE_I(filp->f_path.dentry->d_inode);
	// Joins the wait queue before looking at the state, so a message arriving in between still
	// wakes the caller. A partly filled queue reports both readable and writable.
	poll_wait(filp, &info->wait_q, wait);
	unsigned int mask = 0;
	spin_lock(&info->lock);
	if (info->attr.mq_curmsgs)
		mask = POLLIN | POLLRDNORM;
	if (info->attr.mq_curmsgs < info->attr.mq_maxmsg)
		mask |= POLLOUT | POLLWRNORM;
	spin_unlock(&info->lock);
	return mask;
}

inode *mqueue_alloc_inode(super_block *)
{
	auto *ei = static_cast<mqueue_inode_info *>(kmem_cache_alloc(mqueue_inode_cachep, GFP_KERNEL));
	return ei ? &ei->vfs_inode : nullptr;
}

void mqueue_destroy_inode(inode *ino) { kmem_cache_free(mqueue_inode_cachep, MQUEUE_I(ino)); }

// Runs when the slab makes the object, not at each allocation; what differs per queue is set by
// init_queue.
void init_once(void *foo)
{
	auto *p = static_cast<mqueue_inode_info *>(foo);
	inode_init_once(&p->vfs_inode);
}

int mqueue_fill_super(super_block *sb, void *data, int)
{
	auto *ns = static_cast<ipc_namespace *>(data);
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = MQUEUE_MAGIC;
	sb->s_op = &mqueue_super_ops;
	inode *root = mqueue_get_inode(sb, ns, S_IFDIR | S_ISVTX | S_IRWXUGO, nullptr);
	if (!root)
		return -ENOMEM;
	sb->s_root = d_alloc_root(root);
	if (!sb->s_root) {
		iput(root);
		return -ENOMEM;
	}
	return 0;
}

// A user's mount shows the queues of the mounting task's name space.
int mqueue_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	// The kernel's own mount from mq_init_ns brings its name space in data, which may not be the
	// one of the current task.
	if (!(flags & MS_KERNMOUNT))
		data = current_ipc_ns();
	return get_sb_ns(fs_type, flags, data, mqueue_fill_super, mnt);
}

const super_operations mqueue_super_ops = {
	.alloc_inode = mqueue_alloc_inode,
	.destroy_inode = mqueue_destroy_inode,
	.drop_inode = generic_delete_inode,
	.delete_inode = mqueue_delete_inode,
	.statfs = simple_statfs,
};

const inode_operations mqueue_dir_inode_operations = {
	.create = mqueue_create,
	.lookup = simple_lookup,
	.unlink = mqueue_unlink,
};

// kill_litter_super also drops the entries that mqueue_create pinned and nobody unlinked.
file_system_type mqueue_fs_type = {
	.name = "mqueue",
	.get_sb = mqueue_get_sb,
	.kill_sb = kill_litter_super,
};

}  // namespace

extern "C" {

DEFINE_SPINLOCK(mq_lock);

// The address of this table is also how queue_of tells a queue's descriptor from others.
const file_operations mqueue_file_operations = {
	.read = mqueue_read_file,
	.poll = mqueue_poll_file,
	.flush = mqueue_flush_file,
};

void mq_set_defaults(ipc_namespace *ns)
{
	ns->mq_queues_count = 0;
	ns->mq_queues_max = 256;
	ns->mq_msg_max = 10;
	ns->mq_msgsize_max = 8192;
}

int mq_init_ns(ipc_namespace *ns)
{
	mq_set_defaults(ns);
	vfsmount *m = kern_mount_data(&mqueue_fs_type, ns);
	if (IS_ERR(m)) {
		ns->mq_mnt = nullptr;
		return (int)PTR_ERR(m);
	}
	ns->mq_mnt = m;
	return 0;
}

// Has to run before mq_put_mnt, which clears mq_mnt and would turn this into a no-op. s_fs_info is
// read under mq_lock elsewhere, and no lock is taken here, so the caller must hold it.
void mq_clear_sbinfo(ipc_namespace *ns)
{
	if (ns->mq_mnt)
		ns->mq_mnt->mnt_sb->s_fs_info = nullptr;
}

void mq_put_mnt(ipc_namespace *ns)
{
	if (ns->mq_mnt)
		mntput(ns->mq_mnt);
	ns->mq_mnt = nullptr;
}

// The cache must exist before mq_init_ns mounts, since the mount allocates the root inode from it.
// A failure undoes the finished steps in reverse order.
int __init init_mqueue_fs(void)
{
	mqueue_inode_cachep =
		kmem_cache_create("mqueue_inode_cache", sizeof(mqueue_inode_info), 0, SLAB_HWCACHE_ALIGN, init_once);
	if (!mqueue_inode_cachep)
		return -ENOMEM;
	int error = mq_register_sysctl();
	if (error)
		goto out_cache;
	error = register_filesystem(&mqueue_fs_type);
	if (error)
		goto out_sysctl;
	error = mq_init_ns(&init_ipc_ns);
	if (error)
		goto out_filesystem;
	return 0;
out_filesystem:
	unregister_filesystem(&mqueue_fs_type);
out_sysctl:
	mq_unregister_sysctl();
out_cache:
	kmem_cache_destroy(mqueue_inode_cachep);
	mqueue_inode_cachep = nullptr;
	return error;
}
__initcall(init_mqueue_fs);

}  // extern "C"
