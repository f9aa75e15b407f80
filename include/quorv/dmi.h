// The firmware's machine identity strings (DMI/SMBIOS), its on-board device list, and the
// tables of machines that need quirks.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

extern "C" {
enum dmi_field {
	DMI_NONE,
	DMI_BIOS_VENDOR,
	DMI_BIOS_VERSION,
	DMI_BIOS_DATE,
	DMI_SYS_VENDOR,
	DMI_PRODUCT_NAME,
	DMI_PRODUCT_VERSION,
	DMI_PRODUCT_SERIAL,
	DMI_PRODUCT_UUID,
	DMI_BOARD_VENDOR,
	DMI_BOARD_NAME,
	DMI_BOARD_VERSION,
	DMI_BOARD_SERIAL,
	DMI_BOARD_ASSET_TAG,
	DMI_CHASSIS_VENDOR,
	DMI_CHASSIS_TYPE,
	DMI_CHASSIS_VERSION,
	DMI_CHASSIS_SERIAL,
	DMI_CHASSIS_ASSET_TAG,
	DMI_STRING_MAX,
};

enum dmi_device_type {
	DMI_DEV_TYPE_ANY = 0,
	DMI_DEV_TYPE_OTHER,
	DMI_DEV_TYPE_UNKNOWN,
	DMI_DEV_TYPE_VIDEO,
	DMI_DEV_TYPE_SCSI,
	DMI_DEV_TYPE_ETHERNET,
	DMI_DEV_TYPE_TOKENRING,
	DMI_DEV_TYPE_SOUND,
	DMI_DEV_TYPE_PATA,
	DMI_DEV_TYPE_SATA,
	DMI_DEV_TYPE_SAS,
	DMI_DEV_TYPE_IPMI = -1,
	DMI_DEV_TYPE_OEM_STRING = -2,
};

// A structure's header; its formatted area and string set follow.
struct __attribute__((packed)) dmi_header {
	u8 type;
	u8 length;
	u16 handle;
};

struct dmi_device {
	list_head list;
	int type;
	const char *name;
	void *device_data;
};

struct dmi_strmatch {
	unsigned char slot;
	char substr[79];
};

struct dmi_system_id {
	int (*callback)(const dmi_system_id *id);
	const char *ident;
	dmi_strmatch matches[4];
	void *driver_data;
};

extern int dmi_available;
// What the scan kept (in boot memory): the identity strings by field, the device list, and
// whether the scan has run.
extern const char *dmi_ident[DMI_STRING_MAX];
extern list_head dmi_devices;
extern int dmi_initialized;

void dmi_scan_machine(void);
// Calls the callback of every row whose fields all match (a non-zero result stops the walk);
// the number of matching rows.
int dmi_check_system(const dmi_system_id *list);
const dmi_system_id *dmi_first_match(const dmi_system_id *list);
const char *dmi_get_system_info(int field);
// 1 when str occurs in one of the vendor, version, product and board strings.
int dmi_name_in_vendors(const char *str);
int dmi_name_in_serial(const char *str);
bool dmi_match(enum dmi_field f, const char *str);
const dmi_device *dmi_find_device(int type, const char *name, const dmi_device *from);
bool dmi_get_date(int field, int *yearp, int *monthp, int *dayp);
int dmi_walk(void (*decode)(const dmi_header *, void *), void *private_data);

// Tests an entry point copy at p (15 bytes) and, when it is good, reads the table it names.
int dmi_present(const u8 *p);
// Boot-time memory for strings and records, never freed; null when none is left.
void *dmi_alloc(size_t len);
// The module alias of the identity ("dmi:bvn...:"), its length.
ssize_t dmi_get_modalias(char *buffer, ssize_t buffer_size);
}

#define DMI_MATCH(field, text) {(field), (text)}
