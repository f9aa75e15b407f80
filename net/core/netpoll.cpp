// Netpoll: a client's UDP over one Ethernet interface without the stack. Sending calls the
// driver's transmit routine directly (the queue lock only ever tried, the device polled while
// it is busy), with a retry queue for what it would not take; receiving polls the driver's
// controller, and a hook in front of the stack hands the client its datagrams and answers ARP
// requests for its address.
#include <quorv/export.h>
#include <quorv/netpoll.h>

#include <asm/checksum.h>
#include <asm/delay.h>
#include <quorv/arp.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/inet.h>
#include <quorv/inetdevice.h>
#include <quorv/init.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/moduleparam.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/udp.h>
#include <trace/napi.h>

// Built into the image, so named with its prefix: "netpoll.carrier_timeout".
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "netpoll."
int netpoll_carrier_timeout = 4;
module_param_named(carrier_timeout, netpoll_carrier_timeout, int, 0644);

namespace {

constexpr int MAX_UDP_CHUNK = 1460;
constexpr unsigned int MAX_SKBS = 32;
constexpr unsigned int MAX_SKB_SIZE = ETH_HLEN + sizeof(iphdr) + sizeof(udphdr) + MAX_UDP_CHUNK;
constexpr unsigned int USEC_PER_POLL = 50;

sk_buff_head skb_pool;
atomic_t trapped;

// Out of line, as the locked queue calls are: the queue links its head as if it were a
// buffer, and inlined on the global head that reads as an access past the head's size.
noinline void pool_add(sk_buff_head *pool, sk_buff *skb) { __skb_queue_tail(pool, skb); }

void refill_skbs(void)
{
	unsigned long flags;
	spin_lock_irqsave(&skb_pool.lock, flags);
	while (skb_pool.qlen < MAX_SKBS) {
		sk_buff *skb = alloc_skb(MAX_SKB_SIZE, GFP_ATOMIC);
		if (!skb)
			break;
		pool_add(&skb_pool, skb);
	}
	spin_unlock_irqrestore(&skb_pool.lock, flags);
}

// This CPU's buffers freed from interrupt context: those with a destructor go back to the
// normal path, the rest are freed now, so that their memory serves the next allocation.
void zap_completion_queue(void)
{
	sk_buff *clist = dev_take_completion_queue();
	while (clist) {
		sk_buff *skb = clist;
		clist = clist->next;
		if (skb->destructor) {
			__atomic_add_fetch(&skb->users.counter, 1, __ATOMIC_SEQ_CST);
			dev_kfree_skb_any(skb);
		} else {
			__kfree_skb(skb);
		}
	}
}

// Whether this CPU is inside one of the device's poll routines already.
bool polling_here(const net_device *dev)
{
	const napi_struct *napi;
	list_for_each_entry(napi, &dev->napi_list, dev_list)
		if (napi->poll_owner == smp_processor_id())
			return true;
	return false;
}

// Polls each of the device's scheduled contexts that no one else is polling, with the frames
// it delivers going to netpoll only; the budget shrinks by the work done.
void poll_napi(net_device *dev)
{
	auto *npinfo = (netpoll_info *)dev->npinfo;
	int budget = 16;
	napi_struct *napi;
	list_for_each_entry(napi, &dev->napi_list, dev_list) {
		if (napi->poll_owner == smp_processor_id() || !spin_trylock(&napi->poll_lock))
			continue;
		if (test_bit(NAPI_STATE_SCHED, &napi->state)) {
			npinfo->rx_flags |= NETPOLL_RX_DROP;
			__atomic_add_fetch(&trapped.counter, 1, __ATOMIC_SEQ_CST);
			set_bit(NAPI_STATE_NPSVC, &napi->state);
			int work = napi->poll(napi, budget);
			trace_napi_poll(napi);
			clear_bit(NAPI_STATE_NPSVC, &napi->state);
			__atomic_sub_fetch(&trapped.counter, 1, __ATOMIC_SEQ_CST);
			npinfo->rx_flags &= ~NETPOLL_RX_DROP;
			budget -= work;
		}
		spin_unlock(&napi->poll_lock);
		if (budget <= 0)
			break;
	}
}

// A buffer of len bytes with reserve in front: allocated, else from the pool when it is big
// enough, polling the device between attempts.
sk_buff *find_skb(netpoll *np, unsigned int len, unsigned int reserve)
{
	zap_completion_queue();
	refill_skbs();
	for (int count = 0; count < 10; count++) {
		sk_buff *skb = alloc_skb(len, GFP_ATOMIC);
		if (!skb && len <= MAX_SKB_SIZE)
			skb = skb_dequeue(&skb_pool);
		if (skb) {
			skb->users.counter = 1;
			skb_reserve(skb, reserve);
			return skb;
		}
		netpoll_poll(np);
	}
	return nullptr;
}

// One try at the driver with the queue lock taken by trying.
int try_xmit(net_device *dev, sk_buff *skb)
{
	netdev_queue *txq = netdev_get_tx_queue(dev, 0);
	int status = NETDEV_TX_BUSY;
	if (!spin_trylock(&txq->_xmit_lock))
		return status;
	txq->xmit_lock_owner = smp_processor_id();
	if (!netif_tx_queue_stopped(txq) && !test_bit(__QUEUE_STATE_FROZEN, &txq->state)) {
		status = dev->netdev_ops->ndo_start_xmit(skb, dev);
		if (status == NETDEV_TX_OK)
			txq->trans_start = jiffies;
	}
	txq->xmit_lock_owner = -1;
	spin_unlock(&txq->_xmit_lock);
	return status;
}

// The retry queue, in order; a busy driver gets it again 0.1 s later.
void queue_process(work_struct *work)
{
	auto *npinfo = container_of(work, netpoll_info, tx_work.work);
	while (sk_buff *skb = skb_dequeue(&npinfo->txq)) {
		net_device *dev = skb->dev;
		if (!netif_device_present(dev) || !netif_running(dev)) {
			kfree_skb(skb);
			continue;
		}
		unsigned long flags;
		local_irq_save(flags);
		int status = try_xmit(dev, skb);
		local_irq_restore(flags);
		if (status != NETDEV_TX_OK) {
			skb_queue_head(&npinfo->txq, skb);
			schedule_delayed_work(&npinfo->tx_work, HZ / 10);
			return;
		}
	}
}

// Answers the queued ARP requests for the receiving client's address.
void arp_reply(netpoll_info *npinfo, sk_buff *skb)
{
	netpoll *np = npinfo->rx_np;
	net_device *dev = skb->dev;
	if (!np || np->dev != dev || (dev->flags & IFF_NOARP))
		return;
	unsigned int size = sizeof(arphdr) + 2 * (dev->addr_len + 4);
	if (!pskb_may_pull(skb, size))
		return;
	auto *arp = (arphdr *)skb->data;
	if ((arp->ar_hrd != htons(ARPHRD_ETHER) && arp->ar_hrd != htons(ARPHRD_IEEE802)) ||
	    arp->ar_pro != htons(ETH_P_IP) || arp->ar_op != htons(ARPOP_REQUEST))
		return;
	u8 *p = (u8 *)(arp + 1);
	u8 *sha = p;
	__be32 sip, tip;
	memcpy(&sip, p + dev->addr_len, 4);
	memcpy(&tip, p + 2 * dev->addr_len + 4, 4);
	if (tip != np->local_ip || ipv4_is_loopback(tip) || ipv4_is_multicast(tip))
		return;
	int hlen = LL_RESERVED_SPACE(dev), tlen = dev->needed_tailroom;
	sk_buff *send = find_skb(np, size + (unsigned int)hlen + (unsigned int)tlen, (unsigned int)hlen);
	if (!send)
		return;
	send->network_header = send->data;
	auto *rep = (arphdr *)skb_put(send, size);
	send->dev = dev;
	send->protocol = htons(ETH_P_ARP);
	if (dev_hard_header(send, dev, ETH_P_ARP, sha, dev->dev_addr, send->len) < 0) {
		kfree_skb(send);
		return;
	}
	rep->ar_hrd = htons(dev->type);
	rep->ar_pro = htons(ETH_P_IP);
	rep->ar_hln = (u8)dev->addr_len;
	rep->ar_pln = 4;
	rep->ar_op = htons(ARPOP_REPLY);
	u8 *q = (u8 *)(rep + 1);
	memcpy(q, dev->dev_addr, dev->addr_len);
	q += dev->addr_len;
	memcpy(q, &tip, 4);
	q += 4;
	memcpy(q, sha, dev->addr_len);
	q += dev->addr_len;
	memcpy(q, &sip, 4);
	netpoll_send_skb(np, send);
}

void service_arp_queue(netpoll_info *npi)
{
	if (!npi)
		return;
	while (sk_buff *skb = skb_dequeue(&npi->arp_tx)) {
		arp_reply(npi, skb);
		kfree_skb(skb);
	}
}

// A received IPv4 frame for the client: its UDP payload, or null when it is not one.
bool client_datagram(netpoll *np, sk_buff *skb)
{
	if (skb->protocol != htons(ETH_P_IP) || skb->pkt_type == PACKET_OTHERHOST || skb_shared(skb))
		return false;
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		return false;
	auto *iph = (iphdr *)skb->data;
	if (iph->ihl < 5 || iph->version != 4 || !pskb_may_pull(skb, iph->ihl * 4u))
		return false;
	iph = (iphdr *)skb->data;
	if (ip_fast_csum(iph, iph->ihl) != 0)
		return false;
	unsigned int len = ntohs(iph->tot_len);
	if (skb->len < len || len < iph->ihl * 4u)
		return false;
	// A complete hardware checksum no longer covers a trimmed frame.
	if (skb->len > len) {
		if (pskb_trim(skb, len))
			return false;
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
	}
	if (iph->protocol != IPPROTO_UDP)
		return false;
	// The UDP header, the checksum and the hook read the datagram as one piece.
	if (!pskb_may_pull(skb, len))
		return false;
	iph = (iphdr *)skb->data;
	len -= iph->ihl * 4u;
	auto *uh = (udphdr *)((u8 *)iph + iph->ihl * 4);
	if (len < sizeof(udphdr) || ntohs(uh->len) != len)
		return false;
	if (uh->check) {
		__wsum sum = csum_partial(uh, (int)len, 0);
		if (csum_tcpudp_magic(iph->saddr, iph->daddr, (unsigned short)len, IPPROTO_UDP, sum))
			return false;
	}
	if (np->local_ip && np->local_ip != iph->daddr)
		return false;
	if (np->remote_ip && np->remote_ip != iph->saddr)
		return false;
	if (np->local_port && np->local_port != ntohs(uh->dest))
		return false;
	np->rx_hook(np, ntohs(uh->source), (char *)(uh + 1), (int)(len - sizeof(udphdr)));
	return true;
}

void netpoll_info_free(netpoll_info *npinfo)
{
	skb_queue_purge(&npinfo->arp_tx);
	cancel_delayed_work_sync(&npinfo->tx_work);
	skb_queue_purge(&npinfo->txq);
	kfree(npinfo);
}

// Brings a device that is down up and waits for its carrier.
int force_up(netpoll *np, net_device *ndev)
{
	printk(KERN_INFO "%s: device %s not up yet, forcing it\n", np->name, np->dev_name);
	rtnl_lock();
	int err = dev_open(ndev);
	rtnl_unlock();
	if (err) {
		printk(KERN_ERR "%s: failed to open %s\n", np->name, ndev->name);
		return err;
	}
	unsigned long atleast = jiffies + HZ / 10;
	unsigned long atmost = jiffies + (unsigned long)netpoll_carrier_timeout * HZ;
	while (!netif_carrier_ok(ndev)) {
		if (time_after(jiffies, atmost)) {
			printk(KERN_NOTICE "%s: timeout waiting for carrier\n", np->name);
			break;
		}
		msleep(1);
	}
	if (time_before(jiffies, atleast)) {
		printk(KERN_NOTICE "%s: carrier detect appears untrustworthy, waiting 4 seconds\n", np->name);
		msleep(4000);
	}
	return 0;
}

// Field by field, each ending at its separator (written over with a terminator).
char *field(char *cur, char sep)
{
	char *delim = strchr(cur, sep);
	if (!delim)
		return nullptr;
	*delim = 0;
	return delim + 1;
}

int parse_mac(netpoll *np, char *cur)
{
	u8 mac[6];
	for (int i = 0; i < 6; i++) {
		char *end;
		unsigned long v = simple_strtoul(cur, &end, 16);
		if (end == cur || end - cur > 2 || v > 0xff || (i < 5 ? *end != ':' : *end != 0))
			return -1;
		mac[i] = (u8)v;
		cur = end + 1;
	}
	memcpy(np->remote_mac, mac, 6);
	return 0;
}

}  // namespace

extern "C" {

void netpoll_print_options(netpoll *np)
{
	printk(KERN_INFO "%s: local port %d\n", np->name, np->local_port);
	printk(KERN_INFO "%s: local IP %pI4\n", np->name, &np->local_ip);
	printk(KERN_INFO "%s: interface %s\n", np->name, np->dev_name);
	printk(KERN_INFO "%s: remote port %d\n", np->name, np->remote_port);
	printk(KERN_INFO "%s: remote IP %pI4\n", np->name, &np->remote_ip);
	printk(KERN_INFO "%s: remote ethernet address %pM\n", np->name, np->remote_mac);
}
EXPORT_SYMBOL(netpoll_print_options);

int netpoll_parse_options(netpoll *np, char *opt)
{
	char *cur = opt, *next;
	if (*cur != '@') {
		if (!(next = field(cur, '@')))
			goto parse_failed;
		np->local_port = (u16)simple_strtol(cur, nullptr, 10);
		cur = next;
	} else {
		cur++;
	}
	if (*cur != '/') {
		if (!(next = field(cur, '/')))
			goto parse_failed;
		np->local_ip = in_aton(cur);
		cur = next;
	} else {
		cur++;
	}
	if (*cur != ',') {
		if (!(next = field(cur, ',')))
			goto parse_failed;
		strlcpy(np->dev_name, cur, sizeof(np->dev_name));
		cur = next;
	} else {
		cur++;
	}
	if (*cur != '@') {
		if (!(next = field(cur, '@')))
			goto parse_failed;
		np->remote_port = (u16)simple_strtol(cur, nullptr, 10);
		cur = next;
	} else {
		cur++;
	}
	if (!(next = field(cur, '/')))
		goto parse_failed;
	np->remote_ip = in_aton(cur);
	cur = next;
	if (*cur && parse_mac(np, cur))
		goto parse_failed;
	netpoll_print_options(np);
	return 0;

parse_failed:
	printk(KERN_INFO "%s: couldn't parse config at %s!\n", np->name, cur);
	return -1;
}
EXPORT_SYMBOL(netpoll_parse_options);

int netpoll_setup(netpoll *np)
{
	net_device *ndev = dev_get_by_name(&init_net, np->dev_name);
	if (!ndev) {
		printk(KERN_ERR "%s: %s doesn't exist, aborting.\n", np->name, np->dev_name);
		return -ENODEV;
	}
	np->dev = ndev;
	netpoll_info *npinfo = (netpoll_info *)ndev->npinfo, *fresh = nullptr;
	int err;
	if (!npinfo) {
		fresh = npinfo = (netpoll_info *)kzalloc(sizeof(netpoll_info), GFP_KERNEL);
		if (!npinfo) {
			err = -ENOMEM;
			goto put;
		}
		spin_lock_init(&npinfo->rx_lock);
		skb_queue_head_init(&npinfo->arp_tx);
		skb_queue_head_init(&npinfo->txq);
		INIT_DELAYED_WORK(&npinfo->tx_work, queue_process);
		npinfo->refcnt.counter = 1;
	} else {
		__atomic_add_fetch(&npinfo->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	}
	if (!ndev->netdev_ops->ndo_poll_controller) {
		printk(KERN_ERR "%s: %s doesn't support polling, aborting.\n", np->name, np->dev_name);
		err = -ENOTSUPP;
		goto release;
	}
	if (!netif_running(ndev) && (err = force_up(np, ndev)) != 0)
		goto release;
	if (!np->local_ip) {
		in_device *in_dev = in_dev_get(ndev);
		if (!in_dev || !in_dev->ifa_list) {
			if (in_dev)
				in_dev_put(in_dev);
			printk(KERN_ERR "%s: no IP address for %s, aborting\n", np->name, np->dev_name);
			err = -EDESTADDRREQ;
			goto release;
		}
		np->local_ip = in_dev->ifa_list->ifa_local;
		in_dev_put(in_dev);
		printk(KERN_INFO "%s: local IP %pI4\n", np->name, &np->local_ip);
	}
	if (np->rx_hook) {
		unsigned long flags;
		spin_lock_irqsave(&npinfo->rx_lock, flags);
		npinfo->rx_flags |= NETPOLL_RX_ENABLED;
		npinfo->rx_np = np;
		spin_unlock_irqrestore(&npinfo->rx_lock, flags);
	}
	refill_skbs();
	ndev->npinfo = npinfo;
	synchronize_rcu();
	return 0;

release:
	if (fresh)
		kfree(fresh);
	else
		__atomic_sub_fetch(&npinfo->refcnt.counter, 1, __ATOMIC_SEQ_CST);
put:
	np->dev = nullptr;
	dev_put(ndev);
	return err;
}
EXPORT_SYMBOL(netpoll_setup);

void netpoll_cleanup(netpoll *np)
{
	if (!np->dev)
		return;
	auto *npinfo = (netpoll_info *)np->dev->npinfo;
	if (npinfo) {
		if (npinfo->rx_np == np) {
			unsigned long flags;
			spin_lock_irqsave(&npinfo->rx_lock, flags);
			npinfo->rx_np = nullptr;
			npinfo->rx_flags &= ~NETPOLL_RX_ENABLED;
			spin_unlock_irqrestore(&npinfo->rx_lock, flags);
		}
		if (__atomic_sub_fetch(&npinfo->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0) {
			np->dev->npinfo = nullptr;
			synchronize_rcu();
			netpoll_info_free(npinfo);
		}
	}
	dev_put(np->dev);
	np->dev = nullptr;
}
EXPORT_SYMBOL(netpoll_cleanup);

void netpoll_send_skb(netpoll *np, sk_buff *skb)
{
	net_device *dev = np->dev;
	auto *npinfo = (netpoll_info *)dev->npinfo;
	if (!npinfo || !netif_running(dev) || !netif_device_present(dev)) {
		kfree_skb(skb);
		return;
	}
	// Not from inside the device's own poll routine: the driver is busy there.
	if (skb_queue_len(&npinfo->txq) == 0 && !polling_here(dev)) {
		unsigned long flags;
		local_irq_save(flags);
		int status = NETDEV_TX_BUSY;
		for (unsigned long tries = jiffies_to_usecs(1) / USEC_PER_POLL; tries > 0; tries--) {
			status = try_xmit(dev, skb);
			if (status == NETDEV_TX_OK)
				break;
			netpoll_poll(np);
			udelay(USEC_PER_POLL);
		}
		local_irq_restore(flags);
		if (status == NETDEV_TX_OK)
			return;
	}
	skb_queue_tail(&npinfo->txq, skb);
	schedule_delayed_work(&npinfo->tx_work, 0);
}

void netpoll_send_udp(netpoll *np, const char *msg, int len)
{
	int udp_len = len + (int)sizeof(udphdr);
	int ip_len = udp_len + (int)sizeof(iphdr);
	int total_len = ip_len + LL_RESERVED_SPACE(np->dev);
	sk_buff *skb = find_skb(np, (unsigned int)total_len, (unsigned int)(total_len - len));
	if (!skb)
		return;
	memcpy(skb_put(skb, (unsigned int)len), msg, (size_t)len);

	auto *udph = (udphdr *)skb_push(skb, sizeof(udphdr));
	skb->transport_header = (u8 *)udph;
	udph->source = htons(np->local_port);
	udph->dest = htons(np->remote_port);
	udph->len = htons((u16)udp_len);
	udph->check = 0;
	udph->check = csum_tcpudp_magic(np->local_ip, np->remote_ip, (unsigned short)udp_len, IPPROTO_UDP,
					csum_partial(udph, udp_len, 0));
	if (udph->check == 0)
		udph->check = (__sum16)0xffff;

	auto *iph = (iphdr *)skb_push(skb, sizeof(iphdr));
	skb->network_header = (u8 *)iph;
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)ip_len);
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = np->local_ip;
	iph->daddr = np->remote_ip;
	iph->check = ip_fast_csum(iph, iph->ihl);

	auto *eth = (ethhdr *)skb_push(skb, ETH_HLEN);
	skb->mac_header = (u8 *)eth;
	skb->protocol = eth->h_proto = htons(ETH_P_IP);
	memcpy(eth->h_source, np->dev->dev_addr, ETH_ALEN);
	memcpy(eth->h_dest, np->remote_mac, ETH_ALEN);
	skb->dev = np->dev;
	netpoll_send_skb(np, skb);
}
EXPORT_SYMBOL(netpoll_send_udp);

void netpoll_poll(netpoll *np)
{
	net_device *dev = np->dev;
	if (!dev || !netif_running(dev) || !dev->netdev_ops->ndo_poll_controller)
		return;
	// The controller runs the interrupt handler, whose frames meet the receive hook.
	dev->netdev_ops->ndo_poll_controller(dev);
	if (dev->npinfo)
		poll_napi(dev);
	service_arp_queue((netpoll_info *)dev->npinfo);
	zap_completion_queue();
}
EXPORT_SYMBOL(netpoll_poll);

int netpoll_trap(void) { return __atomic_load_n(&trapped.counter, __ATOMIC_SEQ_CST); }
EXPORT_SYMBOL(netpoll_trap);

void netpoll_set_trap(int trap)
{
	if (trap)
		__atomic_add_fetch(&trapped.counter, 1, __ATOMIC_SEQ_CST);
	else
		__atomic_sub_fetch(&trapped.counter, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(netpoll_set_trap);

int __netpoll_rx(sk_buff *skb)
{
	auto *npi = (netpoll_info *)skb->dev->npinfo;
	netpoll *np = npi->rx_np;
	if (np && skb->dev->type == ARPHRD_ETHER) {
		if (skb->protocol == htons(ETH_P_ARP) && netpoll_trap()) {
			skb_queue_tail(&npi->arp_tx, skb);
			return 1;
		}
		if (client_datagram(np, skb)) {
			kfree_skb(skb);
			return 1;
		}
	}
	if (netpoll_trap()) {
		kfree_skb(skb);
		return 1;
	}
	return 0;
}

bool netpoll_rx_on(const sk_buff *skb)
{
	const auto *npinfo = (const netpoll_info *)skb->dev->npinfo;
	return npinfo && (npinfo->rx_np || npinfo->rx_flags);
}

int netpoll_rx(sk_buff *skb)
{
	auto *npinfo = (netpoll_info *)skb->dev->npinfo;
	if (!npinfo || (!npinfo->rx_np && !npinfo->rx_flags))
		return 0;
	unsigned long flags;
	spin_lock_irqsave(&npinfo->rx_lock, flags);
	int ret = npinfo->rx_flags && __netpoll_rx(skb);
	spin_unlock_irqrestore(&npinfo->rx_lock, flags);
	return ret;
}

int netpoll_init(void)
{
	skb_queue_head_init(&skb_pool);
	return 0;
}

}  // extern "C"

core_initcall(netpoll_init);
