// The memory summary printed on out-of-memory and by SysRq.
#pragma once

extern "C" void show_mem(void);
