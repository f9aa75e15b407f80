// The firmware's machine identity strings (DMI) and the tables of machines that need quirks.
#pragma once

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

// Calls the callback of every row whose fields all match (a non-zero result stops the walk);
// the number of matching rows.
int dmi_check_system(const dmi_system_id *list);
const char *dmi_get_system_info(int field);
// 1 when str occurs in one of the vendor, version, product and board strings.
int dmi_name_in_vendors(const char *str);
}

#define DMI_MATCH(field, text) {(field), (text)}
