// Where the BIOS's reserved top of conventional memory starts, from the two BIOS data words:
// the kilobytes of conventional memory and the extended BIOS data area's segment.
#include <asm/e820.h>
#include <asm/setup.h>

#define EBDA_DEFAULT_START 0x9f000

extern "C" unsigned int bios_reserved_start(u16 lowmem_kb, u16 ebda_segment)
{
	unsigned int lowmem = (unsigned int)lowmem_kb << 10;
	unsigned int ebda = (unsigned int)ebda_segment << 4;
	// An EBDA in the top 64 KB that the BIOS did not subtract.
	if (lowmem - ebda <= 0x10000)
		lowmem = ebda;
	if (ebda == 0 && lowmem >= EBDA_DEFAULT_START)
		lowmem = EBDA_DEFAULT_START;
	if (lowmem == 0 || lowmem >= BIOS_END)
		lowmem = EBDA_DEFAULT_START;
	return lowmem;
}
