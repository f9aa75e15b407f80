// The tidelan board's model; see chip_model.h.
#include <cstring>

#include "ioport_host.h"

#include "chip_model.h"

#include <asm/page_types.h>

namespace {
template <typename T> T *at(uint32_t bus) { return bus == TL_EMPTY ? nullptr : (T *)__va(bus); }
}  // namespace

void chip_model::attach()
{
	host_io_register(TIDELAN_IOADDR, 0x11,
			 [this](int port, int) -> uint32_t {
				 int r = port - TIDELAN_IOADDR;
				 if (r >= 8 && r < 16)
					 return prom[r - 8];
				 return 0;
			 },
			 [this](int port, int, uint32_t v) {
				 int r = port - TIDELAN_IOADDR;
				 if (r == TL_PORT) {
					 port_value = port_writes % 2 ? port_value | v << 16 : v;
					 port_writes++;
				 } else if (r == TL_CA) {
					 attention();
				 }
			 });
}

void chip_model::attention()
{
	if (stuck)
		return;
	if (port_writes >= 2 && (port_value & 2)) {
		// The configuration pointer, then the intermediate one and the control block.
		auto *scp = (decltype(tidelan_private::scp) *)__va(port_value & ~3u);
		lp = (tidelan_private *)scp;
		auto *iscp = at<decltype(tidelan_private::iscp)>(scp->iscp);
		if (iscp && iscp->stat == 1) {
			iscp->stat = 0;
			port_writes = 0;
			lp->scb.status = 0;
			return;
		}
	}
	if (!lp)
		return;
	uint16_t c = lp->scb.command;
	lp->scb.status &= (uint16_t)~(c & 0xf000);  // acknowledged events
	if (c & CUC_ABORT)
		ru_running = false;
	if (c & RX_START) {
		ru_rfd = at<tidelan_rfd>(lp->scb.rfd);
		ru_rbd = ru_rfd ? at<tidelan_rbd>(ru_rfd->rbd) : nullptr;
		ru_running = ru_rfd != nullptr;
	}
	if (c & RX_ABORT)
		ru_running = false;
	if (c & CUC_START) {
		for (uint32_t b = lp->scb.cmd; b != TL_EMPTY;) {
			auto *blk = (tidelan_cmd *)((char *)__va(b) - offsetof(tidelan_cmd, status));
			int code = blk->command & 7;
			commands.push_back(code);
			if (code == CmdTx) {
				auto *tx = (tx_cmd *)blk;
				auto *tbd = at<tidelan_tbd>(tx->tbd);
				uint8_t *data = at<uint8_t>(tbd->data);
				sent.emplace_back(data, data + (tbd->size & 0x3fff));
			}
			if (code == CmdTDR)
				lp->tdr_cmd.status = 0x8000;
			blk->status = STAT_COMPLETE | STAT_OK;
			if (blk->command & CmdLast)
				break;
			b = blk->b_next;
		}
		lp->scb.status |= SCB_CX | SCB_CNA;
	}
	lp->scb.command = 0;
}

bool chip_model::receive(const std::vector<uint8_t> &frame, uint16_t status, int count_override)
{
	if (!ru_running || !ru_rfd || !ru_rbd)
		return false;
	tidelan_rfd *rfd = ru_rfd;
	tidelan_rbd *rbd = ru_rbd;
	size_t n = frame.size() < rbd->size ? frame.size() : rbd->size;
	memcpy(__va(rbd->b_data), frame.data(), n);
	rbd->count = (uint16_t)((count_override >= 0 ? count_override : (int)n) | 0x4000 | 0x8000);
	rfd->rbd = rbd->b_addr;
	rfd->stat = status;
	lp->scb.status |= SCB_FR;
	ru_rbd = at<tidelan_rbd>(rbd->b_next);
	if (rfd->cmd & CmdLast) {
		ru_running = false;
		lp->scb.status |= SCB_RNR;
	} else {
		ru_rfd = at<tidelan_rfd>(rfd->b_next);
	}
	return true;
}
