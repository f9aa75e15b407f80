// The legacy ROM area: the video BIOS, the system and extension ROMs and up to six adapter
// ROMs found by their 0x55 0xAA signature and checksum, claimed in the memory resource tree.
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <quorv/ioport.h>

namespace {

constexpr unsigned long ROM_FLAGS = RES_BUSY | RES_READONLY | RES_TYPE_MEM;

resource system_rom_resource = {0xf0000, 0xfffff, "System ROM", ROM_FLAGS};
resource extension_rom_resource = {0xe0000, 0xeffff, "Extension ROM", ROM_FLAGS};
resource adapter_rom_resources[] = {
	{0xc8000, 0, "Adapter ROM", ROM_FLAGS}, {0, 0, "Adapter ROM", ROM_FLAGS},
	{0, 0, "Adapter ROM", ROM_FLAGS},       {0, 0, "Adapter ROM", ROM_FLAGS},
	{0, 0, "Adapter ROM", ROM_FLAGS},       {0, 0, "Adapter ROM", ROM_FLAGS},
};
resource video_rom_resource = {0xc0000, 0xc7fff, "Video ROM", ROM_FLAGS};

constexpr unsigned ROMSIGNATURE = 0xaa55;

bool romsignature(const unsigned char *rom)
{
	u16 sig;
	return probe_kernel_u16((unsigned long)rom, &sig) && sig == ROMSIGNATURE;
}

// Every byte of a ROM sums to 0; a byte that cannot be read fails the check.
bool romchecksum(const unsigned char *rom, unsigned long length)
{
	unsigned char sum = 0;
	for (unsigned long i = 0; i < length; i++) {
		u8 c;
		if (!probe_kernel_u8((unsigned long)rom + i, &c))
			return false;
		sum = (unsigned char)(sum + c);
	}
	return sum == 0;
}

// The length byte at offset 2 in 512-byte units, 0 when unreadable.
unsigned long rom_length(const unsigned char *rom)
{
	u8 c;
	return probe_kernel_u8((unsigned long)rom + 2, &c) ? c * 512UL : 0;
}

}  // namespace

extern "C" void probe_roms(void)
{
	unsigned long start = video_rom_resource.start;
	unsigned long upper = adapter_rom_resources[0].start;
	for (; start < upper; start += 2048) {
		const unsigned char *rom = (const unsigned char *)__va(start);
		if (!romsignature(rom))
			continue;
		video_rom_resource.start = start;
		unsigned long length = rom_length(rom);
		if (length && romchecksum(rom, length))
			video_rom_resource.end = start + length - 1;
		(void)request_resource(&iomem_resource, &video_rom_resource);
		break;
	}

	start = (video_rom_resource.end + 1 + 2047) & ~2047UL;
	if (start < upper)
		start = upper;

	(void)request_resource(&iomem_resource, &system_rom_resource);
	upper = system_rom_resource.start;

	const unsigned char *rom = (const unsigned char *)__va(extension_rom_resource.start);
	if (romsignature(rom)) {
		unsigned long length = extension_rom_resource.end - extension_rom_resource.start + 1;
		if (romchecksum(rom, length)) {
			(void)request_resource(&iomem_resource, &extension_rom_resource);
			upper = extension_rom_resource.start;
		}
	}

	constexpr int slots = sizeof(adapter_rom_resources) / sizeof(adapter_rom_resources[0]);
	for (int i = 0; i < slots && start < upper; start += 2048) {
		rom = (const unsigned char *)__va(start);
		if (!romsignature(rom))
			continue;
		unsigned long length = rom_length(rom);
		if (!length || start + length > upper || !romchecksum(rom, length))
			continue;
		adapter_rom_resources[i].start = start;
		adapter_rom_resources[i].end = start + length - 1;
		(void)request_resource(&iomem_resource, &adapter_rom_resources[i]);
		start = adapter_rom_resources[i++].end & ~2047UL;
	}
}
