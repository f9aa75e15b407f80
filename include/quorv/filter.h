// Socket packet filters: programs of a small forward-jumping machine, checked once when they
// are attached, that decide how many bytes of each packet offered to a socket it keeps.
#pragma once

#include <quorv/compiler.h>
#include <quorv/rcupdate.h>
#include <quorv/types.h>

struct sk_buff;
struct sock;

// Program length limits and the scratch words a program may use.
#define FILTER_MAX_INSNS 4096
#define FILTER_MEM_WORDS 16
// Negative packet offsets: the ancillary values, then the network and link-layer headers.
#define FILTER_ANCILLARY_OFF (-0x1000)
#define FILTER_NET_OFF (-0x100000)
#define FILTER_LINK_OFF (-0x200000)

extern "C" {
struct sock_filter {
	u16 code;
	u8 jt;
	u8 jf;
	u32 k;
};
static_assert(sizeof(sock_filter) == 8);

struct sock_fprog {
	unsigned short len;
	sock_filter __user *filter;
};
static_assert(sizeof(sock_fprog) == 8);

// An attached program: one block, charged whole to the socket's option memory.
struct sk_filter {
	atomic_t refcnt;
	unsigned int len;
	rcu_head rcu;
	sock_filter insns[];
};
static_assert(sizeof(struct sk_filter) == 16);

inline unsigned int sk_filter_len(const struct sk_filter *fp)
{
	return fp->len * (unsigned int)sizeof(sock_filter) + (unsigned int)sizeof(*fp);
}

int sk_chk_filter(sock_filter *filter, int flen);
unsigned int sk_run_filter(sk_buff *skb, sock_filter *filter, int flen);
int sk_attach_filter(sock_fprog *fprog, sock *sk);
int sk_detach_filter(sock *sk);
// 0 to keep the packet (trimmed to what the program allows), -EPERM when the program drops it.
int sk_filter(sock *sk, sk_buff *skb);
// A socket that shares a program charges it to its own option memory and holds a reference.
void sk_filter_charge(sock *sk, struct sk_filter *fp);
void sk_filter_uncharge(sock *sk, struct sk_filter *fp);
}
