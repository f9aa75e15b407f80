// Host stand-in of the DMI scan's boot memory: a fixed arena, emptied before every test.
#pragma once

#include <cstddef>

struct host_dmi_alloc_state {
	size_t used;
	size_t limit;  // bytes a test lets the scan take (0: the whole arena)
};

host_dmi_alloc_state &host_dmi_alloc();
