// Host stand-in for physical memory: a descriptor for every host page, and a small
// page-aligned block standing for RAM.
#pragma once

#include <quorv/mm.h>

constexpr unsigned host_ram_pages = 16;
// The first byte of the fake RAM; virt_to_page(host_ram()) + i describes its page i.
unsigned char *host_ram(void);
