// The PnP BIOS: the firmware's 16-bit protected-mode interface on machines without usable ACPI,
// its installation structure, the records exchanged with it and the calls the kernel makes.
#pragma once

#include <quorv/pnp.h>

// Status codes of the BIOS functions.
#define PNP_SUCCESS 0x00
#define PNP_NOT_SET_STATICALLY 0x7f
#define PNP_UNKNOWN_FUNCTION 0x81
#define PNP_FUNCTION_NOT_SUPPORTED 0x82
#define PNP_INVALID_HANDLE 0x83
#define PNP_BAD_PARAMETER 0x84
#define PNP_SET_FAILED 0x85
#define PNP_EVENTS_NOT_PENDING 0x86
#define PNP_SYSTEM_NOT_DOCKED 0x87
#define PNP_NO_ISA_PNP_CARDS 0x88
#define PNP_UNABLE_TO_DETERMINE_DOCK_CAPABILITIES 0x89
#define PNP_CONFIG_CHANGE_FAILED_NO_BATTERY 0x8a
#define PNP_CONFIG_CHANGE_FAILED_RESOURCE_CONFLICT 0x8b
#define PNP_BUFFER_TOO_SMALL 0x8c
#define PNP_USE_ESCD_SUPPORT 0x8d
#define PNP_MESSAGE_NOT_SUPPORTED 0x8e
#define PNP_HARDWARE_ERROR 0x8f

#define ESCD_SUCCESS 0x00
#define ESCD_NVRAM_TOO_SMALL 0x55
#define ESCD_FUNCTION_NOT_SUPPORTED 0x81

// The signature "$PnP".
#define PNP_SIGNATURE 0x506e5024

// Device-node flags.
#define PNPBIOS_NO_DISABLE 0x0001
#define PNPBIOS_NO_CONFIG 0x0002
#define PNPBIOS_REMOVABLE 0x0040
#define PNPBIOS_DYNAMIC 0x0080

// Which configuration a node call reads or writes.
#define PNPMODE_DYNAMIC 1
#define PNPMODE_STATIC 2

// Descriptor-table selectors of the BIOS calls.
#define PNP_CS32 0x90
#define PNP_CS16 0x98
#define PNP_DS 0xa0
#define PNP_TS1 0xa8
#define PNP_TS2 0xb0

extern "C" {

union pnp_bios_install_struct {
	struct {
		u32 signature;
		u8 version;
		u8 length;
		u16 control;
		u8 checksum;
		u32 eventflag;
		u16 rmoffset;
		u16 rmcseg;
		u16 pm16offset;
		u32 pm16cseg;
		u32 deviceID;
		u16 rmdseg;
		u32 pm16dseg;
	} __attribute__((packed)) fields;
	char chars[0x21];
};
static_assert(sizeof(pnp_bios_install_struct) == 0x21);

struct pnp_dev_node_info {
	u16 no_nodes;
	u16 max_node_size;
};

struct pnp_bios_node {
	u16 size;
	u8 handle;
	u32 eisa_id;
	u8 type_code[3];
	u16 flags;
	u8 data[];
} __attribute__((packed));
static_assert(sizeof(pnp_bios_node) == 12);

struct pnp_docking_station_info {
	u32 location_id;
	u32 serial;
	u16 capabilities;
} __attribute__((packed));

struct pnp_isa_config_struc {
	u8 revision;
	u8 no_csns;
	u16 isa_rd_data_port;
	u16 reserved;
} __attribute__((packed));

struct escd_info_struc {
	u16 min_escd_write_size;
	u16 escd_size;
	u32 nv_storage_base;
} __attribute__((packed));

extern pnp_protocol pnpbios_protocol;
extern union pnp_bios_install_struct *pnp_bios_install;
// Where a fault inside the BIOS resumes, and the mark that it happened (no call is made again).
extern unsigned long pnp_bios_fault_esp, pnp_bios_fault_eip;
extern int pnp_bios_is_utter_crap;

int pnp_bios_present(void);
int pnp_bios_dev_node_info(pnp_dev_node_info *data);
int pnp_bios_get_dev_node(u8 *nodenum, char boot, pnp_bios_node *data);
int pnp_bios_set_dev_node(u8 nodenum, char boot, pnp_bios_node *data);
int pnp_bios_dock_station_info(pnp_docking_station_info *data);
int pnp_bios_get_stat_res(char *info);
int pnp_bios_isapnp_config(pnp_isa_config_struc *data);
int pnp_bios_escd_info(escd_info_struc *data);
int pnp_bios_read_escd(char *data, u32 nvram_base);
void pnpbios_print_status(const char *module, u16 status);
}
