// SFI's tables from arbitrary firmware bytes: the system table is searched for in the BIOS
// area (host memory placed at its physical address), checked, and the tables it lists are
// followed; each entry names a place in the area, with room behind it for the longest table
// one may have, so any read past what the lengths allow is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <quorv/acpi.h>
#include <quorv/sfi.h>

namespace {

constexpr uint32_t BIOS_BASE = 0xe0000;
constexpr uint32_t BIOS_SIZE = 0x20000;
constexpr uint32_t ZONE = BIOS_SIZE + 0x100000;

// The area at the host address its physical address maps to, made once.
uint8_t *zone()
{
	static uint8_t *z = [] {
		void *p = mmap((void *)(uintptr_t)(0xc0000000u + BIOS_BASE), ZONE, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		return p == MAP_FAILED ? nullptr : (uint8_t *)p;
	}();
	return z;
}

void seal(uint8_t *t, uint32_t len)
{
	t[9] = 0;
	uint8_t sum = 0;
	for (uint32_t i = 0; i < len; i++)
		sum = (uint8_t)(sum + t[i]);
	t[9] = (uint8_t)-sum;
}

}  // namespace

// Input: a byte of switches (the SYST's 16-byte step, signature and checksums sealed), then
// the area's bytes from the SYST on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > BIOS_SIZE / 2)
		return 0;
	uint8_t *z = zone();
	if (!z)
		__builtin_trap();
	host_reset();
	// A SYST found elsewhere than where the input put it lists addresses nobody confined.
	host_early_ioremap().window_lo = BIOS_BASE;
	host_early_ioremap().window_hi = BIOS_BASE + ZONE;
	memset(z, 0, ZONE);
	const uint8_t flags = data[0];
	uint32_t at = 16u * (flags & 0x3f);
	memcpy(z + at, data + 1, size - 1);
	auto *syst = (sfi_table_header *)(z + at);
	if (flags & 0x40)
		memcpy(syst->sig, SFI_SIG_SYST, 4);
	uint32_t len = syst->len;
	if (len >= sizeof(sfi_table_header) && len <= 4096 && at + len <= BIOS_SIZE) {
		uint32_t n = (len - sizeof(sfi_table_header)) / 8;
		auto *entry = (uint8_t *)(syst + 1);
		for (uint32_t i = 0; i < n; i++) {
			uint64_t pa;
			memcpy(&pa, entry + 8 * i, 8);
			uint32_t off = (uint32_t)(pa % BIOS_SIZE);
			pa = BIOS_BASE + off;
			memcpy(entry + 8 * i, &pa, 8);
			auto *t = (sfi_table_header *)(z + off);
			if ((flags & 0x80) && off + sizeof(*t) <= BIOS_SIZE && t->len >= sizeof(*t) &&
			    (uint64_t)off + t->len <= ZONE)
				seal(z + off, t->len);
		}
		if (flags & 0x40)
			seal(z + at, len);
	}
	acpi_disabled = 1;
	sfi_disabled = 0;
	sfi_init();
	return 0;
}
