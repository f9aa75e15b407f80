// The drop monitor: while switched on, probes on the buffer-drop and polling tracepoints count
// drops per code location and per device, and each CPU multicasts its summary a second after
// the first drop it saw.
#include <quorv/genetlink.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/mutex.h>
#include <quorv/net_dropmon.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>
#include <trace/napi.h>
#include <trace/skb.h>

namespace {

// Builds, on each CPU, a netlink message that tallies drops by code location.
// set_all_monitor_traces hooks up the two probes, and both record through trace_drop_common, which
// writes into the current CPU's message and arms a timer. The timer queues send_dm_alert, which
// swaps in an empty message under the per-CPU lock and multicasts the old one. The device notifier
// separately maintains hw_stats_list, which the polling probe walks under RCU to notice drops that
// show only in a device's own counter.
constexpr int TRACE_OFF = 0, TRACE_ON = 1;
constexpr int dm_hit_limit = 64;
constexpr unsigned long dm_delay = HZ;  // 250 jiffies
constexpr unsigned long dm_device_interval = 2 * HZ;

// One CPU's message under construction and the means to send it. The lock covers both the skb
// pointer and the points written inside the buffer.
struct per_cpu_dm_data {
	work_struct dm_alert_work;
	// Null when no buffer could be allocated; the probe then records nothing.
	sk_buff *skb;
	// Hits this message can still accept, counting down to zero. A repeat of a known location uses
	// one up too.
	atomic_t dm_hit_count;
	timer_list send_timer;
	spinlock_t lock;  // the alert against its send, which may run on another CPU
};

struct dm_hw_stat_delta {
	net_device *dev;  // null once the device is gone
	// Time of the last report, or of registration if there was none.
	unsigned long last_rx;
	list_head list;
	rcu_head rcu;
	// The device's rx_dropped at the last report; zero allocation makes it start at 0.
	unsigned long last_drop_val;
};

DEFINE_PER_CPU(per_cpu_dm_data, dm_cpu_data);
LIST_HEAD(hw_stats_list);
DEFINE_SPINLOCK(trace_state_lock);  // the device list's writers
DEFINE_MUTEX(trace_state_mutex);    // switching: registering probes sleeps
int trace_state = TRACE_OFF;

// With hdrsize 0 no family header follows the generic netlink header, and alert_attr depends on
// that.
genl_family net_drop_monitor_family = {
	.id = GENL_ID_GENERATE,
	.hdrsize = 0,
	.name = "NET_DM",
	.version = 2,
	.maxattr = NET_DM_MAX_ATTR,
};

// Finds the message's single attribute by skipping the netlink and generic netlink headers. It has
// to be the first attribute put into the buffer.
nlattr *alert_attr(sk_buff *skb)
{
	auto *nlh = (nlmsghdr *)skb->data;
	return (nlattr *)((u8 *)nlmsg_data(nlh) + GENL_HDRLEN);
}

// A fresh alert with room for the whole limit of points; the old one, for sending.
sk_buff *reset_per_cpu_data(per_cpu_dm_data *data)
{
	size_t al = sizeof(net_dm_alert_msg) + dm_hit_limit * sizeof(net_dm_drop_point) +
		    sizeof(nlattr);
	// This allocation may sleep, so it is done before the spinlock is taken.
	sk_buff *skb = nlmsg_new(GENL_HDRLEN + al, GFP_KERNEL);
	if (skb) {
		genlmsg_put(skb, 0, 0, &net_drop_monitor_family, 0, NET_DM_CMD_ALERT);
		nlattr *nla = nla_reserve(skb, NLA_UNSPEC, sizeof(net_dm_alert_msg));
		memset(nla_data(nla), 0, sizeof(net_dm_alert_msg));
	}
	unsigned long flags;
	spin_lock_irqsave(&data->lock, flags);
	sk_buff *old = data->skb;
	data->skb = skb;
	// Buffer and allowance change under one lock hold, so a probe cannot spend the new allowance
	// on the old buffer.
	__atomic_store_n(&data->dm_hit_count.counter, skb ? dm_hit_limit : 0, __ATOMIC_RELAXED);
	spin_unlock_irqrestore(&data->lock, flags);
	return old;
}

void send_dm_alert(work_struct *work)
{
	auto *data = container_of(work, per_cpu_dm_data, dm_alert_work);
	// After the swap no probe can reach the old buffer, so it is finished and sent without the
	// lock.
	sk_buff *skb = reset_per_cpu_data(data);
	if (!skb)
		return;
	// The message covers the points appended since it was made.
	auto *nlh = (nlmsghdr *)skb->data;
	nlmsg_end(skb, nlh);
	netlink_broadcast(init_net.genl_sock, skb, 0, NET_DM_GRP_ALERT, GFP_KERNEL);
}

// Timer callbacks may not sleep, and building the next message can, so the sending is passed to a
// work item.
void sched_send_work(unsigned long data)
{
	schedule_work(&((per_cpu_dm_data *)data)->dm_alert_work);
}

// Takes one hit unless none are left. A failed exchange reloads old, so the loop tests the fresh
// value and the count cannot fall below zero.
bool take_hit(atomic_t *count)
{
	int old = __atomic_load_n(&count->counter, __ATOMIC_RELAXED);
	while (old > 0) {
		if (__atomic_compare_exchange_n(&count->counter, &old, old - 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return true;
	}
	return false;
}

void trace_drop_common(sk_buff *, void *location)
{
	unsigned long flags;
	// Drops also happen in interrupt handlers. With interrupts on, one arriving here could spin
	// forever on the lock its own CPU holds.
	local_irq_save(flags);
	per_cpu_dm_data *data = &__get_cpu_var(dm_cpu_data);
	spin_lock(&data->lock);
	// Each new point costs a hit, so a message holds at most 64 points, which is the room reserved
	// for it.
	if (!data->skb || !take_hit(&data->dm_hit_count))
		goto out;
	{
		nlattr *nla = alert_attr(data->skb);
		auto *msg = (net_dm_alert_msg *)nla_data(nla);
		for (u32 i = 0; i < msg->entries; i++) {
			// Two drops at A and one at B leave two entries with counts 2 and 1, and the allowance
			// goes from 64 to 61.
			if (!memcmp(&location, msg->points[i].pc, sizeof(void *))) {
				msg->points[i].count++;
				goto out;
			}
		}
		// A new point: the attribute grows by one entry.
		__nla_reserve_nohdr(data->skb, sizeof(net_dm_drop_point));
		nla->nla_len += NLA_ALIGN(sizeof(net_dm_drop_point));
		net_dm_drop_point *point = &msg->points[msg->entries];
		// Clears any bytes of pc that a pointer does not fill.
		memset(point->pc, 0, sizeof(point->pc));
		memcpy(point->pc, &location, sizeof(void *));
		point->count = 1;
		msg->entries++;
		// A pending timer is left alone, so later new points do not postpone the alert.
		if (!timer_pending(&data->send_timer)) {
			data->send_timer.expires = jiffies + dm_delay;
			add_timer(&data->send_timer);
		}
	}
out:
	spin_unlock(&data->lock);
	local_irq_restore(flags);
}

void trace_kfree_skb_hit(sk_buff *skb, void *location) { trace_drop_common(skb, location); }

void trace_napi_poll_hit(napi_struct *napi)
{
	if (!napi->dev)
		return;
	rcu_read_lock();
	dm_hw_stat_delta *new_stat;
	list_for_each_entry_rcu(new_stat, &hw_stats_list, list) {
		// Reports only if the counter moved and over two seconds have passed since the last
		// report, which keeps busy polling from using up the hit allowance.
		if (new_stat->dev == napi->dev &&
		    time_after(jiffies, new_stat->last_rx + dm_device_interval) &&
		    napi->dev->stats.rx_dropped != new_stat->last_drop_val) {
			// No code location is known for these drops, so they gather under a null one. The
			// point counts reports, not the packets the device lost.
			trace_drop_common(nullptr, nullptr);
			new_stat->last_drop_val = napi->dev->stats.rx_dropped;
			new_stat->last_rx = jiffies;
		}
	}
	rcu_read_unlock();
}

void free_dm_hw_stat(rcu_head *head)
{
	kfree(container_of(head, dm_hw_stat_delta, rcu));
}

int set_all_monitor_traces(int state)
{
	int rc = 0;
	mutex_lock(&trace_state_mutex);
	if (state == TRACE_ON) {
		rc |= register_trace_kfree_skb(trace_kfree_skb_hit);
		rc |= register_trace_napi_poll(trace_napi_poll_hit);
	} else {
		rc |= unregister_trace_kfree_skb(trace_kfree_skb_hit);
		rc |= unregister_trace_napi_poll(trace_napi_poll_hit);
		// No probe may still walk an entry freed below.
		synchronize_sched();
		spin_lock(&trace_state_lock);
		dm_hw_stat_delta *stat, *tmp;
		list_for_each_entry_safe(stat, tmp, &hw_stats_list, list) {
			// Entries of departed devices stay listed while monitoring is on; they are cleared out
			// here.
			if (!stat->dev) {
				list_del_rcu(&stat->list);
				call_rcu(&stat->rcu, free_dm_hw_stat);
			}
		}
		spin_unlock(&trace_state_lock);
	}
	// The state moves only if both registrations or both removals succeeded.
	if (!rc)
		trace_state = state;
	mutex_unlock(&trace_state_mutex);
	return rc ? -EINPROGRESS : 0;
}

int net_dm_cmd_config(sk_buff *, genl_info *) { return -ENOTSUPP; }

int net_dm_cmd_trace(sk_buff *, genl_info *info)
{
	switch (info->genlhdr->cmd) {
	case NET_DM_CMD_START:
		return set_all_monitor_traces(TRACE_ON);
	case NET_DM_CMD_STOP:
		return set_all_monitor_traces(TRACE_OFF);
	}
	return -ENOTSUPP;
}

// Keeps one list entry per registered device. The notifier's answer is the same in every case, so
// a failed allocation leaves the device unwatched without blocking its registration.
int dropmon_net_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	if (event == NETDEV_REGISTER) {
		auto *stat = (dm_hw_stat_delta *)kzalloc(sizeof(dm_hw_stat_delta), GFP_KERNEL);
		if (!stat)
			return NOTIFY_DONE;
		stat->dev = dev;
		stat->last_rx = jiffies;
		spin_lock(&trace_state_lock);
		list_add_rcu(&stat->list, &hw_stats_list);
		spin_unlock(&trace_state_lock);
	} else if (event == NETDEV_UNREGISTER) {
		spin_lock(&trace_state_lock);
		dm_hw_stat_delta *stat, *tmp;
		list_for_each_entry_safe(stat, tmp, &hw_stats_list, list) {
			if (stat->dev != dev)
				continue;
			stat->dev = nullptr;
			// With monitoring off the entry goes at once. Otherwise only its device pointer is
			// cleared, and switching off frees it.
			if (trace_state == TRACE_OFF) {
				list_del_rcu(&stat->list);
				call_rcu(&stat->rcu, free_dm_hw_stat);
				break;
			}
		}
		spin_unlock(&trace_state_lock);
	}
	return NOTIFY_DONE;
}

// Switching monitoring is an administrator's act: it adds probes to every dropped buffer.
genl_ops dropmon_ops[] = {
	{.cmd = NET_DM_CMD_CONFIG, .flags = GENL_ADMIN_PERM, .doit = net_dm_cmd_config},
	{.cmd = NET_DM_CMD_START, .flags = GENL_ADMIN_PERM, .doit = net_dm_cmd_trace},
	{.cmd = NET_DM_CMD_STOP, .flags = GENL_ADMIN_PERM, .doit = net_dm_cmd_trace},
};

notifier_block dropmon_net_notifier = {.notifier_call = dropmon_net_event};

int init_net_drop_monitor(void)
{
	printk(KERN_INFO "Initalizing network drop monitor service\n");
	if (genl_register_family(&net_drop_monitor_family) < 0) {
		printk(KERN_ERR "Could not create drop monitor netlink family\n");
		return -EFAULT;
	}
	// Iterates by reference so that registration receives the address of the static element, not
	// of a copy that dies with the pass.
	for (genl_ops &op : dropmon_ops) {
		if (genl_register_ops(&net_drop_monitor_family, &op)) {
			printk(KERN_CRIT "Failed to register operation %d\n", op.cmd);
			genl_unregister_family(&net_drop_monitor_family);
			return -EFAULT;
		}
	}
	if (register_netdevice_notifier(&dropmon_net_notifier) < 0) {
		printk(KERN_CRIT "Failed to register netdevice notifier\n");
		genl_unregister_family(&net_drop_monitor_family);
		return -EFAULT;
	}
	int cpu;
	for_each_present_cpu(cpu) {
		per_cpu_dm_data *data = &per_cpu(dm_cpu_data, cpu);
		spin_lock_init(&data->lock);
		INIT_WORK(&data->dm_alert_work, send_dm_alert);
		setup_timer(&data->send_timer, sched_send_work, (unsigned long)data);
		// Installs the first buffer. The per-CPU data starts zeroed, so there is no old one to
		// return.
		reset_per_cpu_data(data);
	}
	return 0;
}

}  // namespace

late_initcall(init_net_drop_monitor);
