// Connections closed on this side that linger in TIME_WAIT (or FIN_WAIT2) as small records in
// the established table, and the death row that kills them when their time is up.
#pragma once

#include <quorv/list.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

struct inet_bind_bucket;
struct inet_hashinfo;
struct tcphdr;

#define INET_TWDR_RECYCLE_SLOTS_LOG 5
#define INET_TWDR_RECYCLE_SLOTS (1 << INET_TWDR_RECYCLE_SLOTS_LOG)
#define INET_TWDR_RECYCLE_TICK 5  // the calendar's tick is 1 << 5 jiffies
#define INET_TWDR_TWKILL_SLOTS 8
#define INET_TWDR_TWKILL_QUOTA 100
#define TCP_TIMEWAIT_LEN (60 * HZ)

extern "C" {
struct inet_timewait_death_row {
	int twcal_hand;
	unsigned long twcal_jiffie;
	timer_list twcal_timer;
	hlist_head twcal_row[INET_TWDR_RECYCLE_SLOTS];
	spinlock_t death_lock;
	int tw_count;
	int period;
	u32 thread_slots;
	work_struct twkill_work;
	timer_list tw_timer;
	int slot;
	hlist_head cells[INET_TWDR_TWKILL_SLOTS];
	inet_hashinfo *hashinfo;
	int sysctl_tw_recycle;
	int sysctl_max_tw_buckets;
	int ub_managed;
};

struct inet_timewait_sock {
	sock_common __tw_common;
	int tw_timeout;
	u8 tw_substate;
	u8 tw_rcv_wscale;  // bits 0-3 the scale; 0x10 the replaced socket had user data
	__be16 tw_sport;
	__be32 tw_daddr;
	__be32 tw_rcv_saddr;
	__be16 tw_dport;
	u16 tw_num;
	unsigned int tw_ipv6only : 1, tw_transparent : 1, tw_pad : 14, tw_ipv6_offset : 16;
	unsigned long tw_ttd;
	inet_bind_bucket *tw_tb;
	hlist_node tw_death_node;
	unsigned int tw_owner_env;
};

// A protocol's TIME_WAIT record: its size, the reuse test and the destructor.
struct timewait_sock_ops {
	kmem_cache *twsk_slab;
	char *twsk_slab_name;
	unsigned int twsk_obj_size;
	int (*twsk_unique)(sock *sk, sock *sktw, void *twp);
	void (*twsk_destructor)(sock *sk);
};

inet_timewait_sock *inet_twsk_alloc(const sock *sk, const int state);
void __inet_twsk_hashdance(inet_timewait_sock *tw, sock *sk, inet_hashinfo *hashinfo);
void inet_twsk_schedule(inet_timewait_sock *tw, inet_timewait_death_row *twdr, const int timeo,
			const int timewait_len);
void inet_twsk_deschedule(inet_timewait_sock *tw, inet_timewait_death_row *twdr);
void inet_twsk_put(inet_timewait_sock *tw);
void inet_twsk_purge(net *net, inet_hashinfo *hashinfo, inet_timewait_death_row *twdr, int family);
void inet_twdr_twcal_tick(unsigned long data);
void inet_twdr_hangman(unsigned long data);
void inet_twdr_twkill_work(work_struct *work);
}

#define tw_node __tw_common.skc_nulls_node
#define tw_bind_node __tw_common.skc_bind_node
#define tw_refcnt __tw_common.skc_refcnt
#define tw_hash __tw_common.skc_hash
#define tw_family __tw_common.skc_family
#define tw_state __tw_common.skc_state
#define tw_reuse __tw_common.skc_reuse
#define tw_bound_dev_if __tw_common.skc_bound_dev_if
#define tw_prot __tw_common.skc_prot
#define tw_net __tw_common.skc_net

inline inet_timewait_sock *inet_twsk(const sock *sk) { return (inet_timewait_sock *)sk; }
inline net *twsk_net(const inet_timewait_sock *tw) { return tw->tw_net; }
