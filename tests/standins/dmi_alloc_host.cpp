// Host stand-in of the DMI scan's boot memory (the image takes it from the brk area), emptied
// with what the scan kept in it before every test.
#include "dmi_alloc_host.h"
#include "host_kernel.h"

#include <quorv/dmi.h>

// Weak: a program that never links the scan does not get it for this reset.
#pragma weak dmi_ident
#pragma weak dmi_devices
#pragma weak dmi_available
#pragma weak dmi_initialized

namespace {
alignas(8) unsigned char arena[64 * 1024];
host_dmi_alloc_state state;
// The scan's records live in this memory: they go with it.
void dmi_alloc_host_reset()
{
	state = {};
	if (!&dmi_initialized)
		return;
	for (const char *&s : dmi_ident)
		s = nullptr;
	INIT_LIST_HEAD(&dmi_devices);
	dmi_available = 0;
	dmi_initialized = 0;
}
HOST_RESET_HOOK(dmi_alloc_host_reset);
}

host_dmi_alloc_state &host_dmi_alloc() { return state; }

extern "C" void *dmi_alloc(size_t len)
{
	size_t start = (state.used + 3) & ~(size_t)3;
	size_t limit = state.limit ? state.limit : sizeof(arena);
	if (start + len > limit)
		return nullptr;
	state.used = start + len;
	return arena + start;
}
