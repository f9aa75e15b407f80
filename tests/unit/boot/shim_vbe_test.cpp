// The shim's "vga=" step against a fake video BIOS: which command lines set a mode, what the
// zero page then says about it (VBE 2 and 3 layouts), and every refusal leaving the text
// screen's description alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <quorv/screen_info.h>

#include "../../../arch/x86/boot/shim_vbe.h"

namespace {

// Runs shim_setup_video against a video BIOS made of plain memory and checks the boot_params it
// fills in. A test turns the switches in fake_bios first, then run() passes the object as the
// context of two callbacks, fake_int10 for the BIOS calls and fake_low for access to low memory.
// The fake records the function numbers it was called with and the mode that was set, so a test
// can tell an early refusal from a late one. The return value and the finished page come back
// together in result.
struct fake_bios {
	// One byte for each address below 1 MB, so a physical address serves directly as the index.
	std::vector<u8> low = std::vector<u8>(0x100000, 0);
	u16 version = 0x300;
	// These are the BIOS's own numbers; those on the command line are 0x200 higher, so vga=0x344
	// asks for 0x144 and vga=0x314 for 0x114.
	std::vector<u16> modes = {0x101, 0x114, 0x144};
	u16 no_linear_mode = 0x114;  // listed, but without a linear framebuffer
	bool signature = true, set_fails = false, pm_interface = true, edid = true;
	std::vector<u32> calls;
	u16 set_mode = 0;
};

// Stores byte by byte, low byte first, so fields at odd or unaligned offsets of the BIOS blocks
// can be written too.
void put16(u8 *p, u16 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
}

void put32(u8 *p, u32 v)
{
	put16(p, (u16)v);
	put16(p + 2, (u16)(v >> 16));
}

void fake_int10(void *ctx, shim_biosregs *r)
{
	fake_bios *b = (fake_bios *)ctx;
	u32 fn = r->eax & 0xffff;
	b->calls.push_back(fn);
	// A real-mode address: ES times 16 plus the low 16 bits of EDI.
	u8 *buf = &b->low[(u32)r->es * 16 + (r->edi & 0xffff)];
	// A plain return in a case below leaves this value in place, while a break leads to the 0x004f
	// at the end, which means success.
	r->eax = 0x014f;  // failed unless answered
	switch (fn) {
	case 0x4f00: {
		if (!b->signature)
			return;
		memcpy(buf, "VESA", 4);
		put16(buf + 4, b->version);
		put32(buf + 10, 1);          // capabilities: DAC switchable
		put32(buf + 14, 0x90000000); // mode list at 9000:0000
		// The count is in 64 KiB blocks, and lfb_size is later expected to be the same 256.
		put16(buf + 18, 256);        // 16 MiB
		// One pass more than there are modes, to write the 0xffff that ends the list.
		for (size_t i = 0; i <= b->modes.size(); i++)
			put16(&b->low[0x90000 + i * 2], i < b->modes.size() ? b->modes[i] : 0xffff);
		break;
	}
	case 0x4f01: {
		// Any number gets an answer here, listed or not, so refusing an unlisted mode is up to the
		// shim's own look at the list.
		u16 mode = (u16)r->ecx;
		// The two values differ only in bit 7, which says that the mode has a linear framebuffer.
		put16(buf, mode == b->no_linear_mode ? 0x1b : 0x9b);
		put16(buf + 16, 4000);  // banked line length, VBE 2's
		put16(buf + 18, 1024);
		put16(buf + 20, 768);
		buf[25] = 32;
		buf[29] = 3;
		// Pairs of size and position for red, green, blue and reserved: red_pos 16 is byte 1 and
		// rsvd_pos 24 is byte 7.
		u8 v2[8] = {8, 16, 8, 8, 8, 0, 8, 24}, v3[8] = {8, 16, 8, 8, 8, 0, 8, 24};
		v2[1] = 0x10;
		memcpy(buf + 31, v2, 8);
		put32(buf + 40, 0xfd000000);
		// The VBE 3 fields are filled in for version 0x200 too, so a shim that ignored the version
		// would report 4096 instead of 4000.
		put16(buf + 50, 4096);  // linear line length, VBE 3's
		memcpy(buf + 54, v3, 8);
		buf[54 + 7] = 25;  // tells the layouts apart
		break;
	}
	case 0x4f02:
		if (b->set_fails)
			return;
		b->set_mode = (u16)r->ebx;
		break;
	case 0x4f0a:
		if (!b->pm_interface)
			return;
		r->es = 0xc000;
		r->edi = 0x1234;
		break;
	case 0x4f15:
		if (!b->edid)
			return;
		// Counting from 1 to 128 makes a shifted or shortened copy show at either end.
		for (int i = 0; i < 128; i++)
			buf[i] = (u8)(i + 1);
		break;
	}
	r->eax = 0x004f;
}

void *fake_low(void *ctx, u32 addr, u32 len)
{
	fake_bios *b = (fake_bios *)ctx;
	return addr + len <= b->low.size() ? &b->low[addr] : nullptr;
}

struct result {
	int set;
	boot_params bp;
};

result run(fake_bios &b, const char *cmdline)
{
	result r = {};
	struct screen_info *si = (struct screen_info *)r.bp.screen_info;
	// Marks set before the call: ext_mem_k has to survive a mode set, and orig_video_isVGA has to
	// stay 1 after a refusal.
	si->ext_mem_k = 0x1234;
	si->orig_video_isVGA = 1;
	shim_bios bios = {fake_int10, fake_low, &b};
	r.set = shim_setup_video(&r.bp, cmdline, &bios);
	return r;
}

// The reference points into r, so the result has to be kept in a variable while it is used.
const struct screen_info &si_of(const result &r)
{
	return *(const struct screen_info *)r.bp.screen_info;
}

TEST(ShimVbe, CommandLinesThatSetNoMode)
{
	// Among these, 0x1ff lies just below the 0x200 offset, 0x344x has a stray character after the
	// number, and 0x has no digits. They are refused before the first BIOS call.
	for (const char *cmdline : {"", "console=ttyS0", "vga=normal", "vga=ask", "vga=0x1ff", "vga=0x344x",
				    "xvga=0x344", "vga=0x", "vga=99999999"}) {
		SCOPED_TRACE(cmdline);
		fake_bios b;
		result r = run(b, cmdline);
		EXPECT_EQ(r.set, 0);
		EXPECT_TRUE(b.calls.empty());
		EXPECT_EQ(si_of(r).orig_video_isVGA, 1);
	}
}

TEST(ShimVbe, ALinearModeIsSetAndDescribed)
{
	for (u16 version : {0x200, 0x300}) {
		SCOPED_TRACE(version);
		fake_bios b;
		b.version = version;
		result r = run(b, "console=ttyS0 vga=0x344 panic=1");
		ASSERT_EQ(r.set, 1);
		// 0x344 - 0x200 = 0x144, and bit 14 (0x4000) makes it 0x4144.
		EXPECT_EQ(b.set_mode, 0x4144);  // with the linear framebuffer bit
		const struct screen_info &si = si_of(r);
		EXPECT_EQ(si.orig_video_isVGA, VIDEO_TYPE_VLFB);
		EXPECT_EQ(si.ext_mem_k, 0x1234);  // kept
		EXPECT_EQ(si.lfb_width, 1024);
		EXPECT_EQ(si.lfb_height, 768);
		EXPECT_EQ(si.lfb_depth, 32);
		EXPECT_EQ(si.lfb_base, 0xfd000000u);
		EXPECT_EQ(si.lfb_size, 256u);
		EXPECT_EQ(si.lfb_linelength, version >= 0x300 ? 4096 : 4000);
		EXPECT_EQ(si.red_pos, 16);
		EXPECT_EQ(si.rsvd_pos, version >= 0x300 ? 25 : 24);
		// One more than the 3 in byte 29 of the mode block.
		EXPECT_EQ(si.pages, 4);
		EXPECT_EQ(si.capabilities, 1u);
		EXPECT_EQ(si.vesapm_seg, 0xc000);
		EXPECT_EQ(si.vesapm_off, 0x1234);
		EXPECT_EQ(r.bp.hdr.vid_mode, 0x344);
		EXPECT_EQ(r.bp.edid_info[0], 1);
		EXPECT_EQ(r.bp.edid_info[127], 128);
	}
}

// The test flag reports the same mode as EFI firmware would; only the whole word counts.
TEST(ShimVbe, TheEfiFlagChangesOnlyTheType)
{
	struct {
		const char *cmdline;
		u8 type;
	} cases[] = {
		{"vga=0x344 shim_efifb", VIDEO_TYPE_EFI},
		{"shim_efifb vga=0x344 panic=1", VIDEO_TYPE_EFI},
		{"vga=0x344 shim_efifbx", VIDEO_TYPE_VLFB},
		{"vga=0x344 xshim_efifb", VIDEO_TYPE_VLFB},
		{"vga=0x344 shim_efi", VIDEO_TYPE_VLFB},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cmdline);
		fake_bios b;
		result r = run(b, c.cmdline);
		ASSERT_EQ(r.set, 1);
		EXPECT_EQ(si_of(r).orig_video_isVGA, c.type);
		EXPECT_EQ(si_of(r).lfb_base, 0xfd000000u);
		EXPECT_EQ(si_of(r).lfb_width, 1024);
	}
	fake_bios b;
	EXPECT_EQ(run(b, "shim_efifb").set, 0);  // no mode: the text screen stays
}

TEST(ShimVbe, RefusalsLeaveTheTextScreen)
{
	struct refusal {
		const char *what, *cmdline;
		void (*arrange)(fake_bios &);
	};
	// In the last case none of the 600 entries is the 0x145 asked for, and the end marker comes
	// only after them.
	const refusal cases[] = {
		{"no VESA controller", "vga=0x344", [](fake_bios &b) { b.signature = false; }},
		{"mode not listed", "vga=0x345", [](fake_bios &) {}},
		{"no linear framebuffer", "vga=0x314", [](fake_bios &) {}},
		{"set refused", "vga=0x344", [](fake_bios &b) { b.set_fails = true; }},
		{"list without end", "vga=0x345",
		 [](fake_bios &b) { b.modes.assign(600, 0x101); }},
	};
	for (const refusal &c : cases) {
		SCOPED_TRACE(c.what);
		fake_bios b;
		c.arrange(b);
		result r = run(b, c.cmdline);
		EXPECT_EQ(r.set, 0);
		EXPECT_EQ(si_of(r).orig_video_isVGA, 1);
		// run() starts from a zeroed page, so another value here would mean that a refused mode
		// had been recorded.
		EXPECT_EQ(r.bp.hdr.vid_mode, 0);
	}
}

TEST(ShimVbe, MissingInterfaceAndEdidAreLeftEmpty)
{
	fake_bios b;
	b.pm_interface = false;
	b.edid = false;
	result r = run(b, "vga=836");  // 0x344 in decimal
	// Both lookups are optional: the mode counts as set although they fail, and their fields stay
	// zero.
	ASSERT_EQ(r.set, 1);
	EXPECT_EQ(si_of(r).vesapm_seg, 0);
	EXPECT_EQ(r.bp.edid_info[0], 0);
}

}  // namespace
