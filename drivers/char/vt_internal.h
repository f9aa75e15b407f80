// What the console core shares with its display-driver binding.
#pragma once

#include <quorv/console.h>
#include <quorv/console_struct.h>

struct device;

// The display drivers' registry: the boot driver and those registered at run time, each with
// the range of consoles it may drive and its vtconN device.
enum { CONDRV_MODULE = 1, CONDRV_STARTED = 2, CONDRV_ATTRS = 4 };
struct con_driver {
	const consw *con;
	const char *desc;
	device *dev;
	int node;
	int first, last;
	int flag;
};

extern "C" {
extern con_driver registered_con_driver[CON_DRIVER_LIMIT];
// The driver of each console; null: the boot driver.
extern const consw *con_driver_map[MAX_NR_CONSOLES];
// The boot driver's record: where the consoles of an unbound driver go back to.
con_driver *fallback_con_driver(void);
// Replaces every cell's attribute by the erase cell's, keeping the glyph and its high bit.
void replace_attributes(vc_data *vc);
}
