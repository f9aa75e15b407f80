// Local sockets: the socket table with its abstract and path names, creation, binding and
// autobinding, connection set-up, shutdown, release, poll and the family's start-up.
#include <asm/checksum.h>
#include <quorv/af_unix.h>
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/file_mode.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/init.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/path.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/termios.h>
#include <quorv/uaccess.h>
#include <quorv/ub_net.h>

#include <stddef.h>

namespace {
// Keeps local sockets in one hash table and implements the calls behind three handler tables. A
// socket starts in the extra unbound list at the end; binding moves it to a bucket chosen by name
// hash and type, or by inode number for a path. Datagram connect just records a peer. Stream and
// seqpacket connect queue a buffer owned by a ready-made embryo on the listener, and accept
// attaches that embryo to a new socket. unix_table_lock guards the table, a socket's state lock
// its connection state, and readlock keeps two binds of one socket apart.
hlist_head unix_socket_table[UNIX_HASH_SIZE + 1];
DEFINE_SPINLOCK(unix_table_lock);
// Counts sockets from unix_create1 until their destructor runs, so a released socket that is still
// referenced counts too.
int unix_nr_socks;
// Next number to try as an autobind name. It is advanced under unix_table_lock and kept to 20
// bits, which is five hex digits.
unsigned int ordernum = 1;

hlist_head *unix_sockets_unbound() { return &unix_socket_table[UNIX_HASH_SIZE]; }

// Folds the sum so that its high bits also affect the bucket: 0x12345678 becomes 0x1234444c, then
// 0x12267008, and the mask keeps the low bits of that.
unsigned unix_hash_fold(__wsum n)
{
	unsigned hash = (unsigned)n;
	hash ^= hash >> 16;
	hash ^= hash >> 8;
	return hash & (UNIX_HASH_SIZE - 1);
}

// Accepted sockets share the listener's address, so the last holder frees it.
void unix_release_addr(unix_address *addr)
{
	if (__atomic_sub_fetch(&addr->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		kfree(addr);
}

// hlist_del_init leaves the node marked unhashed, which __unix_insert_socket checks before adding
// it again.
void __unix_remove_socket(sock *sk) { hlist_del_init(&sk->sk_node); }

void __unix_insert_socket(hlist_head *list, sock *sk)
{
	WARN_ON(!hlist_unhashed(&sk->sk_node));
	hlist_add_head(&sk->sk_node, list);
}

void unix_remove_socket(sock *sk)
{
	spin_lock(&unix_table_lock);
	__unix_remove_socket(sk);
	spin_unlock(&unix_table_lock);
}

void unix_insert_socket(hlist_head *list, sock *sk)
{
	spin_lock(&unix_table_lock);
	__unix_insert_socket(list, sk);
	spin_unlock(&unix_table_lock);
}

sock *sk_of_node(hlist_node *n) { return container_of(n, sock, sk_node); }

sock *__unix_find_socket_byname(net *ns, const sockaddr_un *sunname, int len, int type,
				unsigned hash)
{
	// Equal names have equal hashes, so the same name with another type sits in another bucket and
	// the type needs no separate test.
	for (hlist_node *n = unix_socket_table[hash ^ (unsigned)type].first; n; n = n->next) {
		sock *s = sk_of_node(n);
		unix_sock *u = unix_sk(s);
		if (sock_net(s) != ns)
			continue;
		// addr is set here, because a socket enters these buckets only after bind or autobind has
		// given it one.
		if (u->addr->len == len && !memcmp(u->addr->name, sunname, (size_t)len))
			return s;
	}
	return nullptr;
}

// Takes the reference before dropping the lock, since a release could free the socket after that.
// The caller must sock_put it.
sock *unix_find_socket_byname(net *ns, const sockaddr_un *sunname, int len, int type,
			      unsigned hash)
{
	spin_lock(&unix_table_lock);
	sock *s = __unix_find_socket_byname(ns, sunname, len, type, hash);
	if (s)
		sock_hold(s);
	spin_unlock(&unix_table_lock);
	return s;
}

// Path names reach a socket whatever its namespace: the file system decides who sees it.
sock *unix_find_socket_byinode(inode *i)
{
	spin_lock(&unix_table_lock);
	sock *found = nullptr;
	for (hlist_node *n = unix_socket_table[i->i_ino & (UNIX_HASH_SIZE - 1)].first; n;
	     n = n->next) {
		sock *s = sk_of_node(n);
		dentry *d = unix_sk(s)->dentry;
		// Abstract sockets share these buckets and have no dentry, hence the null test.
		if (d && d->d_inode == i) {
			sock_hold(s);
			found = s;
			break;
		}
	}
	spin_unlock(&unix_table_lock);
	return found;
}

// Installed as sk_write_space by unix_create1. The callback lock keeps sk_sleep and sk_socket in
// place while they are used, since sock_orphan clears them under the same lock.
void unix_write_space(sock *sk)
{
	read_lock(&sk->sk_callback_lock);
	if (unix_writable(sk)) {
		if (sk->sk_sleep && waitqueue_active(sk->sk_sleep))
			__wake_up_sync_key(sk->sk_sleep, TASK_INTERRUPTIBLE, 1,
					   (void *)(unsigned long)(POLLOUT | POLLWRNORM | POLLWRBAND));
		sock_wake_async(sk->sk_socket, SOCK_WAKE_SPACE, POLL_OUT);
	}
	read_unlock(&sk->sk_callback_lock);
}

// By now the socket must be out of the table, detached from its socket and free of unsent buffers.
// One not marked dead has not been through unix_release_sock; it is reported, and its name and
// count are left alone.
void unix_sock_destructor(sock *sk)
{
	unix_sock *u = unix_sk(sk);
	skb_queue_purge(&sk->sk_receive_queue);
	WARN_ON(__atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED));
	WARN_ON(!hlist_unhashed(&sk->sk_node));
	WARN_ON(sk->sk_socket);
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk(KERN_INFO "Attempt to release alive unix socket: %p\n", (void *)sk);
		return;
	}
	if (u->addr)
		unix_release_addr(u->addr);
	__atomic_sub_fetch(&unix_nr_socks, 1, __ATOMIC_SEQ_CST);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
}

// Leaves the table first so that no new lookup finds the socket, then marks it dead under the
// state lock; a connector that found it earlier sees SOCK_DEAD and searches again. embrion is 1
// for a connection never accepted. The creation reference is dropped near the end, so the caller
// must not use sk afterwards.
int unix_release_sock(sock *sk, int embrion)
{
	unix_sock *u = unix_sk(sk);
	unix_remove_socket(sk);

	unix_state_lock(sk);
	sock_orphan(sk);
	sk->sk_shutdown = SHUTDOWN_MASK;
	// The path is detached under the lock but released later, because dput and mntput may sleep.
	dentry *d = u->dentry;
	u->dentry = nullptr;
	vfsmount *mnt = u->mnt;
	u->mnt = nullptr;
	// Saved for the queue loop below, which must know whether this was a listener after sk_state
	// has become TCP_CLOSE.
	int state = sk->sk_state;
	sk->sk_state = TCP_CLOSE;
	unix_state_unlock(sk);

	wake_up_interruptible_all(&u->peer_wait);

	sock *skpair = unix_peer(sk);
	if (skpair) {
		if (sk->sk_type == SOCK_STREAM || sk->sk_type == SOCK_SEQPACKET) {
			unix_state_lock(skpair);
			skpair->sk_shutdown = SHUTDOWN_MASK;
			// Closing with data unread, or before accept, gives the peer a reset error and not
			// just an end of data.
			if (!skb_queue_empty(&sk->sk_receive_queue) || embrion)
				skpair->sk_err = ECONNRESET;
			unix_state_unlock(skpair);
			skpair->sk_state_change(skpair);
			read_lock(&skpair->sk_callback_lock);
			sock_wake_async(skpair->sk_socket, SOCK_WAKE_WAITD, POLL_HUP);
			read_unlock(&skpair->sk_callback_lock);
		}
		sock_put(skpair);
		unix_peer(sk) = nullptr;
	}

	// A listener's queue holds the embryos of connections never accepted.
	sk_buff *skb;
	while ((skb = skb_dequeue(&sk->sk_receive_queue)) != nullptr) {
		if (state == TCP_LISTEN)
			unix_release_sock(skb->sk, 1);
		kfree_skb(skb);
	}
	if (d) {
		dput(d);
		mntput(mnt);
	}
	sock_put(sk);
	// Sockets passed inside messages can keep each other alive, and this release may have left
	// such a cycle unreachable.
	if (__atomic_load_n(&unix_tot_inflight, __ATOMIC_RELAXED))
		unix_gc();
	return 0;
}

int unix_release(socket *bsd)
{
	sock *sk = bsd->sk;
	if (!sk)
		return 0;
	bsd->sk = nullptr;
	return unix_release_sock(sk, 0);
}

// Gives an unnamed socket an abstract name: a zero byte and five hex digits. For ordernum 0x2a the
// digits are 0002a and len is 5 + 1 + 2 = 8. A socket that already has a name keeps it, and the
// call returns 0.
int unix_autobind(socket *bsd)
{
	sock *sk = bsd->sk;
	net *ns = sock_net(sk);
	unix_sock *u = unix_sk(sk);
	int err = 0;
	mutex_lock(&u->readlock);
	if (u->addr)
		goto out;
	{
		err = -ENOMEM;
		auto *addr = (unix_address *)kzalloc(sizeof(unix_address) + sizeof(short) + 16,
						     GFP_KERNEL);
		if (!addr)
			goto out;
		addr->name->sun_family = AF_UNIX;
		__atomic_store_n(&addr->refcnt.counter, 1, __ATOMIC_RELAXED);
		unsigned retries = 0;
		for (;;) {
			addr->len = snprintf(addr->name->sun_path + 1, 6, "%05x", ordernum) + 1 +
				    (int)sizeof(short);
			addr->hash = unix_hash_fold(csum_partial(addr->name, addr->len, 0));
			spin_lock(&unix_table_lock);
			// Advanced whether or not the name is free, so the next attempt by any socket tries
			// another number; 0xFFFFF wraps to 0.
			ordernum = (ordernum + 1) & 0xFFFFF;
			// On success the loop ends with the table lock still held, so nobody can take the name
			// before the insert below.
			if (!__unix_find_socket_byname(ns, addr->name, addr->len, bsd->type, addr->hash))
				break;
			spin_unlock(&unix_table_lock);
			// Every name taken: give up rather than spin for ever.
			if (retries++ == 0xFFFFF) {
				err = -ENOSPC;
				kfree(addr);
				goto out;
			}
			cond_resched();
		}
		// The lookup adds the type itself and so needed the bare hash; only now does addr->hash
		// become the bucket index.
		addr->hash ^= (unsigned)sk->sk_type;
		__unix_remove_socket(sk);
		u->addr = addr;
		__unix_insert_socket(&unix_socket_table[addr->hash], sk);
		spin_unlock(&unix_table_lock);
		err = 0;
	}
out:
	mutex_unlock(&u->readlock);
	return err;
}

// Returns the socket with a reference held, or null with *error set. A path must lead to a socket
// inode the caller may write, and a type mismatch gives -EPROTOTYPE. An abstract name held only by
// another type is simply not found, which gives -ECONNREFUSED.
sock *unix_find_other(net *ns, sockaddr_un *sunname, int len, int type, unsigned hash, int *error)
{
	sock *u;
	int err;
	if (sunname->sun_path[0]) {
		path p;
		err = kern_path(sunname->sun_path, LOOKUP_FOLLOW, &p);
		if (err)
			goto fail;
		inode *i = p.dentry->d_inode;
		err = inode_permission(i, MAY_WRITE);
		if (err)
			goto put_fail;
		err = -ECONNREFUSED;
		if (!S_ISSOCK(i->i_mode))
			goto put_fail;
		u = unix_find_socket_byinode(i);
		if (!u)
			goto put_fail;
		if (u->sk_type == type)
			touch_atime(p.mnt, p.dentry);
		path_put(&p);
		err = -EPROTOTYPE;
		if (u->sk_type != type) {
			sock_put(u);
			goto fail;
		}
		return u;
	put_fail:
		path_put(&p);
		goto fail;
	}
	err = -ECONNREFUSED;
	u = unix_find_socket_byname(ns, sunname, len, type, hash);
	if (!u)
		goto fail;
	if (unix_sk(u)->dentry)
		touch_atime(unix_sk(u)->mnt, unix_sk(u)->dentry);
	return u;
fail:
	*error = err;
	return nullptr;
}

// Makes the socket node of a path name: 0 with the new dentry and mount held in *res.
int unix_mknod(const char *sun_path, path *res)
{
	nameidata nd;
	int err = path_lookup(sun_path, LOOKUP_PARENT, &nd);
	if (err)
		return err;
	// lookup_create returns with the parent directory's i_mutex held, even on error, so every path
	// from here must unlock it.
	dentry *d = lookup_create(&nd, 0);
	err = (int)PTR_ERR(d);
	if (IS_ERR(d))
		goto out_unlock;
	{
		int mode = S_IFSOCK | (S_IRWXUGO & ~current_umask());
		err = mnt_want_write(nd.path.mnt);
		if (err)
			goto out_dput;
		err = vfs_mknod(nd.path.dentry->d_inode, d, mode, 0);
		mnt_drop_write(nd.path.mnt);
		if (err)
			goto out_dput;
		// Only the parent dentry is dropped: the mount reference passes to res together with the
		// new dentry.
		mutex_unlock(&nd.path.dentry->d_inode->i_mutex);
		dput(nd.path.dentry);
		res->dentry = d;
		res->mnt = nd.path.mnt;
		return 0;
	}
out_dput:
	dput(d);
out_unlock:
	mutex_unlock(&nd.path.dentry->d_inode->i_mutex);
	path_put(&nd.path);
	return err == -EEXIST ? -EADDRINUSE : err;
}

// An address of just the family field asks for an automatic name. A name is given once, so a
// second bind with an explicit one gets -EINVAL.
int unix_bind(socket *bsd, sockaddr *uaddr, int addr_len)
{
	sock *sk = bsd->sk;
	net *ns = sock_net(sk);
	unix_sock *u = unix_sk(sk);
	auto *sunaddr = (sockaddr_un *)uaddr;
	if (addr_len < (int)sizeof(short) || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (addr_len == (int)sizeof(short))
		return unix_autobind(bsd);
	unsigned hash = 0;
	int err = unix_mkname(sunaddr, addr_len, &hash);
	if (err < 0)
		return err;
	addr_len = err;
	// A mutex, since the allocation and file creation below may sleep. It stops a second bind from
	// slipping in between the u->addr check and the insert.
	mutex_lock(&u->readlock);
	unix_address *addr = nullptr;
	path p = {};
	hlist_head *list;
	err = -EINVAL;
	if (u->addr)
		goto out;
	err = -ENOMEM;
	addr = (unix_address *)kmalloc(sizeof(*addr) - sizeof(addr->name) + (size_t)addr_len,
				       GFP_KERNEL);
	if (!addr)
		goto out;
	memcpy(addr->name, sunaddr, (size_t)addr_len);
	addr->len = addr_len;
	addr->hash = hash ^ (unsigned)sk->sk_type;
	__atomic_store_n(&addr->refcnt.counter, 1, __ATOMIC_RELAXED);
	if (sunaddr->sun_path[0]) {
		err = unix_mknod(sunaddr->sun_path, &p);
		if (err) {
			unix_release_addr(addr);
			goto out;
		}
		addr->hash = UNIX_HASH_SIZE;
	}
	spin_lock(&unix_table_lock);
	if (!sunaddr->sun_path[0]) {
		err = -EADDRINUSE;
		// Check and insert share one hold of the table lock, or two sockets could both take the
		// name.
		if (__unix_find_socket_byname(ns, sunaddr, addr_len, sk->sk_type, hash)) {
			spin_unlock(&unix_table_lock);
			unix_release_addr(addr);
			goto out;
		}
		list = &unix_socket_table[addr->hash];
	} else {
		list = &unix_socket_table[p.dentry->d_inode->i_ino & (UNIX_HASH_SIZE - 1)];
		// The references from unix_mknod pass to the socket, and unix_release_sock drops them.
		u->dentry = p.dentry;
		u->mnt = p.mnt;
	}
	err = 0;
	__unix_remove_socket(sk);
	u->addr = addr;
	__unix_insert_socket(list, sk);
	spin_unlock(&unix_table_lock);
out:
	mutex_unlock(&u->readlock);
	return err;
}

// Locks in ascending address order, so two sockets connecting to each other cannot each wait for
// the other's lock. With a null or equal second socket it takes one lock only.
void unix_state_double_lock(sock *sk1, sock *sk2)
{
	if (sk1 == sk2 || !sk2) {
		unix_state_lock(sk1);
		return;
	}
	if (sk1 < sk2) {
		unix_state_lock(sk1);
		unix_state_lock(sk2);
	} else {
		unix_state_lock(sk2);
		unix_state_lock(sk1);
	}
}

void unix_state_double_unlock(sock *sk1, sock *sk2)
{
	if (sk1 == sk2 || !sk2) {
		unix_state_unlock(sk1);
		return;
	}
	unix_state_unlock(sk1);
	unix_state_unlock(sk2);
}

// The reference from unix_find_other becomes the one behind the peer pointer, so success has no
// sock_put for other. AF_UNSPEC clears the peer.
int unix_dgram_connect(socket *bsd, sockaddr *addr, int alen, int)
{
	sock *sk = bsd->sk;
	net *ns = sock_net(sk);
	auto *sunaddr = (sockaddr_un *)addr;
	sock *other;
	int err;
	if (addr->sa_family != AF_UNSPEC) {
		unsigned hash;
		err = unix_mkname(sunaddr, alen, &hash);
		if (err < 0)
			goto out;
		alen = err;
		if (test_bit(SOCK_PASSCRED, &bsd->flags) && !unix_sk(sk)->addr &&
		    (err = unix_autobind(bsd)) != 0)
			goto out;
	restart:
		other = unix_find_other(ns, sunaddr, alen, bsd->type, hash, &err);
		if (!other)
			goto out;
		unix_state_double_lock(sk, other);
		// The target may have been released between the lookup and the lock. Another socket could
		// own the name by now, so search again.
		if (sock_flag(other, SOCK_DEAD)) {
			unix_state_double_unlock(sk, other);
			sock_put(other);
			goto restart;
		}
		err = -EPERM;
		if (!unix_may_send(sk, other)) {
			unix_state_double_unlock(sk, other);
			sock_put(other);
			goto out;
		}
	} else {
		// Disconnecting.
		other = nullptr;
		unix_state_double_lock(sk, other);
	}
	if (unix_peer(sk)) {
		sock *old_peer = unix_peer(sk);
		unix_peer(sk) = other;
		unix_state_double_unlock(sk, other);
		// Reconnecting to the same peer skips the clean-up but still drops one reference, as the
		// lookup took a fresh one.
		if (other != old_peer)
			unix_dgram_disconnected(sk, old_peer);
		sock_put(old_peer);
	} else {
		unix_peer(sk) = other;
		unix_state_double_unlock(sk, other);
	}
	return 0;
out:
	return err;
}

// Called with other's state lock held, and returns with it released and the time left. Joining the
// queue before unlocking means a wake-up just before the sleep is not lost. The wait is exclusive,
// so unix_accept's wake-up for one freed slot rouses one waiter.
long unix_wait_for_peer(sock *other, long timeo)
{
	unix_sock *u = unix_sk(other);
	DEFINE_WAIT(wait);
	prepare_to_wait_exclusive(&u->peer_wait, &wait, TASK_INTERRUPTIBLE);
	bool sched = !sock_flag(other, SOCK_DEAD) && !(other->sk_shutdown & RCV_SHUTDOWN) &&
		     unix_recvq_full(other);
	unix_state_unlock(other);
	if (sched)
		timeo = schedule_timeout(timeo);
	finish_wait(&u->peer_wait, &wait);
	return timeo;
}

// A listener stores its own ids here, and unix_stream_connect later copies them to the client as
// those of its peer.
void init_peercred(sock *sk)
{
	sk->sk_peercred = {(u32)task_tgid_vnr(current), current->cred->euid, current->cred->egid};
}

// Builds the server's end before taking any state lock, because allocation may sleep. Success
// leaves sk and newsk holding a reference on each other, and a buffer owned by newsk in the
// listener's queue. The connect completes without waiting for accept.
int unix_stream_connect(socket *bsd, sockaddr *uaddr, int addr_len, int flags)
{
	auto *sunaddr = (sockaddr_un *)uaddr;
	sock *sk = bsd->sk;
	net *ns = sock_net(sk);
	unix_sock *u = unix_sk(sk), *newu, *otheru;
	sock *newsk = nullptr, *other = nullptr;
	sk_buff *skb = nullptr;
	unsigned hash;
	int st;
	long timeo;
	int err = unix_mkname(sunaddr, addr_len, &hash);
	if (err < 0)
		goto out;
	addr_len = err;
	if (test_bit(SOCK_PASSCRED, &bsd->flags) && !u->addr && (err = unix_autobind(bsd)) != 0)
		goto out;
	timeo = sock_sndtimeo(sk, flags & O_NONBLOCK);

	err = -ENOMEM;
	newsk = unix_create1(sock_net(sk), nullptr);
	if (!newsk)
		goto out;
	// The buffer stands for the request. What matters is its owner, newsk, which unix_accept reads
	// back.
	skb = sock_wmalloc(newsk, 1, 0, GFP_KERNEL);
	if (!skb)
		goto out;
	{
		unsigned long charge = skb_charge_size_const(1);
		if (ub_sock_getwres_other(newsk, charge))
			goto out;
		ub_skb_set_charge(skb, newsk, charge, UB_OTHERSOCKBUF);
	}
restart:
	other = unix_find_other(ns, sunaddr, addr_len, sk->sk_type, hash, &err);
	if (!other)
		goto out;
	unix_state_lock(other);
	if (sock_flag(other, SOCK_DEAD)) {
		unix_state_unlock(other);
		sock_put(other);
		goto restart;
	}
	err = -ECONNREFUSED;
	if (other->sk_state != TCP_LISTEN || (other->sk_shutdown & RCV_SHUTDOWN))
		goto out_unlock;
	if (unix_recvq_full(other)) {
		err = -EAGAIN;
		if (!timeo)
			goto out_unlock;
		// This unlocks other but keeps its reference, which a signal drops at out and a retry
		// drops below.
		timeo = unix_wait_for_peer(other, timeo);
		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			goto out;
		sock_put(other);
		goto restart;
	}

	// The connecting socket's state is checked only now, with the listener locked.
	st = sk->sk_state;
	// This also prevents a deadlock: other is listening, so a socket connecting to itself is
	// refused here, before its lock would be taken twice.
	switch (st) {
	case TCP_CLOSE:
		break;
	case TCP_ESTABLISHED:
		err = -EISCONN;
		goto out_unlock;
	default:
		err = -EINVAL;
		goto out_unlock;
	}
	unix_state_lock_nested(sk);
	// The state was read without sk's own lock, so another connect on the same socket may have
	// finished meanwhile.
	if (sk->sk_state != st) {
		unix_state_unlock(sk);
		unix_state_unlock(other);
		sock_put(other);
		goto restart;
	}

	sock_hold(sk);
	unix_peer(newsk) = sk;
	newsk->sk_state = TCP_ESTABLISHED;
	newsk->sk_type = sk->sk_type;
	init_peercred(newsk);
	newu = unix_sk(newsk);
	// The embryo has no socket to supply a wait queue, so it uses its own peer_wait until
	// sock_graft replaces it.
	newsk->sk_sleep = &newu->peer_wait;
	otheru = unix_sk(other);
	// The new end reports the listener's name by sharing its address, but stays in the unbound
	// list, so lookups find only the listener.
	if (otheru->addr) {
		__atomic_add_fetch(&otheru->addr->refcnt.counter, 1, __ATOMIC_SEQ_CST);
		newu->addr = otheru->addr;
	}
	if (otheru->dentry) {
		newu->dentry = dget(otheru->dentry);
		newu->mnt = mntget(otheru->mnt);
	}
	sk->sk_peercred = other->sk_peercred;
	bsd->state = SS_CONNECTED;
	sk->sk_state = TCP_ESTABLISHED;
	sock_hold(newsk);
	unix_peer(sk) = newsk;
	unix_state_unlock(sk);

	spin_lock(&other->sk_receive_queue.lock);
	// Queued with other's state lock still held. A release must take that lock before it drains
	// the queue, so it cannot miss this request.
	__skb_queue_tail(&other->sk_receive_queue, skb);
	spin_unlock(&other->sk_receive_queue.lock);
	unix_state_unlock(other);
	other->sk_data_ready(other, 0);
	sock_put(other);
	return 0;

out_unlock:
	if (other)
		unix_state_unlock(other);
out:
	kfree_skb(skb);
	// newsk has no peer on any path that leads here, so releasing it notifies nobody.
	if (newsk)
		unix_release_sock(newsk, 0);
	if (other)
		sock_put(other);
	return err;
}

// Here skb is the second sock, not a buffer. Each side holds a reference on the other. Datagram
// pairs keep their unconnected state, since the peer pointer is enough for them.
int unix_socketpair(socket *socka, socket *sockb)
{
	sock *ska = socka->sk, *skb = sockb->sk;
	sock_hold(ska);
	sock_hold(skb);
	unix_peer(ska) = skb;
	unix_peer(skb) = ska;
	init_peercred(ska);
	init_peercred(skb);
	if (ska->sk_type != SOCK_DGRAM) {
		ska->sk_state = TCP_ESTABLISHED;
		skb->sk_state = TCP_ESTABLISHED;
		socka->state = SS_CONNECTED;
		sockb->state = SS_CONNECTED;
	}
	return 0;
}

int unix_listen(socket *bsd, int backlog)
{
	sock *sk = bsd->sk;
	unix_sock *u = unix_sk(sk);
	int err = -EOPNOTSUPP;
	if (bsd->type != SOCK_STREAM && bsd->type != SOCK_SEQPACKET)
		return err;
	err = -EINVAL;
	if (!u->addr)
		return err;
	unix_state_lock(sk);
	if (sk->sk_state != TCP_CLOSE && sk->sk_state != TCP_LISTEN)
		goto out_unlock;
	// Connectors waiting under the smaller limit may now fit.
	if (backlog > sk->sk_max_ack_backlog)
		wake_up_interruptible_all(&u->peer_wait);
	sk->sk_max_ack_backlog = (unsigned short)backlog;
	sk->sk_state = TCP_LISTEN;
	init_peercred(sk);
	err = 0;
out_unlock:
	unix_state_unlock(sk);
	return err;
}

int unix_accept(socket *bsd, socket *newsock, int flags)
{
	sock *sk = bsd->sk;
	int err = -EOPNOTSUPP;
	if (bsd->type != SOCK_STREAM && bsd->type != SOCK_SEQPACKET)
		return err;
	err = -EINVAL;
	if (sk->sk_state != TCP_LISTEN)
		return err;
	// The request buffer's owner is the embryo of the new connection.
	sk_buff *skb = skb_recv_datagram(sk, 0, flags & O_NONBLOCK, &err);
	if (!skb)
		return err ? err : -EINVAL;
	// Read before the buffer is freed. The embryo's creation reference keeps it alive and from now
	// on serves the new socket.
	sock *tsk = skb->sk;
	skb_free_datagram(sk, skb);
	wake_up_interruptible(&unix_sk(sk)->peer_wait);
	unix_state_lock(tsk);
	newsock->state = SS_CONNECTED;
	sock_graft(tsk, newsock);
	unix_state_unlock(tsk);
	return 0;
}

int unix_getname(socket *bsd, sockaddr *uaddr, int *uaddr_len, int peer)
{
	sock *sk = bsd->sk;
	auto *sunaddr = (sockaddr_un *)uaddr;
	int err = 0;
	if (peer) {
		sk = unix_peer_get(sk);
		if (!sk)
			return -ENOTCONN;
	} else {
		// Matches the reference unix_peer_get takes, so one sock_put serves both cases.
		sock_hold(sk);
	}
	unix_sock *u = unix_sk(sk);
	unix_state_lock(sk);
	if (!u->addr) {
		sunaddr->sun_family = AF_UNIX;
		sunaddr->sun_path[0] = 0;
		*uaddr_len = (int)sizeof(short);
	} else {
		*uaddr_len = u->addr->len;
		memcpy(sunaddr, u->addr->name, (size_t)*uaddr_len);
	}
	unix_state_unlock(sk);
	sock_put(sk);
	return err;
}

int unix_shutdown(socket *bsd, int mode)
{
	sock *sk = bsd->sk;
	// Turns the argument into bits: 0 gives 1 (receive), 1 gives 2 (send) and 2 gives 3 (both). A
	// 3 becomes 4, which the mask clears, so nothing is done.
	mode = (mode + 1) & (RCV_SHUTDOWN | SEND_SHUTDOWN);
	if (!mode)
		return 0;
	unix_state_lock(sk);
	sk->sk_shutdown |= (unsigned char)mode;
	sock *other = unix_peer(sk);
	if (other)
		sock_hold(other);
	// other's lock is taken only after this one is dropped, so the two never nest; the reference
	// keeps other alive in between.
	unix_state_unlock(sk);
	sk->sk_state_change(sk);
	if (other && (sk->sk_type == SOCK_STREAM || sk->sk_type == SOCK_SEQPACKET)) {
		int peer_mode = 0;
		// The directions swap: our closed receive side is the peer's closed send side.
		if (mode & RCV_SHUTDOWN)
			peer_mode |= SEND_SHUTDOWN;
		if (mode & SEND_SHUTDOWN)
			peer_mode |= RCV_SHUTDOWN;
		unix_state_lock(other);
		other->sk_shutdown |= (unsigned char)peer_mode;
		unix_state_unlock(other);
		other->sk_state_change(other);
		read_lock(&other->sk_callback_lock);
		if (peer_mode == SHUTDOWN_MASK)
			sock_wake_async(other->sk_socket, SOCK_WAKE_WAITD, POLL_HUP);
		else if (peer_mode & RCV_SHUTDOWN)
			sock_wake_async(other->sk_socket, SOCK_WAKE_WAITD, POLL_IN);
		read_unlock(&other->sk_callback_lock);
	}
	if (other)
		sock_put(other);
	return 0;
}

int unix_ioctl(socket *bsd, unsigned int cmd, unsigned long arg)
{
	sock *sk = bsd->sk;
	int amount;
	switch (cmd) {
	case TTY_IOC_OUTPUT_PENDING:
		amount = sk_wmem_alloc_get(sk);
		break;
	case TTY_IOC_INPUT_PENDING: {
		// A listener's queue holds connection requests, not data to count.
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		spin_lock(&sk->sk_receive_queue.lock);
		amount = 0;
		// Connected types report the bytes of all queued buffers, datagram sockets the size of the
		// next message only.
		if (sk->sk_type == SOCK_STREAM || sk->sk_type == SOCK_SEQPACKET) {
			for (sk_buff *skb = sk->sk_receive_queue.next;
			     skb != (sk_buff *)&sk->sk_receive_queue; skb = skb->next)
				amount += (int)skb->len;
		} else {
			sk_buff *skb = skb_peek(&sk->sk_receive_queue);
			if (skb)
				amount = (int)skb->len;
		}
		spin_unlock(&sk->sk_receive_queue.lock);
		break;
	}
	default:
		return -ENOIOCTLCMD;
	}
	return put_user(amount, (int __user *)arg) ? -EFAULT : 0;
}

unsigned int unix_poll(file *file, socket *bsd, poll_table_struct *wait)
{
	sock *sk = bsd->sk;
	poll_wait(file, sk->sk_sleep, wait);
	unsigned long charge = skb_charge_size_const(1632);
	// Writability also depends on the resource account: without a reservation POLLOUT is withheld,
	// and the socket joins the queue of those waiting for resources.
	int no_ub_res = ub_sock_make_wreserv(sk, UB_OTHERSOCKBUF, charge);
	if (no_ub_res)
		ub_sock_snd_queue_add(sk, UB_OTHERSOCKBUF, charge);
	unsigned int mask = 0;
	if (sk->sk_err)
		mask |= POLLERR;
	if (sk->sk_shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP;
	if (!skb_queue_empty(&sk->sk_receive_queue) || (sk->sk_shutdown & RCV_SHUTDOWN))
		mask |= POLLIN | POLLRDNORM;
	if ((sk->sk_type == SOCK_STREAM || sk->sk_type == SOCK_SEQPACKET) &&
	    sk->sk_state == TCP_CLOSE)
		mask |= POLLHUP;
	if (!no_ub_res && unix_writable(sk))
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	return mask;
}

unsigned int unix_dgram_poll(file *file, socket *bsd, poll_table_struct *wait)
{
	sock *sk = bsd->sk;
	poll_wait(file, sk->sk_sleep, wait);
	unsigned int mask = 0;
	if (sk->sk_err || !skb_queue_empty(&sk->sk_error_queue))
		mask |= POLLERR;
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP;
	if (sk->sk_shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	if (!skb_queue_empty(&sk->sk_receive_queue) || (sk->sk_shutdown & RCV_SHUTDOWN))
		mask |= POLLIN | POLLRDNORM;
	if (sk->sk_type == SOCK_SEQPACKET) {
		if (sk->sk_state == TCP_CLOSE)
			mask |= POLLHUP;
		if (sk->sk_state == TCP_SYN_SENT)
			return mask;
	}
	bool writable = unix_writable(sk);
	if (writable) {
		sock *other = unix_peer_get(sk);
		if (other) {
			// A peer not connected back to us may have its queue filled by others, so its
			// peer_wait is watched too and room made there wakes this poll.
			if (unix_peer(other) != sk) {
				poll_wait(file, &unix_sk(other)->peer_wait, wait);
				if (unix_recvq_full(other))
					writable = false;
			}
			sock_put(other);
		}
	}
	if (writable)
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	else
		set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
	return mask;
}

const proto_ops unix_stream_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_poll,
	.ioctl = unix_ioctl,
	.compat_ioctl = nullptr,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = unix_stream_sendmsg,
	.recvmsg = unix_stream_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

// Connecting only records a peer, so listen and accept are refused.
const proto_ops unix_dgram_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_dgram_connect,
	.socketpair = unix_socketpair,
	.accept = sock_no_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = unix_dgram_sendmsg,
	.recvmsg = unix_dgram_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

// Connects and accepts like a stream socket, but polls like a datagram one.
const proto_ops unix_seqpacket_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.compat_ioctl = nullptr,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = unix_seqpacket_sendmsg,
	.recvmsg = unix_dgram_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

// obj_size covers the whole unix_sock, so unix_sk can be used on what sk_alloc returns.
proto unix_proto = {.obj_size = sizeof(unix_sock), .name = "UNIX"};

int unix_create(net *ns, socket *bsd, int protocol)
{
	if (protocol && protocol != AF_UNIX)
		return -EPROTONOSUPPORT;
	bsd->state = SS_UNCONNECTED;
	switch (bsd->type) {
	case SOCK_STREAM:
		bsd->ops = &unix_stream_ops;
		break;
	case SOCK_RAW:
		// Raw local sockets are datagram sockets.
		bsd->type = SOCK_DGRAM;
		[[fallthrough]];
	case SOCK_DGRAM:
		bsd->ops = &unix_dgram_ops;
		break;
	case SOCK_SEQPACKET:
		bsd->ops = &unix_seqpacket_ops;
		break;
	default:
		return -ESOCKTNOSUPPORT;
	}
	return unix_create1(ns, bsd) ? 0 : -ENOMEM;
}

const net_proto_family unix_family_ops = {
	.family = AF_UNIX,
	.create = unix_create,
	.owner = nullptr,
};

// The per-namespace setting, in the namespace's generic slot.
int unix_net_id;

// No binary number: the setting is reached by name only.
ctl_table unix_table[] = {
	{0, "max_dgram_qlen", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{},
};

const ctl_path unix_path[] = {{"net", CTL_NET}, {"unix", 0}, {}};

// Gives each namespace its own queue limit and its own copy of the table, because the entry's data
// pointer must differ. Any failure undoes the earlier steps and returns -ENOMEM.
int unix_net_init(net *ns)
{
	auto *un = (netns_unix *)kzalloc(sizeof(netns_unix), GFP_KERNEL);
	if (!un)
		return -ENOMEM;
	un->sysctl_max_dgram_qlen = 10;
	un->table = (ctl_table *)kmemdup(unix_table, sizeof(unix_table), GFP_KERNEL);
	if (un->table) {
		un->table[0].data = &un->sysctl_max_dgram_qlen;
		un->ctl = register_net_sysctl_table(ns, unix_path, un->table);
	}
	// un was zeroed, so ctl is also null when kmemdup failed, and one test covers both failures.
	int err = un->ctl ? net_assign_generic(ns, unix_net_id, un) : -ENOMEM;
	if (err) {
		if (un->ctl)
			unregister_net_sysctl_table(un->ctl);
		kfree(un->table);
		kfree(un);
		return -ENOMEM;
	}
	if (unix_proc_init(ns)) {
		unregister_net_sysctl_table(un->ctl);
		kfree(un->table);
		net_assign_generic(ns, unix_net_id, nullptr);
		kfree(un);
		return -ENOMEM;
	}
	return 0;
}

void unix_net_exit(net *ns)
{
	auto *un = (netns_unix *)net_generic(ns, unix_net_id);
	unix_proc_exit(ns);
	// The setting goes first, because its table and data pointer lead into the memory freed next.
	unregister_net_sysctl_table(un->ctl);
	kfree(un->table);
	kfree(un);
}

pernet_operations unix_net_ops = {
	.list = {},
	.init = unix_net_init,
	.exit = unix_net_exit,
};

}  // namespace

extern "C" int af_unix_init(void)
{
	// The socket cache must exist before sock_register lets unix_create run.
	int rc = proto_register(&unix_proto, 1);
	if (rc) {
		printk(KERN_CRIT "%s: Cannot create unix_sock SLAB cache!\n", "af_unix_init");
		return rc;
	}
	for (hlist_head &h : unix_socket_table)
		h.first = nullptr;
	sock_register(&unix_family_ops);
	register_pernet_gen_subsys(&unix_net_id, &unix_net_ops);
	return 0;
}

fs_initcall(af_unix_init);

extern "C" {
// Checks an address and returns its length. A path is measured afresh: /tmp/s gives 6 + 1 + 2 = 9
// even if len was larger. An abstract name keeps len, zero bytes included, and only then is *hashp
// set.
int unix_mkname(sockaddr_un *sunaddr, int len, unsigned *hashp)
{
	if (len <= (int)sizeof(short) || len > (int)sizeof(*sunaddr))
		return -EINVAL;
	if (!sunaddr || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (sunaddr->sun_path[0]) {
		// The caller's copy has room past the address: end the path at len.
		((char *)sunaddr)[len] = 0;
		return (int)strlen(sunaddr->sun_path) + 1 + (int)sizeof(short);
	}
	*hashp = unix_hash_fold(csum_partial(sunaddr, len, 0));
	return len;
}

// Returns a socket in the unbound list, or null with the count restored. bsd is null for a
// connection's embryo, which is charged as a stream socket. The count may reach twice the
// open-file limit but not pass it.
sock *unix_create1(net *ns, socket *bsd)
{
	if (__atomic_add_fetch(&unix_nr_socks, 1, __ATOMIC_SEQ_CST) > 2 * get_max_files()) {
		__atomic_sub_fetch(&unix_nr_socks, 1, __ATOMIC_SEQ_CST);
		return nullptr;
	}
	sock *sk = sk_alloc(ns, AF_UNIX, GFP_KERNEL, &unix_proto);
	if (!sk) {
		__atomic_sub_fetch(&unix_nr_socks, 1, __ATOMIC_SEQ_CST);
		return nullptr;
	}
	if (ub_sock_charge(sk, AF_UNIX, bsd ? bsd->type : SOCK_STREAM)) {
		sk_free(sk);
		__atomic_sub_fetch(&unix_nr_socks, 1, __ATOMIC_SEQ_CST);
		return nullptr;
	}
	sock_init_data(bsd, sk);
	sk->sk_write_space = unix_write_space;
	// For datagram sockets this bounds the receive queue; listen replaces it with the backlog.
	sk->sk_max_ack_backlog =
		(unsigned short)((netns_unix *)net_generic(ns, unix_net_id))->sysctl_max_dgram_qlen;
	sk->sk_destruct = unix_sock_destructor;
	unix_sock *u = unix_sk(sk);
	u->dentry = nullptr;
	u->mnt = nullptr;
	spin_lock_init(&u->lock);
	__atomic_store_n(&u->inflight, 0, __ATOMIC_RELAXED);
	INIT_LIST_HEAD(&u->link);
	mutex_init(&u->readlock);
	init_waitqueue_head(&u->peer_wait);
	unix_insert_socket(unix_sockets_unbound(), sk);
	sock_prot_inuse_add(ns, sk->sk_prot, 1);
	return sk;
}

void unix_dgram_disconnected(sock *sk, sock *other)
{
	// Queued datagrams belong to the old association. Dropping them makes room, so waiting senders
	// are woken.
	skb_queue_purge(&sk->sk_receive_queue);
	wake_up_interruptible_all(&unix_sk(sk)->peer_wait);
	// A socket connected back to us learns that its peer went away.
	if (!sock_flag(other, SOCK_DEAD) && unix_peer(other) == sk) {
		other->sk_err = ECONNRESET;
		other->sk_error_report(other);
	}
}

sock *unix_find_dest(net *ns, sockaddr_un *sunname, int len, int type, unsigned hash, int *error)
{
	return unix_find_other(ns, sunname, len, type, hash, error);
}

int unix_autobind_socket(socket *bsd) { return unix_autobind(bsd); }

long unix_wait_for_room(sock *other, long timeo) { return unix_wait_for_peer(other, timeo); }

// Lets a caller keep the table still while it uses unix_socket_at.
void unix_table_lock_acquire(void) { spin_lock(&unix_table_lock); }
void unix_table_lock_release(void) { spin_unlock(&unix_table_lock); }

// Returns the socket at position pos among those of ns, counted from 0, or null past the end: pos
// 2 is the third. Sockets of other namespaces do not use up pos, because && stops before the
// decrement. It takes no lock or reference, so the caller must hold the table lock while using the
// result.
sock *unix_socket_at(net *ns, loff_t pos)
{
	for (hlist_head &h : unix_socket_table)
		for (hlist_node *n = h.first; n; n = n->next)
			if (sock_net(sk_of_node(n)) == ns && pos-- == 0)
				return sk_of_node(n);
	return nullptr;
}

// fn runs under the spinlock, so it must not sleep, nor insert, remove or look up sockets, which
// take the same lock.
void unix_foreach_socket(net *ns, void (*fn)(sock *sk, void *arg), void *arg)
{
	spin_lock(&unix_table_lock);
	for (hlist_head &h : unix_socket_table)
		for (hlist_node *n = h.first; n; n = n->next)
			if (sock_net(sk_of_node(n)) == ns)
				fn(sk_of_node(n), arg);
	spin_unlock(&unix_table_lock);
}
}
