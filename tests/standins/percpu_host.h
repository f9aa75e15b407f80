// Host per-CPU areas: the size of each CPU's unit (its static copy and dynamic region).
#pragma once

#include <cstddef>

size_t host_percpu_unit_size(void);

// The dynamic areas allocated so far outlive the per-test reset: for objects a test program
// sets up once and keeps (counters of caches and namespaces made by its first test).
void host_percpu_keep_allocated(void);
