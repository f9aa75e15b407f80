// Local sockets: named by a path or an abstract name, passing descriptors and credentials, and
// the collector of descriptor cycles that no process can reach any more.
#pragma once

#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/scm.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>
#include <quorv/sysctl.h>
#include <quorv/wait.h>

struct dentry;
struct kiocb;
struct net;
struct file;
struct vfsmount;

#define UNIX_PATH_MAX 108
// Chains of bound sockets; one more holds the unbound.
#define UNIX_HASH_SIZE 256
// Above this many descriptors in flight a sender runs the collector itself.
#define UNIX_INFLIGHT_TRIGGER_GC 16000

extern "C" {
struct sockaddr_un {
	unsigned short sun_family;
	char sun_path[UNIX_PATH_MAX];
};
static_assert(sizeof(sockaddr_un) == 110);

// A socket's name, shared by a listener and the connections accepted from it.
struct unix_address {
	atomic_t refcnt;
	int len;        // with the family
	unsigned hash;  // the abstract name's chain, UNIX_HASH_SIZE for a path
	sockaddr_un name[1];
};

// In a queued buffer's control block.
struct unix_skb_parms {
	ucred creds;
	scm_fp_list *fp;
};

struct unix_sock {
	sock sk;
	unix_address *addr;
	dentry *dentry;
	vfsmount *mnt;
	mutex readlock;  // one reader at a time; serialises binding
	sock *peer;
	list_head link;  // the collector's lists
	long inflight;  // atomic
	spinlock_t lock;
	unsigned int gc_candidate : 1;
	unsigned int gc_maybe_cycle : 1;
	wait_queue_head_t peer_wait;  // senders waiting for room in this socket's queue
};

// The family's per-namespace state, in the namespace's generic slot.
struct netns_unix {
	int sysctl_max_dgram_qlen;
	ctl_table *table;
	ctl_table_header *ctl;
};

extern unsigned int unix_tot_inflight;

// Marks a socket file as carried by a queued message, or no longer.
void unix_inflight(file *fp);
void unix_notinflight(file *fp);
// The local socket of a file, or none.
sock *unix_get_socket(file *filp);
void unix_gc(void);
void wait_for_unix_gc(void);
// Destructor of buffers that carry descriptors.
void unix_destruct_fds(sk_buff *skb);
// The name of a local address and its table chain: the length to compare, or -EINVAL.
int unix_mkname(sockaddr_un *sunaddr, int len, unsigned *hashp);

// Shared by the family's files: a new socket (none for an embryo), the destination of a name
// (held), autobinding, waiting for room in another's queue, and a datagram socket's disconnect.
sock *unix_create1(net *ns, socket *sock);
sock *unix_find_dest(net *ns, sockaddr_un *sunname, int len, int type, unsigned hash, int *error);
int unix_autobind_socket(socket *sock);
long unix_wait_for_room(sock *other, long timeo);
void unix_dgram_disconnected(sock *sk, sock *other);
// Calls fn on every socket of the namespace, under the table lock.
void unix_foreach_socket(net *ns, void (*fn)(sock *sk, void *arg), void *arg);
// The socket table's lock, and the pos-th socket of a namespace, chain by chain, under it.
void unix_table_lock_acquire(void);
void unix_table_lock_release(void);
sock *unix_socket_at(net *ns, loff_t pos);
int unix_proc_init(net *ns);
// Registers the family, its protocol and the per-namespace state at start-up.
int af_unix_init(void);
void unix_proc_exit(net *ns);

int unix_dgram_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_seqpacket_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_stream_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_dgram_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
int unix_stream_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
}

inline unix_sock *unix_sk(const sock *sk) { return (unix_sock *)sk; }
inline unix_skb_parms *UNIXCB(sk_buff *skb) { return (unix_skb_parms *)skb->cb; }
inline sock *&unix_peer(sock *sk) { return unix_sk(sk)->peer; }
inline void unix_state_lock(sock *sk) { spin_lock(&unix_sk(sk)->lock); }
inline void unix_state_lock_nested(sock *sk) { spin_lock_nested(&unix_sk(sk)->lock, 1); }
inline void unix_state_unlock(sock *sk) { spin_unlock(&unix_sk(sk)->lock); }
inline bool unix_our_peer(sock *sk, sock *osk) { return unix_peer(osk) == sk; }
inline bool unix_may_send(sock *sk, sock *osk) { return !unix_peer(osk) || unix_our_peer(sk, osk); }
inline bool unix_recvq_full(const sock *sk)
{
	return skb_queue_len(&sk->sk_receive_queue) > sk->sk_max_ack_backlog;
}
inline bool unix_writable(const sock *sk)
{
	return (__atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED) << 2) <= sk->sk_sndbuf;
}
inline sock *unix_peer_get(sock *s)
{
	unix_state_lock(s);
	sock *peer = unix_peer(s);
	if (peer)
		sock_hold(peer);
	unix_state_unlock(s);
	return peer;
}
