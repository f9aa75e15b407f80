// Counters of disciplines, classes and actions, their running rate estimates, and the helpers
// that write them into a netlink dump (a nested statistics attribute, optionally mirrored into
// the older flat record).
#pragma once

#include <quorv/rbtree.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct nlattr;
struct sk_buff;

// Attributes inside the statistics attribute.
#define TCA_STATS_BASIC 1
#define TCA_STATS_RATE_EST 2
#define TCA_STATS_QUEUE 3
#define TCA_STATS_APP 4

extern "C" {
struct gnet_stats_basic_packed {
	u64 bytes;
	u32 packets;
} __attribute__((packed));
static_assert(sizeof(gnet_stats_basic_packed) == 12);

struct gnet_stats_rate_est {
	u32 bps;
	u32 pps;
};

struct gnet_stats_queue {
	u32 qlen;
	u32 backlog;
	u32 drops;
	u32 requeues;
	u32 overlimits;
};

// The older flat record.
struct tc_stats {
	u64 bytes;
	u32 packets;
	u32 drops;
	u32 overlimits;
	u32 bps;
	u32 pps;
	u32 qlen;
	u32 backlog;
} __attribute__((packed));
static_assert(sizeof(tc_stats) == 36);

// The estimator's configuration attribute: interval -2 (a quarter second) to 3 (eight seconds).
struct tc_estimator {
	signed char interval;
	unsigned char ewma_log;
};

// A dump in progress: the owner's statistics lock is held from start to finish.
struct gnet_dump {
	spinlock_t *lock;
	sk_buff *skb;
	nlattr *tail;
	int compat_tc_stats;
	int compat_xstats;
	void *xstats;
	int xstats_len;
	tc_stats tc_stats;
};

// The six estimator periods: 62 << index ticks, index = interval + 2.
#define EST_MAX_INTERVAL 5
struct gen_estimator_head {
	timer_list timer;
	list_head list;
};
extern gen_estimator_head elist[EST_MAX_INTERVAL + 1];

int gen_new_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est,
		      spinlock_t *stats_lock, nlattr *opt);
void gen_kill_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est);
int gen_replace_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est,
			  spinlock_t *stats_lock, nlattr *opt);
bool gen_estimator_active(const gnet_stats_basic_packed *bstats, const gnet_stats_rate_est *rate_est);

// Each returns 0, or -1 when the message ran out of room: the lock is then already released and
// the caller cancels the message.
int gnet_stats_start_copy(sk_buff *skb, int type, spinlock_t *lock, gnet_dump *d);
int gnet_stats_start_copy_compat(sk_buff *skb, int type, int tc_stats_type, int xstats_type,
				 spinlock_t *lock, gnet_dump *d);
int gnet_stats_copy_basic(gnet_dump *d, gnet_stats_basic_packed *b);
int gnet_stats_copy_rate_est(gnet_dump *d, gnet_stats_rate_est *r);
int gnet_stats_copy_queue(gnet_dump *d, gnet_stats_queue *q);
int gnet_stats_copy_app(gnet_dump *d, void *st, int len);
int gnet_stats_finish_copy(gnet_dump *d);
}
