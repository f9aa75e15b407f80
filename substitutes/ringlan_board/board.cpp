// The board's half of a ringlan device: reset through the reset port, the station address
// from the PROM, the page layout, and every move of packet data and ring headers by the
// controller's remote DMA through the data port, byte-wide.
#include "board.h"

#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ioport.h>
#include <quorv/jiffies.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/ringlan.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

namespace {

constexpr int RESET_WAIT_US = 20000;  // the reset flag comes within microseconds
constexpr int DMA_WAIT_US = 20000;    // a remote write ends as soon as its bytes are in

inline int port(const net_device *dev, int reg) { return (int)dev->base_addr + reg; }

// Waits for an interrupt status bit; false when it never came.
bool wait_isr(const net_device *dev, u8 bit, int us)
{
	for (int i = 0; i < us; i += 10) {
		if (inb(port(dev, RL_ISR)) & bit)
			return true;
		udelay(10);
	}
	return false;
}

void start_remote(const net_device *dev, int count, int addr, u8 direction)
{
	outb(RL_NODMA | RL_PAGE0 | RL_START, port(dev, RL_CMD));
	outb((u8)(count & 0xff), port(dev, RL_RCNTLO));
	outb((u8)(count >> 8), port(dev, RL_RCNTHI));
	outb((u8)(addr & 0xff), port(dev, RLB_RSARLO));
	outb((u8)(addr >> 8), port(dev, RLB_RSARHI));
	outb(direction | RL_START, port(dev, RL_CMD));
}

void read_board(net_device *dev, int addr, void *buf, int count)
{
	ei_device *ei = ei_local(dev);
	ei->dmaing = 1;
	start_remote(dev, count, addr, RLB_RREAD);
	insb(port(dev, RLB_DATAPORT), buf, (unsigned long)count);
	outb(RL_ISR_RDC, port(dev, RL_ISR));
	ei->dmaing = 0;
}

void get_hdr(net_device *dev, eringlan_pkt_hdr *hdr, int ring_page)
{
	// The count is little-endian on the board, as it is here.
	read_board(dev, ring_page << 8, hdr, (int)sizeof(*hdr));
}

// The ring ends at the stop page and goes on at the start page: a frame that crosses the end
// comes in two reads. The core never asks for more than a ring's worth from inside it.
void block_input(net_device *dev, int count, sk_buff *skb, int ring_offset)
{
	ei_device *ei = ei_local(dev);
	int ring_start = ei->rx_start_page << 8, ring_end = ei->stop_page << 8;
	if (count <= 0 || ring_offset < ring_start || ring_offset >= ring_end ||
	    count > ring_end - ring_start || count > (int)skb->len)
		return;
	u8 *buf = skb->data;
	if (ring_offset + count > ring_end) {
		int first = ring_end - ring_offset;
		read_board(dev, ring_offset, buf, first);
		read_board(dev, ring_start, buf + first, count - first);
	} else {
		read_board(dev, ring_offset, buf, count);
	}
}

void block_output(net_device *dev, int count, const unsigned char *buf, int start_page)
{
	ei_device *ei = ei_local(dev);
	// A transmit buffer holds six pages.
	if (count <= 0 || count > 6 * RL_PAGE_SIZE)
		return;
	ei->dmaing = 1;
	outb(RL_ISR_RDC, port(dev, RL_ISR));
	start_remote(dev, count, start_page << 8, RLB_RWRITE);
	outsb(port(dev, RLB_DATAPORT), buf, (unsigned long)count);
	if (!wait_isr(dev, RL_ISR_RDC, DMA_WAIT_US))
		printk(KERN_WARNING "%s: timeout waiting for Tx RDC.\n", dev->name);
	outb(RL_ISR_RDC, port(dev, RL_ISR));
	ei->dmaing = 0;
}

}  // namespace

extern "C" {

void ringlan_board_reset(net_device *dev)
{
	ei_device *ei = ei_local(dev);
	outb(inb(port(dev, RLB_RESET)), port(dev, RLB_RESET));
	ei->txing = 0;
	ei->dmaing = 0;
	if (!wait_isr(dev, RLB_ISR_RESET, RESET_WAIT_US))
		printk(KERN_WARNING "%s: reset did not complete.\n", dev->name);
	outb(RLB_ISR_RESET, port(dev, RL_ISR));
}

net_device *ringlan_board_probe(unsigned long ioaddr, unsigned int irq)
{
	if (!request_region(ioaddr, RLB_IO_EXTENT, "ringlan_board"))
		return (net_device *)ERR_PTR(-EBUSY);
	int err = -ENODEV;
	// A controller answers with a command register that is not all ones.
	u8 cmd = inb((int)ioaddr + RL_CMD);
	net_device *dev = nullptr;
	if (cmd == 0xff)
		goto out;
	err = -ENOMEM;
	dev = __alloc_ei_netdev(0);
	if (!dev)
		goto out;
	dev->base_addr = ioaddr;
	dev->irq = irq;
	{
		ei_device *ei = ei_local(dev);
		ei->name = "ringlan_board";
		ei->word16 = 0;
		ei->tx_start_page = RLB_START_PG;
		ei->rx_start_page = RLB_START_PG + RL_TX_PAGES;
		ei->stop_page = RLB_STOP_PG;
		ei->reset_ringlan = ringlan_board_reset;
		ei->get_ringlan_hdr = get_hdr;
		ei->block_output = block_output;
		ei->block_input = block_input;
		ringlan_board_reset(dev);
		// Byte-wide, stopped, nothing received or sent while the PROM is read.
		outb(RL_NODMA | RL_PAGE0 | RL_STOP, port(dev, RL_CMD));
		outb(0x48, port(dev, RL_DCFG));
		outb(0, port(dev, RL_RCNTLO));
		outb(0, port(dev, RL_RCNTHI));
		outb(0, port(dev, RL_IMR));
		outb(0xff, port(dev, RL_ISR));
		outb(RL_RXOFF, port(dev, RL_RXCR));
		outb(RL_TXOFF, port(dev, RL_TXCR));
		// The PROM holds each address byte twice.
		u8 prom[32];
		read_board(dev, 0, prom, sizeof(prom));
		for (int i = 0; i < 6; i++)
			dev->dev_addr[i] = prom[2 * i];
		memcpy(dev->perm_addr, dev->dev_addr, 6);
		NSringlan_init(dev, 0);
	}
	return dev;
out:
	release_region(ioaddr, RLB_IO_EXTENT);
	return (net_device *)ERR_PTR(err);
}

void ringlan_board_release(net_device *dev)
{
	release_region(dev->base_addr, RLB_IO_EXTENT);
	free_netdev(dev);
}
}
