// The NE2000 board's model; see board_model.h.
#include "board_model.h"

#include <cstring>

#include "ioport_host.h"

namespace {
// Simulates the controller as plain memory and register variables that answer port accesses. The
// callbacks registered by attach hand driver accesses to read and write, while a test puts frames
// in with receive and ends held transmissions with complete_tx. Events from both sides gather as
// bits in isr and stay there until the driver writes them back. Arriving frames fill pages from
// curpag, and bnry, which the driver moves, bounds how far they may go.
constexpr uint8_t CMD_STOP = 0x01, CMD_TXP = 0x04, CMD_PAGE = 0xc0;

// Bit of the multicast hash an address selects: the little-endian CRC-32, bit-reversed.
int hash_bit(const uint8_t *addr)
{
	uint32_t crc = 0xffffffff;
	for (int i = 0; i < 6; i++) {
		crc ^= addr[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320u : 0);
	}
	uint32_t rev = 0;
	for (int b = 0; b < 32; b++)
		if (crc & (1u << b))
			rev |= 1u << (31 - b);
	// The top six bits give 0 to 63: the upper three pick a byte of mult, the lower three a bit in
	// it.
	return (int)(rev >> 26);
}
}  // namespace

board_model::board_model(int base_, const uint8_t mac[6]) : base(base_)
{
	for (int i = 0; i < 6; i++)
		mem[2 * i] = mem[2 * i + 1] = mac[i];
	mem[28] = mem[29] = mem[30] = mem[31] = 0x57;
}

void board_model::attach()
{
	host_io_register(base, 0x20, [this](int port, int) { return (uint32_t)read(port - base); },
			 [this](int port, int, uint32_t v) { write(port - base, (uint8_t)v); });
}

uint8_t board_model::read(int reg)
{
	if (reg == 0x10) {
		if (!dma_left)
			return 0xff;
		// Addresses past the memory read as 0xff but still use up the count, so the completion bit
		// 0x40 comes after exactly rbcr bytes.
		uint8_t v = dma_addr < MEM_SIZE ? mem[dma_addr] : 0xff;
		dma_addr++;
		if (!--dma_left)
			isr |= 0x40;
		return v;
	}
	if (reg == 0x1f)
		return 0;
	if (reg >= 0x10)
		return 0xff;
	if (reg == 0)
		return cmd;
	if ((cmd & CMD_PAGE) == 0x40) {
		if (reg <= 6)
			return phys[reg - 1];
		if (reg == 7) {
			// The old page is saved before the frame moves curpag, so the caller sees an end of
			// ring that is already out of date. With the counter at 2, the second read triggers
			// this.
			uint8_t v = curpag;
			if (arrive_after_page_reads > 0 && !--arrive_after_page_reads)
				receive(std::vector<uint8_t>(60, 0xff));
			return v;
		}
		return mult[reg - 8];
	}
	switch (reg) {
	case 3: return bnry;
	case 4: return tsr;
	case 7:
		// Frames arrive before isr is returned, so this same read already shows their received
		// bit.
		for (int i = 0; i < arrive_per_status_read; i++)
			receive(std::vector<uint8_t>(60, 0xff));  // broadcasts
		return stuck_isr ? 0xff : isr;
	case 0x0d:
	case 0x0e:
	case 0x0f: {
		uint8_t v = tally[reg - 0x0d];
		tally[reg - 0x0d] = 0;
		return v;
	}
	default: return 0;
	}
}

void board_model::write(int reg, uint8_t v)
{
	if (reg == 0x10) {
		if (!dma_left)
			return;
		// Writes below MEM_START are dropped, which keeps the station address intact, yet they
		// count as transferred.
		if (dma_addr >= MEM_START && dma_addr < MEM_SIZE)
			mem[dma_addr] = v;
		dma_addr++;
		if (!--dma_left)
			isr |= 0x40;
		return;
	}
	if (reg == 0x1f) {
		resets++;
		cmd = 0x21;
		// Bit 0x80 is outside the mask in line(), so a reset never raises the interrupt line.
		isr |= 0x80;
		tx_running = false;
		return;
	}
	if (reg >= 0x10)
		return;
	if (reg == 0) {
		// Start and stop change only when one of them is given.
		uint8_t run = (v & 0x03) ? (v & 0x03) : (cmd & 0x03);
		// A write can't clear the transmit bit while a frame is going out. Writing 0x40 over 0x22
		// gives 0x42: the page changes and the controller stays started.
		cmd = (uint8_t)((v & ~(CMD_TXP | 0x03)) | run | (tx_running ? CMD_TXP : 0));
		uint8_t rd = v & 0x38;
		if (rd == 0x08 || rd == 0x10) {
			// Address and count are latched here, so rsar and rbcr must be set before the command.
			dma_addr = rsar;
			dma_left = rbcr;
		}
		if ((v & CMD_TXP) && !(v & CMD_STOP) && !tx_running)
			start_tx();
		return;
	}
	if ((cmd & CMD_PAGE) == 0x40) {
		if (reg <= 6)
			phys[reg - 1] = v;
		else if (reg == 7)
			curpag = v;
		else
			mult[reg - 8] = v;
		return;
	}
	switch (reg) {
	case 1: pstart = v; break;
	case 2: pstop = v; break;
	case 3: bnry = v; break;
	case 4: tpsr = v; break;
	case 5: tbcr = (uint16_t)((tbcr & 0xff00) | v); break;
	case 6: tbcr = (uint16_t)((tbcr & 0xff) | v << 8); break;
	// Ones clear: writing 0x01 to 0x41 leaves 0x40.
	case 7: isr &= (uint8_t)~v; break;
	case 8: rsar = (uint16_t)((rsar & 0xff00) | v); break;
	case 9: rsar = (uint16_t)((rsar & 0xff) | v << 8); break;
	case 0x0a: rbcr = (uint16_t)((rbcr & 0xff00) | v); break;
	case 0x0b: rbcr = (uint16_t)((rbcr & 0xff) | v << 8); break;
	case 0x0c: rcr = v; break;
	case 0x0d: tcr = v; break;
	case 0x0e: dcr = v; break;
	case 0x0f: imr = v; break;
	}
}

void board_model::start_tx()
{
	int start = tpsr * 256;
	std::vector<uint8_t> frame;
	for (int i = 0; i < tbcr && start + i < MEM_SIZE; i++)
		frame.push_back(mem[start + i]);
	sent.push_back(frame);
	tx_running = true;
	cmd |= CMD_TXP;
	if (!hold_tx)
		complete_tx();
}

void board_model::complete_tx(uint8_t status)
{
	if (!tx_running)
		return;
	tx_running = false;
	cmd &= (uint8_t)~CMD_TXP;
	tsr = status;
	isr |= (status & 0x01) ? 0x02 : 0x08;
}

bool board_model::accepts(const std::vector<uint8_t> &frame) const
{
	const uint8_t *dst = frame.data();
	if (rcr & 0x10)
		return true;
	if (dst[0] & 1) {
		if (!memcmp(dst, "\xff\xff\xff\xff\xff\xff", 6))
			return rcr & 0x04;
		int bit = hash_bit(dst);
		return (rcr & 0x08) && (mult[bit >> 3] & (1 << (bit & 7)));
	}
	return !memcmp(dst, phys, 6);
}

bool board_model::receive(const std::vector<uint8_t> &frame_in)
{
	// The size check also protects accepts, which reads six address bytes.
	if ((cmd & CMD_STOP) || (rcr & 0x20) || frame_in.size() < 6)
		return false;
	if (!accepts(frame_in))
		return false;
	std::vector<uint8_t> frame = frame_in;
	if (frame.size() < 60)
		frame.resize(60);
	int ring = pstop - pstart;
	if (ring <= 0 || curpag < pstart || curpag >= pstop)
		return false;
	int total = (int)frame.size() + 4;
	int pages = (total + 255) / 256;
	// With a ring from 76 to 128, curpag 76 and bnry 127 give 51 pages, and so do curpag 100 and
	// bnry 99.
	int avail = curpag < bnry ? bnry - curpag : ring - (curpag - bnry);
	if (quiet_when_full && avail * 256 < 1518 + 4)
		return false;
	// Equality is refused too, otherwise curpag would land on bnry and a full ring would look
	// empty.
	if (pages >= avail) {
		isr |= 0x10;
		tally[2]++;
		return false;
	}
	// From page 126 in that ring, five pages give 131, which wraps to 79.
	int next = curpag + pages;
	if (next >= pstop)
		next -= ring;
	uint8_t hdr[4] = {(uint8_t)((frame[0] & 1) ? 0x21 : 0x01), (uint8_t)next, (uint8_t)(total & 0xff),
			  (uint8_t)(total >> 8)};
	int at = curpag * 256;
	auto put = [&](uint8_t b) {
		mem[at++] = b;
		if (at >= pstop * 256)
			at = pstart * 256;
	};
	for (uint8_t b : hdr)
		put(b);
	for (uint8_t b : frame)
		put(b);
	curpag = (uint8_t)next;
	isr |= 0x01;
	return true;
}
