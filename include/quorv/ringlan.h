// The ring-buffer Ethernet controller core (module ringlan): what every board built around the
// controller shares. A board driver allocates its device with __alloc_ei_netdev, fills the
// board part of ei_device (page layout and the four callbacks) and installs ei_interrupt.
#pragma once

#include <quorv/interrupt.h>
#include <quorv/netdevice.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct sk_buff;

// Controller registers, byte ports at the device's base address (page 0 unless noted).
#define RL_CMD 0x00       // command, both pages
#define RL_STARTPG 0x01   // write: receive ring start; page 1: station address at 1 to 6
#define RL_STOPPG 0x02    // write: receive ring stop
#define RL_BOUNDARY 0x03  // last page the host has read
#define RL_TPSR 0x04      // write: transmit start page; read: transmit status
#define RL_TSR 0x04
#define RL_TCNTLO 0x05
#define RL_TCNTHI 0x06
#define RL_ISR 0x07       // interrupt status, write 1 to clear
#define RL_CURPAG 0x07    // page 1: where the controller writes next
#define RL_RCNTLO 0x0a    // remote byte count
#define RL_RCNTHI 0x0b
#define RL_RXCR 0x0c      // write: receive configuration
#define RL_TXCR 0x0d      // write: transmit configuration; read: frame-alignment tally
#define RL_COUNTER0 0x0d
#define RL_DCFG 0x0e      // write: data configuration; read: CRC error tally
#define RL_COUNTER1 0x0e
#define RL_IMR 0x0f       // write: interrupt mask; read: missed-frame tally
#define RL_COUNTER2 0x0f
#define RL_PHYS 0x01      // page 1: station address
#define RL_MULT 0x08      // page 1: multicast hash filter, 8 bytes

// Command bits.
#define RL_STOP 0x01
#define RL_START 0x02
#define RL_TRANS 0x04
#define RL_NODMA 0x20
#define RL_PAGE0 0x00
#define RL_PAGE1 0x40

// Interrupt status bits.
#define RL_ISR_RX 0x01
#define RL_ISR_TX 0x02
#define RL_ISR_RX_ERR 0x04
#define RL_ISR_TX_ERR 0x08
#define RL_ISR_OVER 0x10
#define RL_ISR_COUNTERS 0x20
#define RL_ISR_RDC 0x40
#define RL_ISR_ALL 0x3f

// Transmit status bits.
#define RL_TSR_PTX 0x01
#define RL_TSR_COL 0x04
#define RL_TSR_ABT 0x08
#define RL_TSR_CRS 0x10
#define RL_TSR_FU 0x20
#define RL_TSR_CDH 0x40
#define RL_TSR_OWC 0x80

// Receive status bits (in the frame header).
#define RL_RSR_RXOK 0x01
#define RL_RSR_FO 0x08
#define RL_RSR_PHY 0x20

// Transmit and receive configurations.
#define RL_TXCONFIG 0x00
#define RL_TXOFF 0x02
#define RL_RXCONFIG 0x04
#define RL_RXOFF 0x20

// Two transmit buffers of six pages each.
#define RL_TX_PAGES 12
#define RL_PAGE_SIZE 256

extern "C" {

// The 4-byte header before each frame in the ring.
struct eringlan_pkt_hdr {
	u8 status;
	u8 next;    // page of the next frame
	u16 count;  // frame length including this header
};
static_assert(sizeof(eringlan_pkt_hdr) == 4);

// The controller core's state, first in the device's private area; the board's own bytes
// follow it.
struct ei_device {
	const char *name;
	void (*reset_ringlan)(net_device *dev);
	void (*get_ringlan_hdr)(net_device *dev, eringlan_pkt_hdr *hdr, int ring_page);
	void (*block_output)(net_device *dev, int count, const unsigned char *buf, int start_page);
	void (*block_input)(net_device *dev, int count, sk_buff *skb, int ring_offset);
	unsigned long rmem_start;
	unsigned long rmem_end;
	void *mem;
	unsigned char mcfilter[8];
	unsigned open : 1;
	unsigned word16 : 1;     // word-wide board
	unsigned bigendian : 1;  // big-endian board
	unsigned txing : 1;      // a transmission is running
	unsigned irqlock : 1;    // interrupts masked by the transmit path
	unsigned dmaing : 1;     // remote DMA in use
	unsigned char tx_start_page, rx_start_page, stop_page;
	unsigned char current_page;  // next ring page to read
	unsigned char interface_num;
	unsigned char txqueue;
	short tx1, tx2;  // 0 free, > 0 length waiting, -1 being sent
	short lasttx;
	unsigned char reg0;
	unsigned char reg5;
	unsigned char saved_irq;
	u32 *reg_offset;
	spinlock_t page_lock;
	unsigned long priv;
};

net_device *__alloc_ei_netdev(int size);
void NSringlan_init(net_device *dev, int startp);
irqreturn_t ei_interrupt(int irq, void *dev_id);
void ei_poll(net_device *dev);
int ei_open(net_device *dev);
int ei_close(net_device *dev);
int ei_start_xmit(sk_buff *skb, net_device *dev);
void ei_tx_timeout(net_device *dev);
void ei_set_multicast_list(net_device *dev);
net_device_stats *ei_get_stats(net_device *dev);
extern const net_device_ops ei_netdev_ops;
}

inline ei_device *ei_local(const net_device *dev) { return (ei_device *)netdev_priv(dev); }
// The board driver's bytes after the core's state.
inline void *ei_board_priv(const net_device *dev)
{
	return (char *)netdev_priv(dev) + ((sizeof(ei_device) + 15) & ~15u);
}
