// The iSCSI Boot Firmware Table: found and kept at boot, published under /sys/firmware/ibft.
#pragma once

#include <quorv/types.h>

extern "C" {

struct __attribute__((packed)) ibft_table_header {
	char signature[4];
	u32 length;
	u8 revision;
	u8 checksum;
	char oem_id[6];
	char oem_table_id[8];
	char reserved[24];
};
static_assert(sizeof(ibft_table_header) == 48);

struct __attribute__((packed)) ibft_hdr {
	u8 id;
	u8 version;
	u16 length;
	u8 index;
	u8 flags;
};

struct __attribute__((packed)) ibft_control {
	ibft_hdr hdr;
	u16 extensions;
	u16 initiator_off;
	u16 nic0_off;
	u16 tgt0_off;
	u16 nic1_off;
	u16 tgt1_off;
};
static_assert(sizeof(ibft_control) == 18);

struct __attribute__((packed)) ibft_initiator {
	ibft_hdr hdr;
	char isns_server[16];
	char slp_server[16];
	char pri_radius_server[16];
	char sec_radius_server[16];
	u16 initiator_name_len;
	u16 initiator_name_off;
};
static_assert(sizeof(ibft_initiator) == 74);

struct __attribute__((packed)) ibft_nic {
	ibft_hdr hdr;
	char ip_addr[16];
	u8 subnet_mask_prefix;
	u8 origin;
	char gateway[16];
	char primary_dns[16];
	char secondary_dns[16];
	char dhcp[16];
	u16 vlan;
	char mac[6];
	u16 pci_bdf;
	u16 hostname_len;
	u16 hostname_off;
};
static_assert(sizeof(ibft_nic) == 102);

struct __attribute__((packed)) ibft_tgt {
	ibft_hdr hdr;
	char ip_addr[16];
	u16 port;
	char lun[8];
	u8 chap_type;
	u8 nic_assoc;
	u16 tgt_name_len;
	u16 tgt_name_off;
	u16 chap_name_len;
	u16 chap_name_off;
	u16 chap_secret_len;
	u16 chap_secret_off;
	u16 rev_chap_name_len;
	u16 rev_chap_name_off;
	u16 rev_chap_secret_len;
	u16 rev_chap_secret_off;
};
static_assert(sizeof(ibft_tgt) == 54);

enum ibft_id {
	id_reserved = 0,
	id_control = 1,
	id_initiator = 2,
	id_nic = 3,
	id_target = 4,
	id_extensions = 5,
};

// The table found at boot (kernel address), or null.
extern ibft_table_header *ibft_addr;

void reserve_ibft_region(void);
// Finds a table in a copy of low memory: the offset of the first one whose length fits
// before the end of the area, or -1. base is the physical address of area[0].
long ibft_find_in(const u8 *area, unsigned long base, unsigned long size);
// Publishes /sys/firmware/ibft from the table found at boot (ibft_addr); withdraws it.
int ibft_init(void);
void ibft_exit(void);
}
