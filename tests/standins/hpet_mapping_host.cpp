// The HPET register block for host tests (see hpet_mapping_host.h).
#include "hpet_mapping_host.h"

#include <cstring>

#include "host_kernel.h"

#include <asm/hpet.h>

namespace {
// HPET_MMAP_SIZE counts bytes, hence the division: 1024 bytes make 256 words.
uint32_t registers[HPET_MMAP_SIZE / 4];
bool mapping_fails;

void reset()
{
	memset(registers, 0, sizeof(registers));
	mapping_fails = false;
	hpet_virt_address = nullptr;
}
HOST_RESET_HOOK(reset);
}  // namespace

uint32_t *host_hpet_registers() { return registers; }
void host_hpet_mapping_fails(bool fails) { mapping_fails = fails; }

extern "C" {
volatile u8 *hpet_virt_address;

bool hpet_set_mapping(void)
{
	if (mapping_fails)
		return false;
	// The array is left as it is, so values a test stored before the mapping are what the code
	// under test reads through it.
	hpet_virt_address = reinterpret_cast<volatile u8 *>(registers);
	return true;
}

void hpet_clear_mapping(void) { hpet_virt_address = nullptr; }
}
