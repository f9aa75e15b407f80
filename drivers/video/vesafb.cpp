// The VESA framebuffer: the linear framebuffer a boot loader set up through the video BIOS
// becomes /dev/fbN, drawn by the software routines; it cannot change the mode, and pans or
// loads the palette through the BIOS's protected-mode interface where that is usable.
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/screen_info.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include <asm/io.h>
#include <asm/mtrr.h>
#include <asm/page_types.h>

#include "fb_internal.h"

namespace {

// Takes the mode from screen_info, maps the video memory and registers it as a framebuffer.
// vesafb_init parses the options into the globals below before registering the driver, and
// vesafb_probe then fills vesafb_defined and vesafb_fix and copies them into the fb_info. Probe
// calls vesafb_setup_pmi before it settles the scrolling method and the visual, because that call
// may clear ypan and pmi_setpal. After registration the callbacks still read the globals depth,
// vga_compat, pmi_setpal, pmi_start and pmi_pal, so this state serves one device.
fb_var_screeninfo vesafb_defined = {};

fb_fix_screeninfo vesafb_fix = {};

int inverse;
// Index into the type table of vesafb_set_mtrr; values outside 2 to 4 set nothing.
int mtrr;
// In MiB; zero maps room for two screens.
int vram_remap;
// In MiB; nonzero overrides the size reported in screen_info.
int vram_total;
// Bits per colour the palette hardware takes; set by probe for modes of 8 bits or fewer.
int depth;
int vga_compat;
int pmi_setpal = 1;  // the palette through the protected-mode interface
int ypan;            // 0 redraw, 1 pan, 2 wrap
// The interface table; its words 1 to 3 are byte offsets from its own start.
const u16 *pmi_base;
void *pmi_start;
void *pmi_pal;

// The BIOS's protected-mode entry with the VBE registers; its own code keeps the rest.
void pmi_call(void *entry, u32 eax, u32 ebx, u32 ecx, u32 edx, const void *edi)
{
	// The four registers are in-out operands because the BIOS may change them. The memory clobber
	// makes the compiler store a palette entry before the call reads it through EDI.
	__asm__ __volatile__("call *%%esi"
			     : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx)
			     : "S"(entry), "D"(edi)
			     : "memory", "cc");
}

int vesafb_pan_display(fb_var_screeninfo *var, fb_info *info)
{
	// The BIOS takes the display start in units of four bytes, split between CX and DX. With
	// yoffset 768, xoffset 0 and 4096-byte lines, 3145728 / 4 is 0xc0000, so CX is 0 and DX is
	// 0xc.
	u32 offset = (var->yoffset * info->fix.line_length + var->xoffset) / 4;
	pmi_call(pmi_start, 0x4f07, 0, offset & 0xffff, offset >> 16, nullptr);
	return 0;
}

int vesa_setpalette(int regno, unsigned red, unsigned green, unsigned blue)
{
	// Colours arrive as 16-bit values and only the top depth bits are kept: with depth 6 the shift
	// is 10 and 0xffff becomes 63.
	int shift = 16 - depth;
	if (vga_compat) {
		// The VGA DAC takes the index first, then red, green and blue in that order through one
		// data port.
		outb_p((u8)regno, 0x3c8);
		outb_p((u8)(red >> shift), 0x3c9);
		outb_p((u8)(green >> shift), 0x3c9);
		outb_p((u8)(blue >> shift), 0x3c9);
		return 0;
	}
	if (pmi_setpal) {
		// The BIOS wants blue first and a padding byte last; the call sets one entry, starting at
		// regno.
		u8 entry[4] = {(u8)(blue >> shift), (u8)(green >> shift), (u8)(red >> shift), 0};
		pmi_call(pmi_pal, 0x4f09, 0, 1, (u32)regno, entry);
		return 0;
	}
	return -EINVAL;
}

int vesafb_setcolreg(unsigned regno, unsigned red, unsigned green, unsigned blue, unsigned,
		     fb_info *info)
{
	// A positive result, not an errno, reports an index beyond the colour map.
	if (regno >= info->cmap.len)
		return 1;
	int err = 0;
	// Only 8-bit modes touch the hardware palette. Deeper modes store ready-made pixel values for
	// the first 16 colours, and higher indexes succeed without storing anything.
	if (info->var.bits_per_pixel == 8) {
		err = vesa_setpalette((int)regno, red, green, blue);
	} else if (regno < 16) {
		u32 *pal = (u32 *)info->pseudo_palette;
		switch (info->var.bits_per_pixel) {
		case 16:
			// Red at bit 10 means 5:5:5, otherwise 5:6:5. Full red 0xffff thus becomes 0x7c00 in
			// the first layout and 0xf800 in the second.
			if (info->var.red.offset == 10)
				pal[regno] = ((red & 0xf800) >> 1) | ((green & 0xf800) >> 6) |
					     ((blue & 0xf800) >> 11);
			else
				pal[regno] = (red & 0xf800) | ((green & 0xfc00) >> 5) |
					     ((blue & 0xf800) >> 11);
			break;
		case 24:
		case 32:
			pal[regno] = ((red >> 8) << info->var.red.offset) |
				     ((green >> 8) << info->var.green.offset) |
				     ((blue >> 8) << info->var.blue.offset);
			break;
		}
	}
	return err;
}

void vesafb_destroy(fb_info *info)
{
	// Also the cleanup for late probe failures. The info goes last because the region's bounds are
	// read from it.
	if (info->screen_base)
		iounmap(info->screen_base);
	__release_region(&iomem_resource, (resource_size_t)info->aperture_base,
			 (resource_size_t)info->aperture_size);
	framebuffer_release(info);
}

// Not const: probe clears the pan hook when scrolling falls back to redraw.
fb_ops vesafb_ops = {
	.owner = nullptr,
	.fb_setcolreg = vesafb_setcolreg,
	.fb_pan_display = vesafb_pan_display,
	.fb_fillrect = cfb_fillrect,
	.fb_copyarea = cfb_copyarea,
	.fb_imageblit = cfb_imageblit,
	.fb_destroy = vesafb_destroy,
};

// Splits the string in place, writing a null over each comma. Empty items and unknown words are
// skipped, and a later option overrides an earlier one.
void vesafb_setup(char *options)
{
	if (!options || !*options)
		return;
	char *next = options;
	while (next && *next) {
		char *this_opt = next;
		next = strchr(this_opt, ',');
		if (next)
			*next++ = 0;
		if (!*this_opt)
			continue;
		if (!strcmp(this_opt, "inverse"))
			inverse = 1;
		else if (!strcmp(this_opt, "redraw"))
			ypan = 0;
		else if (!strcmp(this_opt, "ypan"))
			ypan = 1;
		else if (!strcmp(this_opt, "ywrap"))
			ypan = 2;
		else if (!strcmp(this_opt, "vgapal"))
			pmi_setpal = 0;
		else if (!strcmp(this_opt, "pmipal"))
			pmi_setpal = 1;
		else if (!strncmp(this_opt, "mtrr:", 5))
			mtrr = (int)simple_strtoul(this_opt + 5, nullptr, 0);
		else if (!strcmp(this_opt, "nomtrr"))
			mtrr = 0;
		else if (!strncmp(this_opt, "vtotal:", 7))
			vram_total = (int)simple_strtoul(this_opt + 7, nullptr, 0);
		else if (!strncmp(this_opt, "vremap:", 7))
			vram_remap = (int)simple_strtoul(this_opt + 7, nullptr, 0);
	}
}

// The protected-mode interface table: its entries, its ports, and whether it asks for memory
// this driver cannot give.
void vesafb_setup_pmi(void)
{
	// A segment below 0xc000, zero included, is not accepted as a BIOS interface, so panning and
	// palette calls are both turned off.
	if (screen_info.vesapm_seg < 0xc000) {
		ypan = pmi_setpal = 0;
		return;
	}
	if (!ypan && !pmi_setpal)
		return;
	// Real-mode address arithmetic: 0xc000:0x1234 gives physical 0xc1234, which __va turns into a
	// kernel pointer.
	pmi_base = (const u16 *)__va((u32)screen_info.vesapm_seg * 16 + screen_info.vesapm_off);
	pmi_start = (char *)pmi_base + pmi_base[1];
	pmi_pal = (char *)pmi_base + pmi_base[2];
	printk(KERN_INFO "vesafb: pmi: set display start = %p, set palette = %p\n", pmi_start,
	       pmi_pal);
	// A zero offset means there is no list of ports or memory to check.
	if (!pmi_base[3])
		return;
	printk(KERN_INFO "vesafb: pmi: ports = ");
	const u16 *p = (const u16 *)((const char *)pmi_base + pmi_base[3]);
	// The port list ends at 0xffff and the memory list follows directly. If the word after that
	// terminator is also 0xffff, the memory list is empty and the interface stays usable.
	for (; *p != 0xffff; p++)
		printk("%x ", *p);
	printk("\n");
	if (*++p != 0xffff) {
		printk(KERN_INFO "vesafb: can't handle memory requests, pmi disabled\n");
		ypan = pmi_setpal = 0;
	}
}

void vesafb_set_mtrr(u32 size_total)
{
	// Indexed by the mtrr option; the two leading zeros only keep the positions aligned.
	static const unsigned int types[] = {0, 0, MTRR_TYPE_WRBACK, MTRR_TYPE_WRCOMB,
					     MTRR_TYPE_WRTHROUGH};
	if (mtrr < 2 || mtrr > 4)
		return;
	// Each pass clears the lowest set bit, so 12 MiB (0xc00000) becomes 8 MiB (0x800000).
	unsigned int temp_size = size_total;
	// the largest power of two not above the total
	while (temp_size & (temp_size - 1))
		temp_size &= temp_size - 1;
	int rc;
	// Only -EINVAL leads to another try at half the size, down to one page; success or a different
	// error ends the loop.
	do {
		rc = mtrr_add(vesafb_fix.smem_start, temp_size, types[mtrr], true);
		temp_size >>= 1;
	} while (temp_size >= PAGE_SIZE && rc == -EINVAL);
}

int vesafb_probe(platform_device *dev)
{
	if (screen_info.orig_video_isVGA != VIDEO_TYPE_VLFB)
		return -ENODEV;

	// Capability bit 1 set means the controller is not VGA compatible, so the DAC ports must not
	// be used for the palette.
	vga_compat = (screen_info.capabilities & 2) ? 0 : 1;
	vesafb_fix.smem_start = screen_info.lfb_base;
	vesafb_defined.bits_per_pixel = screen_info.lfb_depth;
	// 15-bit modes occupy 16 bits per pixel; vesafb_setcolreg tells them apart by the red offset.
	if (vesafb_defined.bits_per_pixel == 15)
		vesafb_defined.bits_per_pixel = 16;
	vesafb_defined.xres = screen_info.lfb_width;
	vesafb_defined.yres = screen_info.lfb_height;
	vesafb_fix.line_length = screen_info.lfb_linelength;
	vesafb_fix.visual = vesafb_defined.bits_per_pixel == 8 ? FB_VISUAL_PSEUDOCOLOR
							      : FB_VISUAL_TRUECOLOR;

	// Three sizes: what the mode shows, what the card has, and what gets mapped. For 1024x768 with
	// 4096-byte lines and 16 MiB of memory they are 3, 16 and 6 MiB.
	u32 size_vmode = vesafb_defined.yres * vesafb_fix.line_length;
	// lfb_size counts units of 64 KiB.
	u32 size_total = screen_info.lfb_size * 65536;
	if (vram_total)
		size_total = (u32)vram_total * 1024 * 1024;
	if (size_total < size_vmode)
		size_total = size_vmode;
	u32 size_remap = size_vmode * 2;
	if (vram_remap)
		size_remap = (u32)vram_remap * 1024 * 1024;
	if (size_remap < size_vmode)
		size_remap = size_vmode;
	// The total was already raised to at least size_vmode, so this cap cannot cut into the visible
	// screen.
	if (size_remap > size_total)
		size_remap = size_total;
	vesafb_fix.smem_len = size_remap;

	// A failed reservation is only a warning; probe carries on with the mapping.
	if (!__request_region(&iomem_resource, vesafb_fix.smem_start, size_total, "vesafb", 0))
		printk(KERN_WARNING "vesafb: cannot reserve video memory at 0x%lx\n",
		       vesafb_fix.smem_start);

	fb_info *info = framebuffer_alloc(sizeof(u32) * 256, &dev->dev);
	if (!info) {
		__release_region(&iomem_resource, vesafb_fix.smem_start, size_total);
		return -ENOMEM;
	}
	// The private space was allocated to hold 256 palette words, so par itself is left null.
	info->pseudo_palette = info->par;
	info->par = nullptr;
	// Kept for vesafb_destroy, which must release the whole reserved range, not just the mapped
	// part.
	info->aperture_base = vesafb_fix.smem_start;
	info->aperture_size = size_total;

	info->screen_base = (u8 *)ioremap_nocache(vesafb_fix.smem_start, vesafb_fix.smem_len);
	if (!info->screen_base) {
		printk(KERN_ERR "vesafb: abort, cannot ioremap video memory 0x%x @ 0x%lx\n",
		       vesafb_fix.smem_len, vesafb_fix.smem_start);
		framebuffer_release(info);
		__release_region(&iomem_resource, vesafb_fix.smem_start, size_total);
		return -EIO;
	}

	printk(KERN_INFO "vesafb: framebuffer at 0x%lx, mapped to 0x%p, using %dk, total %dk\n",
	       vesafb_fix.smem_start, info->screen_base, size_remap / 1024, size_total / 1024);
	printk(KERN_INFO "vesafb: mode is %dx%dx%d, linelength=%d, pages=%d\n", vesafb_defined.xres,
	       vesafb_defined.yres, vesafb_defined.bits_per_pixel, vesafb_fix.line_length,
	       screen_info.pages);
	if (screen_info.vesapm_seg)
		printk(KERN_INFO "vesafb: protected mode interface info at %04x:%04x\n",
		       screen_info.vesapm_seg, screen_info.vesapm_off);
	vesafb_setup_pmi();

	// With neither VGA ports nor the BIOS call, an 8-bit palette cannot be loaded, and user space
	// is told so through the visual.
	if (vesafb_defined.bits_per_pixel == 8 && !pmi_setpal && !vga_compat) {
		printk(KERN_WARNING "vesafb: hardware palette is unchangeable,\n"
				    "        colors may be incorrect\n");
		vesafb_fix.visual = FB_VISUAL_STATIC_PSEUDOCOLOR;
	}

	vesafb_defined.xres_virtual = vesafb_defined.xres;
	// All mapped lines count as virtual height: 6 MiB at 4096 bytes a line gives 1536. Without
	// lines beyond the visible ones there is nothing to pan into.
	vesafb_defined.yres_virtual = vesafb_fix.smem_len / vesafb_fix.line_length;
	if (ypan && vesafb_defined.yres_virtual > vesafb_defined.yres) {
		printk(KERN_INFO "vesafb: scrolling: %s using protected mode interface, yres_virtual=%d\n",
		       ypan == 2 ? "ywrap" : "ypan", vesafb_defined.yres_virtual);
	} else {
		printk(KERN_INFO "vesafb: scrolling: redraw\n");
		vesafb_defined.yres_virtual = vesafb_defined.yres;
		ypan = 0;
	}

	fb_firmware_timings(&vesafb_defined);
	vesafb_defined.red.offset = screen_info.red_pos;
	vesafb_defined.red.length = screen_info.red_size;
	vesafb_defined.green.offset = screen_info.green_pos;
	vesafb_defined.green.length = screen_info.green_size;
	vesafb_defined.blue.offset = screen_info.blue_pos;
	vesafb_defined.blue.length = screen_info.blue_size;
	vesafb_defined.transp.offset = screen_info.rsvd_pos;
	vesafb_defined.transp.length = screen_info.rsvd_size;
	if (vesafb_defined.bits_per_pixel <= 8) {
		// Saved before the next statement overwrites the component lengths with the pixel size.
		depth = (int)vesafb_defined.green.length;
		vesafb_defined.red.length = vesafb_defined.green.length = vesafb_defined.blue.length =
			vesafb_defined.bits_per_pixel;
	}
	const char *kind = vesafb_defined.bits_per_pixel > 8 ? "Truecolor"
			   : (vga_compat || pmi_setpal)          ? "Pseudocolor"
								 : "Static Pseudocolor";
	printk(KERN_INFO "vesafb: %s: size=%d:%d:%d:%d, shift=%d:%d:%d:%d\n", kind,
	       screen_info.rsvd_size, screen_info.red_size, screen_info.green_size,
	       screen_info.blue_size, screen_info.rsvd_pos, screen_info.red_pos,
	       screen_info.green_pos, screen_info.blue_pos);

	// Wrapping implies panning, so ypan 2 sets both steps.
	vesafb_fix.ypanstep = ypan ? 1 : 0;
	vesafb_fix.ywrapstep = ypan == 2 ? 1 : 0;
	request_region(0x3c0, 32, "vesafb");
	vesafb_set_mtrr(size_total);

	strcpy(vesafb_fix.id, "VESA VGA");
	vesafb_fix.type = FB_TYPE_PACKED_PIXELS;
	vesafb_fix.accel = FB_ACCEL_NONE;

	info->fbops = &vesafb_ops;
	info->var = vesafb_defined;
	info->fix = vesafb_fix;
	info->flags = FBINFO_MISC_FIRMWARE | (ypan ? FBINFO_HWACCEL_YPAN : 0);
	if (!ypan)
		vesafb_ops.fb_pan_display = nullptr;

	// From here on failures go through vesafb_destroy, which undoes the mapping, the region and
	// the allocation together.
	if (fb_alloc_cmap(&info->cmap, 256, 0) < 0) {
		vesafb_destroy(info);
		return -ENOMEM;
	}
	if (register_framebuffer(info) < 0) {
		fb_dealloc_cmap(&info->cmap);
		vesafb_destroy(info);
		return -EINVAL;
	}
	printk(KERN_INFO "fb%d: %s frame buffer device\n", info->node, info->fix.id);
	return 0;
}

platform_driver vesafb_driver = {
	.probe = vesafb_probe,
	.driver = {.name = "vesafb"},
};

platform_device *vesafb_device;

int vesafb_init(void)
{
	// A nonzero result from fb_get_options ends the init before the driver is registered.
	char *option = nullptr;
	if (fb_get_options("vesafb", &option))
		return -ENODEV;
	vesafb_setup(option);
	return fb_firmware_register(&vesafb_driver, "vesafb", &vesafb_device);
}

}  // namespace

device_initcall(vesafb_init);
