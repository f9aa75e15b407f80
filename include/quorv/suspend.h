// Hibernation's view of physical memory: ranges whose contents the image must not save, and
// firmware storage it must save and restore.
#pragma once

#include <quorv/types.h>

extern "C" {
void register_nosave_region(unsigned long start_pfn, unsigned long end_pfn);
int hibernate_nvs_register(unsigned long start, unsigned long size);
// Saves the system to disk and powers off: 0 after resuming, or an error.
int hibernate(void);
}
