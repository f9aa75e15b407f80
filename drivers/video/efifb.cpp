// The EFI framebuffer: the linear framebuffer the firmware left set up becomes /dev/fbN, drawn
// by the software routines. Machines whose firmware leaves the description incomplete are
// recognised by their identity strings and get their framebuffer's place from a table.
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/screen_info.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include <asm/io.h>
#include <asm/page_types.h>

#include "fb_internal.h"

namespace {

// Turns the firmware's framebuffer description in screen_info into a registered framebuffer
// device. efifb_init lets the machine table fill gaps in that description, lays the boot options
// over it and registers the driver. efifb_probe then works out the size, claims and maps the
// memory and registers the fb_info. These steps pass their results through screen_info, so table,
// options and probe must run in that order. Once an fb_info exists, a failed probe unwinds through
// efifb_destroy, which is also the device's destroy hook.
fb_var_screeninfo efifb_defined = {};
fb_fix_screeninfo efifb_fix = {};

struct efifb_dmi_info {
	const char *optname;
	unsigned long base;
	int stride;
	int width;
	int height;
};

// Rows of the machine table, in the order of dmi_list.
enum {
	// These values index dmi_list directly, so a new machine needs its entry at the same position
	// in both.
	M_I17,
	M_I20,
	M_I20_SR,
	M_I24,
	M_I24_8_1,
	M_I24_10_1,
	M_I27_11_1,
	M_MINI,
	M_MINI_3_1,
	M_MINI_4_1,
	M_MB,
	M_MB_5_1,
	M_MB_6_1,
	M_MB_7_1,
	M_MBA,
	M_MBP,
	M_MBP_2,
	M_MBP_2_2,
	M_MBP_SR,
	M_MBP_4,
	M_MBP_5_1,
	M_MBP_5_2,
	M_MBP_5_3,
	M_MBP_6_1,
	M_MBP_6_2,
	M_MBP_7_1,
	M_ROWS
};

// Option name, framebuffer base, stride in bytes, width, height.
const efifb_dmi_info dmi_list[M_ROWS] = {
	{"i17", 0x80010000, 5888, 1440, 900},
	{"i20", 0x80010000, 6912, 1680, 1050},
	{"imac7", 0x40010000, 6912, 1680, 1050},
	{"i24", 0x80010000, 8192, 1920, 1200},
	{"imac8", 0xc0060000, 8192, 1920, 1200},
	{"imac10", 0xc0010000, 8192, 1920, 1080},
	{"imac11", 0xc0010000, 10240, 2560, 1440},
	{"mini", 0x80000000, 8192, 1024, 768},
	{"mini31", 0x40010000, 4096, 1024, 768},
	{"mini41", 0xc0010000, 8192, 1920, 1200},
	{"macbook", 0x80000000, 8192, 1280, 800},
	{"macbook51", 0x80010000, 8192, 1280, 800},
	{"macbook61", 0x80010000, 8192, 1280, 800},
	{"macbook71", 0x80010000, 8192, 1280, 800},
	{"mba", 0x80000000, 8192, 1280, 800},
	{"mbp", 0x80010000, 5888, 1440, 900},
	{"mbp2", 0, 0, 0, 0},
	{"mbp22", 0x80010000, 5888, 1440, 900},
	{"mbp3", 0x80030000, 8192, 1440, 900},
	{"mbp4", 0xc0060000, 8192, 1920, 1200},
	{"mbp51", 0xc0010000, 8192, 1440, 900},
	{"mbp52", 0xc0010000, 8192, 1920, 1200},
	{"mbp53", 0xd0010000, 8192, 1440, 900},
	{"mbp61", 0x90030000, 8192, 1920, 1200},
	{"mbp62", 0x90030000, 8192, 1680, 1050},
	{"mbp71", 0xc0010000, 8192, 1280, 800},
};

// Whether some display controller decodes the address in one of its memory ranges.
bool efifb_display_covers(unsigned long base)
{
	// pci_get_device takes a reference on the device it returns and drops the one passed in.
	// Running the loop to its end therefore leaves nothing held, while the early return has to
	// drop the current device itself.
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev))) {
		if ((dev->class_ >> 8) != PCI_CLASS_DISPLAY_VGA)
			continue;
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			const resource *r = &dev->resource[i];
			if ((r->flags & RES_TYPE_MEM) && r->start <= base && base <= r->end) {
				pci_dev_put(dev);
				return true;
			}
		}
	}
	return false;
}

// Fills only what the firmware left at zero, so values it did supply win over the table.
// id->driver_data must point at a dmi_list row.
int set_system(const dmi_system_id *id)
{
	const efifb_dmi_info *info = (const efifb_dmi_info *)id->driver_data;
	if (info->base)
		printk(KERN_INFO "efifb: dmi detected %s - framebuffer at %p (%dx%d, stride %d)\n",
		       id->ident, (void *)info->base, info->width, info->height, info->stride);
	// Firmware that left the base out: the table's is believed only where a display
	// controller decodes it.
	if (!screen_info.lfb_base && info->base && efifb_display_covers(info->base))
		screen_info.lfb_base = (u32)info->base;
	// With no base from either source the description is cleared, including the video type, which
	// makes efifb_init stop with -ENODEV.
	if (!screen_info.lfb_base) {
		screen_info.lfb_linelength = 0;
		screen_info.lfb_width = 0;
		screen_info.lfb_height = 0;
		screen_info.orig_video_isVGA = 0;
		return 0;
	}
	// The mbp2 row is all zeros, so that machine depends on the firmware's own values. If its line
	// length is missing too, it stays zero here and efifb_init gives up on it later.
	if (!screen_info.lfb_linelength)
		screen_info.lfb_linelength = (u16)info->stride;
	if (!screen_info.lfb_width)
		screen_info.lfb_width = (u16)info->width;
	if (!screen_info.lfb_height)
		screen_info.lfb_height = (u16)info->height;
	// Marks the screen as an EFI framebuffer, the value efifb_init tests right after the table
	// check.
	if (!screen_info.orig_video_isVGA)
		screen_info.orig_video_isVGA = VIDEO_TYPE_EFI;
	return 1;
}

// Both the BIOS vendor and the product name must match. Some models are listed under two vendor
// spellings, with both entries pointing at the same row.
#define EFIFB_DMI(vendor, name, row)                                                  \
	{set_system, name, {DMI_MATCH(DMI_BIOS_VENDOR, vendor), DMI_MATCH(DMI_PRODUCT_NAME, name)}, \
	 (void *)&dmi_list[row]}

const dmi_system_id dmi_system_table[] = {
	EFIFB_DMI("Apple Computer, Inc.", "iMac4,1", M_I17),
	EFIFB_DMI("Apple Computer, Inc.", "iMac5,1", M_I20),
	EFIFB_DMI("Apple Inc.", "iMac5,1", M_I20),
	EFIFB_DMI("Apple Computer, Inc.", "iMac6,1", M_I24),
	EFIFB_DMI("Apple Inc.", "iMac6,1", M_I24),
	EFIFB_DMI("Apple Inc.", "iMac7,1", M_I20_SR),
	EFIFB_DMI("Apple Inc.", "iMac8,1", M_I24_8_1),
	EFIFB_DMI("Apple Inc.", "iMac10,1", M_I24_10_1),
	EFIFB_DMI("Apple Inc.", "iMac11,1", M_I27_11_1),
	EFIFB_DMI("Apple Computer, Inc.", "Macmini1,1", M_MINI),
	EFIFB_DMI("Apple Inc.", "Macmini3,1", M_MINI_3_1),
	EFIFB_DMI("Apple Inc.", "Macmini4,1", M_MINI_4_1),
	EFIFB_DMI("Apple Computer, Inc.", "MacBook1,1", M_MB),
	EFIFB_DMI("Apple Computer, Inc.", "MacBook2,1", M_MB),
	EFIFB_DMI("Apple Inc.", "MacBook2,1", M_MB),
	EFIFB_DMI("Apple Computer, Inc.", "MacBook3,1", M_MB),
	EFIFB_DMI("Apple Inc.", "MacBook3,1", M_MB),
	EFIFB_DMI("Apple Inc.", "MacBook4,1", M_MB),
	EFIFB_DMI("Apple Inc.", "MacBook5,1", M_MB_5_1),
	EFIFB_DMI("Apple Inc.", "MacBook6,1", M_MB_6_1),
	EFIFB_DMI("Apple Inc.", "MacBook7,1", M_MB_7_1),
	EFIFB_DMI("Apple Inc.", "MacBookAir1,1", M_MBA),
	EFIFB_DMI("Apple Computer, Inc.", "MacBookPro1,1", M_MBP),
	EFIFB_DMI("Apple Computer, Inc.", "MacBookPro2,1", M_MBP_2),
	EFIFB_DMI("Apple Computer, Inc.", "MacBookPro2,2", M_MBP_2_2),
	EFIFB_DMI("Apple Inc.", "MacBookPro2,1", M_MBP_2),
	EFIFB_DMI("Apple Computer, Inc.", "MacBookPro3,1", M_MBP_SR),
	EFIFB_DMI("Apple Inc.", "MacBookPro3,1", M_MBP_SR),
	EFIFB_DMI("Apple Inc.", "MacBookPro4,1", M_MBP_4),
	EFIFB_DMI("Apple Inc.", "MacBookPro5,1", M_MBP_5_1),
	EFIFB_DMI("Apple Inc.", "MacBookPro5,2", M_MBP_5_2),
	EFIFB_DMI("Apple Inc.", "MacBookPro5,3", M_MBP_5_3),
	EFIFB_DMI("Apple Inc.", "MacBookPro6,1", M_MBP_6_1),
	EFIFB_DMI("Apple Inc.", "MacBookPro6,2", M_MBP_6_2),
	EFIFB_DMI("Apple Inc.", "MacBookPro7,1", M_MBP_7_1),
	{},
};

// Stores the first 16 colours as ready pixel values for the drawing routines, keeping the top
// eight bits of each 16-bit component. With red at bit 16, green at 8 and blue at 0, the input
// 0xffff, 0x8080, 0 gives 0xff8000. Indexes from 16 up to the colour map's length are accepted
// without effect; beyond that the result is 1.
int efifb_setcolreg(unsigned regno, unsigned red, unsigned green, unsigned blue, unsigned,
		    fb_info *info)
{
	if (regno >= info->cmap.len)
		return 1;
	if (regno < 16) {
		((u32 *)info->pseudo_palette)[regno] = ((red >> 8) << info->var.red.offset) |
						       ((green >> 8) << info->var.green.offset) |
						       ((blue >> 8) << info->var.blue.offset);
	}
	return 0;
}

// Whether the probe got the memory range: only a range of ours is given back.
bool efifb_claimed;

// Undoes as much of the probe as was done: the mapping may be missing and the range may belong to
// someone else. The range comes from the aperture fields, so the probe must set those before it
// can fail into here. info is gone afterwards.
void efifb_destroy(fb_info *info)
{
	if (info->screen_base)
		iounmap(info->screen_base);
	if (efifb_claimed)
		__release_region(&iomem_resource, (resource_size_t)info->aperture_base,
				 (resource_size_t)info->aperture_size);
	efifb_claimed = false;
	framebuffer_release(info);
}

fb_ops efifb_ops = {
	.owner = nullptr,
	.fb_setcolreg = efifb_setcolreg,
	.fb_fillrect = cfb_fillrect,
	.fb_copyarea = cfb_copyarea,
	.fb_imageblit = cfb_imageblit,
	.fb_destroy = efifb_destroy,
};

// Reads a comma-separated list from left to right, so a later option overrides an earlier one. A
// machine name sets all four values and single ones can then be adjusted: "i17,width:1280" keeps
// the i17 base, stride and height.
void efifb_setup(char *options)
{
	char *this_opt;
	while (options && (this_opt = strsep(&options, ","))) {
		if (!*this_opt)
			continue;
		for (const efifb_dmi_info &row : dmi_list) {
			// Rows without a base are skipped; choosing one would wipe out the firmware's
			// description.
			if (row.optname && row.base && !strcmp(this_opt, row.optname)) {
				screen_info.lfb_base = (u32)row.base;
				screen_info.lfb_linelength = (u16)row.stride;
				screen_info.lfb_width = (u16)row.width;
				screen_info.lfb_height = (u16)row.height;
			}
		}
		if (!strncmp(this_opt, "base:", 5))
			screen_info.lfb_base = (u32)simple_strtoul(this_opt + 5, nullptr, 0);
		else if (!strncmp(this_opt, "stride:", 7))
			screen_info.lfb_linelength = (u16)(simple_strtoul(this_opt + 7, nullptr, 0) * 4);
		else if (!strncmp(this_opt, "height:", 7))
			screen_info.lfb_height = (u16)simple_strtoul(this_opt + 7, nullptr, 0);
		else if (!strncmp(this_opt, "width:", 6))
			screen_info.lfb_width = (u16)simple_strtoul(this_opt + 6, nullptr, 0);
	}
}

void efifb_fill_var(void)
{
	efifb_defined.bits_per_pixel = screen_info.lfb_depth;
	efifb_defined.xres = screen_info.lfb_width;
	efifb_defined.yres = screen_info.lfb_height;
	// The virtual size equals the visible one, leaving no hidden lines to pan into; the pan and
	// wrap steps set in the probe are zero to match.
	efifb_defined.xres_virtual = efifb_defined.xres;
	efifb_defined.yres_virtual = efifb_defined.yres;
	fb_firmware_timings(&efifb_defined);
	efifb_defined.red = {screen_info.red_pos, screen_info.red_size, 0};
	efifb_defined.green = {screen_info.green_pos, screen_info.green_size, 0};
	efifb_defined.blue = {screen_info.blue_pos, screen_info.blue_size, 0};
	efifb_defined.transp = {screen_info.rsvd_pos, screen_info.rsvd_size, 0};
}

int efifb_probe(platform_device *dev)
{
	// A missing depth becomes 32 bits, which fits the 8:8:8:8 layout assumed below when no colour
	// sizes are given.
	if (!screen_info.lfb_depth)
		screen_info.lfb_depth = 32;
	if (!screen_info.pages)
		screen_info.pages = 1;
	if (!screen_info.lfb_base) {
		printk(KERN_DEBUG "efifb: invalid framebuffer address\n");
		return -ENODEV;
	}
	printk(KERN_INFO "efifb: probing for efifb\n");
	if (!screen_info.red_size && !screen_info.green_size && !screen_info.blue_size) {
		screen_info.blue_size = screen_info.green_size = screen_info.red_size = 8;
		screen_info.rsvd_size = 8;
		screen_info.blue_pos = 0;
		screen_info.green_pos = 8;
		screen_info.red_pos = 16;
		screen_info.rsvd_pos = 24;
	}
	efifb_fix.smem_start = screen_info.lfb_base;
	efifb_fix.line_length = screen_info.lfb_linelength;
	efifb_fill_var();

	// The firmware's size is in bytes; twice the visible screen is mapped where it holds it.
	u32 size_vmode = efifb_defined.yres * efifb_fix.line_length;
	// At 5888 bytes by 900 lines the visible screen takes 5299200 bytes. If the firmware reports
	// 8388608, that is all mapped, being less than two screens. If it reports less than one
	// screen, the visible size is used and rounded up to 5300224 with 4 KiB pages.
	u32 size_total = max((u32)screen_info.lfb_size, size_vmode);
	u32 size_remap = min(size_vmode * 2, size_total);
	size_remap = (size_remap + PAGE_SIZE - 1) & ~(u32)(PAGE_SIZE - 1);
	efifb_fix.smem_len = size_remap;

	efifb_claimed = __request_region(&iomem_resource, efifb_fix.smem_start, size_remap, "efifb",
					 0) != nullptr;
	// A refused range is not fatal: the probe goes on using the memory, and the cleared flag keeps
	// efifb_destroy from releasing a range it does not own.
	if (!efifb_claimed)
		printk(KERN_WARNING "efifb: cannot reserve video memory at 0x%lx\n",
		       efifb_fix.smem_start);

	fb_info *info = framebuffer_alloc(sizeof(u32) * 16, &dev->dev);
	if (!info) {
		printk(KERN_ERR "efifb: cannot allocate framebuffer\n");
		// No fb_info exists yet to pass to efifb_destroy, so the range is released by hand.
		if (efifb_claimed)
			__release_region(&iomem_resource, efifb_fix.smem_start, size_remap);
		efifb_claimed = false;
		return -ENOMEM;
	}
	// The private area was allocated as 16 words of 32 bits to serve as the palette that
	// efifb_setcolreg fills, so it is handed over and par is cleared.
	info->pseudo_palette = info->par;
	info->par = nullptr;
	// Recorded before mapping, because efifb_destroy reads the range from here even when the
	// mapping fails.
	info->aperture_base = efifb_fix.smem_start;
	info->aperture_size = size_remap;

	info->screen_base = (u8 *)ioremap_nocache(efifb_fix.smem_start, efifb_fix.smem_len);
	if (!info->screen_base) {
		printk(KERN_ERR "efifb: abort, cannot ioremap video memory 0x%x @ 0x%lx\n",
		       efifb_fix.smem_len, efifb_fix.smem_start);
		efifb_destroy(info);
		return -EIO;
	}

	printk(KERN_INFO "efifb: framebuffer at 0x%lx, mapped to 0x%p, using %dk, total %dk\n",
	       efifb_fix.smem_start, info->screen_base, size_remap / 1024, size_total / 1024);
	printk(KERN_INFO "efifb: mode is %dx%dx%d, linelength=%d, pages=%d\n", efifb_defined.xres,
	       efifb_defined.yres, efifb_defined.bits_per_pixel, efifb_fix.line_length,
	       screen_info.pages);
	printk(KERN_INFO "efifb: scrolling: redraw\n");
	printk(KERN_INFO "efifb: %s: size=%d:%d:%d:%d, shift=%d:%d:%d:%d\n", "Truecolor",
	       screen_info.rsvd_size, screen_info.red_size, screen_info.green_size,
	       screen_info.blue_size, screen_info.rsvd_pos, screen_info.red_pos,
	       screen_info.green_pos, screen_info.blue_pos);

	strcpy(efifb_fix.id, "EFI VGA");
	efifb_fix.type = FB_TYPE_PACKED_PIXELS;
	efifb_fix.accel = FB_ACCEL_NONE;
	efifb_fix.visual = FB_VISUAL_TRUECOLOR;
	efifb_fix.ypanstep = 0;
	efifb_fix.ywrapstep = 0;

	info->fbops = &efifb_ops;
	// Both structures are copied into info, so they must be complete by this point; later changes
	// to the file-level ones would not reach the device.
	info->var = efifb_defined;
	info->fix = efifb_fix;
	info->flags = FBINFO_MISC_FIRMWARE;

	if (fb_alloc_cmap(&info->cmap, 256, 0) < 0) {
		printk(KERN_ERR "efifb: cannot allocate colormap\n");
		efifb_destroy(info);
		return -ENOMEM;
	}
	// Done last, since the device can be used as soon as it is registered. On failure the colour
	// map is freed first, while info still exists to hold it.
	int err = register_framebuffer(info);
	if (err < 0) {
		printk(KERN_ERR "efifb: cannot register framebuffer\n");
		fb_dealloc_cmap(&info->cmap);
		efifb_destroy(info);
		return err;
	}
	printk(KERN_INFO "fb%d: %s frame buffer device\n", info->node, info->fix.id);
	return 0;
}

platform_driver efifb_driver = {
	.probe = efifb_probe,
	.driver = {.name = "efifb"},
};

platform_device *efifb_device;

int efifb_init(void)
{
	// Must come before the type test, as set_system may be what marks the screen as EFI. The
	// options are read after that test, so a base: option cannot bring up a screen that was not
	// marked.
	dmi_check_system(dmi_system_table);
	if (screen_info.orig_video_isVGA != VIDEO_TYPE_EFI)
		return -ENODEV;
	char *option = nullptr;
	if (fb_get_options("efifb", &option))
		return -ENODEV;
	efifb_setup(option);
	// Checked after the options, which may supply a line length that neither the firmware nor the
	// table gave. A zero here would make the size computed in the probe zero as well.
	if (!screen_info.lfb_linelength)
		return -ENODEV;
	return fb_firmware_register(&efifb_driver, "efifb", &efifb_device);
}

}  // namespace

device_initcall(efifb_init);
