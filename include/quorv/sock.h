// The protocol socket: the state every transport keeps for one endpoint, its lock with the
// backlog of buffers received while a process owned it, and the protocol registry.
#pragma once

#include <quorv/errno.h>
#include <quorv/list.h>
#include <quorv/list_nulls.h>
#include <quorv/net.h>
#include <quorv/netlink.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/types.h>
#include <quorv/ub_net.h>
#include <quorv/wait.h>

struct kmem_cache;
struct module;
struct net;
struct page;
struct percpu_counter;
struct proto;
struct ve_struct;
struct timespec;
struct timeval;

// Bits of sk_flags.
#define SOCK_DEAD 0
#define SOCK_DONE 1
#define SOCK_URGINLINE 2
#define SOCK_KEEPOPEN 3
#define SOCK_LINGER 4
#define SOCK_DESTROY 5
#define SOCK_BROADCAST 6
#define SOCK_TIMESTAMP 7
#define SOCK_ZAPPED 8
#define SOCK_USE_WRITE_QUEUE 9
#define SOCK_DBG 10
#define SOCK_RCVTSTAMP 11
#define SOCK_RCVTSTAMPNS 12
#define SOCK_LOCALROUTE 13
#define SOCK_QUEUE_SHRUNK 14
#define SOCK_TIMESTAMPING_TX_HARDWARE 15
#define SOCK_TIMESTAMPING_TX_SOFTWARE 16
#define SOCK_TIMESTAMPING_RX_HARDWARE 17
#define SOCK_TIMESTAMPING_RX_SOFTWARE 18
#define SOCK_TIMESTAMPING_SOFTWARE 19
#define SOCK_TIMESTAMPING_RAW_HARDWARE 20
#define SOCK_TIMESTAMPING_SYS_HARDWARE 21

// The locks in sk_userlocks that keep a bound address and port across a disconnect.
#define SOCK_BINDADDR_LOCK 4
#define SOCK_BINDPORT_LOCK 8

// Slots of the per-namespace in-use counters; the last is shared and never handed out.
#define PROTO_INUSE_NR 64

// The state of a new socket: closed.
#define SOCK_STATE_CLOSE 7

// Connection states the generic code and the local family look at.
#define TCP_ESTABLISHED 1
#define TCP_SYN_SENT 2
#define TCP_SYN_RECV 3
#define TCP_CLOSE SOCK_STATE_CLOSE
#define TCP_FIN_WAIT1 4
#define TCP_FIN_WAIT2 5
#define TCP_TIME_WAIT 6
#define TCP_CLOSE_WAIT 8
#define TCP_LAST_ACK 9
#define TCP_LISTEN 10
#define TCP_CLOSING 11

// Bits of sk_shutdown.
#define RCV_SHUTDOWN 1
#define SEND_SHUTDOWN 2
#define SHUTDOWN_MASK 3

extern "C" {
struct sock_common {
	// TCP's tables chain connection sockets on nulls lists; everyone else on plain ones.
	union {
		hlist_node skc_node;
		hlist_nulls_node skc_nulls_node;
	};
	atomic_t skc_refcnt;
	unsigned int skc_hash;
	unsigned short skc_family;
	volatile unsigned char skc_state;
	unsigned char skc_reuse;
	int skc_bound_dev_if;
	hlist_node skc_bind_node;
	proto *skc_prot;
	net *skc_net;
};

struct socket_lock_t {
	spinlock_t slock;
	int owned;  // a process owns the socket
	wait_queue_head_t wq;
};

struct sock {
	sock_common __sk_common;
	unsigned char sk_shutdown : 2, sk_no_check : 2, sk_userlocks : 4;
	unsigned char sk_protocol;
	unsigned short sk_type;
	int sk_rcvbuf;
	socket_lock_t sk_lock;
	struct {
		sk_buff *head;
		sk_buff *tail;
	} sk_backlog;
	wait_queue_head_t *sk_sleep;
	void *sk_dst_cache;
	void *sk_policy[2];
	rwlock_t sk_dst_lock;
	atomic_t sk_rmem_alloc;
	atomic_t sk_wmem_alloc;
	atomic_t sk_omem_alloc;
	int sk_sndbuf;
	sk_buff_head sk_receive_queue;
	sk_buff_head sk_write_queue;
	sk_buff_head sk_async_wait_queue;
	int sk_wmem_queued;
	int sk_forward_alloc;
	gfp_t sk_allocation;
	int sk_route_caps;
	int sk_gso_type;
	unsigned int sk_gso_max_size;
	int sk_rcvlowat;
	unsigned long sk_flags;
	unsigned long sk_lingertime;
	sk_buff_head sk_error_queue;
	proto *sk_prot_creator;
	rwlock_t sk_callback_lock;
	int sk_err;
	int sk_err_soft;
	atomic_t sk_drops;
	unsigned short sk_ack_backlog;
	unsigned short sk_max_ack_backlog;
	u32 sk_priority;
	ucred sk_peercred;
	long sk_rcvtimeo;
	long sk_sndtimeo;
	struct sk_filter *sk_filter;
	void *sk_protinfo;
	timer_list sk_timer;
	ktime_t sk_stamp;
	socket *sk_socket;
	void *sk_user_data;
	page *sk_sndmsg_page;
	u32 sk_sndmsg_off;
	sk_buff *sk_send_head;
	int sk_write_pending;
	u32 sk_mark;
	void (*sk_state_change)(sock *sk);
	void (*sk_data_ready)(sock *sk, int bytes);
	void (*sk_write_space)(sock *sk);
	void (*sk_error_report)(sock *sk);
	int (*sk_backlog_rcv)(sock *sk, sk_buff *skb);
	void (*sk_destruct)(sock *sk);
	int sk_backlog_len;
	int sk_backlog_limit;
	ve_struct *owner_env;
	sock_beancounter sk_bc;
};

struct proto {
	void (*close)(sock *sk, long timeout);
	int (*connect)(sock *sk, sockaddr *uaddr, int addr_len);
	int (*disconnect)(sock *sk, int flags);
	sock *(*accept)(sock *sk, int flags, int *err);
	int (*ioctl)(sock *sk, int cmd, unsigned long arg);
	int (*init)(sock *sk);
	void (*destroy)(sock *sk);
	void (*shutdown)(sock *sk, int how);
	int (*setsockopt)(sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
	int (*getsockopt)(sock *sk, int level, int optname, char __user *optval, int __user *option);
	int (*sendmsg)(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
	int (*recvmsg)(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		       int *addr_len);
	int (*sendpage)(sock *sk, page *page, int offset, size_t size, int flags);
	int (*bind)(sock *sk, sockaddr *uaddr, int addr_len);
	int (*backlog_rcv)(sock *sk, sk_buff *skb);
	void (*hash)(sock *sk);
	void (*unhash)(sock *sk);
	int (*get_port)(sock *sk, unsigned short snum);
	unsigned int inuse_idx;
	void (*enter_memory_pressure)(sock *sk);
	atomic_t *memory_allocated;
	percpu_counter *sockets_allocated;
	int *memory_pressure;
	int *sysctl_mem;
	int *sysctl_wmem;
	int *sysctl_rmem;
	int max_header;
	kmem_cache *slab;
	unsigned int obj_size;
	int slab_flags;
	void *orphan_count;
	void *rsk_prot;
	void *twsk_prot;
	void *h;
	module *owner;
	char name[32];
	list_head node;
};

int proto_register(proto *prot, int alloc_slab);
void proto_unregister(proto *prot);
void sock_prot_inuse_add(net *net, proto *prot, int val);
int sock_prot_inuse_get(net *net, proto *prot);

sock *sk_alloc(net *net, int family, gfp_t priority, proto *prot);
void sk_free(sock *sk);
// Destroys the socket once nothing holds its write memory.
void __sk_free(sock *sk);

// Buffers owned by a socket as sender or reader, and the memory they take from its limits.
void skb_set_owner_w(sk_buff *skb, sock *sk);
void skb_set_owner_r(sk_buff *skb, sock *sk);
void sock_wfree(sk_buff *skb);
void sock_rfree(sk_buff *skb);
sk_buff *sock_wmalloc(sock *sk, unsigned long size, int force, gfp_t priority);
sk_buff *sock_rmalloc(sock *sk, unsigned long size, int force, gfp_t priority);
void *sock_kmalloc(sock *sk, int size, gfp_t priority);
void sock_kfree_s(sock *sk, void *mem, int size);
// A send buffer of size bytes (of min_size when the container cannot reserve size), waiting for
// room unless noblock; none with *errcode set.
sk_buff *sock_alloc_send_skb2(sock *sk, unsigned long size, unsigned long min_size, int noblock,
			      int *errcode);
sk_buff *sock_alloc_send_skb(sock *sk, unsigned long size, int noblock, int *errcode);
// Takes (or, with MSG_PEEK, looks at) the first received datagram, waiting unless MSG_DONTWAIT:
// none with *err set (0 once the socket is shut down for receiving).
sk_buff *__skb_recv_datagram(sock *sk, unsigned int flags, int *peeked, int *err);
sk_buff *skb_recv_datagram(sock *sk, unsigned int flags, int noblock, int *err);
void skb_free_datagram(sock *sk, sk_buff *skb);
void skb_free_datagram_locked(sock *sk, sk_buff *skb);
// Drops a received datagram, off the queue if it was only peeked: 0 or -ENOENT.
int skb_kill_datagram(sock *sk, sk_buff *skb, unsigned int flags);
// Copies len bytes from offset of the buffer to the segments, consuming them: 0 or -EFAULT.
int skb_copy_datagram_iovec(const sk_buff *skb, int offset, iovec *to, int len);
// The same copies at offsets into the segments, leaving them as they are, in either direction:
// 0 or -EFAULT.
int skb_copy_datagram_const_iovec(const sk_buff *skb, int offset, const iovec *to, int to_offset, int len);
int skb_copy_datagram_from_iovec(sk_buff *skb, int offset, const iovec *from, int from_offset, int len);
// Copies the data behind hlen bytes to the segments while verifying the checksum: 0, -EINVAL
// for a bad checksum (the data may have been copied) or -EFAULT.
int skb_copy_and_csum_datagram_iovec(sk_buff *skb, int hlen, iovec *iov);
struct dma_chan;
struct dma_pinned_list;
// The same copy by a DMA channel into the segments' pinned pages: the last copy's cookie (also
// kept in the buffer), or -EFAULT.
int dma_skb_copy_datagram_iovec(dma_chan *chan, sk_buff *skb, int offset, iovec *to, size_t len,
				dma_pinned_list *pinned_list);
unsigned int datagram_poll(file *file, socket *sock, poll_table_struct *wait);

// Queues a received buffer within the receive limit: 0 or -ENOMEM.
int sock_queue_rcv_skb(sock *sk, sk_buff *skb);
// The charge of a buffer with size data bytes in its owner's beancounter.
unsigned long skb_charge_size_const(unsigned int size);
// The most data bytes a buffer may hold whose charge is at most charge (0: none fits).
unsigned int skb_charge_datalen(unsigned long charge);
void sock_init_data(socket *bsd, sock *sk);
// Warns, a few times per program, of a call (call) that uses the obsolete BSD option.
void sock_warn_obsolete_bsdism(const char *name);
void sk_common_release(sock *sk);
void lock_sock_nested(sock *sk, int subclass);
void release_sock(sock *sk);
int sk_receive_skb(sock *sk, sk_buff *skb, const int nested);
// Queues a buffer for the owner to process on release; the caller holds the spin lock.
void sk_add_backlog(sock *sk, sk_buff *skb);
void sk_reset_timer(sock *sk, timer_list *timer, unsigned long expires);
void sk_stop_timer(sock *sk, timer_list *timer);
// A copy of a listener for a connection it accepted, returned with its spinlock held.
sock *sk_clone(const sock *sk, gfp_t priority);
// Releases a kernel socket's BSD socket and moves the socket to the initial namespace.
void sk_release_kernel(sock *sk);
// Waits, with the socket lock released, until data is queued or the time is up (written back).
int sk_wait_data(sock *sk, long *timeo);
void sk_send_sigurg(sock *sk);
// Owner user and inode number of the socket's BSD socket, 0 without one.
int sock_i_uid(sock *sk);
unsigned long sock_i_ino(sock *sk);

// Receive stamping, and the stamp of the last packet read: 0, -ENOENT or -EFAULT.
void sock_enable_timestamp(sock *sk, int flag);
void sock_disable_timestamp(sock *sk, int flag);
int sock_get_timestamp(sock *sk, timeval __user *userstamp);
int sock_get_timestampns(sock *sk, timespec __user *userstamp);
// The transmit stamps the socket asked for: bit 0 hardware, bit 1 software.
int sock_tx_timestamp(sock *sk, u8 *tx_flags);
// Adds the buffer's stamps that the socket asked for as control messages.
void __sock_recv_timestamp(msghdr *msg, sock *sk, sk_buff *skb);

// Families whose operations forward to the protocol.
int sock_common_getsockopt(socket *sock, int level, int optname, char __user *optval,
			   int __user *optlen);
int sock_common_setsockopt(socket *sock, int level, int optname, char __user *optval,
			   unsigned int optlen);
int sock_common_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);

// For families that lack an operation.
int sock_no_bind(socket *sock, sockaddr *saddr, int len);
int sock_no_connect(socket *sock, sockaddr *saddr, int len, int flags);
int sock_no_socketpair(socket *sock1, socket *sock2);
int sock_no_accept(socket *sock, socket *newsock, int flags);
int sock_no_getname(socket *sock, sockaddr *saddr, int *len, int peer);
unsigned int sock_no_poll(file *file, socket *sock, poll_table_struct *pt);
int sock_no_ioctl(socket *sock, unsigned int cmd, unsigned long arg);
int sock_no_listen(socket *sock, int backlog);
int sock_no_shutdown(socket *sock, int how);
int sock_no_setsockopt(socket *sock, int level, int optname, char __user *optval,
		       unsigned int optlen);
int sock_no_getsockopt(socket *sock, int level, int optname, char __user *optval,
		       int __user *optlen);
int sock_no_sendmsg(kiocb *iocb, socket *sock, msghdr *m, size_t len);
int sock_no_recvmsg(kiocb *iocb, socket *sock, msghdr *m, size_t len, int flags);
int sock_no_mmap(file *file, socket *sock, vm_area_struct *vma);
// Sends the page as one kernel segment.
ssize_t sock_no_sendpage(socket *sock, page *page, int offset, size_t size, int flags);

int net_inuse_init(void);
}

#define sk_node __sk_common.skc_node
#define sk_nulls_node __sk_common.skc_nulls_node
#define sk_refcnt __sk_common.skc_refcnt
#define sk_hash __sk_common.skc_hash
#define sk_family __sk_common.skc_family
#define sk_state __sk_common.skc_state
#define sk_prot __sk_common.skc_prot

inline net *sock_net(const sock *sk) { return sk->__sk_common.skc_net; }
inline void sock_hold(sock *sk) { __atomic_add_fetch(&sk->sk_refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline void sock_put(sock *sk)
{
	if (__atomic_sub_fetch(&sk->sk_refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		sk_free(sk);
}
inline bool sock_flag(const sock *sk, int flag) { return (sk->sk_flags >> flag) & 1; }
inline void sock_set_flag(sock *sk, int flag) { __atomic_or_fetch(&sk->sk_flags, 1UL << flag, __ATOMIC_SEQ_CST); }
inline void sock_reset_flag(sock *sk, int flag)
{
	__atomic_and_fetch(&sk->sk_flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}
inline void lock_sock(sock *sk) { lock_sock_nested(sk, 0); }
// The receive stamps as control messages, for a socket that asked for any (most ask for none).
inline void sock_recv_timestamp(msghdr *msg, sock *sk, sk_buff *skb)
{
	constexpr unsigned long asking = 1UL << SOCK_RCVTSTAMP | 1UL << SOCK_TIMESTAMPING_SOFTWARE |
					 1UL << SOCK_TIMESTAMPING_SYS_HARDWARE |
					 1UL << SOCK_TIMESTAMPING_RAW_HARDWARE;
	if (sk->sk_flags & asking)
		__sock_recv_timestamp(msg, sk, skb);
}
inline int sock_error(sock *sk)
{
	if (!__atomic_load_n(&sk->sk_err, __ATOMIC_RELAXED))
		return 0;
	return -__atomic_exchange_n(&sk->sk_err, 0, __ATOMIC_SEQ_CST);
}
inline long sock_rcvtimeo(const sock *sk, int noblock) { return noblock ? 0 : sk->sk_rcvtimeo; }
inline long sock_sndtimeo(const sock *sk, int noblock) { return noblock ? 0 : sk->sk_sndtimeo; }
inline int sock_rcvlowat(const sock *sk, int waitall, int len)
{
	int v = waitall ? len : (sk->sk_rcvlowat < len ? sk->sk_rcvlowat : len);
	return v ? v : 1;
}
// The error of an interrupted wait: restart the call when it had no time limit.
inline int sock_intr_errno(long timeo) { return timeo == 0x7fffffffL ? -ERESTARTSYS : -EINTR; }
inline int sk_wmem_alloc_get(const sock *sk)
{
	return __atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED) - 1;
}
inline bool sock_writeable(const sock *sk)
{
	return __atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED) < (sk->sk_sndbuf >> 1);
}
// Ties the socket to a BSD socket, or cuts it loose from its one as it dies.
inline void sock_graft(sock *sk, socket *parent)
{
	write_lock_bh(&sk->sk_callback_lock);
	sk->sk_sleep = &parent->wait;
	parent->sk = sk;
	sk->sk_socket = parent;
	write_unlock_bh(&sk->sk_callback_lock);
}
inline void sock_orphan(sock *sk)
{
	write_lock_bh(&sk->sk_callback_lock);
	sock_set_flag(sk, SOCK_DEAD);
	sk->sk_socket = nullptr;
	sk->sk_sleep = nullptr;
	write_unlock_bh(&sk->sk_callback_lock);
}
inline bool sock_owned_by_user(const sock *sk) { return sk->sk_lock.owned; }
