// The PnP BIOS call answered by the simulation of pnpbios_sim_host.h instead of the firmware.
#include <cstring>

#include "host_kernel.h"
#include "pnpbios_sim_host.h"

#include "../../drivers/pnp/pnpbios/pnpbios.h"

pnpbios_sim_state pnpbios_sim;

namespace {

void sim_reset() { pnpbios_sim = pnpbios_sim_state{}; }
HOST_RESET_HOOK(sim_reset);

// The first node with the handle wins, and the pointer leads into the nodes vector, so it holds
// only until that vector changes.
pnpbios_sim_node *find(int handle)
{
	for (auto &n : pnpbios_sim.nodes)
		if (n.handle == handle)
			return &n;
	return nullptr;
}

// An entry in next_node wins, so a test can make the walk skip or loop. Otherwise the order is
// that of the vector, not of the handles: with handles 4 and 2, 4 leads to 2 and 2 gives 0xff, as
// does an unknown handle.
int next_of(int handle)
{
	if (auto it = pnpbios_sim.next_node.find(handle); it != pnpbios_sim.next_node.end())
		return it->second;
	for (size_t i = 0; i < pnpbios_sim.nodes.size(); i++)
		if (pnpbios_sim.nodes[i].handle == handle)
			return i + 1 < pnpbios_sim.nodes.size() ? pnpbios_sim.nodes[i + 1].handle : 0xff;
	return 0xff;
}

// The caller's buffer must have room for the header and the whole stream. On success *number moves
// on to the next node; for an unknown handle it stays as it was.
u16 get_node(u16 *number, int control, pnp_bios_node *out)
{
	pnpbios_sim_node *n = find(*number);
	if (!n)
		return PNP_INVALID_HANDLE;
	const auto &data = control == PNPMODE_STATIC ? n->boot_data : n->current_data;
	// The size counts the header as well as the stream; set_node subtracts the header again.
	out->size = (u16)(sizeof(pnp_bios_node) + data.size());
	out->handle = n->handle;
	out->eisa_id = n->eisa_id;
	memcpy(out->type_code, n->type_code, 3);
	out->flags = n->flags;
	memcpy(out->data, data.data(), data.size());
	*number = (u16)next_of(*number);
	return PNP_SUCCESS;
}

u16 set_node(int number, int control, pnp_bios_node *in)
{
	pnpbios_sim_node *n = find(number);
	if (!n)
		return PNP_INVALID_HANDLE;
	auto &data = control == PNPMODE_STATIC ? n->boot_data : n->current_data;
	// Only the stream is replaced, and its length may change; handle, id, type and flags of the
	// node stay. in->size must be at least the header's size.
	data.assign(in->data, in->data + (in->size - sizeof(pnp_bios_node)));
	return PNP_SUCCESS;
}

}  // namespace

extern "C" {

void pnpbios_calls_init(union pnp_bios_install_struct *) { pnpbios_sim.calls_init++; }

u16 call_pnp_bios(u16 func, u16 arg1, u16, u16, u16 arg4, u16 arg5, u16, u16, void *ts1_base, u32 ts1_size,
	void *ts2_base, u32 ts2_size)
{
	auto &sim = pnpbios_sim;
	pnpbios_sim_call call{func, -1, 0, ts1_size, ts2_size};
	if (func == 0x01) {
		// Read before the switch below, because get_node overwrites this word with the next node's
		// number.
		call.node = *static_cast<u16 *>(ts1_base);
		call.control = arg5;
	} else if (func == 0x02) {
		call.node = arg1;
		call.control = arg4;
	}
	// Logged ahead of the status check, so calls that a test makes fail are recorded too.
	sim.calls.push_back(call);
	// A status set by the test ends the call before any buffer is written, even if that status is
	// PNP_SUCCESS.
	if (auto it = sim.status.find(func); it != sim.status.end())
		return it->second;
	switch (func) {
	case 0x00: {
		auto *info = static_cast<pnp_dev_node_info *>(ts1_base);
		info->no_nodes = (u16)(sim.nodes.size() + sim.reported_nodes);
		info->max_node_size = sim.max_node_size;
		return PNP_SUCCESS;
	}
	case 0x01:
		return get_node(static_cast<u16 *>(ts1_base), arg5, static_cast<pnp_bios_node *>(ts2_base));
	case 0x02:
		return set_node(arg1, arg4, static_cast<pnp_bios_node *>(ts1_base));
	case 0x05: {
		// Lack of support is answered first, whatever docked says.
		if (!sim.dock_supported)
			return PNP_FUNCTION_NOT_SUPPORTED;
		if (!sim.docked)
			return PNP_SYSTEM_NOT_DOCKED;
		auto *info = static_cast<pnp_docking_station_info *>(ts1_base);
		info->location_id = sim.dock_location;
		info->serial = sim.dock_serial;
		info->capabilities = sim.dock_capabilities;
		return PNP_SUCCESS;
	}
	case 0x0a:
		memcpy(ts1_base, sim.static_resources.data(), sim.static_resources.size());
		return PNP_SUCCESS;
	case 0x40: {
		auto *info = static_cast<pnp_isa_config_struc *>(ts1_base);
		info->revision = sim.isa_revision;
		info->no_csns = sim.isa_csns;
		info->isa_rd_data_port = sim.isa_read_port;
		return PNP_SUCCESS;
	}
	case 0x41: {
		auto *info = static_cast<escd_info_struc *>(ts1_base);
		info->min_escd_write_size = sim.escd_min_write;
		info->escd_size = sim.escd_size;
		info->nv_storage_base = sim.escd_nvram;
		return PNP_SUCCESS;
	}
	case 0x42:
		memcpy(ts1_base, sim.escd.data(), sim.escd.size());
		return PNP_SUCCESS;
	}
	(void)ts2_base;
	return PNP_UNKNOWN_FUNCTION;
}

}  // extern "C"
