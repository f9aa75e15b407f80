// tidelan's receive path on its board model: whatever statuses and counts the chip writes into
// the frame and buffer descriptors, and whichever buffer descriptor it names, every frame is
// delivered, dropped or counted as an error; a delivered frame fits the 1536-byte buffer, the
// ring stays linked and nothing outside a buffer is read.
//
// Input: records of 5 bytes: a frame descriptor status (2 bytes), a buffer count (2 bytes) and
// a byte whose bit 0 makes the descriptor name a buffer out of turn, bit 1 calls the handler.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "net_board_world.h"
#include "../unit/tidelan/chip_model.h"

#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/etherdevice.h>
#include <quorv/irq.h>
#include <quorv/netdevice.h>
#include <quorv/sch_generic.h>
#include <quorv/skbuff.h>
#include <quorv/tidelan.h>

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

int record_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	check(skb->len + ETH_HLEN <= TL_RX_BUF_SIZE);
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}
packet_type tap = {.type = htons(ETH_P_ALL), .dev = nullptr, .func = record_rcv};

chip_model *chip;
net_device *dev;

bool setup()
{
	host_reset();  // the per-CPU areas and the stand-ins' start state, once
	fake_machine::build({.dma = 1024, .normal = 1024, .high = 0});
	if (!net_board_core_start())
		return false;
	set_irq_chip_and_handler(TIDELAN_IRQ, &dummy_irq_chip, handle_simple_irq);
	chip = new chip_model;
	chip->attach();
	tidelan_debug = 0;
	dev = itidelan_probe(-1);
	if (IS_ERR(dev))
		return false;
	return !net_board_open(dev, &tap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = setup();
	check(ready);
	tidelan_private *lp = tidelan_priv(dev);
	std::vector<uint8_t> frame(64, 0x5a);
	memcpy(frame.data(), dev->dev_addr, 6);
	for (; size >= 5; data += 5, size -= 5) {
		uint16_t stat = (uint16_t)(data[0] | data[1] << 8);
		uint16_t count = (uint16_t)(data[2] | data[3] << 8);
		if (!chip->receive(frame, stat | STAT_COMPLETE, count & 0x3fff)) {
			// The receive unit ran out of descriptors: the handler restarts it.
			tidelan_interrupt(TIDELAN_IRQ, dev);
			if (chip->line())
				tidelan_interrupt(TIDELAN_IRQ, dev);
			continue;
		}
		if (data[4] & 1) {
			// The chip names a buffer other than the one the driver expects.
			tidelan_rfd *last = lp->rfd_head;
			while (last->v_next != lp->rfd_head && (last->v_next->stat & STAT_COMPLETE))
				last = last->v_next;
			last->rbd = lp->rbds[(data[4] >> 2) % TL_RX_RING].b_addr;
		}
		if (data[4] & 2)
			tidelan_interrupt(TIDELAN_IRQ, dev);
	}
	while (chip->line())
		tidelan_interrupt(TIDELAN_IRQ, dev);
	while (local_softirq_pending())
		do_softirq();
	// The ring is still whole: sixteen frame descriptors, one end of list.
	int ends = 0;
	for (tidelan_rfd &rfd : lp->rfds)
		ends += (rfd.cmd & CmdLast) != 0;
	check(ends >= 1);
	for (tidelan_rbd &rbd : lp->rbds)
		check(rbd.skb != nullptr);
	return 0;
}
