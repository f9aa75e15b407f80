// A model of the NE2000 board for host tests and fuzzing: the controller's registers on both
// pages, its remote DMA through the data port, the reset port, 32 KiB of board memory with the
// doubled station address in the PROM at 0, the receive ring as the controller fills it, and
// transmissions that finish at once or when the test says.
#pragma once

#include <cstdint>
#include <vector>

struct board_model {
	static constexpr int MEM_SIZE = 0x8000;
	static constexpr int MEM_START = 0x4000;  // packet memory; below it only the PROM

	explicit board_model(int base, const uint8_t mac[6]);
	// Serves the ports through the simulated port space (after host_io_reset).
	void attach();

	// A frame arriving from the wire: false when the controller drops it (stopped,
	// filtered, or no room: an overrun).
	bool receive(const std::vector<uint8_t> &frame);
	// The interrupt line: a status bit that the mask lets through.
	bool line() const { return (isr & imr & 0x7f) != 0; }
	// Ends the transmission held back by hold_tx.
	void complete_tx(uint8_t status = 0x01);

	uint8_t read(int reg);
	void write(int reg, uint8_t v);

	int base;
	uint8_t mem[MEM_SIZE] = {};
	uint8_t cmd = 0x21, pstart = 0, pstop = 0, bnry = 0, tpsr = 0, isr = 0, rcr = 0, tcr = 0,
		dcr = 0, imr = 0, tsr = 0, curpag = 0;
	uint16_t tbcr = 0, rsar = 0, rbcr = 0;
	uint8_t phys[6] = {}, mult[8] = {};
	uint8_t tally[3] = {};  // frame alignment, CRC, missed frames
	bool hold_tx = false;   // transmissions stay running until complete_tx
	bool tx_running = false;
	bool stuck_isr = false;  // the status register reads all ones, as from a board that is gone
	// As QEMU's card: a ring without room for a largest frame refuses every frame, with no
	// overrun status and no tally.
	bool quiet_when_full = false;
	// Frames that arrive each time the interrupt status is read, as far as the ring has room.
	int arrive_per_status_read = 0;
	// A frame arrives just after the current page is read this many times: the moment a
	// walk of the ring has seen its end but not yet acknowledged the status.
	int arrive_after_page_reads = 0;
	int resets = 0;
	std::vector<std::vector<uint8_t>> sent;

private:
	uint16_t dma_addr = 0, dma_left = 0;
	void start_tx();
	bool accepts(const std::vector<uint8_t> &frame) const;
};
