// The receive path: each CPU's backlog of frames handed over from interrupt context, the
// NET_RX softirq that polls it, and the dispatch of frames to taps and protocol handlers in the
// receiving device's container.
#include <quorv/act_api.h>
#include <quorv/dmaengine.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/if_packet.h>
#include <quorv/if_vlan.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/netpoll.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/smp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/spinlock.h>
#include <quorv/timekeeping.h>
#include <quorv/ve.h>
#include <trace/napi.h>

namespace {
struct softnet_data {
	sk_buff_head input_pkt_queue;  // the backlog
	list_head poll_list;           // scheduled polling contexts
	napi_struct backlog;
	netif_rx_stats stats;
};

DEFINE_PER_CPU(softnet_data, softnet_data);

DEFINE_SPINLOCK(ptype_lock);
list_head ptype_base[PTYPE_HASH_SIZE];
LIST_HEAD(ptype_all);

list_head *ptype_head(const packet_type *pt)
{
	if (pt->type == htons(ETH_P_ALL))
		return &ptype_all;
	return &ptype_base[ntohs(pt->type) & (PTYPE_HASH_SIZE - 1)];
}

// Handler lists are walked without a lock from the softirq: an entry is linked only once it is
// complete and keeps its forward link when it leaves.
void ptype_link(list_head *entry, list_head *head)
{
	entry->next = head->next;
	entry->prev = head;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	head->next->prev = entry;
	head->next = entry;
}

void ptype_unlink(list_head *entry)
{
	entry->prev->next = entry->next;
	entry->next->prev = entry->prev;
}

void stamp(sk_buff *skb)
{
	if (!skb->tstamp && net_timestamp_needed())
		skb->tstamp = ktime_get_real();
}

int deliver_skb(sk_buff *skb, packet_type *pt, net_device *orig_dev)
{
	__atomic_add_fetch(&skb->users.counter, 1, __ATOMIC_SEQ_CST);
	return pt->func(skb, skb->dev, pt, orig_dev);
}

void reset_headers(sk_buff *skb)
{
	skb->network_header = skb->data;
	skb->transport_header = skb->data;
	skb->mac_len = (u16)(skb->network_header - skb->mac_header);
}

// Passes through ingress a frame may make before it is taken for a redirect loop.
constexpr unsigned int MAX_RED_LOOP = 4;

// Runs the device's ingress discipline: whether the buffer goes on.
bool ingress_filter(sk_buff *skb)
{
	net_device *dev = skb->dev;
	unsigned int ttl = (skb->tc_verd & TC_RTTL_MASK) >> TC_RTTL_SHIFT;
	if (ttl > MAX_RED_LOOP) {
		printk(KERN_WARNING "Redir loop detected Dropping packet (%d->%d)\n", skb->iif, dev->ifindex);
		return false;
	}
	skb->tc_verd = (u16)((skb->tc_verd & ~(TC_RTTL_MASK | TC_AT_MASK)) | ((ttl + 1) << TC_RTTL_SHIFT) |
			     TC_AT_INGRESS);
	Qdisc *q = dev->rx_queue.qdisc;
	int result = TC_ACT_OK;
	spin_lock(qdisc_lock(q));
	if (!test_bit(__QDISC_STATE_DEACTIVATED, &q->state))
		result = qdisc_enqueue_root(skb, q);
	spin_unlock(qdisc_lock(q));
	return result != TC_ACT_SHOT && result != TC_ACT_STOLEN;
}

// A stacked device's hook takes the buffer next: the handler remembered so far gets it first.
void deliver_pending(sk_buff *skb, packet_type **pt_prev, int *ret, net_device *orig_dev)
{
	if (*pt_prev) {
		*ret = deliver_skb(skb, *pt_prev, orig_dev);
		*pt_prev = nullptr;
	}
}

// The device's ingress discipline: null when it took or dropped the buffer.
sk_buff *ingress_receive(sk_buff *skb, packet_type **pt_prev, int *ret, net_device *orig_dev)
{
	Qdisc *q = skb->dev->rx_queue.qdisc;
	if (!q || q == &noop_qdisc)
		return skb;
	if (*pt_prev)
		deliver_pending(skb, pt_prev, ret, orig_dev);
	else
		skb->tc_verd |= TC_OK2MUNGE;
	if (!ingress_filter(skb)) {
		kfree_skb(skb);
		return nullptr;
	}
	skb->tc_verd = 0;
	return skb;
}

// The bridge, then macvlan: null when one of them took the buffer.
sk_buff *stacked_receive(sk_buff *skb, packet_type **pt_prev, int *ret, net_device *orig_dev)
{
	void *port = skb->dev->br_port;
	if (skb->pkt_type != PACKET_LOOPBACK && port && br_handle_frame_hook) {
		deliver_pending(skb, pt_prev, ret, orig_dev);
		skb = br_handle_frame_hook(port, skb);
		if (!skb)
			return nullptr;
	}
	if (skb->dev->macvlan_port && macvlan_handle_frame_hook) {
		deliver_pending(skb, pt_prev, ret, orig_dev);
		skb = macvlan_handle_frame_hook(skb);
	}
	return skb;
}

int process_backlog(napi_struct *napi, int quota)
{
	softnet_data *queue = &__get_cpu_var(softnet_data);
	unsigned long start = jiffies;
	int work = 0;
	napi->weight = weight_p;
	do {
		local_irq_disable();
		sk_buff *skb = __skb_dequeue(&queue->input_pkt_queue);
		if (!skb) {
			__napi_complete(napi);
			local_irq_enable();
			break;
		}
		local_irq_enable();
		netif_receive_skb(skb);
	} while (++work < quota && jiffies == start);
	return work;
}

void net_rx_action(softirq_action *)
{
	list_head *list = &__get_cpu_var(softnet_data).poll_list;
	unsigned long time_limit = jiffies + 2;
	int budget = netdev_budget;
	local_irq_disable();
	while (!list_empty(list)) {
		if (budget <= 0 || time_after(jiffies, time_limit)) {
			__get_cpu_var(softnet_data).stats.time_squeeze++;
			__raise_softirq_irqoff(NET_RX_SOFTIRQ);
			break;
		}
		local_irq_enable();
		napi_struct *n = list_first_entry(list, napi_struct, poll_list);
		// Netpoll polls the device's contexts out of band: never both at once.
		bool npoll = n->dev && n->dev->npinfo;
		if (npoll) {
			spin_lock(&n->poll_lock);
			n->poll_owner = smp_processor_id();
		}
		int weight = n->weight, work = 0;
		if (test_bit(NAPI_STATE_SCHED, &n->state)) {
			work = n->poll(n, weight);
			trace_napi_poll(n);
		}
		WARN_ON_ONCE(work > weight);
		budget -= work;
		local_irq_disable();
		// A context that used its whole weight is still busy: round robin.
		if (work == weight) {
			if (test_bit(NAPI_STATE_DISABLE, &n->state)) {
				local_irq_enable();
				napi_complete(n);
				local_irq_disable();
			} else {
				list_move_tail(&n->poll_list, list);
			}
		}
		if (npoll) {
			n->poll_owner = -1;
			spin_unlock(&n->poll_lock);
		}
	}
	local_irq_enable();
	// Start the copies to readers that receive processing queued on DMA channels.
	dma_issue_pending_all();
}

// Drops the device's frames from this CPU's backlog.
void flush_backlog(void *arg)
{
	net_device *dev = (net_device *)arg;
	softnet_data *queue = &__get_cpu_var(softnet_data);
	sk_buff *skb = queue->input_pkt_queue.next, *next;
	for (; skb != (sk_buff *)&queue->input_pkt_queue; skb = next) {
		next = skb->next;
		if (skb->dev == dev) {
			__skb_unlink(skb, &queue->input_pkt_queue);
			kfree_skb(skb);
		}
	}
}

// A dead CPU's pending transmit work moves here, and its backlog goes through this CPU's.
int dev_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	if (action != CPU_DEAD && action != CPU_DEAD_FROZEN)
		return NOTIFY_OK;
	int oldcpu = (int)(unsigned long)hcpu;
	local_irq_disable();
	dev_tx_adopt_dead_cpu(oldcpu);
	local_irq_enable();
	softnet_data *old = &per_cpu(softnet_data, oldcpu);
	while (sk_buff *skb = __skb_dequeue(&old->input_pkt_queue))
		netif_rx(skb);
	return NOTIFY_OK;
}

int net_rx_init(void)
{
	for (int i = 0; i < PTYPE_HASH_SIZE; i++)
		INIT_LIST_HEAD(&ptype_base[i]);
	int cpu;
	for_each_possible_cpu(cpu) {
		softnet_data *queue = &per_cpu(softnet_data, cpu);
		skb_queue_head_init(&queue->input_pkt_queue);
		INIT_LIST_HEAD(&queue->poll_list);
		queue->backlog.poll = process_backlog;
		queue->backlog.weight = weight_p;
		queue->backlog.state = 0;
	}
	open_softirq(NET_RX_SOFTIRQ, net_rx_action);
	return 0;
}
} // namespace

extern "C" {
void dev_add_pack(packet_type *pt)
{
	spin_lock_bh(&ptype_lock);
	ptype_link(&pt->list, ptype_head(pt));
	spin_unlock_bh(&ptype_lock);
}

void __dev_remove_pack(packet_type *pt)
{
	spin_lock_bh(&ptype_lock);
	list_head *head = ptype_head(pt);
	packet_type *p;
	list_for_each_entry(p, head, list) {
		if (p == pt) {
			ptype_unlink(&pt->list);
			spin_unlock_bh(&ptype_lock);
			return;
		}
	}
	spin_unlock_bh(&ptype_lock);
	printk(KERN_WARNING "dev_remove_pack: %p not found.\n", (void *)pt);
}

void dev_remove_pack(packet_type *pt)
{
	__dev_remove_pack(pt);
	synchronize_net();
}

void __napi_schedule(napi_struct *n)
{
	unsigned long flags;
	local_irq_save(flags);
	list_add_tail(&n->poll_list, &__get_cpu_var(softnet_data).poll_list);
	__raise_softirq_irqoff(NET_RX_SOFTIRQ);
	local_irq_restore(flags);
}

void __napi_complete(napi_struct *n)
{
	BUG_ON(!test_bit(NAPI_STATE_SCHED, &n->state));
	BUG_ON(n->gro_list);
	list_del(&n->poll_list);
	smp_mb__before_clear_bit();
	clear_bit(NAPI_STATE_SCHED, &n->state);
}

void napi_complete(napi_struct *n)
{
	if (test_bit(NAPI_STATE_NPSVC, &n->state))
		return;
	napi_gro_flush(n);
	unsigned long flags;
	local_irq_save(flags);
	__napi_complete(n);
	local_irq_restore(flags);
}

int netif_rx(sk_buff *skb)
{
	if (netpoll_rx(skb))
		return NET_RX_DROP;
	stamp(skb);
	unsigned long flags;
	local_irq_save(flags);
	softnet_data *queue = &__get_cpu_var(softnet_data);
	queue->stats.total++;
	if (queue->input_pkt_queue.qlen > (u32)netdev_max_backlog) {
		queue->stats.dropped++;
		local_irq_restore(flags);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	if (!queue->input_pkt_queue.qlen && !test_bit(NAPI_STATE_DISABLE, &queue->backlog.state) &&
	    !test_and_set_bit(NAPI_STATE_SCHED, &queue->backlog.state))
		__napi_schedule(&queue->backlog);
	__skb_queue_tail(&queue->input_pkt_queue, skb);
	local_irq_restore(flags);
	return NET_RX_SUCCESS;
}
EXPORT_SYMBOL(netif_rx);

int netif_rx_ni(sk_buff *skb)
{
	// Re-enabling bottom halves runs the softirq the enqueue raised.
	local_bh_disable();
	int err = netif_rx(skb);
	local_bh_enable();
	return err;
}

int netif_receive_skb(sk_buff *skb)
{
	stamp(skb);
	if (skb->vlan_tci)
		vlan_hwaccel_do_receive(skb);
	// Netpoll claims frames of devices it can poll.
	if (!list_empty(&skb->dev->napi_list) && netpoll_rx(skb))
		return NET_RX_DROP;
	if (!skb->iif)
		skb->iif = skb->dev->ifindex;
	net_device *orig_dev = skb->dev, *null_or_orig = nullptr;
	if (orig_dev->master) {
		if (skb_bond_should_drop(skb))
			null_or_orig = orig_dev;  // only handlers bound to the slave itself
		else
			skb->dev = orig_dev->master;
	}
	__get_cpu_var(softnet_data).stats.total++;
	reset_headers(skb);

	BUG_ON(!skb->dev->owner_env);
	skb->owner_env = skb->dev->owner_env;
	exec_env_guard env(skb->owner_env, "netif_receive_skb", "skb->owner_env", "old_ve");

	packet_type *pt_prev = nullptr, *ptype;
	int ret = NET_RX_DROP;
	rcu_read_lock();
	if (skb->tc_verd & TC_NCLS) {
		skb->tc_verd &= (u16)~TC_NCLS;
	} else {
		list_for_each_entry(ptype, &ptype_all, list) {
			if (ptype->dev == null_or_orig || ptype->dev == skb->dev || ptype->dev == orig_dev) {
				if (pt_prev)
					ret = deliver_skb(skb, pt_prev, orig_dev);
				pt_prev = ptype;
			}
		}
		skb = ingress_receive(skb, &pt_prev, &ret, orig_dev);
		if (!skb)
			goto out;
	}
	skb = stacked_receive(skb, &pt_prev, &ret, orig_dev);
	if (!skb)
		goto out;
	list_for_each_entry(ptype, &ptype_base[ntohs(skb->protocol) & (PTYPE_HASH_SIZE - 1)],
				list) {
		if (ptype->type == skb->protocol &&
		    (ptype->dev == null_or_orig || ptype->dev == skb->dev || ptype->dev == orig_dev)) {
			if (pt_prev)
				ret = deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = ptype;
		}
	}
	if (pt_prev) {
		ret = pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
	} else {
		kfree_skb(skb);
		ret = NET_RX_DROP;
	}
out:
	rcu_read_unlock();
	return ret;
}

void netif_nit_deliver(sk_buff *skb)
{
	if (list_empty(&ptype_all))
		return;
	reset_headers(skb);
	rcu_read_lock();
	packet_type *ptype;
	list_for_each_entry(ptype, &ptype_all, list) {
		if (!ptype->dev || ptype->dev == skb->dev)
			deliver_skb(skb, ptype, skb->dev);
	}
	rcu_read_unlock();
}

void netdev_rx_csum_fault(net_device *dev)
{
	if (net_ratelimit()) {
		printk(KERN_ERR "%s: hw csum failure.\n", dev ? dev->name : "<unknown>");
		dump_stack();
	}
}

void dev_flush_backlog(net_device *dev)
{
	on_each_cpu(flush_backlog, dev, 1);
}

const netif_rx_stats *netdev_rx_stat(int cpu)
{
	return &per_cpu(softnet_data, cpu).stats;
}

int net_dev_rx_init(void) { return net_rx_init(); }

void net_dev_cpu_init(void) { hotcpu_notifier(dev_cpu_callback, 0); }

sk_buff *(*br_handle_frame_hook)(void *port, sk_buff *skb);
sk_buff *(*macvlan_handle_frame_hook)(sk_buff *skb);
}

extern "C" list_head *netdev_ptype_all(void) { return &ptype_all; }

extern "C" list_head *netdev_ptype_hash(unsigned int i) { return &ptype_base[i]; }

extern "C" void netdev_count_cpu_collision(void) { __get_cpu_var(softnet_data).stats.cpu_collision++; }
