// The real-mode trampoline that secondary CPUs start in.
#pragma once

extern "C" void reserve_trampoline_memory(void);
