// The tidelan Ethernet driver: one board built around the 32-bit LAN coprocessor at I/O 0x300.
// The chip is a bus master; everything it shares with the driver lives in one page, in the
// chip's little-endian layout.
#pragma once

#include <asm/page_types.h>
#include <quorv/interrupt.h>
#include <quorv/netdevice.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct sk_buff;

#define TIDELAN_IOADDR 0x300
#define TIDELAN_IO_EXTENT 17
#define TIDELAN_IRQ 10
// Board ports.
#define TL_PORT 0x0       // 16-bit: chip PORT register
#define TL_CA 0x4         // 16-bit: channel attention
#define TL_PROM 0x8       // 8 bytes: station-address PROM
#define TL_ACK 0xf        // write 4: acknowledge the board's interrupt latch
#define TL_LATCH 0x10     // read before that acknowledgement
#define TL_EMPTY 0xffffffffu  // the empty bus link
#define TL_RX_BUF_SIZE 1536
#define TL_RX_RING 16
#define TL_TX_RING 64
#define TL_MC_MAX 64

// Command codes and bits.
#define CmdSASetup 1
#define CmdConfigure 2
#define CmdMulticastList 3
#define CmdTx 4
#define CmdTDR 5
#define CmdSuspend 0x4000
#define CmdIntr 0x2000
#define CmdLast 0x8000
#define CmdTxFlex 0x0008
#define STAT_COMPLETE 0x8000
#define STAT_OK 0x2000
// Control block commands and status.
#define CUC_START 0x0100
#define RX_START 0x0010
#define CUC_ABORT 0x0400
#define RX_ABORT 0x0040
#define SCB_CX 0x8000   // command done
#define SCB_FR 0x4000   // frame received
#define SCB_CNA 0x2000  // command unit idle
#define SCB_RNR 0x1000  // receive unit idle

extern "C" {

struct tidelan_cmd {
	tidelan_cmd *v_next;
	u16 status;
	u16 command;
	u32 b_next;
};

struct tidelan_rfd {
	u16 stat;
	u16 cmd;
	u32 b_next;
	u32 rbd;
	u16 count;
	u16 size;
	tidelan_rfd *v_next;
	tidelan_rfd *v_prev;
};

struct tidelan_rbd {
	u16 count;  // received length in the low 14 bits; 0x4000: the buffer was used
	u16 zero1;
	u32 b_next;
	u32 b_data;
	u16 size;
	u16 zero2;
	sk_buff *skb;
	tidelan_rbd *v_next;
	u32 b_addr;
	char *v_data;
};

struct tx_cmd {
	tidelan_cmd cmd;
	u32 tbd;
	u16 size;
	u16 pad;
	sk_buff *skb;
};

struct tidelan_tbd {
	u16 size;  // 0x8000 end of frame, or the length
	u16 pad;
	u32 next;
	u32 data;
};

struct tidelan_private {
	struct {
		u32 sysbus, pad, iscp;
	} scp;
	struct {
		u32 stat, scb;
	} iscp;
	struct {
		u16 status, command;
		u32 cmd, rfd;
		u32 crc_err, align_err, resource_err, over_err, rcvdt_err, short_err;
		u16 t_on, t_off;
	} scb;
	struct {
		tidelan_cmd cmd;
		u8 eth_addr[8];
	} sa_cmd;
	struct {
		tidelan_cmd cmd;
		u8 tidelan_config[16];
	} cf_cmd;
	struct {
		tidelan_cmd cmd;
		u16 status, pad;
	} tdr_cmd;
	struct {
		tidelan_cmd cmd;
		u16 mc_cnt;
		u8 mc_addrs[6 * TL_MC_MAX];
	} mc_cmd;
	net_device_stats stats;
	unsigned long last_restart;
	tidelan_rfd *rfd_head;
	tidelan_rbd *rbd_head;
	tidelan_cmd *cmd_tail, *cmd_head;
	int cmd_backlog;
	unsigned long last_cmd;
	tidelan_rfd rfds[TL_RX_RING];
	tidelan_rbd rbds[TL_RX_RING];
	tx_cmd tx_cmds[TL_TX_RING];
	tidelan_tbd tbds[TL_TX_RING];
	int next_tx_cmd;
	spinlock_t lock;
};

extern int tidelan_debug;
// The one device, once probed.
extern net_device *dev_tidelan;
// Probes made in this module's life: only the first looks for the board.
extern int tidelan_probes;

// Probes the board (unit below 0: at 0x300): the device, registered, or an error pointer.
net_device *itidelan_probe(int unit);
// Undoes a probe: unregisters, frees the shared page, releases the ports, frees the device.
void tidelan_remove(net_device *dev);
int tidelan_open(net_device *dev);
int tidelan_close(net_device *dev);
int tidelan_start_xmit(sk_buff *skb, net_device *dev);
void tidelan_tx_timeout(net_device *dev);
irqreturn_t tidelan_interrupt(int irq, void *dev_id);
// The shared block of a probed device.
tidelan_private *tidelan_priv(const net_device *dev);
}

// The bus address the chip is given for a kernel address, and back.
inline u32 tidelan_bus(const void *p) { return p ? (u32)__pa(p) : TL_EMPTY; }
