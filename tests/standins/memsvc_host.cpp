// Host stand-ins for the services boot memory is handed to (see memsvc_host.h).
#include <cstdio>

#include "host_kernel.h"
#include "memsvc_host.h"

#include <quorv/firmware-map.h>
#include <quorv/mm.h>
#include <quorv/suspend.h>

namespace {
host_memsvc_state state;
void memsvc_host_reset() { state = {}; }
HOST_RESET_HOOK(memsvc_host_reset);
}

host_memsvc_state &host_memsvc() { return state; }

extern "C" {
void register_nosave_region(unsigned long start_pfn, unsigned long end_pfn)
{
	state.nosave.push_back({start_pfn, end_pfn});
}

int hibernate_nvs_register(unsigned long start, unsigned long size)
{
	state.nvs.push_back({start, size});
	return 0;
}

// Recorded NVS ranges are never copied on the host.
int hibernate_nvs_alloc(void) { return 0; }
void hibernate_nvs_free(void) {}
void hibernate_nvs_save(void) {}
void hibernate_nvs_restore(void) {}

int firmware_map_add_early(u64 start, u64 end, const char *type)
{
	char buf[80];
	snprintf(buf, sizeof(buf), "%llx-%llx %s", start, end, type);
	state.firmware_map.push_back(buf);
	return 0;
}
}
