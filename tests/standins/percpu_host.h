// Host per-CPU areas: the size of each CPU's unit (its static copy and dynamic region).
#pragma once

#include <cstddef>

size_t host_percpu_unit_size(void);
