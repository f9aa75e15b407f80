// The memory summary printed on out-of-memory and by SysRq.
#pragma once

extern "C" void show_mem(void);
// The ten caches holding the most memory, as the memory dumps print them; must not sleep.
extern "C" void show_slab_info(void);
