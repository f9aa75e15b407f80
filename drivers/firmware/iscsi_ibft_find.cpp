// Finding the iBFT in low memory at boot and keeping its pages from being reused.
#include <asm/page_types.h>
#include <quorv/bootmem.h>
#include <quorv/iscsi_ibft.h>
#include <quorv/string.h>

namespace {
// Scans 0x80000 up to 1 MB for the "iBFT" signature, which may start only on a 16-byte boundary.
// reserve_ibft_region runs the scan, publishes the result in ibft_addr (null when nothing is
// found) and reserves the memory.
constexpr unsigned long IBFT_START = 0x80000;
constexpr unsigned long IBFT_END = 0x100000;  // the scan stops at 0xFFFFF
constexpr unsigned long VGA_MEM = 0xa0000;
constexpr unsigned long VGA_SIZE = 0x20000;
}  // namespace

extern "C" {

ibft_table_header *ibft_addr;

long ibft_find_in(const u8 *area, unsigned long base, unsigned long size)
{
	for (unsigned long pos = base; pos + 8 <= base + size && pos < IBFT_END; pos += 16) {
		// Jumps over the VGA window, from 0xa0000 to 0xc0000; the end must then be tested again.
		if (pos == VGA_MEM)
			pos += VGA_SIZE;
		if (pos + 8 > base + size)
			break;
		const u8 *p = area + (pos - base);
		if (memcmp(p, "iBFT", 4))
			continue;
		u32 len;
		memcpy(&len, p + 4, 4);
		if (pos + len <= IBFT_END - 1)
			return (long)(pos - base);
	}
	return -1;
}

void reserve_ibft_region(void)
{
	ibft_addr = nullptr;
	const u8 *area = (const u8 *)__va(IBFT_START);
	long off = ibft_find_in(area, IBFT_START, IBFT_END - IBFT_START);
	if (off < 0)
		return;
	ibft_addr = (ibft_table_header *)(area + off);
	// Rounds up to whole pages: with 4096-byte pages, length 0x234 reserves 0x1000.
	unsigned long size = (ibft_addr->length + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	reserve_bootmem(__pa(ibft_addr), size, BOOTMEM_DEFAULT);
}

}  // extern "C"
