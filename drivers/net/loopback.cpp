// The loopback device: every namespace has its "lo", and what is sent on it is received on
// the same CPU. Its counters are kept per CPU.
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/ethtool.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/smp.h>
#include <quorv/ub_net.h>
#include <quorv/ve.h>

namespace {
struct pcpu_lstats {
	unsigned long packets;
	unsigned long bytes;
	unsigned long drops;
};

int loopback_xmit(sk_buff *skb, net_device *dev)
{
	// A container with networking switched off gets nothing through, not even its own lo.
	if (get_exec_env()->disable_net) {
		kfree_skb(skb);
		return NETDEV_TX_OK;
	}
	// A sender's charge and ownership end here: the orphan returns the charge first.
	if (skb->sk)
		skb_orphan(skb);
	skb->protocol = eth_type_trans(skb, dev);
	unsigned int len = skb->len;
	pcpu_lstats *lb_stats = per_cpu_ptr((pcpu_lstats *)dev->ml_priv, smp_processor_id());
	if (netif_rx(skb) == NET_RX_SUCCESS) {
		lb_stats->bytes += len;
		lb_stats->packets++;
	} else {
		lb_stats->drops++;
	}
	return NETDEV_TX_OK;
}

net_device_stats *loopback_get_stats(net_device *dev)
{
	unsigned long bytes = 0, packets = 0, drops = 0;
	int cpu;
	for_each_possible_cpu(cpu) {
		const pcpu_lstats *lb_stats = per_cpu_ptr((pcpu_lstats *)dev->ml_priv, cpu);
		bytes += lb_stats->bytes;
		packets += lb_stats->packets;
		drops += lb_stats->drops;
	}
	net_device_stats *stats = &dev->stats;
	stats->rx_packets = stats->tx_packets = packets;
	stats->rx_bytes = stats->tx_bytes = bytes;
	stats->rx_errors = stats->rx_dropped = drops;
	return stats;
}

int loopback_dev_init(net_device *dev)
{
	dev->ml_priv = alloc_percpu(pcpu_lstats);
	return dev->ml_priv ? 0 : -ENOMEM;
}

void loopback_dev_free(net_device *dev)
{
	free_percpu(dev->ml_priv);
	free_netdev(dev);
}

int loopback_cpt(net_device *, void *, void *) { return 0; }

u32 always_on(net_device *) { return 1; }

const ethtool_ops loopback_ethtool_ops = {
	.get_link = always_on,
	.get_rx_csum = always_on,
	.get_tx_csum = always_on,
	.get_sg = always_on,
	.set_tso = ethtool_op_set_tso,
};

const net_device_ops loopback_ops = {
	.ndo_init = loopback_dev_init,
	.ndo_start_xmit = loopback_xmit,
	.ndo_get_stats = loopback_get_stats,
	.ndo_cpt = loopback_cpt,
};

void loopback_setup(net_device *dev)
{
	dev->mtu = 16436;
	dev->hard_header_len = ETH_HLEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 0;
	dev->type = ARPHRD_LOOPBACK;
	dev->flags = IFF_LOOPBACK;
	dev->priv_flags &= ~IFF_XMIT_DST_RELEASE;
	dev->features = NETIF_F_SG | NETIF_F_FRAGLIST | NETIF_F_TSO | NETIF_F_NO_CSUM |
			NETIF_F_HIGHDMA | NETIF_F_LLTX | NETIF_F_NETNS_LOCAL | NETIF_F_CONTAINER_OK;
	dev->header_ops = &eth_header_ops;
	dev->ethtool_ops = &loopback_ethtool_ops;
	dev->netdev_ops = &loopback_ops;
	dev->destructor = loopback_dev_free;
}

int loopback_net_init(net *net)
{
	net_device *dev = alloc_netdev(0, "lo", loopback_setup);
	int err = -ENOMEM;
	if (!dev)
		goto out;
	dev_net_set(dev, net);
	err = register_netdev(dev);
	if (err) {
		free_netdev(dev);
		goto out;
	}
	net->loopback_dev = dev;
	return 0;
out:
	if (net == &init_net)
		panic("loopback: Failed to register netdevice: %d\n", err);
	return err;
}

void loopback_net_exit(net *net)
{
	unregister_netdev(net->loopback_dev);
}

pernet_operations loopback_net_ops = {
	.list = {},
	.init = loopback_net_init,
	.exit = loopback_net_exit,
};
} // namespace

extern "C" int loopback_net_register(void) { return register_pernet_device(&loopback_net_ops); }
