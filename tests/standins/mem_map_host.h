// Host stand-in for physical memory: a small page-aligned block with its own memory map.
#pragma once

#include <quorv/mm.h>

constexpr unsigned host_ram_pages = 16;
// The first byte of the fake RAM; page i of it is mem_map[i].
unsigned char *host_ram(void);
