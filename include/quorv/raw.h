// Raw IPv4 sockets as the receive path and ICMP reach them.
#pragma once

#include <quorv/inet_sock.h>
#include <quorv/list.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

struct sk_buff;
struct sock;
struct sockaddr;
struct inode;
struct file;
struct seq_operations;
struct seq_file;

extern "C" {
// 1 when at least one raw socket of `protocol` matched the packet, else 0.
int raw_local_deliver(sk_buff *skb, int protocol);
// Reports an ICMP error about a sent packet to the matching raw sockets.
void raw_icmp_error(sk_buff *skb, int protocol, u32 info);
// Hands a buffer (data at the transport header) to one raw socket.
int raw_rcv(sock *sk, sk_buff *skb);

// Level 255 and its one option, the ICMP type filter of protocol-1 sockets.
#define SOL_RAW 255
#define ICMP_FILTER 1

struct icmp_filter {
	u32 data;  // bit t set: drop ICMP type t
};

struct raw_sock {
	inet_sock inet;
	icmp_filter filter;
};

#define RAW_HTABLE_SIZE 256
struct raw_hashinfo {
	rwlock_t lock;
	hlist_head ht[RAW_HTABLE_SIZE];
};
extern raw_hashinfo raw_v4_hashinfo;

void raw_hash_sk(sock *sk);
void raw_unhash_sk(sock *sk);
// Creates and removes /proc/net/raw in every namespace: 0 or -ENOMEM.
int raw_proc_init(void);
void raw_proc_exit(void);
// Opens a table of raw sockets laid out as h (IPv4's or IPv6's) with the given iterator; the
// iterator's steps and the bucket of the socket it stands at are shared by both families.
int raw_seq_open(inode *inode, file *file, raw_hashinfo *h, const seq_operations *ops);
void *raw_seq_start(seq_file *seq, loff_t *pos);
void *raw_seq_next(seq_file *seq, void *v, loff_t *pos);
void raw_seq_stop(seq_file *seq, void *v);
int raw_seq_bucket(seq_file *seq);
// A socket option's value copied out, cut to the length the caller gives: 0, -EINVAL for a
// negative length, -EFAULT.
int raw_put_option(char __user *optval, int __user *optlen, const void *val, int size);
}

inline sock *raw_sk_of(hlist_node *n) { return n ? container_of(n, sock, __sk_common.skc_node) : nullptr; }

// The walk both families make over a protocol's chain under the table's read lock: fn for
// every socket match finds (match(sk): the first one from sk on that takes the packet, or
// none), until fn returns false. 1 when any matched, else 0.
template <typename Match, typename Fn>
int raw_for_each_match(raw_hashinfo *h, int protocol, Match match, Fn fn)
{
	hlist_head *head = &h->ht[protocol & (RAW_HTABLE_SIZE - 1)];
	int found = 0;
	read_lock(&h->lock);
	for (sock *sk = match(raw_sk_of(head->first)); sk; sk = match(raw_sk_of(sk->__sk_common.skc_node.next))) {
		found = 1;
		if (!fn(sk))
			break;
	}
	read_unlock(&h->lock);
	return found;
}

inline raw_sock *raw_sk(const sock *sk) { return (raw_sock *)sk; }
