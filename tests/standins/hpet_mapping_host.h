// The HPET register block for host tests: the mapping lands on a block of host memory that
// the test fills with register values (or leaves unmappable).
#pragma once

#include <cstdint>

// The simulated registers (1024 bytes), zeroed at every reset.
uint32_t *host_hpet_registers();
// Whether the next mapping fails (reset: it succeeds).
void host_hpet_mapping_fails(bool fails);
