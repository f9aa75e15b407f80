// The tidelan Ethernet driver: the board's probe through its PROM, the chip's start through
// the configuration pointers, the command queue, the receive ring of frame and buffer
// descriptors, transmission through 64 command slots and the interrupt handler, all over one
// page shared with the chip.
#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/ioport.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/tidelan.h>

static_assert(sizeof(tidelan_private) <= PAGE_SIZE, "the shared block fits one page");

int tidelan_debug = 6;
net_device *dev_tidelan;
int tidelan_probes;

namespace {

constexpr int RX_COPYBREAK = 100;  // frames up to this size are copied
constexpr int TIDELAN_WATCHDOG = 5;
constexpr u8 init_setup[14] = {0x8E, 0xC8, 0x80, 0x2E, 0x00, 0x60, 0x00,
			       0xF2, 0x00, 0x00, 0x40, 0xFF, 0x00, 0x7F};

inline int ioaddr(const net_device *dev) { return (int)dev->base_addr; }
inline void chan_attn(const net_device *dev) { outw(0, ioaddr(dev) + TL_CA); }

// The chip's own part of a command block: what its bus links point at.
inline u32 cmd_bus(tidelan_cmd *c) { return c ? tidelan_bus(&c->status) : TL_EMPTY; }

void port_command(const net_device *dev, u32 value)
{
	outw((u16)(value & 0xffff), ioaddr(dev) + TL_PORT);
	outw((u16)(value >> 16), ioaddr(dev) + TL_PORT);
}

bool wait_cmd(net_device *dev, tidelan_private *lp, int count, const char *text)
{
	for (int i = 1; i < count; i++) {
		if (!__atomic_load_n(&lp->scb.command, __ATOMIC_ACQUIRE))
			return true;
		udelay(10);
	}
	if (!__atomic_load_n(&lp->scb.command, __ATOMIC_ACQUIRE))
		return true;
	printk(KERN_ERR "%s: %s, status %4.4x, cmd %4.4x.\n", dev->name, text, lp->scb.status,
	       lp->scb.command);
	return false;
}

bool wait_cfg(net_device *dev, tidelan_cmd *c, int count, const char *text)
{
	for (int i = 1; i < count; i++) {
		if (!__atomic_load_n(&c->command, __ATOMIC_ACQUIRE))
			return true;
		udelay(10);
	}
	if (!__atomic_load_n(&c->command, __ATOMIC_ACQUIRE))
		return true;
	printk(KERN_ERR "%s: %s.\n", dev->name, text);
	return false;
}

void print_eth(const u8 *add, const char *str)
{
	printk(KERN_DEBUG "tidelan 0x%p, %pM --> %pM %02X%02X, %s\n", add, add + 6, add, add[12],
	       add[13], str);
}

// Allocates the 16 receive buffers and links both rings; nothing is kept when one buffer
// cannot be had: the chip never starts on a partial ring.
int init_rx_bufs(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	for (int i = 0; i < TL_RX_RING; i++) {
		sk_buff *skb = dev_alloc_skb(TL_RX_BUF_SIZE);
		if (!skb) {
			for (int j = 0; j < i; j++) {
				kfree_skb(lp->rbds[j].skb);
				lp->rbds[j].skb = nullptr;
			}
			return -ENOMEM;
		}
		tidelan_rbd *rbd = &lp->rbds[i];
		rbd->v_next = &lp->rbds[(i + 1) % TL_RX_RING];
		rbd->b_next = tidelan_bus(rbd->v_next);
		rbd->b_addr = tidelan_bus(rbd);
		rbd->skb = skb;
		rbd->v_data = (char *)skb->data;
		rbd->b_data = tidelan_bus(skb->data);
		rbd->size = TL_RX_BUF_SIZE;
		rbd->count = 0;
	}
	for (int i = 0; i < TL_RX_RING; i++) {
		tidelan_rfd *rfd = &lp->rfds[i];
		rfd->v_next = &lp->rfds[(i + 1) % TL_RX_RING];
		rfd->b_next = tidelan_bus(rfd->v_next);
		rfd->v_prev = &lp->rfds[(i + TL_RX_RING - 1) % TL_RX_RING];
		rfd->cmd = CmdTxFlex;
		rfd->rbd = TL_EMPTY;
		rfd->stat = 0;
		rfd->count = 0;
	}
	lp->rfds[TL_RX_RING - 1].cmd = CmdLast | CmdTxFlex;
	lp->rfd_head = &lp->rfds[0];
	lp->rfds[0].rbd = tidelan_bus(&lp->rbds[0]);
	lp->rbd_head = &lp->rbds[0];
	lp->scb.rfd = tidelan_bus(&lp->rfds[0]);
	return 0;
}

void remove_rx_bufs(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	for (tidelan_rbd &rbd : lp->rbds) {
		if (rbd.skb)
			kfree_skb(rbd.skb);
		rbd.skb = nullptr;
	}
}

void rebuild_rx_bufs(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	for (tidelan_rfd &rfd : lp->rfds) {
		rfd.rbd = TL_EMPTY;
		rfd.cmd = CmdTxFlex;
		rfd.stat = 0;
		rfd.count = 0;
	}
	lp->rfds[TL_RX_RING - 1].cmd = CmdLast | CmdTxFlex;
	lp->rfd_head = &lp->rfds[0];
	lp->rfds[0].rbd = tidelan_bus(&lp->rbds[0]);
	lp->rbd_head = &lp->rbds[0];
	lp->scb.rfd = tidelan_bus(&lp->rfds[0]);
}

void tidelan_reset(net_device *dev);

void tidelan_add_cmd(net_device *dev, tidelan_cmd *cmd)
{
	tidelan_private *lp = tidelan_priv(dev);
	if (tidelan_debug & 0x100)
		printk(KERN_DEBUG "tidelan_add_cmd\n");
	cmd->status = 0;
	cmd->command |= (CmdLast | CmdIntr);
	cmd->v_next = nullptr;
	cmd->b_next = TL_EMPTY;
	unsigned long flags;
	spin_lock_irqsave(&lp->lock, flags);
	if (lp->cmd_head) {
		lp->cmd_tail->v_next = cmd;
		lp->cmd_tail->b_next = cmd_bus(cmd);
	} else {
		lp->cmd_head = cmd;
		wait_cmd(dev, lp, 100, "tidelan_add_cmd timed out");
		lp->scb.cmd = cmd_bus(cmd);
		lp->scb.command = CUC_START;
		chan_attn(dev);
	}
	lp->cmd_tail = cmd;
	lp->cmd_backlog++;
	spin_unlock_irqrestore(&lp->lock, flags);
	if (lp->cmd_backlog >= TL_TX_RING && time_after_eq(jiffies, lp->last_cmd + 25)) {
		printk(KERN_NOTICE "%s: command unit timed out, status resetting.\n", dev->name);
		tidelan_reset(dev);
	}
}

int init_tidelan_mem(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	udelay(100);
	port_command(dev, 0);
	outb(4, ioaddr(dev) + TL_ACK);
	port_command(dev, tidelan_bus(&lp->scp) | 2);
	lp->last_cmd = jiffies;
	lp->scp.sysbus = 0x00440000;
	lp->scp.iscp = tidelan_bus(&lp->iscp);
	lp->iscp.scb = tidelan_bus(&lp->scb);
	lp->iscp.stat = 1;
	lp->cmd_backlog = 0;
	lp->cmd_head = lp->cmd_tail = nullptr;
	lp->scb.cmd = TL_EMPTY;
	if (tidelan_debug & 0x1)
		printk(KERN_DEBUG "%s: starting itidelan.\n", dev->name);
	inb(ioaddr(dev) + TL_LATCH);
	outb(4, ioaddr(dev) + TL_ACK);
	chan_attn(dev);
	int boguscnt = 1000;
	while (__atomic_load_n(&lp->iscp.stat, __ATOMIC_ACQUIRE)) {
		if (--boguscnt == 0) {
			printk(KERN_ERR "%s: %s, status %4.4x, cmd %4.4x.\n", dev->name,
			       "initialization timed out", lp->scb.status, lp->scb.command);
			goto fail;
		}
		udelay(10);
	}
	if (tidelan_debug & 0x1)
		printk(KERN_DEBUG "%s: itidelan initialization successful\n", dev->name);
	rebuild_rx_bufs(dev);
	lp->scb.command = 0;
	memcpy(lp->cf_cmd.tidelan_config, init_setup, sizeof(init_setup));
	lp->cf_cmd.cmd.command = CmdConfigure;
	if (tidelan_debug & 0x1)
		printk(KERN_DEBUG "%s: queuing CmdConfigure\n", dev->name);
	tidelan_add_cmd(dev, &lp->cf_cmd.cmd);
	memcpy(lp->sa_cmd.eth_addr, dev->dev_addr, 6);
	lp->sa_cmd.cmd.command = CmdSASetup;
	if (tidelan_debug & 0x1)
		printk(KERN_DEBUG "%s: queuing CmdSASetup\n", dev->name);
	tidelan_add_cmd(dev, &lp->sa_cmd.cmd);
	lp->tdr_cmd.cmd.command = CmdTDR;
	if (tidelan_debug & 0x1)
		printk(KERN_DEBUG "%s: queuing CmdTDR\n", dev->name);
	tidelan_add_cmd(dev, &lp->tdr_cmd.cmd);
	{
		unsigned long flags;
		spin_lock_irqsave(&lp->lock, flags);
		if (!wait_cmd(dev, lp, 1000, "timed out waiting to issue RX_START")) {
			spin_unlock_irqrestore(&lp->lock, flags);
			goto fail;
		}
		if (tidelan_debug & 0x1)
			printk(KERN_DEBUG "%s: Issuing RX_START\n", dev->name);
		lp->scb.command = RX_START;
		chan_attn(dev);
		bool ok = wait_cmd(dev, lp, 1000, "RX_START not processed");
		spin_unlock_irqrestore(&lp->lock, flags);
		if (!ok)
			goto fail;
	}
	if (tidelan_debug & 0x1)
		printk(KERN_DEBUG "%s: Receive unit started OK\n", dev->name);
	return 0;
fail:
	printk(KERN_CRIT "%s: Failed to initialise tidelan\n", dev->name);
	return -1;
}

// Drops every queued command: transmissions free their frame and count as aborted.
void tidelan_cleanup_cmd(net_device *dev, tidelan_private *lp)
{
	while (lp->cmd_head) {
		tidelan_cmd *ptr = lp->cmd_head;
		lp->cmd_head = ptr->v_next;
		lp->cmd_backlog--;
		switch (ptr->command & 0x7) {
		case CmdTx: {
			auto *tx = (tx_cmd *)ptr;
			if (tx->skb)
				kfree_skb(tx->skb);
			tx->skb = nullptr;
			dev->stats.tx_errors++;
			dev->stats.tx_aborted_errors++;
			ptr->v_next = nullptr;
			ptr->b_next = TL_EMPTY;
			tx->cmd.command = 0;
			break;
		}
		default:
			ptr->v_next = nullptr;
			ptr->b_next = TL_EMPTY;
			ptr->command = 0;
		}
	}
	lp->cmd_tail = nullptr;
	wait_cmd(dev, lp, 100, "tidelan_cleanup_cmd timed out");
	lp->scb.cmd = TL_EMPTY;
}

int tidelan_rx(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	int frames = 0;
	if (tidelan_debug & 0x2000)
		printk(KERN_DEBUG "tidelan_rx(), rfd_head %p, rbd_head %p\n", lp->rfd_head, lp->rbd_head);
	// At most one pass over the ring: a chip that keeps marking descriptors complete cannot
	// hold the handler for ever.
	for (int n = 0; n < TL_RX_RING && (lp->rfd_head->stat & STAT_COMPLETE); n++) {
		tidelan_rfd *rfd = lp->rfd_head;
		tidelan_rbd *rbd = nullptr;
		if (tidelan_debug & 0x2000)
			printk(KERN_DEBUG "  rfd %p, rfd.rbd %08x, rfd.stat %04x\n", rfd, rfd->rbd, rfd->stat);
		if (rfd->rbd != TL_EMPTY) {
			if (rfd->rbd == lp->rbd_head->b_addr)
				rbd = lp->rbd_head;
			else
				printk(KERN_CRIT "%s: rbd chain broken!\n", dev->name);
		}
		if (rbd && (rfd->stat & STAT_OK)) {
			int pkt_len = rbd->count & 0x3fff;
			sk_buff *skb = nullptr;
			bool drop = false;
			if (pkt_len > TL_RX_BUF_SIZE) {
				// A count beyond the buffer: the chip cannot have written it there.
				dev->stats.rx_errors++;
				dev->stats.rx_length_errors++;
			} else {
				if (pkt_len > RX_COPYBREAK) {
					sk_buff *newskb = dev_alloc_skb(TL_RX_BUF_SIZE);
					if (!newskb) {
						drop = true;
					} else {
						skb = rbd->skb;
						skb_put(skb, (unsigned int)pkt_len);
						rbd->skb = newskb;
						rbd->v_data = (char *)newskb->data;
						rbd->b_data = tidelan_bus(newskb->data);
					}
				} else {
					skb = dev_alloc_skb((unsigned int)pkt_len + 2);
					if (!skb) {
						drop = true;
					} else {
						skb_reserve(skb, 2);
						memcpy(skb_put(skb, (unsigned int)pkt_len), rbd->v_data, (size_t)pkt_len);
					}
				}
				if (drop) {
					printk(KERN_WARNING "%s: tidelan_rx Memory squeeze, dropping packet.\n",
					       dev->name);
					dev->stats.rx_dropped++;
				} else {
					if (tidelan_debug & 0x800)
						print_eth(skb->data, "received");
					skb->protocol = eth_type_trans(skb, dev);
					netif_rx(skb);
					dev->stats.rx_packets++;
					dev->stats.rx_bytes += (unsigned long)pkt_len;
				}
			}
		} else {
			if (tidelan_debug & 0x8)
				printk(KERN_DEBUG "%s: Error, rfd.stat = 0x%04x\n", dev->name, rfd->stat);
			dev->stats.rx_errors++;
			if (rfd->stat & 0x0001)
				dev->stats.collisions++;
			if (rfd->stat & 0x0080)
				dev->stats.rx_length_errors++;
			if (rfd->stat & 0x0100)
				dev->stats.rx_over_errors++;
			if (rfd->stat & 0x0200)
				dev->stats.rx_fifo_errors++;
			if (rfd->stat & 0x0400)
				dev->stats.rx_frame_errors++;
			if (rfd->stat & 0x0800)
				dev->stats.rx_crc_errors++;
			if (rfd->stat & 0x1000)
				dev->stats.rx_length_errors++;
		}
		if (rbd && (rbd->count & 0x4000)) {
			rbd->count = 0;
			lp->rbd_head = rbd->v_next;
		}
		rfd->cmd = CmdLast | CmdTxFlex;
		rfd->rbd = TL_EMPTY;
		rfd->stat = 0;
		rfd->count = 0;
		rfd->v_prev->cmd = CmdTxFlex;
		lp->scb.rfd = rfd->b_next;
		lp->rfd_head = rfd->v_next;
		frames++;
	}
	if (tidelan_debug & 0x2000)
		printk(KERN_DEBUG "frames %d\n", frames);
	return 0;
}

void tidelan_reset(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	if (tidelan_debug & 0x80)
		printk(KERN_DEBUG "tidelan_reset\n");
	unsigned long flags;
	spin_lock_irqsave(&lp->lock, flags);
	wait_cmd(dev, lp, 100, "tidelan_reset timed out");
	netif_stop_queue(dev);
	lp->scb.command = CUC_ABORT | RX_ABORT;
	chan_attn(dev);
	wait_cmd(dev, lp, 1000, "tidelan_reset 2 timed out");
	tidelan_cleanup_cmd(dev, lp);
	tidelan_rx(dev);
	netif_start_queue(dev);
	spin_unlock_irqrestore(&lp->lock, flags);
	init_tidelan_mem(dev);
}

void set_multicast_list(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	if (tidelan_debug & 0x10)
		printk(KERN_DEBUG "%s: set multicast list, %d entries, promisc %s, allmulti %s\n",
		       dev->name, dev->mc_count, dev->flags & IFF_PROMISC ? "ON" : "OFF",
		       dev->flags & IFF_ALLMULTI ? "ON" : "OFF");
	if (!wait_cfg(dev, &lp->cf_cmd.cmd, 1000, "config change request timed out"))
		return;
	bool config = false;
	if ((dev->flags & IFF_PROMISC) && !(lp->cf_cmd.tidelan_config[8] & 0x01)) {
		lp->cf_cmd.tidelan_config[8] |= 0x01;
		config = true;
	}
	if (!(dev->flags & IFF_PROMISC) && (lp->cf_cmd.tidelan_config[8] & 0x01)) {
		lp->cf_cmd.tidelan_config[8] &= (u8)~0x01;
		config = true;
	}
	if ((dev->flags & IFF_ALLMULTI) && (lp->cf_cmd.tidelan_config[11] & 0x20)) {
		lp->cf_cmd.tidelan_config[11] &= (u8)~0x20;
		config = true;
	}
	if (!(dev->flags & IFF_ALLMULTI) && !(lp->cf_cmd.tidelan_config[11] & 0x20)) {
		lp->cf_cmd.tidelan_config[11] |= 0x20;
		config = true;
	}
	if (config) {
		lp->cf_cmd.cmd.command = CmdConfigure;
		tidelan_add_cmd(dev, &lp->cf_cmd.cmd);
	}
	int cnt = dev->mc_count;
	if (cnt > TL_MC_MAX) {
		cnt = TL_MC_MAX;
		printk(KERN_ERR "%s: Only %d multicast addresses supported", dev->name, cnt);
	}
	if (dev->mc_count > 0) {
		if (!wait_cfg(dev, &lp->mc_cmd.cmd, 1000, "multicast list change request timed out"))
			return;
		lp->mc_cmd.cmd.command = CmdMulticastList;
		u8 *cp = lp->mc_cmd.mc_addrs;
		int copied = 0;
		for (dev_addr_list *dmi = dev->mc_list; dmi && copied < cnt; dmi = dmi->next) {
			memcpy(cp, dmi->da_addr, 6);
			if ((tidelan_debug & 0x10) && tidelan_debug > 1)
				printk(KERN_INFO "%s: Adding address %pM\n", dev->name, cp);
			cp += 6;
			copied++;
		}
		lp->mc_cmd.mc_cnt = (u16)(6 * copied);
		tidelan_add_cmd(dev, &lp->mc_cmd.cmd);
	}
}

void dump_state(net_device *, tidelan_private *lp)
{
	printk(KERN_ERR "lp and scp at %p, .sysbus = %08lx, .iscp = %08lx\n", lp,
	       (unsigned long)lp->scp.sysbus, (unsigned long)lp->scp.iscp);
	printk(KERN_ERR "iscp at %p, iscp.stat = %08lx, .scb = %08lx\n", &lp->iscp,
	       (unsigned long)lp->iscp.stat, (unsigned long)lp->iscp.scb);
	printk(KERN_ERR "scb at %p, scb.status = %04x, .command = %04x, .cmd = %08x, .rfd = %08x\n",
	       &lp->scb, lp->scb.status, lp->scb.command, lp->scb.cmd, lp->scb.rfd);
	printk(KERN_ERR "   errors: crc %lx, align %lx, resource %lx, over %lx, rcvdt %lx, short %lx\n",
	       (unsigned long)lp->scb.crc_err, (unsigned long)lp->scb.align_err,
	       (unsigned long)lp->scb.resource_err, (unsigned long)lp->scb.over_err,
	       (unsigned long)lp->scb.rcvdt_err, (unsigned long)lp->scb.short_err);
	for (tidelan_cmd *c = lp->cmd_head; c; c = c->v_next)
		printk(KERN_ERR "cmd at %p, .status = %04x, .command = %04x, .b_next = %08x\n", c,
		       c->status, c->command, c->b_next);
	printk(KERN_ERR "rfd_head = %p\n", lp->rfd_head);
	for (tidelan_rfd &r : lp->rfds)
		printk(KERN_ERR "   %p .stat %04x, .cmd %04x, b_next %08x, rbd %08x, count %04x\n", &r,
		       r.stat, r.cmd, r.b_next, r.rbd, r.count);
	printk(KERN_ERR "rbd_head = %p\n", lp->rbd_head);
	for (tidelan_rbd &r : lp->rbds)
		printk(KERN_ERR "   %p .count %04x, b_next %08x, b_data %08x, size %04x\n", &r, r.count,
		       r.b_next, r.b_data, r.size);
}

const net_device_ops tidelan_netdev_ops = {
	.ndo_open = tidelan_open,
	.ndo_stop = tidelan_close,
	.ndo_start_xmit = tidelan_start_xmit,
	.ndo_set_multicast_list = set_multicast_list,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = eth_change_mtu,
	.ndo_tx_timeout = tidelan_tx_timeout,
};

}  // namespace

extern "C" {

tidelan_private *tidelan_priv(const net_device *dev) { return (tidelan_private *)dev->mem_start; }

irqreturn_t tidelan_interrupt(int irq, void *dev_id)
{
	auto *dev = (net_device *)dev_id;
	tidelan_private *lp = tidelan_priv(dev);
	spin_lock(&lp->lock);
	wait_cmd(dev, lp, 100, "tidelan interrupt, timeout");
	u16 status = lp->scb.status;
	if (tidelan_debug & 0x4000)
		printk(KERN_DEBUG "%s: tidelan interrupt, IRQ %d, status %4.4x.\n", dev->name, irq, status);
	u16 ack_cmd = status & 0xf000;
	bool handled = false;
	if (status & (SCB_CX | SCB_CNA)) {
		handled = true;
		if (tidelan_debug & 0x4000) {
			if (status & SCB_CX)
				printk(KERN_DEBUG "%s: tidelan interrupt completed command.\n", dev->name);
			if (status & SCB_CNA)
				printk(KERN_DEBUG "%s: tidelan interrupt command unit inactive %x.\n", dev->name,
				       status & 0x0700);
		}
		while (lp->cmd_head && (lp->cmd_head->status & STAT_COMPLETE)) {
			tidelan_cmd *ptr = lp->cmd_head;
			if (tidelan_debug & 0x200)
				printk(KERN_DEBUG "cmd_head->status = %04x, ->command = %04x\n", ptr->status,
				       ptr->command);
			lp->cmd_head = ptr->v_next;
			lp->cmd_backlog--;
			switch (ptr->command & 0x7) {
			case CmdTx: {
				auto *tx = (tx_cmd *)ptr;
				sk_buff *skb = tx->skb;
				if (ptr->status & STAT_OK) {
					if (tidelan_debug & 0x1000 && skb)
						print_eth(skb->data, "tx-done");
				} else {
					dev->stats.tx_errors++;
					if (ptr->status & 0x0020)
						dev->stats.collisions++;
					if (!(ptr->status & 0x0040))
						dev->stats.tx_heartbeat_errors++;
					if (ptr->status & 0x0400)
						dev->stats.tx_carrier_errors++;
					if (ptr->status & 0x0800)
						dev->stats.collisions++;
					if (ptr->status & 0x1000)
						dev->stats.tx_aborted_errors++;
				}
				if (skb)
					kfree_skb(skb);
				tx->skb = nullptr;
				tx->cmd.command = 0;
				break;
			}
			case CmdTDR: {
				u16 s = lp->tdr_cmd.status;
				if (s & 0x8000) {
					if (tidelan_debug & 0x20)
						printk(KERN_INFO "%s: link ok.\n", dev->name);
				} else {
					if (s & 0x4000)
						printk(KERN_ERR "%s: Transceiver problem.\n", dev->name);
					if (s & 0x2000)
						printk(KERN_ERR "%s: Termination problem.\n", dev->name);
					if (s & 0x1000)
						printk(KERN_ERR "%s: Short circuit.\n", dev->name);
					if (tidelan_debug & 0x20)
						printk(KERN_INFO "%s: Time %d.\n", dev->name, s & 0x07ff);
				}
				break;
			}
			case CmdConfigure:
			case CmdMulticastList:
				ptr->command = 0;
				break;
			}
			ptr->v_next = nullptr;
			ptr->b_next = TL_EMPTY;
			lp->last_cmd = jiffies;
		}
		for (tidelan_cmd *ptr = lp->cmd_head; ptr && ptr != lp->cmd_tail; ptr = ptr->v_next)
			ptr->command &= 0x1fff;
		if (!lp->cmd_head)
			lp->cmd_tail = nullptr;
		lp->scb.cmd = cmd_bus(lp->cmd_head);
		if (lp->cmd_head)
			ack_cmd |= CUC_START;
	}
	if (status & (SCB_FR | SCB_RNR)) {
		handled = true;
		if (tidelan_debug & 0x4000)
			printk(KERN_DEBUG "%s: tidelan interrupt received a frame.\n", dev->name);
		tidelan_rx(dev);
		if ((status & SCB_RNR) && netif_running(dev)) {
			if (tidelan_debug & 0x8)
				printk(KERN_ERR "%s: tidelan interrupt receive unit inactive, status 0x%x\n",
				       dev->name, status);
			dev->stats.rx_errors++;
			dev->stats.rx_fifo_errors++;
			rebuild_rx_bufs(dev);
			ack_cmd |= RX_START;
		}
	}
	wait_cmd(dev, lp, 100, "tidelan interrupt, timeout");
	lp->scb.command = ack_cmd;
	inb(ioaddr(dev) + TL_LATCH);
	outb(4, ioaddr(dev) + TL_ACK);
	chan_attn(dev);
	if (tidelan_debug & 0x4000)
		printk(KERN_DEBUG "%s: exiting interrupt.\n", dev->name);
	spin_unlock(&lp->lock);
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

int tidelan_open(net_device *dev)
{
	if (tidelan_debug & 0x40)
		printk(KERN_DEBUG "%s: tidelan_open() irq %d.\n", dev->name, dev->irq);
	if (request_irq(dev->irq, tidelan_interrupt, 0, "itidelan", dev)) {
		printk(KERN_ERR "%s: IRQ %d not free\n", dev->name, dev->irq);
		return -EAGAIN;
	}
	int err = init_rx_bufs(dev);
	if (err) {
		free_irq(dev->irq, dev);
		return err;
	}
	netif_start_queue(dev);
	if (init_tidelan_mem(dev)) {
		netif_stop_queue(dev);
		remove_rx_bufs(dev);
		free_irq(dev->irq, dev);
		return -EAGAIN;
	}
	return 0;
}

int tidelan_close(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	netif_stop_queue(dev);
	if (tidelan_debug & 0x1)
		printk(KERN_DEBUG "%s: Shutting down ethercard, status was %4.4x.\n", dev->name,
		       lp->scb.status);
	unsigned long flags;
	spin_lock_irqsave(&lp->lock, flags);
	wait_cmd(dev, lp, 100, "close1 timed out");
	lp->scb.command = CUC_ABORT | RX_ABORT;
	chan_attn(dev);
	wait_cmd(dev, lp, 100, "close2 timed out");
	spin_unlock_irqrestore(&lp->lock, flags);
	if (tidelan_debug & 0x8000)
		dump_state(dev, lp);
	spin_lock_irqsave(&lp->lock, flags);
	tidelan_cleanup_cmd(dev, lp);
	spin_unlock_irqrestore(&lp->lock, flags);
	free_irq(dev->irq, dev);
	remove_rx_bufs(dev);
	return 0;
}

int tidelan_start_xmit(sk_buff *skb, net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	if (tidelan_debug & 0x400)
		printk(KERN_DEBUG "%s: tidelan_start_xmit(%x,%p) called\n", dev->name, skb->len, skb->data);
	if (skb->len < ETH_ZLEN) {
		unsigned int pad = ETH_ZLEN - skb->len;
		if (skb_tailroom(skb) < (int)pad) {
			// No room to pad: the frame is gone.
			kfree_skb(skb);
			dev->stats.tx_dropped++;
			return NETDEV_TX_OK;
		}
		memset(skb_put(skb, pad), 0, pad);
	}
	netif_stop_queue(dev);
	tx_cmd *tx = &lp->tx_cmds[lp->next_tx_cmd];
	tidelan_tbd *tbd = &lp->tbds[lp->next_tx_cmd];
	if (tx->cmd.command) {
		printk(KERN_NOTICE "%s: xmit ring full, dropping packet.\n", dev->name);
		dev->stats.tx_dropped++;
		kfree_skb(skb);
	} else {
		lp->next_tx_cmd = (lp->next_tx_cmd + 1) % TL_TX_RING;
		tx->tbd = tidelan_bus(tbd);
		tx->cmd.command = CmdTx | CmdTxFlex;
		tx->skb = skb;
		tbd->size = (u16)(0x8000 | skb->len);
		tbd->next = TL_EMPTY;
		tbd->data = tidelan_bus(skb->data);
		if (tidelan_debug & 0x1000)
			print_eth(skb->data, "tx-queued");
		unsigned int len = skb->len;
		tidelan_add_cmd(dev, &tx->cmd);
		dev->trans_start = jiffies;
		dev->stats.tx_packets++;
		dev->stats.tx_bytes += len;
	}
	netif_start_queue(dev);
	return NETDEV_TX_OK;
}

void tidelan_tx_timeout(net_device *dev)
{
	tidelan_private *lp = tidelan_priv(dev);
	if (tidelan_debug & 0x8)
		printk(KERN_ERR "%s: transmit timed out, status resetting.\n", dev->name);
	dev->stats.tx_errors++;
	if (lp->last_restart == dev->stats.tx_packets) {
		printk(KERN_ERR "Resetting board.\n");
		tidelan_reset(dev);
	} else {
		printk(KERN_ERR "Kicking board.\n");
		lp->scb.command = CUC_START | RX_START;
		chan_attn(dev);
		lp->last_restart = dev->stats.tx_packets;
	}
	dev->trans_start = jiffies;
	netif_wake_queue(dev);
}

net_device *itidelan_probe(int unit)
{
	if (tidelan_probes++)
		return (net_device *)ERR_PTR(-ENODEV);
	net_device *dev = alloc_etherdev(0);
	if (!dev)
		return (net_device *)ERR_PTR(-ENOMEM);
	// Unit numbers and boot-time settings name the device; the board is always at 0x300.
	if (unit >= 0)
		snprintf(dev->name, IFNAMSIZ, "eth%d", unit);
	dev->base_addr = TIDELAN_IOADDR;
	if (!request_region(TIDELAN_IOADDR, TIDELAN_IO_EXTENT, "tidelan")) {
		printk(KERN_ERR "tidelan: IO address 0x%04x in use\n", TIDELAN_IOADDR);
		free_netdev(dev);
		return (net_device *)ERR_PTR(-EBUSY);
	}
	u8 prom[8];
	unsigned int sum = 0;
	for (int i = 0; i < 8; i++) {
		prom[i] = inb(TIDELAN_IOADDR + TL_PROM + i);
		sum += prom[i];
	}
	if ((sum & 0xff) || prom[0] != 0x00 || prom[1] != 0x00 || prom[2] != 0x49) {
		release_region(TIDELAN_IOADDR, TIDELAN_IO_EXTENT);
		free_netdev(dev);
		return (net_device *)ERR_PTR(-ENODEV);
	}
	dev->irq = TIDELAN_IRQ;
	unsigned long page = __get_free_pages(GFP_ATOMIC, 0);
	if (!page) {
		release_region(TIDELAN_IOADDR, TIDELAN_IO_EXTENT);
		free_netdev(dev);
		return (net_device *)ERR_PTR(-ENOMEM);
	}
	dev->mem_start = page;
	dev->mem_end = page + PAGE_SIZE;
	memcpy(dev->dev_addr, prom, 6);
	if (tidelan_debug & 0x2) {
		printk(KERN_INFO "%s: tidelan at %#3lx,", dev->name, dev->base_addr);
		for (int i = 0; i < 6; i++)
			printk(" %2.2X", dev->dev_addr[i]);
		printk(" IRQ %d.\n", dev->irq);
		printk(KERN_INFO "%s", "tidelan $Revision: 1.5 $\n");
	}
	dev->netdev_ops = &tidelan_netdev_ops;
	dev->watchdog_timeo = TIDELAN_WATCHDOG;
	tidelan_private *lp = tidelan_priv(dev);
	if (tidelan_debug & 0x1)
		printk(KERN_DEBUG "%s: lp at 0x%08lx (%zd bytes), lp->scb at 0x%08lx\n", dev->name,
		       (unsigned long)lp, sizeof(*lp), (unsigned long)&lp->scb);
	memset(lp, 0, sizeof(*lp));
	spin_lock_init(&lp->lock);
	lp->scb.command = 0;
	lp->scb.cmd = TL_EMPTY;
	lp->scb.rfd = TL_EMPTY;
	int err = register_netdev(dev);
	if (err) {
		free_pages(page, 0);
		release_region(TIDELAN_IOADDR, TIDELAN_IO_EXTENT);
		free_netdev(dev);
		return (net_device *)ERR_PTR(err);
	}
	return dev;
}

void tidelan_remove(net_device *dev)
{
	unregister_netdev(dev);
	free_pages(dev->mem_start, 0);
	release_region(TIDELAN_IOADDR, TIDELAN_IO_EXTENT);
	free_netdev(dev);
}

}  // extern "C"
