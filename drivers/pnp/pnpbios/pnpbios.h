// Shared inside the PnP BIOS driver: the call into the firmware and its set-up, the node-data
// stream and the /proc files.
#pragma once

#include <quorv/pnpbios.h>

// Every transfer window the BIOS is given for a node or a raw answer is this large.
#define PNPBIOS_BUFFER_SIZE 65536

extern "C" {
extern pnp_dev_node_info node_info;
extern int pnpbios_dont_use_current_config;

// One BIOS call: the function number and seven 16-bit arguments, and the two transfer windows.
u16 call_pnp_bios(u16 func, u16 arg1, u16 arg2, u16 arg3, u16 arg4, u16 arg5, u16 arg6, u16 arg7, void *ts1_base,
	u32 ts1_size, void *ts2_base, u32 ts2_size);
// Points the call segments of every processor at the BIOS the structure describes.
void pnpbios_calls_init(union pnp_bios_install_struct *header);

// The installation structure in the size bytes at base (the BIOS area as mapped), or null.
union pnp_bios_install_struct *pnpbios_find_install(char *base, unsigned long size);
// After the structure was accepted: the node count, the protocol, /proc and the devices.
int pnpbios_start(void);
int pnpbios_dock_poll(void);

int pnpbios_parse_data_stream(pnp_dev *dev, pnp_bios_node *node);
int pnpbios_read_resources_from_node(pnp_dev *dev, pnp_bios_node *node);
int pnpbios_write_resources_to_node(pnp_dev *dev, pnp_bios_node *node);

int pnpbios_proc_init(void);
int pnpbios_interface_attach_device(pnp_bios_node *node);
void pnpbios_proc_exit(void);
}
