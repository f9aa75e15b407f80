// A simulated PnP BIOS behind the 16-bit entry, for host tests: device nodes in their current
// and boot configurations, the docking, ISA and ESCD answers, each function's status, and the
// calls made. Written from the BIOS side of the interface; no firmware runs on the host.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct pnpbios_sim_node {
	uint8_t handle;
	uint32_t eisa_id;
	uint8_t type_code[3];
	uint16_t flags;
	std::vector<uint8_t> current_data, boot_data;  // the node's streams in each configuration
};

struct pnpbios_sim_call {
	int function;
	int node;      // the node read or set, else -1
	int control;   // 1 current, 2 boot; 0 for other functions
	uint32_t ts1_size, ts2_size;
};

struct pnpbios_sim_state {
	std::vector<pnpbios_sim_node> nodes;
	uint16_t max_node_size = 1024;
	uint16_t reported_nodes = 0;  // added to the node count (its high byte is never kept)
	std::map<int, int> next_node;  // node number -> the next number the BIOS gives instead
	std::map<int, uint16_t> status;  // function -> status returned instead of success
	uint32_t dock_location = 0, dock_serial = 0;
	uint16_t dock_capabilities = 0;
	bool docked = false, dock_supported = true;
	uint8_t isa_revision = 1, isa_csns = 0;
	uint16_t isa_read_port = 0;
	uint16_t escd_min_write = 0, escd_size = 0;
	uint32_t escd_nvram = 0;
	std::vector<uint8_t> escd, static_resources;
	std::vector<pnpbios_sim_call> calls;
	int calls_init = 0;
};

extern pnpbios_sim_state pnpbios_sim;
