// UDP and UDP-Lite over IPv4: the header, the socket, the two port tables and the calls the
// family, ICMP, raw sockets and IPv6 reach them by.
#pragma once

#include <quorv/inet_sock.h>
#include <quorv/ip.h>
#include <quorv/ipv6.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct file;
struct kiocb;
struct page;
struct poll_table_struct;
struct proto;
struct seq_file;
struct file_operations;

extern "C" {
struct udphdr {
	__be16 source;
	__be16 dest;
	__be16 len;  // UDP-Lite: the checksum coverage, 0 for all of it
	__sum16 check;
};
static_assert(sizeof(udphdr) == 8);

// Socket options of levels 17 and 136.
#define SOL_UDP 17
#define SOL_UDPLITE 136
#define UDP_CORK 1
#define UDPLITE_SEND_CSCOV 10
#define UDPLITE_RECV_CSCOV 11
#define UDP_ENCAP 100
#define UDP_ENCAP_ESPINUDP_NON_IKE 1
#define UDP_ENCAP_ESPINUDP 2
#define UDP_ENCAP_L2TPINUDP 3

// Bits of udp_sock.pcflag.
#define UDPLITE_BIT 0x1
#define UDPLITE_SEND_CC 0x2
#define UDPLITE_RECV_CC 0x4

struct udp_sock {
	inet_sock inet;
	int pending;  // 0, or the family of the datagram being corked
	unsigned int corkflag;
	u16 encap_type;
	u16 len;  // of the corked datagram, header included
	u16 pcslen;
	u16 pcrlen;
	u8 pcflag;
	u8 unused[3];
	int (*encap_rcv)(sock *sk, sk_buff *skb);
};

// The receive path's part of a buffer's control area.
struct udp_skb_cb {
	union {
		inet_skb_parm h4;
		inet6_skb_parm h6;
	} header;
	u16 cscov;
	u8 partial_cov;
};

#define UDP_HTABLE_SIZE 128

struct udp_hslot {
	hlist_nulls_head head;  // ends in its slot number
	spinlock_t lock;
};

struct udp_table {
	udp_hslot hash[UDP_HTABLE_SIZE];
};

extern struct udp_table udp_table;
extern struct udp_table udplite_table;
extern atomic_t udp_memory_allocated;
extern proto udp_prot;
extern proto udplite_prot;

// Port tables.
void udp_table_init(struct udp_table *table);
int udp_lib_get_port(sock *sk, unsigned short snum, int (*saddr_comp)(const sock *, const sock *));
int udp_v4_get_port(sock *sk, unsigned short snum);
int ipv4_rcv_saddr_equal(const sock *sk1, const sock *sk2);
void udp_lib_unhash(sock *sk);
void udp_lib_hash(sock *sk);
void udp_lib_close(sock *sk, long timeout);
sock *__udp4_lib_lookup(net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif,
			struct udp_table *udptable);
sock *udp4_lib_lookup(net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif);

// Receive.
int __udp4_lib_rcv(sk_buff *skb, struct udp_table *udptable, int proto);
void __udp4_lib_err(sk_buff *skb, u32 info, struct udp_table *udptable);
int udp_rcv(sk_buff *skb);
void udp_err(sk_buff *skb, u32 info);
// Segmentation offload: the pseudo-header sum for the device, and the split of a large
// datagram (NULL when the device splits it, an error pointer for what cannot be split).
int udp4_ufo_send_check(sk_buff *skb);
sk_buff *udp4_ufo_fragment(sk_buff *skb, int features);
int udp_queue_rcv_skb(sock *sk, sk_buff *skb);
int __udp_queue_rcv_skb(sock *sk, sk_buff *skb);
int udp_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		int *addr_len);
int udp_ioctl(sock *sk, int cmd, unsigned long arg);
unsigned int udp_poll(file *file, socket *sock, poll_table_struct *wait);

// Send, connect and options.
int udp_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
int udp_sendpage(sock *sk, page *page, int offset, size_t size, int flags);
int udp_push_pending_frames(sock *sk);
void udp_flush_pending_frames(sock *sk);
void udp_destroy_sock(sock *sk);
int udplite_getfrag(void *from, char *to, int offset, int len, int odd, sk_buff *skb);
int ip4_datagram_connect(sock *sk, sockaddr *uaddr, int addr_len);
int udp_disconnect(sock *sk, int flags);
int udp_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen);
int udp_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen);
int udp_lib_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen,
		       int (*push_pending_frames)(sock *));
int udp_lib_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen);

// UDP-Lite.
int udplite_rcv(sk_buff *skb);
void udplite_err(sk_buff *skb, u32 info);
int udplite_sk_init(sock *sk);

// The /proc/net listings of a table.
struct udp_seq_afinfo {
	const char *name;
	unsigned short family;
	struct udp_table *udp_table;
	const file_operations *seq_fops;
	int (*seq_show)(seq_file *seq, void *v);
};
struct udp_iter_state {
	net *net;  // first, as every namespace seq file's private record
	unsigned short family;
	int bucket;
	struct udp_table *udp_table;
	int (*seq_show)(seq_file *seq, void *v);  // the listing's line format
};
// Opens a listing of the table and family its /proc entry was registered with.
extern const file_operations udp_seq_fops;
int udp_proc_register(net *net, udp_seq_afinfo *afinfo);
void udp_proc_unregister(net *net, udp_seq_afinfo *afinfo);

// Start-up.
void udp_init(void);
int udp4_proc_init(void);
void udp4_proc_exit(void);
void udplite4_register(void);
}

inline udp_sock *udp_sk(const sock *sk) { return (udp_sock *)sk; }
inline udphdr *udp_hdr(const sk_buff *skb) { return (udphdr *)skb->transport_header; }
inline udp_skb_cb *UDP_SKB_CB(sk_buff *skb) { return (udp_skb_cb *)skb->cb; }
inline bool udp_is_lite(const sock *sk) { return udp_sk(sk)->pcflag != 0; }
