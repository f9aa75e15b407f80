// The "vga=" step of the boot shim: the VBE functions of the video BIOS (controller and mode
// information, mode set with the linear framebuffer, the protected-mode interface, the EDID
// block), and the zero page's description of the mode the kernel finds set.
#include "shim_vbe.h"

#include <quorv/screen_info.h>

namespace {

#define VBE_OK 0x004f
#define VBE_CONTROLLER_INFO 0x4f00
#define VBE_MODE_INFO 0x4f01
#define VBE_SET_MODE 0x4f02
#define VBE_PM_INTERFACE 0x4f0a
#define VBE_DDC 0x4f15
#define VBE_MODE_LINEAR 0x4000
#define VIDEO_FIRST_VESA 0x200
#define VBE_MAX_MODES 512

#define BUF_CONTROLLER 0x000  // offsets in SHIM_RM_BUF
#define BUF_MODE 0x200
#define BUF_EDID 0x400

// Mode attributes: supported, graphics, linear framebuffer.
#define MODE_SUPPORTED 0x01
#define MODE_GRAPHICS 0x10
#define MODE_LINEAR 0x80

u16 rd16(const u8 *p)
{
	return (u16)(p[0] | p[1] << 8);
}

u32 rd32(const u8 *p)
{
	return (u32)rd16(p) | (u32)rd16(p + 2) << 16;
}

void bios_zero(void *p, u32 len)
{
	volatile u8 *b = (volatile u8 *)p;  // no call to a memset the shim cannot reach
	for (u32 i = 0; i < len; i++)
		b[i] = 0;
}

// The value of "vga=" on the command line, or -1 when none or not a number.
long vga_option(const char *cmdline)
{
	const char *p = cmdline;
	while (*p) {
		if ((p == cmdline || p[-1] == ' ') && p[0] == 'v' && p[1] == 'g' && p[2] == 'a' &&
		    p[3] == '=') {
			p += 4;
			unsigned base = 10;
			if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
				base = 16;
				p += 2;
			}
			long v = 0;
			bool digits = false;
			for (;; p++) {
				unsigned d;
				if (*p >= '0' && *p <= '9')
					d = (unsigned)(*p - '0');
				else if (base == 16 && *p >= 'a' && *p <= 'f')
					d = (unsigned)(*p - 'a' + 10);
				else if (base == 16 && *p >= 'A' && *p <= 'F')
					d = (unsigned)(*p - 'A' + 10);
				else
					break;
				v = v * base + d;
				digits = true;
				if (v > 0xffff)
					return -1;
			}
			return digits && (*p == 0 || *p == ' ') ? v : -1;
		}
		p++;
	}
	return -1;
}

// Whether the command line holds the word.
bool has_word(const char *cmdline, const char *word)
{
	for (const char *p = cmdline; *p; p++) {
		if (p != cmdline && p[-1] != ' ')
			continue;
		const char *w = word, *q = p;
		while (*w && *q == *w)
			q++, w++;
		if (!*w && (*q == 0 || *q == ' '))
			return true;
	}
	return false;
}

bool vbe_call(const shim_bios *bios, shim_biosregs *r)
{
	bios->int10(bios->ctx, r);
	return (r->eax & 0xffff) == VBE_OK;
}

// Whether the controller's list (a real-mode far pointer) holds the mode.
bool mode_listed(const shim_bios *bios, u32 far_list, u16 mode)
{
	u32 addr = (far_list >> 16) * 16 + (far_list & 0xffff);
	for (u32 i = 0; i < VBE_MAX_MODES; i++) {
		const u8 *m = (const u8 *)bios->low(bios->ctx, addr + i * 2, 2);
		if (!m)
			return false;
		u16 listed = rd16(m);
		if (listed == 0xffff)
			return false;
		if (listed == mode)
			return true;
	}
	return false;
}

void fill_screen_info(struct screen_info *si, const u8 *ctl, const u8 *mi, u16 version)
{
	bool vbe3 = version >= 0x300;
	si->orig_video_isVGA = VIDEO_TYPE_VLFB;
	si->lfb_width = rd16(mi + 18);
	si->lfb_height = rd16(mi + 20);
	si->lfb_depth = mi[25];
	si->lfb_base = rd32(mi + 40);
	si->lfb_size = rd16(ctl + 18);  // 64 KiB units
	si->lfb_linelength = vbe3 ? rd16(mi + 50) : rd16(mi + 16);
	const u8 *masks = vbe3 ? mi + 54 : mi + 31;  // red size and position, green, blue, reserved
	si->red_size = masks[0];
	si->red_pos = masks[1];
	si->green_size = masks[2];
	si->green_pos = masks[3];
	si->blue_size = masks[4];
	si->blue_pos = masks[5];
	si->rsvd_size = masks[6];
	si->rsvd_pos = masks[7];
	si->pages = (u16)(mi[29] + 1);
	si->capabilities = rd32(ctl + 10);
}

}  // namespace

extern "C" int shim_setup_video(boot_params *bp, const char *cmdline, const shim_bios *bios)
{
	long value = vga_option(cmdline);
	if (value < VIDEO_FIRST_VESA)
		return 0;
	u16 mode = (u16)(value - VIDEO_FIRST_VESA);
	u8 *buf = (u8 *)bios->low(bios->ctx, SHIM_RM_BUF, 0x1000);
	if (!buf)
		return 0;
	u8 *ctl = buf + BUF_CONTROLLER, *mi = buf + BUF_MODE, *edid = buf + BUF_EDID;
	const u16 buf_seg = SHIM_RM_BUF >> 4;

	bios_zero(buf, 0x1000);
	ctl[0] = 'V', ctl[1] = 'B', ctl[2] = 'E', ctl[3] = '2';
	shim_biosregs r;
	bios_zero(&r, sizeof(r));
	r.eax = VBE_CONTROLLER_INFO;
	r.es = buf_seg;
	r.edi = BUF_CONTROLLER;
	if (!vbe_call(bios, &r) || ctl[0] != 'V' || ctl[1] != 'E' || ctl[2] != 'S' || ctl[3] != 'A')
		return 0;
	u16 version = rd16(ctl + 4);
	if (!mode_listed(bios, rd32(ctl + 14), mode))
		return 0;

	bios_zero(&r, sizeof(r));
	r.eax = VBE_MODE_INFO;
	r.ecx = mode;
	r.es = buf_seg;
	r.edi = BUF_MODE;
	u16 need = MODE_SUPPORTED | MODE_GRAPHICS | MODE_LINEAR;
	if (!vbe_call(bios, &r) || (rd16(mi) & need) != need || !rd32(mi + 40))
		return 0;

	bios_zero(&r, sizeof(r));
	r.eax = VBE_SET_MODE;
	r.ebx = mode | VBE_MODE_LINEAR;
	if (!vbe_call(bios, &r))
		return 0;

	struct screen_info *si = (struct screen_info *)bp->screen_info;
	u16 ext_mem_k = si->ext_mem_k;
	bios_zero(si, sizeof(*si));
	si->ext_mem_k = ext_mem_k;
	fill_screen_info(si, ctl, mi, version);
	// Tests only: the mode as EFI firmware would report it, for the EFI framebuffer.
	if (has_word(cmdline, "shim_efifb"))
		si->orig_video_isVGA = VIDEO_TYPE_EFI;
	bp->hdr.vid_mode = (u16)value;

	bios_zero(&r, sizeof(r));
	r.eax = VBE_PM_INTERFACE;
	if (vbe_call(bios, &r)) {
		si->vesapm_seg = r.es;
		si->vesapm_off = (u16)r.edi;
	}

	bios_zero(&r, sizeof(r));
	r.eax = VBE_DDC;
	r.ebx = 1;  // read the EDID block
	r.es = buf_seg;
	r.edi = BUF_EDID;
	if (vbe_call(bios, &r)) {
		for (u32 i = 0; i < sizeof(bp->edid_info); i++)
			bp->edid_info[i] = edid[i];
	}
	return 1;
}
