// Host fixed mappings: each slot is a page of host memory that tests can fill and inspect,
// standing in for the device page the kernel asked to map there.
#pragma once

#include <cstdint>
#include <vector>

constexpr unsigned host_fixmap_slots = 16;

// The host page behind a slot, and the physical address last mapped there (0 when none).
unsigned char *host_fixmap_page(unsigned idx);
uint64_t host_fixmap_phys(unsigned idx);
// Clears every slot's page and mapping.
void host_fixmap_reset();
// What the last reservation of the top of the address space asked for (0 when none).
unsigned long host_fixmap_reserved_top();

// Entries written into slots by index (the page-table form of setting a slot).
struct host_fixmap_set {
	unsigned idx;
	uint64_t pte;
};
std::vector<host_fixmap_set> &host_fixmap_sets();
