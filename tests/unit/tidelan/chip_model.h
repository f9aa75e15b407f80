// A model of the tidelan board for host tests: the station-address PROM, and a chip that
// reads its configuration pointers, runs the command list and fills the receive descriptors
// in the shared page when the driver signals channel attention.
#pragma once

#include <cstdint>
#include <vector>

#include <quorv/tidelan.h>

struct chip_model {
	uint8_t prom[8] = {0x00, 0x00, 0x49, 0x12, 0x34, 0x56, 0x00, 0x1b};  // sums to 0x100
	uint32_t port_value = 0;
	int port_writes = 0;
	bool ru_running = false;
	bool stuck = false;  // a chip that never takes a command
	tidelan_private *lp = nullptr;
	tidelan_rfd *ru_rfd = nullptr;
	tidelan_rbd *ru_rbd = nullptr;
	std::vector<std::vector<uint8_t>> sent;
	std::vector<int> commands;  // command codes in the order they ran

	void attach();
	void attention();
	// A frame arriving (or one the chip flags with an error status): false when the receive
	// unit has no descriptor for it.
	bool receive(const std::vector<uint8_t> &frame, uint16_t status = 0xa000, int count_override = -1);
	bool line() const { return lp && (lp->scb.status & 0xf000); }
};
