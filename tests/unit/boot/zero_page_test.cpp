// The zero page is outside input: the shim builds it from what the loader gives, and the
// kernel bounds it before reading it.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include <asm/bootparam.h>
#include <quorv/screen_info.h>

#include "../../../arch/x86/boot/multiboot.h"
#include "../../../arch/x86/boot/shim_zero_page.h"

namespace {

// Checks both ends of the boot_params hand-over: boot_params_takeover, which bounds a page it is
// given, and shim_build_zero_page, which makes one from a multiboot record. For the shim,
// fake_phys plays physical memory and the fixture keeps a multiboot_info at address 0x100. A test
// fills that record and whatever it points to, then calls build() and reads bp and cmdline.
TEST(boot_params_takeover, BoundsCountAndCommandLine)
{
	static boot_params bp;
	static char cmdline[COMMAND_LINE_SIZE];
	memset(&bp, 0, sizeof(bp));
	bp.e820_entries = 200;
	// No terminator is left in the array, so the strlen below stays inside it only because the
	// takeover ends the text in the last byte.
	memset(cmdline, 'x', sizeof(cmdline));
	boot_params_takeover(&bp, cmdline);
	EXPECT_EQ(bp.e820_entries, E820MAX);
	EXPECT_EQ(strlen(cmdline), (size_t)COMMAND_LINE_SIZE - 1);
}

// Physical memory of a pretend machine: addresses are offsets into a buffer.
struct fake_phys {
	std::vector<unsigned char> mem = std::vector<unsigned char>(0x10000);
	static const void *map(void *ctx, u32 addr, u32 len)
	{
		auto *self = (fake_phys *)ctx;
		// Added up in 64 bits: in 32 bits an address such as 0xfffffff0 plus a length could wrap
		// to a small number and pass.
		if ((u64)addr + len > self->mem.size())
			return nullptr;
		return self->mem.data() + addr;
	}
	// Not bounds-checked, unlike map(), so tests must stay below 0x10000 with the addresses they
	// write through.
	template <typename T>
	T *at(u32 addr) { return (T *)(mem.data() + addr); }
	// The returned object holds a pointer to this fake_phys, which must stay in place while it is
	// used.
	shim_memory memory() { return {map, this}; }
};

class shim : public testing::Test {
protected:
	fake_phys phys;
	// Neither bp nor cmdline gets a value here, so the zeros that tests expect have to come from
	// the build.
	boot_params bp;
	char cmdline[COMMAND_LINE_SIZE];
	// Has to be declared after phys, since members are initialised in that order and this one
	// points into its buffer.
	multiboot_info *mbi = phys.at<multiboot_info>(0x100);

	// 0x100 must match the address of mbi. 0x9000 is only the address reported in cmd_line_ptr;
	// the text itself goes to cmdline.
	int build() { auto m = phys.memory(); return shim_build_zero_page(MULTIBOOT_LOADER_MAGIC, 0x100, &m, &bp, cmdline, 0x9000); }
};

TEST_F(shim, DropsKernelPathFromCommandLineAndFillsHeader)
{
	mbi->flags = MB_INFO_CMDLINE;
	mbi->cmdline = 0x1000;
	strcpy(phys.at<char>(0x1000), "/path/corekern console=ttyS0 foo=bar");
	ASSERT_EQ(build(), 0);
	EXPECT_STREQ(cmdline, "console=ttyS0 foo=bar");
	EXPECT_EQ(bp.hdr.cmd_line_ptr, 0x9000u);
	EXPECT_EQ(bp.hdr.version, 0x020a);
	EXPECT_NE(bp.hdr.type_of_loader, 0);
	EXPECT_EQ(bp.hdr.hardware_subarch, 0u);
}

TEST_F(shim, CommandLineRunningOffMemoryIsCut)
{
	mbi->flags = MB_INFO_CMDLINE;
	mbi->cmdline = (u32)phys.mem.size() - 8;
	// The eight bytes fill memory to its very end with no terminator, so the copy has to stop
	// where mapping fails. "k " is then dropped as the kernel path.
	memcpy(phys.at<char>(mbi->cmdline), "k abcdef", 8);
	ASSERT_EQ(build(), 0);
	EXPECT_STREQ(cmdline, "abcdef");
}

TEST_F(shim, MemoryMapBecomesE820AndIsBounded)
{
	mbi->flags = MB_INFO_MEM_MAP;
	mbi->mmap_addr = 0x2000;
	mbi->mmap_length = 200 * sizeof(multiboot_mmap_entry);
	for (int i = 0; i < 200; i++) {
		// The size field does not count itself: 8 bytes of address, 8 of length and 4 of type make
		// 20. Entry i starts at i MiB, so entry 3 is at 3 << 20.
		auto *e = phys.at<multiboot_mmap_entry>(0x2000 + i * sizeof(multiboot_mmap_entry));
		*e = {20, (u64)i << 20, 1 << 20, 1};
	}
	ASSERT_EQ(build(), 0);
	EXPECT_EQ(bp.e820_entries, E820MAX);
	EXPECT_EQ(bp.e820_map[3].addr, 3ull << 20);
	EXPECT_EQ(bp.e820_map[3].type, 1u);
}

TEST_F(shim, BadRecordsAreRefusedNotFollowed)
{
	mbi->flags = MB_INFO_MEM_MAP | MB_INFO_MODS;
	mbi->mmap_addr = 0x2000;
	mbi->mmap_length = 0xffffffff;
	*phys.at<multiboot_mmap_entry>(0x2000) = {0, 0, 0, 0};  // a size of 0 would never advance
	mbi->mods_count = 1;
	mbi->mods_addr = 0x3000;
	*phys.at<multiboot_module>(0x3000) = {0x5000, 0x4000, 0, 0};  // ends before it starts
	// Bad records are left out without failing the build. A wrong magic number or an information
	// record that cannot be mapped, as below, fails it with -1.
	ASSERT_EQ(build(), 0);
	EXPECT_EQ(bp.e820_entries, 0);
	EXPECT_EQ(bp.hdr.ramdisk_size, 0u);

	auto m = phys.memory();
	EXPECT_EQ(shim_build_zero_page(0x12345678, 0x100, &m, &bp, cmdline, 0), -1);
	EXPECT_EQ(shim_build_zero_page(MULTIBOOT_LOADER_MAGIC, 0xfffffff0, &m, &bp, cmdline, 0), -1);
}

TEST_F(shim, FirstModuleIsTheInitrd)
{
	mbi->flags = MB_INFO_MODS;
	mbi->mods_count = 2;
	mbi->mods_addr = 0x3000;
	*phys.at<multiboot_module>(0x3000) = {0x200000, 0x200400, 0, 0};
	ASSERT_EQ(build(), 0);
	EXPECT_EQ(bp.hdr.ramdisk_image, 0x200000u);
	EXPECT_EQ(bp.hdr.ramdisk_size, 0x400u);
}

}  // namespace

// The screen description comes from the BIOS data area, as a loader's video BIOS calls would
// give it; the VGA text console decides from it which adapter it drives.
TEST_F(shim, ScreenInfoFromTheBiosDataArea)
{
	// The line count is rows_less_one + 1, so 42 gives 43. With rows and height both 0, as for CGA
	// and MDA, 25 lines are expected, with 8 points, or 14 in mode 7.
	struct bios_screen {
		const char *name;
		u8 mode, cols, col, row, rows_less_one, height, vga_flags;
		u16 ega_bx;
		u8 lines, is_vga;
		u16 points;
	} cases[] = {
		{"VGA colour text", 3, 80, 5, 24, 24, 16, 0x51, 0x0003, 25, 1, 16},
		{"EGA colour, 43 rows", 3, 80, 0, 2, 42, 8, 0, 0x0003, 43, 0, 8},
		{"EGA monochrome", 7, 80, 0, 0, 24, 14, 0, 0x0103, 25, 0, 14},
		{"CGA", 3, 80, 1, 1, 0, 0, 0, 0x10, 25, 0, 8},
		{"MDA", 7, 80, 1, 1, 0, 0, 0, 0x10, 25, 0, 14},
		{"graphics mode 0x12", 0x12, 80, 0, 0, 29, 16, 0x51, 0x0003, 30, 1, 16},
	};
	for (const auto &c : cases) {
		// The cases share one memory, so bytes from the case before must go. mbi at 0x100 lies
		// below the cleared range and survives.
		memset(phys.mem.data() + 0x400, 0, 0x100);
		u8 *bda = phys.at<u8>(0x400);
		bda[0x49] = c.mode;
		bda[0x4a] = c.cols;
		bda[0x50] = c.col;
		bda[0x51] = c.row;
		bda[0x84] = c.rows_less_one;
		bda[0x85] = c.height;
		bda[0x89] = c.vga_flags;
		mbi->flags = MB_INFO_MEMORY;
		mbi->mem_upper = 0x1234;
		ASSERT_EQ(build(), 0) << c.name;
		struct screen_info si;
		memcpy(&si, bp.screen_info, sizeof(si));
		EXPECT_EQ(si.orig_video_mode, c.mode) << c.name;
		EXPECT_EQ(si.orig_video_cols, c.cols) << c.name;
		EXPECT_EQ(si.orig_x, c.col) << c.name;
		EXPECT_EQ(si.orig_y, c.row) << c.name;
		EXPECT_EQ(si.orig_video_ega_bx, c.ega_bx) << c.name;
		EXPECT_EQ(si.orig_video_lines, c.lines) << c.name;
		EXPECT_EQ(si.orig_video_isVGA, c.is_vga) << c.name;
		EXPECT_EQ(si.orig_video_points, c.points) << c.name;
		EXPECT_EQ(si.ext_mem_k, 0x1234) << c.name << ": the memory size shares the record";
	}
	// No video BIOS: the description stays empty, and the console gives up on it.
	memset(phys.mem.data() + 0x400, 0, 0x100);
	// mbi still holds the flags and mem_upper of the last case, which is why ext_mem_k is expected
	// to be set even now.
	ASSERT_EQ(build(), 0);
	struct screen_info si;
	memcpy(&si, bp.screen_info, sizeof(si));
	EXPECT_EQ(si.orig_video_cols, 0);
	EXPECT_EQ(si.orig_video_lines, 0);
	EXPECT_EQ(si.ext_mem_k, 0x1234);
}
