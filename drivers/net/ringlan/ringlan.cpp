// The ring-buffer Ethernet controller core: initialisation, two-buffer transmission, the
// receive ring walk, interrupt dispatch, overrun recovery, the multicast hash filter and the
// statistics, for any board that supplies the four board callbacks and the page layout.
#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/bitrev.h>
#include <quorv/crc32.h>
#include <quorv/etherdevice.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/ringlan.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

namespace {

constexpr int MIN_FRAME = 60;     // without the CRC
constexpr int MAX_FRAME = 1518;   // with it, as the controller counts
constexpr int RX_BATCH = 9;       // frames taken per receive call
constexpr int MAX_PASSES = 12;    // interrupt loop passes before giving up
constexpr int WATCHDOG_JIFFIES = 50;    // jiffies, unless the board set its own

inline unsigned long base(const net_device *dev) { return dev->base_addr; }
inline void reg_out(const net_device *dev, int reg, u8 v) { outb(v, (int)(base(dev) + reg)); }
inline u8 reg_in(const net_device *dev, int reg) { return inb((int)(base(dev) + reg)); }

void NSringlan_trigger_send(net_device *dev, unsigned int length, int start_page)
{
	reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0);
	if (reg_in(dev, RL_CMD) & RL_TRANS) {
		printk(KERN_WARNING "%s: trigger_send() called with the transmitter busy.\n", dev->name);
		return;
	}
	reg_out(dev, RL_TCNTLO, (u8)(length & 0xff));
	reg_out(dev, RL_TCNTHI, (u8)(length >> 8));
	reg_out(dev, RL_TPSR, (u8)start_page);
	reg_out(dev, RL_CMD, RL_NODMA | RL_TRANS | RL_START);
}

// The little-endian CRC-32 of the address, bit-reversed: its top six bits pick the filter bit.
u32 ether_crc(const u8 *addr) { return bitrev32(crc32_le(~0u, addr, ETH_ALEN)); }

void make_mc_bits(u8 *bits, net_device *dev)
{
	for (dev_addr_list *dmi = dev->mc_list; dmi; dmi = dmi->next) {
		if (dmi->da_addrlen != ETH_ALEN) {
			printk(KERN_INFO "%s: invalid multicast address length given.\n", dev->name);
			continue;
		}
		u32 crc = ether_crc(dmi->da_addr);
		bits[crc >> 29] |= (u8)(1 << ((crc >> 26) & 7));
	}
}

// Under page_lock.
void do_set_multicast_list(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	if (!(dev->flags & (IFF_PROMISC | IFF_ALLMULTI))) {
		memset(ei->mcfilter, 0, sizeof(ei->mcfilter));
		if (dev->mc_list)
			make_mc_bits(ei->mcfilter, dev);
	} else {
		memset(ei->mcfilter, 0xff, sizeof(ei->mcfilter));
	}
	if (netif_running(dev))
		reg_out(dev, RL_RXCR, RL_RXCONFIG);
	reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE1);
	for (int i = 0; i < 8; i++)
		reg_out(dev, RL_MULT + i, ei->mcfilter[i]);
	reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0);
	if (dev->flags & IFF_PROMISC)
		reg_out(dev, RL_RXCR, 0x1c);
	else if ((dev->flags & IFF_ALLMULTI) || dev->mc_list)
		reg_out(dev, RL_RXCR, 0x0c);
	else
		reg_out(dev, RL_RXCR, RL_RXCONFIG);
}

void __NSringlan_init(net_device *dev, int startp)
{
	ei_device *ei = ei_local(dev);
	int wordlength = ei->word16 ? 2 : 1;
	reg_out(dev, RL_CMD, RL_PAGE0 | RL_NODMA | RL_STOP);
	reg_out(dev, RL_DCFG, wordlength == 2 ? (ei->bigendian ? 0x4b : 0x49) : 0x48);
	reg_out(dev, RL_RCNTLO, 0);
	reg_out(dev, RL_RCNTHI, 0);
	reg_out(dev, RL_RXCR, RL_RXOFF);
	reg_out(dev, RL_TXCR, RL_TXOFF);
	reg_out(dev, RL_TPSR, ei->tx_start_page);
	ei->tx1 = ei->tx2 = 0;
	reg_out(dev, RL_STARTPG, ei->rx_start_page);
	reg_out(dev, RL_BOUNDARY, (u8)(ei->stop_page - 1));
	ei->current_page = ei->rx_start_page;
	reg_out(dev, RL_STOPPG, ei->stop_page);
	reg_out(dev, RL_ISR, 0xff);
	reg_out(dev, RL_IMR, 0);
	reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE1 | RL_STOP);
	for (int i = 0; i < 6; i++)
		reg_out(dev, RL_PHYS + i, dev->dev_addr[i]);
	reg_out(dev, RL_CURPAG, ei->rx_start_page);
	reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0 | RL_STOP);
	netif_start_queue(dev);
	ei->tx1 = ei->tx2 = 0;
	ei->txing = 0;
	if (startp) {
		reg_out(dev, RL_ISR, 0xff);
		reg_out(dev, RL_IMR, RL_ISR_ALL);
		reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0 | RL_START);
		reg_out(dev, RL_TXCR, RL_TXCONFIG);
		reg_out(dev, RL_RXCR, RL_RXCONFIG);
		do_set_multicast_list(dev);
	}
}

void ei_tx_intr(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	u8 status = reg_in(dev, RL_TSR);
	reg_out(dev, RL_ISR, RL_ISR_TX);
	ei->txqueue--;
	if (ei->tx1 < 0) {
		if (ei->lasttx != 1 && ei->lasttx != -1)
			printk(KERN_ERR "%s: bogus last_tx_buffer %d, tx1=%d.\n", ei->name, ei->lasttx, ei->tx1);
		ei->tx1 = 0;
		if (ei->tx2 > 0) {
			ei->txing = 1;
			NSringlan_trigger_send(dev, (unsigned int)ei->tx2, ei->tx_start_page + 6);
			dev->trans_start = jiffies;
			ei->tx2 = -1;
			ei->lasttx = 2;
		} else {
			ei->lasttx = 20;
			ei->txing = 0;
		}
	} else if (ei->tx2 < 0) {
		if (ei->lasttx != 2 && ei->lasttx != -2)
			printk("%s: bogus last_tx_buffer %d, tx2=%d.\n", ei->name, ei->lasttx, ei->tx2);
		ei->tx2 = 0;
		if (ei->tx1 > 0) {
			ei->txing = 1;
			NSringlan_trigger_send(dev, (unsigned int)ei->tx1, ei->tx_start_page);
			dev->trans_start = jiffies;
			ei->tx1 = -1;
			ei->lasttx = 1;
		} else {
			ei->lasttx = 10;
			ei->txing = 0;
		}
	}
	if (status & RL_TSR_COL)
		dev->stats.collisions++;
	if (status & RL_TSR_PTX) {
		dev->stats.tx_packets++;
	} else {
		dev->stats.tx_errors++;
		if (status & RL_TSR_ABT) {
			dev->stats.tx_aborted_errors++;
			dev->stats.collisions += 16;
		}
		if (status & RL_TSR_CRS)
			dev->stats.tx_carrier_errors++;
		if (status & RL_TSR_FU)
			dev->stats.tx_fifo_errors++;
		if (status & RL_TSR_CDH)
			dev->stats.tx_heartbeat_errors++;
		if (status & RL_TSR_OWC)
			dev->stats.tx_window_errors++;
	}
	netif_wake_queue(dev);
}

void tx_err(net_device *dev)
{
	u8 txsr = reg_in(dev, RL_TSR);
	reg_out(dev, RL_ISR, RL_ISR_TX_ERR);
	if (txsr & (RL_TSR_ABT | RL_TSR_FU)) {
		ei_tx_intr(dev);
		return;
	}
	dev->stats.tx_errors++;
	if (txsr & RL_TSR_CRS)
		dev->stats.tx_carrier_errors++;
	if (txsr & RL_TSR_CDH)
		dev->stats.tx_heartbeat_errors++;
	if (txsr & RL_TSR_OWC)
		dev->stats.tx_window_errors++;
}

// The page before p in the ring.
u8 ring_prev(const ei_device *ei, int p)
{
	return (u8)(p - 1 < ei->rx_start_page ? ei->stop_page - 1 : p - 1);
}

// Walks the ring for at most a batch of frames. A controller whose ring is full may take no
// further frame, and so raise no further interrupt, until it is read: frames still in the ring
// when the batch ends keep the received status pending, so that the interrupt loop comes back
// for them. The status is acknowledged when the walk reaches the controller's page, and the
// page read again: a frame stored in between sets the status afresh or is walked to. True
// when frames were left.
bool ei_receive(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	int num_rx_pages = ei->stop_page - ei->rx_start_page;
	bool left = true;
	bool acked = false;
	for (int rx_pkt_count = 0; rx_pkt_count < RX_BATCH; rx_pkt_count++) {
		reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE1);
		u8 rxing_page = reg_in(dev, RL_CURPAG);
		reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0);
		int this_frame = reg_in(dev, RL_BOUNDARY) + 1;
		// A boundary the controller reports outside the ring restarts the walk at its start.
		if (this_frame >= ei->stop_page || this_frame < ei->rx_start_page)
			this_frame = ei->rx_start_page;
		if (this_frame != ei->current_page && (this_frame != 0 || rxing_page != 0xff))
			printk(KERN_ERR "%s: mismatched read page pointers %2x vs %2x.\n", dev->name,
			       this_frame, ei->current_page);
		if (this_frame == rxing_page) {
			if (acked) {
				left = false;
				break;
			}
			reg_out(dev, RL_ISR, RL_ISR_RX | RL_ISR_RX_ERR);
			acked = true;
			rx_pkt_count--;
			continue;
		}
		int current_offset = this_frame << 8;
		eringlan_pkt_hdr rx_frame;
		ei->get_ringlan_hdr(dev, &rx_frame, this_frame);
		int count = rx_frame.count;
		int pkt_len = count - (int)sizeof(eringlan_pkt_hdr);
		int next_frame = this_frame + 1 + (count >> 8);
		if (rx_frame.next != next_frame && rx_frame.next != next_frame + 1 &&
		    rx_frame.next != next_frame - num_rx_pages &&
		    rx_frame.next != next_frame + 1 - num_rx_pages) {
			// Resynchronise on the controller's page, kept inside the ring.
			bool inside = rxing_page >= ei->rx_start_page && rxing_page < ei->stop_page;
			ei->current_page = inside ? rxing_page : ei->rx_start_page;
			reg_out(dev, RL_BOUNDARY, ring_prev(ei, ei->current_page));
			dev->stats.rx_errors++;
			continue;
		}
		// A count below the header's own size or a frame out of the Ethernet range is dropped
		// whole: nothing of it is copied.
		if (count < (int)sizeof(eringlan_pkt_hdr) || pkt_len < MIN_FRAME || pkt_len > MAX_FRAME) {
			printk(KERN_DEBUG "%s: bogus packet size: %d, status=%#2x nxpg=%#2x.\n", dev->name,
			       rx_frame.count, rx_frame.status, rx_frame.next);
			dev->stats.rx_errors++;
			dev->stats.rx_length_errors++;
		} else if ((rx_frame.status & 0x0f) == RL_RSR_RXOK) {
			// Without memory the frame is dropped and counted, not left to hold the ring.
			sk_buff *skb = dev_alloc_skb((unsigned int)pkt_len + 2);
			if (!skb) {
				dev->stats.rx_dropped++;
			} else {
				skb_reserve(skb, 2);
				skb_put(skb, (unsigned int)pkt_len);
				ei->block_input(dev, pkt_len, skb, current_offset + (int)sizeof(rx_frame));
				skb->protocol = eth_type_trans(skb, dev);
				netif_rx(skb);
				dev->stats.rx_packets++;
				dev->stats.rx_bytes += (unsigned long)pkt_len;
				if (rx_frame.status & RL_RSR_PHY)
					dev->stats.multicast++;
			}
		} else {
			printk(KERN_DEBUG "%s: bogus packet: status=%#2x nxpg=%#2x size=%d\n", dev->name,
			       rx_frame.status, rx_frame.next, rx_frame.count);
			dev->stats.rx_errors++;
			if (rx_frame.status & RL_RSR_FO)
				dev->stats.rx_fifo_errors++;
		}
		next_frame = rx_frame.next;
		if (next_frame >= ei->stop_page || next_frame < ei->rx_start_page) {
			printk("%s: next frame inconsistency, %#2x\n", dev->name, next_frame);
			next_frame = ei->rx_start_page;
		}
		ei->current_page = (u8)next_frame;
		reg_out(dev, RL_BOUNDARY, ring_prev(ei, next_frame));
	}
	if (left)
		reg_out(dev, RL_ISR, RL_ISR_RX_ERR);
	return left;
}

// True when frames were left in the ring, as for ei_receive.
bool rx_overrun(net_device *dev)
{
	u8 was_txing = reg_in(dev, RL_CMD) & RL_TRANS;
	reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0 | RL_STOP);
	dev->stats.rx_over_errors++;
	mdelay(10);
	reg_out(dev, RL_RCNTLO, 0);
	reg_out(dev, RL_RCNTHI, 0);
	bool must_resend = false;
	if (was_txing && !(reg_in(dev, RL_ISR) & (RL_ISR_TX | RL_ISR_TX_ERR)))
		must_resend = true;
	reg_out(dev, RL_TXCR, RL_TXOFF);
	reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0 | RL_START);
	bool left = ei_receive(dev);
	reg_out(dev, RL_ISR, RL_ISR_OVER);
	reg_out(dev, RL_TXCR, RL_TXCONFIG);
	if (must_resend)
		reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0 | RL_START | RL_TRANS);
	return left;
}

void add_tallies(net_device *dev)
{
	dev->stats.rx_frame_errors += reg_in(dev, RL_COUNTER0);
	dev->stats.rx_crc_errors += reg_in(dev, RL_COUNTER1);
	dev->stats.rx_missed_errors += reg_in(dev, RL_COUNTER2);
}

}  // namespace

extern "C" {

void NSringlan_init(net_device *dev, int startp) { __NSringlan_init(dev, startp); }

int ei_open(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	if (dev->watchdog_timeo <= 0)
		dev->watchdog_timeo = WATCHDOG_JIFFIES;
	unsigned long flags;
	spin_lock_irqsave(&ei->page_lock, flags);
	__NSringlan_init(dev, 1);
	netif_start_queue(dev);
	spin_unlock_irqrestore(&ei->page_lock, flags);
	ei->irqlock = 0;
	return 0;
}

int ei_close(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	unsigned long flags;
	spin_lock_irqsave(&ei->page_lock, flags);
	__NSringlan_init(dev, 0);
	spin_unlock_irqrestore(&ei->page_lock, flags);
	netif_stop_queue(dev);
	return 0;
}

void ei_tx_timeout(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	dev->stats.tx_errors++;
	unsigned long flags;
	spin_lock_irqsave(&ei->page_lock, flags);
	u8 txsr = reg_in(dev, RL_TSR);
	u8 isr = reg_in(dev, RL_ISR);
	spin_unlock_irqrestore(&ei->page_lock, flags);
	printk(KERN_DEBUG "%s: Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%d.\n", dev->name,
	       (txsr & RL_TSR_ABT) ? "excess collisions." : (isr ? "lost interrupt?" : "cable problem?"),
	       txsr, isr, (int)(jiffies - dev->trans_start));
	if (!isr && !dev->stats.tx_packets) {
		// No interrupt and nothing ever sent: try the other transceiver.
		ei->interface_num ^= 1;
	}
	disable_irq_nosync(dev->irq);
	spin_lock(&ei->page_lock);
	ei->reset_ringlan(dev);
	__NSringlan_init(dev, 1);
	spin_unlock(&ei->page_lock);
	enable_irq(dev->irq);
	netif_wake_queue(dev);
}

int ei_start_xmit(sk_buff *skb, net_device *dev)
{
	ei_device *ei = ei_local(dev);
	unsigned int length = skb->len;
	unsigned int send_length = length < (unsigned int)MIN_FRAME ? (unsigned int)MIN_FRAME : length;
	const unsigned char *data = skb->data;
	unsigned char scratch[MIN_FRAME];
	if (length < (unsigned int)MIN_FRAME) {
		memset(scratch, 0, sizeof(scratch));
		memcpy(scratch, data, length);
		data = scratch;
	}

	// Mask the controller, then keep its line off while the frame goes to the board: the
	// handler must never run in the middle of a board copy.
	unsigned long flags;
	spin_lock_irqsave(&ei->page_lock, flags);
	reg_out(dev, RL_IMR, 0);
	spin_unlock_irqrestore(&ei->page_lock, flags);
	disable_irq_nosync(dev->irq);
	spin_lock(&ei->page_lock);
	ei->irqlock = 1;

	int output_page;
	if (ei->tx1 == 0) {
		output_page = ei->tx_start_page;
		ei->tx1 = (short)send_length;
		if (ei->tx2 > 0)
			printk(KERN_DEBUG "%s: idle transmitter tx2=%d, lasttx=%d, txing=%d.\n", dev->name,
			       ei->tx2, ei->lasttx, ei->txing);
	} else if (ei->tx2 == 0) {
		output_page = ei->tx_start_page + 6;
		ei->tx2 = (short)send_length;
		if (ei->tx1 > 0)
			printk(KERN_DEBUG "%s: idle transmitter, tx1=%d, lasttx=%d, txing=%d.\n", dev->name,
			       ei->tx1, ei->lasttx, ei->txing);
	} else {
		printk(KERN_DEBUG "%s: No Tx buffers free! tx1=%d tx2=%d last=%d\n", dev->name, ei->tx1,
		       ei->tx2, ei->lasttx);
		ei->irqlock = 0;
		netif_stop_queue(dev);
		reg_out(dev, RL_IMR, RL_ISR_ALL);
		spin_unlock(&ei->page_lock);
		enable_irq(dev->irq);
		dev->stats.tx_errors++;
		return NETDEV_TX_BUSY;
	}

	ei->block_output(dev, (int)send_length, data, output_page);

	if (!ei->txing) {
		ei->txing = 1;
		NSringlan_trigger_send(dev, send_length, output_page);
		dev->trans_start = jiffies;
		if (output_page == ei->tx_start_page) {
			ei->tx1 = -1;
			ei->lasttx = -1;
		} else {
			ei->tx2 = -1;
			ei->lasttx = -2;
		}
	} else {
		ei->txqueue++;
	}

	if (ei->tx1 && ei->tx2)
		netif_stop_queue(dev);
	else
		netif_start_queue(dev);
	ei->irqlock = 0;
	reg_out(dev, RL_IMR, RL_ISR_ALL);
	spin_unlock(&ei->page_lock);
	enable_irq(dev->irq);
	kfree_skb(skb);
	dev->stats.tx_bytes += send_length;
	return NETDEV_TX_OK;
}

irqreturn_t ei_interrupt(int, void *dev_id)
{
	auto *dev = (net_device *)dev_id;
	ei_device *ei = ei_local(dev);
	spin_lock(&ei->page_lock);
	if (ei->irqlock) {
		printk("%s: Interrupted while interrupts are masked! isr=%#2x imr=%#2x.\n", dev->name,
		       reg_in(dev, RL_ISR), reg_in(dev, RL_IMR));
		spin_unlock(&ei->page_lock);
		return IRQ_NONE;
	}
	reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0);
	int nr_serviced = 0;
	bool frames_left = false;
	u8 interrupts;
	while ((interrupts = reg_in(dev, RL_ISR)) != 0) {
		if (++nr_serviced >= MAX_PASSES) {
			reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0 | RL_START);
			// 0xff is what a board that is gone reads as.
			if (interrupts != 0xff)
				printk(KERN_WARNING "%s: Too much work at interrupt, status %#2.2x\n", dev->name,
				       interrupts);
			if (interrupts != 0xff && frames_left) {
				// Frames wait in a ring that may be full: keep their status and raise the
				// line afresh, so that another interrupt comes for them.
				reg_out(dev, RL_ISR, RL_ISR_ALL & ~RL_ISR_RX);
				reg_out(dev, RL_IMR, 0);
				reg_out(dev, RL_IMR, RL_ISR_ALL);
			} else {
				reg_out(dev, RL_ISR, RL_ISR_ALL);
			}
			break;
		}
		if (!netif_running(dev)) {
			printk(KERN_WARNING "%s: interrupt from stopped card\n", dev->name);
			reg_out(dev, RL_ISR, interrupts);
			break;
		}
		if (interrupts & RL_ISR_OVER)
			frames_left = rx_overrun(dev);
		else if (interrupts & (RL_ISR_RX | RL_ISR_RX_ERR))
			frames_left = ei_receive(dev);
		if (interrupts & RL_ISR_TX)
			ei_tx_intr(dev);
		else if (interrupts & RL_ISR_TX_ERR)
			tx_err(dev);
		if (interrupts & RL_ISR_COUNTERS) {
			add_tallies(dev);
			reg_out(dev, RL_ISR, RL_ISR_COUNTERS);
		}
		if (interrupts & RL_ISR_RDC)
			reg_out(dev, RL_ISR, RL_ISR_RDC);
		reg_out(dev, RL_CMD, RL_NODMA | RL_PAGE0 | RL_START);
	}
	spin_unlock(&ei->page_lock);
	return nr_serviced > 0 ? IRQ_HANDLED : IRQ_NONE;
}

void ei_poll(net_device *dev)
{
	disable_irq(dev->irq);
	ei_interrupt((int)dev->irq, dev);
	enable_irq(dev->irq);
}

net_device_stats *ei_get_stats(net_device *dev)
{
	if (!netif_running(dev))
		return &dev->stats;
	ei_device *ei = ei_local(dev);
	unsigned long flags;
	spin_lock_irqsave(&ei->page_lock, flags);
	add_tallies(dev);
	spin_unlock_irqrestore(&ei->page_lock, flags);
	return &dev->stats;
}

void ei_set_multicast_list(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	unsigned long flags;
	spin_lock_irqsave(&ei->page_lock, flags);
	do_set_multicast_list(dev);
	spin_unlock_irqrestore(&ei->page_lock, flags);
}

const net_device_ops ei_netdev_ops = {
	.ndo_open = ei_open,
	.ndo_stop = ei_close,
	.ndo_start_xmit = ei_start_xmit,
	.ndo_set_multicast_list = ei_set_multicast_list,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = eth_change_mtu,
	.ndo_tx_timeout = ei_tx_timeout,
	.ndo_get_stats = ei_get_stats,
	.ndo_poll_controller = ei_poll,
};

namespace {
void ethdev_setup(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	ether_setup(dev);
	spin_lock_init(&ei->page_lock);
}
}  // namespace

net_device *__alloc_ei_netdev(int size)
{
	if (size < 0)
		return nullptr;
	int priv = (int)((sizeof(ei_device) + 15) & ~15u) + size;
	net_device *dev = alloc_netdev(priv, "eth%d", ethdev_setup);
	if (dev)
		dev->netdev_ops = &ei_netdev_ops;
	return dev;
}

}  // extern "C"
