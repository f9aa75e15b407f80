// Raw IPv4 sockets as the receive path and ICMP reach them.
#pragma once

#include <quorv/inet_sock.h>
#include <quorv/list.h>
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
}

inline raw_sock *raw_sk(const sock *sk) { return (raw_sock *)sk; }
