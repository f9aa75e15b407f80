// The blackhole discipline: everything offered is dropped and counted, nothing ever leaves.
#include <quorv/init.h>
#include <quorv/pkt_sched.h>
#include <quorv/sch_generic.h>

#include <quorv/skbuff.h>

namespace {
int blackhole_enqueue(sk_buff *skb, Qdisc *sch)
{
	kfree_skb(skb);
	sch->qstats.drops++;
	return NET_XMIT_SUCCESS;
}

sk_buff *blackhole_dequeue(Qdisc *) { return nullptr; }
} // namespace

extern "C" {
Qdisc_ops blackhole_qdisc_ops = {
	.id = "blackhole",
	.priv_size = 0,
	.enqueue = blackhole_enqueue,
	.dequeue = blackhole_dequeue,
	.peek = blackhole_dequeue,
};
}

namespace {
int blackhole_module_init(void) { return register_qdisc(&blackhole_qdisc_ops); }
}  // namespace
device_initcall(blackhole_module_init);
