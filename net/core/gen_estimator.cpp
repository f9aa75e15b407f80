// Rate estimators: six shared timers, a quarter second to eight seconds apart, each walking its
// list of estimators and folding the bytes and packets counted since the last run into an
// exponentially weighted moving average. A tree keyed by the counters' address finds an
// object's estimators again to kill them; killing clears the counters' pointer under est_lock,
// so no timer touches them once gen_kill_estimator returns.
#include <quorv/errno.h>
#include <quorv/gen_stats.h>
#include <quorv/jiffies.h>
#include <quorv/nlattr.h>
#include <quorv/rculist.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

struct gen_estimator {
	list_head list;
	gnet_stats_basic_packed *bstats;
	gnet_stats_rate_est *rate_est;
	spinlock_t *stats_lock;
	int ewma_log;
	u64 last_bytes;
	u64 avbps;
	u32 last_packets;
	u32 avpps;
	rcu_head e_rcu;
	rb_node node;
};

constexpr unsigned long est_period(int idx) { return (unsigned long)(HZ / 4) << idx; }

}  // namespace

extern "C" {
gen_estimator_head elist[EST_MAX_INTERVAL + 1];
rb_root est_root = RB_ROOT;
DEFINE_RWLOCK(est_lock);
}

namespace {

// Per-period deltas scaled to per-second rates: the period is 2^idx / 4 seconds; averages are
// kept with 5 (bytes) and 10 (packets) extra bits of fraction.
void est_update(gen_estimator *e, int idx)
{
	u64 nbytes = e->bstats->bytes;
	u32 npackets = e->bstats->packets;

	u64 brate = (nbytes - e->last_bytes) << (7 - idx);
	e->last_bytes = nbytes;
	e->avbps += (brate >> e->ewma_log) - (e->avbps >> e->ewma_log);
	e->rate_est->bps = (u32)((e->avbps + 0xF) >> 5);

	u32 rate = (npackets - e->last_packets) << (12 - idx);
	e->last_packets = npackets;
	e->avpps += (rate >> e->ewma_log) - (e->avpps >> e->ewma_log);
	e->rate_est->pps = (e->avpps + 0x1FF) >> 10;
}

void est_timer(unsigned long arg)
{
	int idx = (int)arg;
	rcu_read_lock();
	gen_estimator *e;
	list_for_each_entry_rcu(e, &elist[idx].list, list) {
		spin_lock(e->stats_lock);
		read_lock(&est_lock);
		if (e->bstats)
			est_update(e, idx);
		read_unlock(&est_lock);
		spin_unlock(e->stats_lock);
	}
	if (!list_empty(&elist[idx].list))
		mod_timer(&elist[idx].timer, jiffies + est_period(idx));
	rcu_read_unlock();
}

void gen_add_node(gen_estimator *est)
{
	rb_node **p = &est_root.rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		gen_estimator *e = rb_entry(parent, gen_estimator, node);
		p = est->bstats > e->bstats ? &parent->rb_right : &parent->rb_left;
	}
	rb_link_node(&est->node, parent, p);
	rb_insert_color(&est->node, &est_root);
}

gen_estimator *gen_find_node(const gnet_stats_basic_packed *bstats, const gnet_stats_rate_est *rate_est)
{
	rb_node *p = est_root.rb_node;
	while (p) {
		gen_estimator *e = rb_entry(p, gen_estimator, node);
		if (bstats > e->bstats)
			p = p->rb_right;
		else if (bstats < e->bstats || rate_est != e->rate_est)
			p = p->rb_left;
		else
			return e;
	}
	return nullptr;
}

void __gen_kill_estimator(rcu_head *head)
{
	kfree(container_of(head, gen_estimator, e_rcu));
}

}  // namespace

extern "C" {

int gen_new_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est,
		      spinlock_t *stats_lock, nlattr *opt)
{
	if (nla_len(opt) < (int)sizeof(tc_estimator))
		return -EINVAL;
	auto *parm = (tc_estimator *)nla_data(opt);
	if (parm->interval < -2 || parm->interval > 3)
		return -EINVAL;

	auto *est = (gen_estimator *)kzalloc(sizeof(gen_estimator), GFP_KERNEL);
	if (!est)
		return -ENOBUFS;

	int idx = parm->interval + 2;
	est->bstats = bstats;
	est->rate_est = rate_est;
	est->stats_lock = stats_lock;
	est->ewma_log = parm->ewma_log;
	est->last_bytes = bstats->bytes;
	est->avbps = (u64)rate_est->bps << 5;
	est->last_packets = bstats->packets;
	est->avpps = rate_est->pps << 10;

	if (!elist[idx].timer.function) {
		INIT_LIST_HEAD(&elist[idx].list);
		setup_timer(&elist[idx].timer, est_timer, (unsigned long)idx);
	}
	if (list_empty(&elist[idx].list))
		mod_timer(&elist[idx].timer, jiffies + est_period(idx));
	list_add_rcu(&est->list, &elist[idx].list);
	gen_add_node(est);
	return 0;
}

void gen_kill_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est)
{
	gen_estimator *e;
	while ((e = gen_find_node(bstats, rate_est))) {
		rb_erase(&e->node, &est_root);
		write_lock_bh(&est_lock);
		e->bstats = nullptr;
		write_unlock_bh(&est_lock);
		list_del_rcu(&e->list);
		call_rcu(&e->e_rcu, __gen_kill_estimator);
	}
}

int gen_replace_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est,
			  spinlock_t *stats_lock, nlattr *opt)
{
	gen_kill_estimator(bstats, rate_est);
	return gen_new_estimator(bstats, rate_est, stats_lock, opt);
}

bool gen_estimator_active(const gnet_stats_basic_packed *bstats, const gnet_stats_rate_est *rate_est)
{
	ASSERT_RTNL();
	return gen_find_node(bstats, rate_est) != nullptr;
}

}  // extern "C"
