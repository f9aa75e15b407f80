// Builds the zero page from what the multiboot loader handed over. Nothing in it is
// trusted: every record is mapped with its length before it is read.
#include "shim_zero_page.h"

#include <asm/e820.h>
#include <quorv/screen_info.h>

#include "multiboot.h"

#define SHIM_LOADER_TYPE 0xff  // any non-zero loader id; the kernel only checks for zero
#define SHIM_PROTOCOL_VERSION 0x020a

namespace {

template <typename T>
const T *shim_map(const shim_memory *mem, u32 addr)
{
	return (const T *)mem->map(mem->ctx, addr, sizeof(T));
}

void shim_zero(void *p, u32 len)
{
	volatile u8 *b = (volatile u8 *)p;  // volatile: no call to a memset the shim cannot reach
	for (u32 i = 0; i < len; i++)
		b[i] = 0;
}

// The loader's command line is the kernel's path, a space, then the -append text.
void shim_copy_cmdline(const shim_memory *mem, u32 addr, char *out)
{
	u32 i = 0;
	bool in_path = true;
	for (u32 a = addr; i < COMMAND_LINE_SIZE - 1; a++) {
		const char *c = shim_map<char>(mem, a);
		if (!c || *c == 0 || a == 0xffffffffu)
			break;
		if (in_path) {
			if (*c == ' ')
				in_path = false;
			continue;
		}
		out[i++] = *c;
	}
	out[i] = 0;
}

void shim_add_e820(boot_params *bp, u64 addr, u64 size, u32 type)
{
	if (bp->e820_entries >= E820MAX || size == 0)
		return;
	e820entry *e = &bp->e820_map[bp->e820_entries++];
	e->addr = addr;
	e->size = size;
	e->type = type;
}

void shim_copy_mmap(const shim_memory *mem, const multiboot_info *mbi, boot_params *bp)
{
	u64 end = (u64)mbi->mmap_addr + mbi->mmap_length;
	u64 p = mbi->mmap_addr;
	while (p + sizeof(multiboot_mmap_entry) <= end) {
		const auto *e = shim_map<multiboot_mmap_entry>(mem, (u32)p);
		if (!e || e->size < sizeof(multiboot_mmap_entry) - 4)
			break;
		shim_add_e820(bp, e->addr, e->len, e->type);
		p += (u64)e->size + 4;
	}
}

// The BIOS data area: what the firmware's video services left about the text screen.
#define BDA_VIDEO_MODE 0x449
#define BDA_VIDEO_COLS 0x44a      // u16
#define BDA_CURSOR_PAGE0 0x450   // column, then row
#define BDA_VIDEO_ROWS 0x484      // rows - 1; only an EGA or later BIOS keeps it
#define BDA_CHAR_HEIGHT 0x485     // u16, EGA or later
#define BDA_VGA_FLAGS 0x489       // kept by a VGA BIOS only
#define BDA_END 0x48b

// What a loader asks the video BIOS for, read back from where the BIOS keeps it: mode,
// size, cursor, cell height and the adapter class.
void shim_fill_screen_info(const shim_memory *mem, boot_params *bp)
{
	const u8 *bda = (const u8 *)mem->map(mem->ctx, BDA_VIDEO_MODE, BDA_END - BDA_VIDEO_MODE);
	if (!bda)
		return;
	auto at = [bda](u32 addr) { return bda[addr - BDA_VIDEO_MODE]; };
	struct screen_info si;
	shim_zero(&si, sizeof(si));
	si.orig_video_mode = at(BDA_VIDEO_MODE) & 0x7f;
	u32 cols = at(BDA_VIDEO_COLS) | at(BDA_VIDEO_COLS + 1) << 8;
	si.orig_video_cols = (u8)(cols > 0xff ? 0xff : cols);
	si.orig_x = at(BDA_CURSOR_PAGE0);
	si.orig_y = at(BDA_CURSOR_PAGE0 + 1);
	bool mono = si.orig_video_mode == 7;
	if (at(BDA_VIDEO_ROWS)) {
		si.orig_video_ega_bx = (u16)((mono ? 0x0100 : 0) | 0x03);
		si.orig_video_lines = (u8)(at(BDA_VIDEO_ROWS) + 1);
		si.orig_video_points = (u16)(at(BDA_CHAR_HEIGHT) | at(BDA_CHAR_HEIGHT + 1) << 8);
		si.orig_video_isVGA = at(BDA_VGA_FLAGS) ? 1 : 0;
	} else {
		si.orig_video_ega_bx = 0x10;
		si.orig_video_lines = 25;
		si.orig_video_points = mono ? 14 : 8;
	}
	if (!cols)  // no video BIOS ran: nothing to describe
		return;
	si.ext_mem_k = (u16)(bp->screen_info[2] | bp->screen_info[3] << 8);
	const u8 *from = (const u8 *)&si;
	for (u32 i = 0; i < sizeof(si); i++)
		bp->screen_info[i] = from[i];
}

}  // namespace

extern "C" int shim_build_zero_page(u32 magic, u32 mbi_addr, const shim_memory *mem,
				    boot_params *bp, char *cmdline, u32 cmdline_phys)
{
	if (magic != MULTIBOOT_LOADER_MAGIC)
		return -1;
	const auto *mbi = shim_map<multiboot_info>(mem, mbi_addr);
	if (!mbi)
		return -1;

	shim_zero(bp, sizeof(*bp));
	shim_zero(cmdline, COMMAND_LINE_SIZE);
	bp->hdr.version = SHIM_PROTOCOL_VERSION;
	bp->hdr.type_of_loader = SHIM_LOADER_TYPE;
	bp->hdr.hardware_subarch = X86_SUBARCH_PC;

	if (mbi->flags & MB_INFO_MEMORY) {
		u32 ext = mbi->mem_upper;
		bp->alt_mem_k = ext;
		bp->screen_info[2] = (u8)(ext > 0xffff ? 0xffff : ext);
		bp->screen_info[3] = (u8)((ext > 0xffff ? 0xffff : ext) >> 8);
	}
	shim_fill_screen_info(mem, bp);
	if (mbi->flags & MB_INFO_CMDLINE)
		shim_copy_cmdline(mem, mbi->cmdline, cmdline);
	bp->hdr.cmd_line_ptr = cmdline_phys;

	if ((mbi->flags & MB_INFO_MODS) && mbi->mods_count > 0) {
		const auto *mod = shim_map<multiboot_module>(mem, mbi->mods_addr);
		if (mod && mod->mod_end > mod->mod_start) {
			bp->hdr.ramdisk_image = mod->mod_start;
			bp->hdr.ramdisk_size = mod->mod_end - mod->mod_start;
		}
	}

	if (mbi->flags & MB_INFO_MEM_MAP) {
		shim_copy_mmap(mem, mbi, bp);
	} else if (mbi->flags & MB_INFO_MEMORY) {
		shim_add_e820(bp, 0, (u64)mbi->mem_lower * 1024, E820_RAM);
		shim_add_e820(bp, 0x100000, (u64)mbi->mem_upper * 1024, E820_RAM);
	}
	return 0;
}
