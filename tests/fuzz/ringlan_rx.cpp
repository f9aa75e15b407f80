// The ringlan core's receive ring walk through the test board on its model: whatever the ring
// holds (headers with any status, next page and count, and any data), and wherever the
// controller's current page and the boundary stand, every frame is delivered whole or dropped
// and counted, a delivered frame is 60 to 1518 bytes, the walk stays inside the ring, and
// nothing outside a buffer is read or written.
//
// Input: the controller's current page, the boundary and an interrupt status byte, then
// pieces of ring memory, each a page offset into the ring, a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "net_board_world.h"
#include "../unit/ringlan/board_model.h"
#include "../../substitutes/ringlan_board/board.h"

#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/etherdevice.h>
#include <quorv/netdevice.h>
#include <quorv/ringlan.h>
#include <quorv/sch_generic.h>
#include <quorv/skbuff.h>

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

int record_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	unsigned int len = skb->len + ETH_HLEN;
	check(len >= 60 && len <= 1518);
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}
packet_type tap = {.type = htons(ETH_P_ALL), .dev = nullptr, .func = record_rcv};

const uint8_t MAC[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
board_model *board;
net_device *dev;

bool setup()
{
	host_reset();  // the per-CPU areas and the stand-ins' start state, once
	fake_machine::build({.dma = 1024, .normal = 1024, .high = 0});
	if (!net_board_core_start())
		return false;
	board = new board_model(0x300, MAC);
	board->attach();
	dev = ringlan_board_probe(0x300, 9);
	if (IS_ERR(dev) || register_netdev(dev))
		return false;
	return !net_board_open(dev, &tap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = setup();
	check(ready);
	if (size < 3)
		return 0;
	ei_device *ei = ei_local(dev);
	const int start = ei->rx_start_page, stop = ei->stop_page;
	// The two pointers as any controller might report them, the core's own page where it was.
	board->curpag = data[0];
	board->bnry = data[1];
	board->isr = data[2];
	data += 3;
	size -= 3;
	while (size >= 2) {
		int off = (start + data[0] % (stop - start)) * 256;
		size_t n = data[1];
		data += 2;
		size -= 2;
		if (n > size)
			n = size;
		if (off + n > board_model::MEM_SIZE)
			n = board_model::MEM_SIZE - off;
		memcpy(board->mem + off, data, n);
		data += n;
		size -= n;
	}
	ei_interrupt(9, dev);
	while (local_softirq_pending())
		do_softirq();
	check(ei->current_page >= start && ei->current_page < stop);
	check(!ei->irqlock);
	return 0;
}
