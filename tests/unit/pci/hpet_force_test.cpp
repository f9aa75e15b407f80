// South-bridge HPETs forced on in the header phase: which chipset registers each hook writes,
// the address it publishes for the late HPET set-up, what resume repeats, and when it stays
// away (an HPET the firmware announced, "hpet=force" not given).
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <cstdlib>

namespace {

// Bits 15 to 17 at 0xd0 hold the state these cases turn on: 4 is on at 0xfed00000 and 5 is on one
// page higher, so a register preset to 5 << 15 gives 0xfed01000 and needs no resume.
TEST(HpetForce, OldIchEnablesThroughGeneralControl)
{
	struct {
		const char *what;
		u16 device;
		bool user, takes, announced;
		u32 before;
		unsigned long address;
		int resume_type;
		const char *line;
	} cases[] = {
		{"ICH5 takes the enable", 0x24d0, false, true, false, 0, 0xfed00000, 1, "Force enabled HPET at 0xfed00000"},
		{"ICH5 already on, second page", 0x24d0, false, true, false, 5u << 15, 0xfed01000, 0, "HPET at 0xfed01000"},
		{"ICH5 refuses", 0x24d0, false, false, false, 0, 0, 0, "Failed to force enable HPET"},
		{"firmware announced one", 0x24d0, false, true, true, 0, 0, 0, nullptr},
		{"ICH4 without hpet=force", 0x24cc, false, true, false, 0, 0, 0, nullptr},
		{"ICH4 with hpet=force", 0x24cc, true, true, false, 0, 0xfed00000, 1, "Force enabled HPET at 0xfed00000"},
	};
	for (auto &c : cases) {
		quirk_world w;
		// These are globals that outlive a case, so all four are set afresh before the scan.
		hpet_address = c.announced ? 0xfed00000 : 0;
		force_hpet_address = 0;
		force_hpet_resume_type = 0;
		hpet_force_user = c.user;
		fake_function &f = w.add(PCI_DEVFN(31, 0), 0x8086, c.device, 0x06010002);
		f.set32(0xd0, c.before);
		// Without this mask the fake drops the write, so the bits read back as zero and the hook
		// reports failure.
		if (c.takes)
			f.writable32(0xd0, 7u << 15);
		w.space.log.clear();
		w.scan();
		EXPECT_EQ(force_hpet_address, c.address) << c.what;
		EXPECT_EQ(force_hpet_resume_type, c.resume_type) << c.what;
		if (c.line) {
			EXPECT_TRUE(w.logged(c.line)) << c.what << host_log();
		} else {
			EXPECT_EQ(host_log().find("HPET"), std::string::npos) << c.what << host_log();
		}
		if (!c.line) {
			// Staying away means not even reading the register: the log holds reads as well as
			// writes.
			for (auto &a : w.space.log)
				EXPECT_FALSE(a.where == 0xd0) << c.what;
		}
		if (c.resume_type) {
			// Resume finds the enable gone and sets it again.
			f.set32(0xd0, 0);
			host_log_clear();
			force_hpet_resume();
			EXPECT_EQ((f.get32(0xd0) >> 15) & 7, 4u) << c.what;
			EXPECT_TRUE(w.logged("Force enabled HPET at resume")) << c.what;
		}
	}
}

TEST(HpetForce, IchEnablesThroughTheRootComplexBlock)
{
	struct {
		const char *what;
		// The low two bits pick the page and 0x80 is the enable: 0x02 gives 0xfed00000 + 2 *
		// 0x1000 = 0xfed02000, while 0x83 is already on at 0xfed03000.
		u32 hptc;
		bool rcba_on;
		unsigned long address;
		int resume_type, mapped;
	} cases[] = {
		{"off: switched on, block kept for resume", 0x00000002, true, 0xfed02000, 2, 1},
		{"already on: address only, block unmapped", 0x00000083, true, 0xfed03000, 0, 0},
		{"no root-complex block", 0, false, 0, 0, 0},
	};
	for (auto &c : cases) {
		// Aligned so the address has zero low bits, leaving bit 0 of the register at 0xf0 free for
		// the enable flag; the size covers the offset 0x3404 used below.
		void *block = aligned_alloc(0x4000, 0x4000);
		memset(block, 0, 0x4000);
		u32 &hptc = *reinterpret_cast<u32 *>(static_cast<u8 *>(block) + 0x3404);
		hptc = c.hptc;
		quirk_world w;
		hpet_address = force_hpet_address = 0;
		force_hpet_resume_type = 0;
		fake_function &f = w.add(PCI_DEVFN(31, 0), 0x8086, 0x27b8, 0x06010001);
		f.set32(0xf0, c.rcba_on ? (u32)host_phys_of(block) | 1 : 0);
		w.scan();
		EXPECT_EQ(force_hpet_address, c.address) << c.what;
		EXPECT_EQ(force_hpet_resume_type, c.resume_type) << c.what;
		EXPECT_EQ(host_early_ioremap().io_live, c.mapped) << c.what;
		EXPECT_EQ(w.logged("RCBA disabled; cannot force enable HPET"), !c.rcba_on) << c.what;
		if (c.resume_type) {
			EXPECT_EQ(hptc & 0x80, 0x80u);
			// Clears the enable behind the hook's back. Resume has to set it through the mapping
			// the scan left live, so the block is freed only after this.
			hptc &= ~0x80u;
			force_hpet_resume();
			EXPECT_EQ(hptc & 0x80, 0x80u) << c.what;
		}
		free(block);
	}
}

TEST(HpetForce, UserHooksNeedHpetForceAndSayHow)
{
	struct {
		const char *what;
		u16 vendor, device;
		int where;
		bool user;
		unsigned long address;
		int resume_type;
		// The whole register expected after the scan: 0xfed00000 plus the enable bit, 0x80 for the
		// VT8237 and 1 for the nForce, or 0 when nothing is to be written.
		u32 written;
	} cases[] = {
		{"VT8237 without hpet=force", 0x1106, 0x3227, 0x68, false, 0, 0, 0},
		{"VT8237", 0x1106, 0x3227, 0x68, true, 0xfed00000, 3, 0xfed00080},
		{"nForce without hpet=force", 0x10de, 0x0260, 0x44, false, 0, 0, 0},
		{"nForce", 0x10de, 0x0260, 0x44, true, 0xfed00000, 4, 0xfed00001},
	};
	for (auto &c : cases) {
		quirk_world w;
		hpet_address = force_hpet_address = 0;
		force_hpet_resume_type = 0;
		hpet_force_user = c.user;
		fake_function &f = w.add(PCI_DEVFN(17, 0), c.vendor, c.device, 0x06010000);
		// Every bit takes a write, so a stray one made without hpet=force would show too.
		f.writable32(c.where, 0xffffffff);
		w.scan();
		EXPECT_EQ(force_hpet_address, c.address) << c.what;
		EXPECT_EQ(force_hpet_resume_type, c.resume_type) << c.what;
		EXPECT_EQ(f.get32(c.where), c.written) << c.what;
		EXPECT_EQ(w.logged("HPET not enabled in BIOS. You might try hpet=force boot option"), !c.user) << c.what;
		if (c.resume_type) {
			f.set32(c.where, 0);
			force_hpet_resume();
			EXPECT_EQ(f.get32(c.where), c.written) << c.what;
		}
	}
}

TEST(HpetForce, Sb600KeepsHpetChannelsOffMsi)
{
	quirk_world w;
	// Cleared first, so that the 1 below has to come from the scan.
	hpet_msi_disable = 0;
	w.add(PCI_DEVFN(20, 0), 0x1002, 0x4385, 0x0c050014);
	w.scan();
	EXPECT_EQ(hpet_msi_disable, 1);
}

}  // namespace
