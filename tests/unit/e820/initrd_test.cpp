// The loader's RAM disk: kept in low memory, moved below its end when it lies above, or
// dropped when too large; the move copies directly below and in early-mapped chunks above.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <quorv/initrd.h>

namespace {

// 2 MB of "physical" memory: low memory ends in the middle of it.
constexpr unsigned long area_bytes = 2 << 20;
// Page alignment makes the start and the middle of the area page boundaries, which the offset
// arithmetic in the tests relies on.
alignas(4096) unsigned char area[area_bytes];
// The most that one early mapping may cover when copying: 64 pages, 0x40000 bytes.
constexpr unsigned long chunk = 64 * 4096;

class initrd : public testing::Test {
protected:
	u64 base = host_phys_of(area);
	u64 lowmem_end = base + area_bytes / 2;

	void SetUp() override
	{
		memset(&e820, 0, sizeof(e820));
		memset(early_res, 0, sizeof(early_res));
		memset(&boot_params, 0, sizeof(boot_params));
		initrd_start = initrd_end = 0;
		// The whole area is RAM, but only its lower half counts as directly mapped, so an image in
		// the upper half has to be moved.
		e820_add_region(base, area_bytes, E820_RAM);
		max_low_pfn_mapped = (unsigned long)(lowmem_end >> PAGE_SHIFT);
		// The low term repeats every 256 bytes; the shifted one changes every 8 KB, so a block
		// copied from a wrong multiple of 8 KB does not match.
		for (unsigned long i = 0; i < area_bytes; i++)
			area[i] = (unsigned char)(i * 7 + (i >> 13));
	}

	// Plays the boot loader, and also makes the reservation that reserve_initrd expects to find.
	// Address and size are cut to 32 bits, as the header fields are.
	void loader(u64 image, u64 size, u8 type = 0x72)
	{
		boot_params.hdr.type_of_loader = type;
		boot_params.hdr.ramdisk_image = (u32)image;
		boot_params.hdr.ramdisk_size = (u32)size;
		if (type && image && size)
			reserve_early(image, image + size, "RAMDISK");
	}

	static bool reserved_as(u64 start, u64 end, const char *name)
	{
		// A zero end marks an unused slot. Both ends and the name must match exactly.
		for (const struct early_res &r : early_res)
			if (r.end && r.start == start && r.end == end && !strcmp(r.name, name))
				return true;
		return false;
	}
};

TEST_F(initrd, LowMemoryRamdiskIsUsedInPlace)
{
	loader(base + 0x10000, 0x5000);
	reserve_initrd();
	EXPECT_EQ(initrd_start, (unsigned long)(base + 0x10000) + PAGE_OFFSET);
	EXPECT_EQ(initrd_end, initrd_start + 0x5000);
	EXPECT_TRUE(reserved_as(base + 0x10000, base + 0x15000, "RAMDISK"));
	EXPECT_TRUE(host_early_ioremap().maps.empty());
}

TEST_F(initrd, StraddlingRamdiskMovesBelowAndKeepsItsBytes)
{
	// 600 KB starting 10000 bytes below the end of low memory, not page aligned.
	u64 image = lowmem_end - 10000, size = 600 * 1024;
	// The bytes are saved before the move, for comparison with the new place afterwards.
	std::string want((const char *)__va((unsigned long)image), size);
	loader(image, size);
	reserve_initrd();

	ASSERT_NE(initrd_start, 0ul);
	u64 here = __pa(initrd_start);
	EXPECT_LE(here + size, lowmem_end);
	EXPECT_EQ(here % PAGE_SIZE, 0u);
	EXPECT_EQ(std::string((const char *)initrd_start, size), want);
	EXPECT_TRUE(reserved_as(here, here + size, "NEW RAMDISK"));
	EXPECT_FALSE(reserved_as(image, image + size, "RAMDISK")) << "the old range is given back";

	// Above low memory: chunks of at most 64 pages, each mapping undone.
	const host_early_ioremap_state &io = host_early_ioremap();
	// 604400 bytes lie above low memory: two full chunks of 262144 and one of 80112.
	ASSERT_EQ(io.maps.size(), 3u);
	u64 copied = 0;
	for (const host_early_map &m : io.maps) {
		EXPECT_LE(m.size, chunk);
		EXPECT_EQ(m.phys % PAGE_SIZE, 0u);
		// A mapping starts at a page boundary, so its size includes the offset of the source in
		// that page; this is subtracted to count only copied bytes.
		copied += m.size - ((lowmem_end + copied) & (PAGE_SIZE - 1));
	}
	EXPECT_EQ(copied, size - 10000);
	EXPECT_EQ(io.live, 0);
	std::string log = host_log();
	EXPECT_NE(log.find("<6>RAMDISK: "), std::string::npos);
	EXPECT_NE(log.find("<6>Allocated new RAMDISK: "), std::string::npos);
	EXPECT_NE(log.find("<6>Move RAMDISK from "), std::string::npos);
}

TEST_F(initrd, ChunksStartMidPageWhenTheRamdiskDoes)
{
	// The offset 0x123 in the page leaves 0x40000 - 0x123 bytes for the first chunk, so the second
	// starts on a page boundary with 0x3123 bytes to go.
	u64 here = base + 0x1000, image = lowmem_end + 0x10123, size = chunk + 0x3000;
	relocate_initrd_copy(here, image, size, lowmem_end);
	EXPECT_EQ(memcmp(__va((unsigned long)here), __va((unsigned long)image), size), 0);
	const host_early_ioremap_state &io = host_early_ioremap();
	ASSERT_EQ(io.maps.size(), 2u);
	EXPECT_EQ(io.maps[0].phys, image & ~0xfffULL);
	EXPECT_EQ(io.maps[0].size, chunk) << "the first chunk is cut short by its offset in the page";
	EXPECT_EQ(io.maps[1].phys, image + chunk - 0x123);
}

TEST_F(initrd, OversizedOrAbsentRamdisksAreNotUsed)
{
	// Half of low memory or more.
	u64 half = lowmem_end / 2;
	loader(0x100000, half);
	reserve_initrd();
	EXPECT_EQ(initrd_start, 0ul);
	EXPECT_FALSE(reserved_as(0x100000, 0x100000 + half, "RAMDISK"));
	EXPECT_NE(host_log().find("<3>initrd too large to handle, disabling initrd"), std::string::npos);

	// No loader type: nothing is looked at.
	host_log_clear();
	// Address and size are valid, so the zero loader type alone makes the image count as absent.
	loader(base + 0x10000, 0x5000, 0);
	reserve_initrd();
	EXPECT_EQ(initrd_start, 0ul);
	EXPECT_EQ(host_log(), "");
}

TEST_F(initrd, NoRoomBelowLowMemoryPanics)
{
	// One free page remains below the end of low memory, while the image needs 0x8000 bytes, the
	// 32768 in the message.
	reserve_early(base, lowmem_end - 0x1000, "FULL");
	loader(lowmem_end, 0x8000);
	EXPECT_DEATH(reserve_initrd(), "Kernel panic - not syncing: Cannot find place for new RAMDISK of size 32768");
}

}  // namespace
