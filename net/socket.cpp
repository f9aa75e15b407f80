// BSD sockets: inodes of the internal sockfs with a file on top, the address-family registry,
// creation with the container's family restriction, the socket file operations and release.
#include <quorv/aio.h>
#include <quorv/audit.h>
#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/file_mode.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kmod.h>
#include <quorv/libfs.h>
#include <quorv/module.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/sock.h>
#include <quorv/ub_net.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/spinlock.h>
#include <quorv/splice.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

#include <stddef.h>

namespace {
// Socket and inode share one slab object, so each is reached from the other by a fixed offset and
// both live exactly as long as the inode. Dropping the last inode reference frees the socket too;
// nothing frees a socket by itself.
struct socket_alloc {
	socket sock;
	inode vfs_inode;
};

inline socket *SOCKET_I(inode *inode) { return &container_of(inode, socket_alloc, vfs_inode)->sock; }
inline inode *SOCK_INODE(socket *sock) { return &container_of(sock, socket_alloc, sock)->vfs_inode; }

DEFINE_SPINLOCK(net_family_lock);
const net_proto_family *net_families[NPROTO];
kmem_cache *sock_inode_cachep;
vfsmount *sock_mnt;
DEFINE_PER_CPU(int, sockets_in_use);
bool warned_sock_packet;

// Resets the socket half on each allocation, because the slab constructor init_once touches the
// inode half alone. The type stays unset here; __sock_create and sys_accept4 fill it in.
inode *sock_alloc_inode(super_block *)
{
	auto *ei = (socket_alloc *)kmem_cache_alloc(sock_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	init_waitqueue_head(&ei->sock.wait);
	ei->sock.fasync_list = nullptr;
	ei->sock.state = SS_UNCONNECTED;
	ei->sock.flags = 0;
	ei->sock.ops = nullptr;
	ei->sock.sk = nullptr;
	ei->sock.file = nullptr;
	return &ei->vfs_inode;
}

void sock_destroy_inode(inode *inode)
{
	kmem_cache_free(sock_inode_cachep, container_of(inode, socket_alloc, vfs_inode));
}

void init_once(void *foo)
{
	inode_init_once(&((socket_alloc *)foo)->vfs_inode);
}

const super_operations sockfs_ops = {
	.alloc_inode = sock_alloc_inode,
	.destroy_inode = sock_destroy_inode,
	.statfs = simple_statfs,
};

int sockfs_get_sb(file_system_type *fs_type, int, const char *, void *, vfsmount *mnt)
{
	return get_sb_pseudo(fs_type, "socket:", &sockfs_ops, SOCKFS_MAGIC, mnt);
}

file_system_type sock_fs_type = {
	.name = "sockfs",
	.get_sb = sockfs_get_sb,
	.kill_sb = kill_anon_super,
};

// Socket dentries are never hashed: the last put frees them.
int sockfs_delete_dentry(dentry *dentry)
{
	// sock_attach_file cleared this flag; with it set again dput destroys the dentry instead of
	// keeping it as an unused cache entry.
	dentry->d_flags |= DCACHE_UNHASHED;
	return 0;
}

// Builds the name on demand, since the dentry is allocated with an empty one. The text goes to the
// end of the buffer, as d_path expects: inode 1234 gives 13 characters and a terminator, so with a
// buflen of 64 the result starts at offset 50.
char *sockfs_dname(dentry *dentry, char *buffer, int buflen)
{
	char name[32];
	int len = snprintf(name, sizeof(name), "socket:[%lu]", dentry->d_inode->i_ino) + 1;
	if (len > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	buffer += buflen - len;
	memcpy(buffer, name, (size_t)len);
	return buffer;
}

const dentry_operations sockfs_dentry_operations = {
	.d_delete = sockfs_delete_dentry,
	.d_dname = sockfs_dname,
};

socket *file_socket(file *file) { return (socket *)file->private_data; }

// Shared body of vectored read and write. A socket has no position, so a nonzero one is refused.
// An empty read ends early, while an empty write still goes to the family, where it can mean a
// zero-length datagram.
ssize_t do_sock_io(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos, bool write)
{
	if (pos != 0)
		return -ESPIPE;
	size_t size = iov_length(iov, nr_segs);
	if (!write && size == 0)
		return 0;
	socket *sock = file_socket(iocb->ki_filp);
	msghdr msg = {};
	msg.msg_iov = (iovec *)iov;
	msg.msg_iovlen = (unsigned int)nr_segs;
	unsigned int flags = (iocb->ki_filp->f_flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
	if (write) {
		if (sock->type == SOCK_SEQPACKET)
			flags |= MSG_EOR;
		msg.msg_flags = flags;
		return sock->ops->sendmsg(iocb, sock, &msg, size);
	}
	msg.msg_flags = flags;
	return sock->ops->recvmsg(iocb, sock, &msg, size, (int)flags);
}

ssize_t sock_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	return do_sock_io(iocb, iov, nr_segs, pos, false);
}

ssize_t sock_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	return do_sock_io(iocb, iov, nr_segs, pos, true);
}

unsigned int sock_poll(file *file, poll_table_struct *wait)
{
	socket *sock = file_socket(file);
	return sock->ops->poll(file, sock, wait);
}

int sock_mmap(file *file, vm_area_struct *vma)
{
	socket *sock = file_socket(file);
	return sock->ops->mmap(file, sock, vma);
}

int sock_close(inode *inode, file *)
{
	if (!inode) {
		printk(KERN_DEBUG "sock_close: NULL inode\n");
		return 0;
	}
	sock_release(SOCKET_I(inode));
	return 0;
}

// Wake-ups walk the list under sk_callback_lock for reading, from softirqs too: every change
// of the list is made under it for writing, with bottom halves off.
int sock_fasync(int fd, file *filp, int on)
{
	// Allocated before any lock is taken, because GFP_KERNEL may sleep and the list is changed
	// under a spinning lock. If the file turns out to be listed already, the new entry is freed
	// unused.
	fasync_struct *fna = nullptr;
	if (on) {
		fna = static_cast<fasync_struct *>(kmem_cache_alloc(fasync_cache, GFP_KERNEL));
		if (!fna)
			return -ENOMEM;
	}
	socket *bsd = file_socket(filp);
	sock *sk = bsd->sk;
	if (!sk) {
		if (fna)
			kmem_cache_free(fasync_cache, fna);
		return -EINVAL;
	}
	// The socket lock keeps other callers of this function out during the search and the change,
	// so the walk below can do without sk_callback_lock.
	lock_sock(sk);
	spin_lock(&filp->f_lock);
	if (on)
		filp->f_flags |= FASYNC;
	else
		filp->f_flags &= ~FASYNC;
	spin_unlock(&filp->f_lock);

	// prev points at the link leading to the entry, so removing the head and removing a later
	// entry are the same assignment. Switching off a file that is not listed changes nothing and
	// returns 0.
	fasync_struct **prev = &bsd->fasync_list;
	while (*prev && (*prev)->fa_file != filp)
		prev = &(*prev)->fa_next;
	fasync_struct *fa = *prev;
	if (on && fa) {
		write_lock_bh(&sk->sk_callback_lock);
		fa->fa_fd = fd;
		write_unlock_bh(&sk->sk_callback_lock);
		kmem_cache_free(fasync_cache, fna);
	} else if (on) {
		fna->magic = FASYNC_MAGIC;
		fna->fa_file = filp;
		fna->fa_fd = fd;
		fna->fa_next = bsd->fasync_list;
		write_lock_bh(&sk->sk_callback_lock);
		bsd->fasync_list = fna;
		write_unlock_bh(&sk->sk_callback_lock);
	} else if (fa) {
		write_lock_bh(&sk->sk_callback_lock);
		*prev = fa->fa_next;
		write_unlock_bh(&sk->sk_callback_lock);
		// Walkers hold the read lock and the entry was unlinked under the write lock, so no reader
		// can still be on it.
		kmem_cache_free(fasync_cache, fa);
	}
	release_sock(sk);
	return 0;
}

ssize_t sock_sendpage(file *file, page *pg, int offset, size_t size, loff_t *, int more)
{
	socket *sock = file_socket(file);
	int flags = (file->f_flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
	if (more)
		flags |= MSG_MORE;
	return sock->ops->sendpage(sock, pg, offset, size, flags);
}

// Families without a splice reader of their own are read into fresh pages as any file is.
ssize_t sock_splice_read(file *file, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	socket *sock = file_socket(file);
	if (!sock->ops->splice_read)
		return default_file_splice_read(file, ppos, pipe, len, flags);
	return sock->ops->splice_read(sock, ppos, pipe, len, flags);
}

const file_operations socket_file_ops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = sock_aio_read,
	.aio_write = sock_aio_write,
	.poll = sock_poll,
	.unlocked_ioctl = sock_ioctl,
	.mmap = sock_mmap,
	.open = sock_no_open,
	.release = sock_close,
	.fasync = sock_fasync,
	.sendpage = sock_sendpage,
	.splice_write = generic_splice_sendpage,
	.splice_read = sock_splice_read,
};

// A file for the socket on the sockfs mount.
file *sock_attach_file(socket *sock, int flags)
{
	qstr name = {.hash = 0, .len = 0, .name = (const unsigned char *)""};
	dentry *d = d_alloc(sock_mnt->mnt_sb->s_root, &name);
	if (!d)
		return (file *)ERR_PTR(-ENOMEM);
	d->d_op = &sockfs_dentry_operations;
	// The dentry is not in the hash, but it poses as hashed so that its path is not printed as
	// that of a deleted file.
	d->d_flags &= ~DCACHE_UNHASHED;
	d_instantiate(d, SOCK_INODE(sock));
	file *f = alloc_file(mntget(sock_mnt), d, FMODE_READ | FMODE_WRITE, &socket_file_ops);
	if (!f) {
		// The socket keeps its inode: hold it across the dentry's put.
		__atomic_add_fetch(&SOCK_INODE(sock)->i_count.counter, 1, __ATOMIC_SEQ_CST);
		dput(d);
		mntput(sock_mnt);
		return (file *)ERR_PTR(-ENFILE);
	}
	// Set only once nothing can fail any more: sock_release takes a null file to mean that the
	// inode reference is still its own to drop.
	sock->file = f;
	f->f_flags = (unsigned)(O_RDWR | (flags & O_NONBLOCK));
	f->f_pos = 0;
	f->private_data = sock;
	return f;
}
}

extern "C" {

int zq_security_family_check(int family)
{
	if (ve_is_super(get_exec_env()))
		return 0;
	switch (family) {
	case AF_UNSPEC:
	case AF_UNIX:
	case AF_INET:
	case AF_INET6:
	case AF_NETLINK:
	case AF_PACKET:
	case 24:
		return 0;
	default:
		return -EAFNOSUPPORT;
	}
}

int zq_security_protocol_check(int protocol)
{
	if (ve_is_super(get_exec_env()))
		return 0;
	switch (protocol) {
	case 0:
	case 6:
	case 17:
	case 33:
	case 255:
		return 0;
	default:
		return -EAFNOSUPPORT;
	}
}

// Makes a socket with no protocol, file or type yet. The caller owns it and gives it up through
// sock_release, which also undoes the count taken here.
socket *sock_alloc(void)
{
	inode *inode = new_inode(sock_mnt->mnt_sb);
	if (!inode)
		return nullptr;
	socket *sock = SOCKET_I(inode);
	inode->i_mode = S_IFSOCK | S_IRWXUGO;
	inode->i_uid = current->cred->fsuid;
	inode->i_gid = current->cred->fsgid;
	get_cpu_var(sockets_in_use)++;
	put_cpu_var(sockets_in_use);
	return sock;
}

// Detaches the protocol, then drops the inode only if no file was attached; with a file, the inode
// goes with the file's dentry after this returns. Without one the socket may be freed here, so
// callers must not touch it afterwards.
void sock_release(socket *sock)
{
	if (sock->sk)
		ub_sock_sndqueuedel(sock->sk);
	if (sock->ops) {
		// Read before ops is cleared, and put only after release has run, since release may be
		// code of that module.
		module *owner = sock->ops->owner;
		sock->ops->release(sock);
		sock->ops = nullptr;
		module_put(owner);
	}
	if (sock->fasync_list)
		printk(KERN_ERR "sock_release: fasync list not empty!\n");
	get_cpu_var(sockets_in_use)--;
	put_cpu_var(sockets_in_use);
	if (!sock->file) {
		iput(SOCK_INODE(sock));
		return;
	}
	sock->file = nullptr;
}

int sock_i_uid(sock *sk)
{
	read_lock(&sk->sk_callback_lock);
	socket *bsd = sk->sk_socket;
	int uid = bsd ? (int)SOCK_INODE(bsd)->i_uid : 0;
	read_unlock(&sk->sk_callback_lock);
	return uid;
}

unsigned long sock_i_ino(sock *sk)
{
	read_lock(&sk->sk_callback_lock);
	socket *bsd = sk->sk_socket;
	unsigned long ino = bsd ? SOCK_INODE(bsd)->i_ino : 0;
	read_unlock(&sk->sk_callback_lock);
	return ino;
}

void socket_seq_show(seq_file *seq)
{
	int counter = 0;
	int cpu;
	// A socket made on CPU 0 and released on CPU 1 leaves +1 and -1, so only the sum has a
	// meaning, and CPUs now offline must be included. It is taken without a lock and can catch a
	// release without its creation, hence the clamp to 0.
	for_each_possible_cpu(cpu)
		counter += per_cpu(sockets_in_use, cpu);
	seq_printf(seq, "sockets: used %d\n", counter < 0 ? 0 : counter);
}

int sock_register(const net_proto_family *ops)
{
	if (ops->family >= NPROTO) {
		printk(KERN_CRIT "protocol %d >= NPROTO(%d)\n", ops->family, NPROTO);
		return -ENOBUFS;
	}
	int err = 0;
	spin_lock(&net_family_lock);
	if (net_families[ops->family])
		err = -EEXIST;
	else
		net_families[ops->family] = ops;
	spin_unlock(&net_family_lock);
	printk(KERN_INFO "NET: Registered protocol family %d\n", ops->family);
	return err;
}

void sock_unregister(int family)
{
	BUG_ON(family < 0 || family >= NPROTO);
	spin_lock(&net_family_lock);
	net_families[family] = nullptr;
	spin_unlock(&net_family_lock);
	// Creators that read the old record are done.
	synchronize_sched();
	printk(KERN_INFO "NET: Unregistered protocol family %d\n", family);
}

int __sock_create(net *ns, int family, int type, int protocol, socket **res, int kern)
{
	if (family < 0 || family >= NPROTO)
		return -EAFNOSUPPORT;
	if (type < 0 || type >= SOCK_MAX)
		return -EINVAL;
	if (family == AF_INET && type == SOCK_PACKET) {
		if (!warned_sock_packet) {
			warned_sock_packet = true;
			printk(KERN_INFO "%s uses obsolete (PF_INET,SOCK_PACKET)\n", current->comm);
		}
		family = AF_PACKET;
	}
	// Comes after the rewrite above, so such a caller is checked for AF_PACKET, and before any
	// allocation or module request, so a refused family loads nothing.
	int err = zq_security_family_check(family);
	if (err)
		return err;
	socket *sock = sock_alloc();
	if (!sock) {
		if (net_ratelimit())
			printk(KERN_WARNING "socket: no more sockets\n");
		return -ENFILE;
	}
	sock->type = (short)type;
	// Loading a module sleeps, so it is done outside the RCU section. This look is only a hint:
	// the pointer is read again below, and if it is still null the result is -EAFNOSUPPORT.
	if (!READ_ONCE(net_families[family]))
		request_module("net-pf-%d", family);

	rcu_read_lock();
	const net_proto_family *pf = rcu_dereference(net_families[family]);
	err = -EAFNOSUPPORT;
	// The owner must be pinned inside the RCU section. sock_unregister waits for such sections, so
	// the record cannot vanish between reading it and taking the reference.
	if (!pf || !try_module_get(pf->owner)) {
		rcu_read_unlock();
		goto out_release;
	}
	rcu_read_unlock();

	err = pf->create(ns, sock, protocol);
	if (err < 0)
		goto out_module_put;
	// The reference on the family's owner covers just the create call, while this one on the
	// operations' owner lasts as long as the socket and is dropped by sock_release.
	if (!try_module_get(sock->ops->owner)) {
		err = -EAFNOSUPPORT;
		goto out_module_busy;
	}
	module_put(pf->owner);
	*res = sock;
	return 0;

out_module_busy:
	// Release through the protocol, but its module reference was never taken.
	sock->ops->release(sock);
out_module_put:
	// With ops null, sock_release calls no protocol release and puts no module; it lowers the
	// count and drops the inode.
	sock->ops = nullptr;
	module_put(pf->owner);
out_release:
	sock_release(sock);
	return err;
}

int sock_create(int family, int type, int protocol, socket **res)
{
	return __sock_create(current->nsproxy->net_ns, family, type, protocol, res, 0);
}

int sock_create_kern(int family, int type, int protocol, socket **res)
{
	return __sock_create(&init_net, family, type, protocol, res, 1);
}

// On success the socket belongs to the file and goes when that is closed. On failure the caller
// still owns it and must call sock_release.
int sock_map_fd(socket *sock, int flags)
{
	int fd = alloc_fd(0, (unsigned)(flags & O_CLOEXEC));
	if (fd < 0)
		return fd;
	file *f = sock_attach_file(sock, flags);
	if (IS_ERR(f)) {
		put_unused_fd((unsigned)fd);
		return (int)PTR_ERR(f);
	}
	// Installed last, because from here on another thread can use or close the descriptor.
	fd_install((unsigned)fd, f);
	return fd;
}

socket *sock_from_file(file *f, int *err)
{
	if (f->f_op == &socket_file_ops)
		return file_socket(f);
	*err = -ENOTSOCK;
	return nullptr;
}

// On success the reference from fget stays with the caller, who drops it with fput on the socket's
// file; on failure none is kept.
socket *sockfd_lookup(int fd, int *err)
{
	file *f = fget((unsigned)fd);
	if (!f) {
		*err = -EBADF;
		return nullptr;
	}
	socket *sock = sock_from_file(f, err);
	if (!sock)
		fput(f);
	return sock;
}

int sock_sendmsg(socket *sock, msghdr *msg, size_t size)
{
	// The control block lives on this stack, so an operation reported as queued must be waited
	// for; otherwise its completion would write into a dead frame.
	kiocb iocb;
	init_sync_kiocb(&iocb, nullptr, current);
	int ret = sock->ops->sendmsg(&iocb, sock, msg, size);
	if (ret == -EIOCBQUEUED)
		ret = (int)wait_on_sync_kiocb(&iocb);
	return ret;
}

int sock_recvmsg(socket *sock, msghdr *msg, size_t size, int flags)
{
	kiocb iocb;
	init_sync_kiocb(&iocb, nullptr, current);
	int ret = sock->ops->recvmsg(&iocb, sock, msg, size, flags);
	if (ret == -EIOCBQUEUED)
		ret = (int)wait_on_sync_kiocb(&iocb);
	return ret;
}

// Needs room for MAX_SOCK_ADDR bytes at kaddr. A length of zero succeeds and leaves kaddr
// untouched, so users must go by the length.
int move_addr_to_kernel(void __user *uaddr, int ulen, sockaddr *kaddr)
{
	if (ulen < 0 || ulen > MAX_SOCK_ADDR)
		return -EINVAL;
	if (ulen == 0)
		return 0;
	if (copy_from_user(kaddr, uaddr, (unsigned long)ulen))
		return -EFAULT;
	return audit_sockaddr(ulen, kaddr);
}

// ulen is read as the room the caller has and written back as the full length. With 8 bytes of
// room for a 16-byte address, 8 bytes are copied and 16 is stored, which tells the caller that the
// address was cut.
int move_addr_to_user(sockaddr *kaddr, int klen, void __user *uaddr, int __user *ulen)
{
	int len;
	if (get_user(len, ulen))
		return -EFAULT;
	if (len > klen)
		len = klen;
	if (len < 0 || len > MAX_SOCK_ADDR)
		return -EINVAL;
	if (len) {
		if (audit_sockaddr(klen, kaddr))
			return -ENOMEM;
		if (copy_to_user(uaddr, kaddr, (unsigned long)len))
			return -EFAULT;
	}
	return put_user(klen, ulen);
}

int sock_init(void)
{
	skb_init();
	// Must exist before the mount, whose inodes come from it. SLAB_PANIC halts the boot on
	// failure, so the result is not checked.
	sock_inode_cachep = kmem_cache_create("sock_inode_cache", sizeof(socket_alloc), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT | SLAB_PANIC,
					      init_once);
	int err = register_filesystem(&sock_fs_type);
	if (err)
		return err;
	sock_mnt = kern_mount_data(&sock_fs_type, nullptr);
	if (IS_ERR(sock_mnt)) {
		err = (int)PTR_ERR(sock_mnt);
		sock_mnt = nullptr;
		unregister_filesystem(&sock_fs_type);
	}
	return err;
}
core_initcall(sock_init);
}
