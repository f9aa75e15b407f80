// The zero page is outside input: the shim builds it from what the loader gives, and the
// kernel bounds it before reading it.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include <asm/bootparam.h>

#include "../../../arch/x86/boot/multiboot.h"
#include "../../../arch/x86/boot/shim_zero_page.h"

namespace {

TEST(boot_params_takeover, BoundsCountAndCommandLine)
{
	static boot_params bp;
	static char cmdline[COMMAND_LINE_SIZE];
	memset(&bp, 0, sizeof(bp));
	bp.e820_entries = 200;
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
		if ((u64)addr + len > self->mem.size())
			return nullptr;
		return self->mem.data() + addr;
	}
	template <typename T>
	T *at(u32 addr) { return (T *)(mem.data() + addr); }
	shim_memory memory() { return {map, this}; }
};

class shim : public testing::Test {
protected:
	fake_phys phys;
	boot_params bp;
	char cmdline[COMMAND_LINE_SIZE];
	multiboot_info *mbi = phys.at<multiboot_info>(0x100);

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
