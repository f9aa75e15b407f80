// The PnP BIOS functions the kernel uses, each a call through the firmware's 16-bit entry with
// its transfer windows, and the texts of the status codes they return.
#include <asm/io.h>
#include <quorv/printk.h>

#include "pnpbios.h"

extern "C" {

void pnpbios_print_status(const char *module, u16 status)
{
	static const char *const texts[] = {
		"unable to set static resources\n",                             // 0x7f
		"invalid function number passed\n",                             // 0x81
		"function not supported on this system\n",                      // 0x82
		"invalid handle\n",                                             // 0x83
		"invalid parameters were passed\n",                             // 0x84
		"unable to set resources\n",                                    // 0x85
		"no events are pending\n",                                      // 0x86
		"the system is not docked\n",                                   // 0x87
		"no isapnp cards are installed on this system\n",               // 0x88
		"cannot determine the capabilities of the docking station\n",   // 0x89
		"unable to undock, the system does not have a battery\n",       // 0x8a
		"could not dock due to resource conflicts\n",                   // 0x8b
		"the buffer passed is too small\n",                             // 0x8c
		"use ESCD instead\n",                                           // 0x8d
		"the message is unsupported\n",                                 // 0x8e
		"a hardware failure has occured\n",                             // 0x8f
	};
	const char *text = nullptr;
	if (status == PNP_SUCCESS)
		text = "function successful\n";
	else if (status == PNP_NOT_SET_STATICALLY)
		text = texts[0];
	else if (status >= PNP_UNKNOWN_FUNCTION && status <= PNP_HARDWARE_ERROR)
		text = texts[status - PNP_UNKNOWN_FUNCTION + 1];
	if (text)
		printk(KERN_ERR "PnPBIOS: %s: %s", module, text);
	else
		printk(KERN_ERR "PnPBIOS: %s: unexpected status 0x%x\n", module, status);
}

static int report(const char *name, int status)
{
	if (status)
		pnpbios_print_status(name, (u16)status);
	return status;
}

int pnp_bios_dev_node_info(pnp_dev_node_info *data)
{
	if (!pnp_bios_present())
		return report("dev_node_info", PNP_FUNCTION_NOT_SUPPORTED);
	int status = call_pnp_bios(0x00, 0, PNP_TS1, 2, PNP_TS1, PNP_DS, 0, 0, data, sizeof(*data), nullptr, 0);
	data->no_nodes &= 0xff;
	return report("dev_node_info", status);
}

static int __pnp_bios_get_dev_node(u8 *nodenum, char boot, pnp_bios_node *data)
{
	if (!pnp_bios_present())
		return PNP_FUNCTION_NOT_SUPPORTED;
	if (!boot && pnpbios_dont_use_current_config)
		return PNP_FUNCTION_NOT_SUPPORTED;
	u16 tmp_nodenum = *nodenum;
	int status = call_pnp_bios(0x01, 0, PNP_TS1, 0, PNP_TS2, boot ? PNPMODE_STATIC : PNPMODE_DYNAMIC, PNP_DS, 0,
		&tmp_nodenum, sizeof(tmp_nodenum), data, PNPBIOS_BUFFER_SIZE);
	*nodenum = (u8)tmp_nodenum;
	return status;
}

int pnp_bios_get_dev_node(u8 *nodenum, char boot, pnp_bios_node *data)
{
	return report("get_dev_node", __pnp_bios_get_dev_node(nodenum, boot, data));
}

static int __pnp_bios_set_dev_node(u8 nodenum, char boot, pnp_bios_node *data)
{
	if (!pnp_bios_present())
		return PNP_FUNCTION_NOT_SUPPORTED;
	if (!boot && pnpbios_dont_use_current_config)
		return PNP_FUNCTION_NOT_SUPPORTED;
	return call_pnp_bios(0x02, nodenum, 0, PNP_TS1, boot ? PNPMODE_STATIC : PNPMODE_DYNAMIC, PNP_DS, 0, 0, data,
		PNPBIOS_BUFFER_SIZE, nullptr, 0);
}

int pnp_bios_set_dev_node(u8 nodenum, char boot, pnp_bios_node *data)
{
	int status = __pnp_bios_set_dev_node(nodenum, boot, data);
	if (status)
		return report("set_dev_node", status);
	if (!boot) {
		// The BIOS may have adjusted what was written: read back what it now holds.
		u8 again = nodenum;
		status = pnp_bios_get_dev_node(&again, boot, data);
	}
	return status;
}

int pnp_bios_dock_station_info(pnp_docking_station_info *data)
{
	if (!pnp_bios_present())
		return PNP_FUNCTION_NOT_SUPPORTED;
	return call_pnp_bios(0x05, 0, PNP_TS1, PNP_DS, 0, 0, 0, 0, data, sizeof(*data), nullptr, 0);
}

// info must hold PNPBIOS_BUFFER_SIZE bytes: the BIOS is given a window that large.
int pnp_bios_get_stat_res(char *info)
{
	if (!pnp_bios_present())
		return report("get_stat_res", PNP_FUNCTION_NOT_SUPPORTED);
	return report("get_stat_res",
		call_pnp_bios(0x0a, 0, PNP_TS1, PNP_DS, 0, 0, 0, 0, info, PNPBIOS_BUFFER_SIZE, nullptr, 0));
}

int pnp_bios_isapnp_config(pnp_isa_config_struc *data)
{
	if (!pnp_bios_present())
		return report("isapnp_config", PNP_FUNCTION_NOT_SUPPORTED);
	return report("isapnp_config",
		call_pnp_bios(0x40, 0, PNP_TS1, PNP_DS, 0, 0, 0, 0, data, sizeof(*data), nullptr, 0));
}

int pnp_bios_escd_info(escd_info_struc *data)
{
	if (!pnp_bios_present())
		return report("escd_info", ESCD_FUNCTION_NOT_SUPPORTED);
	return report("escd_info",
		call_pnp_bios(0x41, 0, PNP_TS1, 2, PNP_TS1, 4, PNP_TS1, PNP_DS, data, sizeof(*data), nullptr, 0));
}

// data must hold PNPBIOS_BUFFER_SIZE bytes; the NVRAM area is mapped for the call.
int pnp_bios_read_escd(char *data, u32 nvram_base)
{
	if (!pnp_bios_present())
		return report("read_escd", ESCD_FUNCTION_NOT_SUPPORTED);
	void *nvram = ioremap_nocache(nvram_base, PNPBIOS_BUFFER_SIZE);
	if (!nvram)
		return report("read_escd", PNP_HARDWARE_ERROR);
	int status = call_pnp_bios(0x42, 0, PNP_TS1, PNP_TS2, PNP_DS, 0, 0, 0, data, PNPBIOS_BUFFER_SIZE, nvram,
		PNPBIOS_BUFFER_SIZE);
	iounmap(nvram);
	return report("read_escd", status);
}

}  // extern "C"
