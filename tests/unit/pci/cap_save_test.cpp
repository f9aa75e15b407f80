// The PCI Express and PCI-X control registers come back after a save, a reset that clears
// them and a restore: the registers this kind of function has, and only those.
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <algorithm>
#include <vector>

#include <quorv/errno.h>
#include <quorv/slab.h>

namespace {

constexpr int EXP = 0x40, PCIX = 0x60;

// A function at 00:05.0 with a PCI Express capability (flags word given) and PCI-X after it.
fake_function &function(quirk_world &w, u16 exp_flags)
{
	fake_function &f = w.add(PCI_DEVFN(5, 0), 0x1234, 0x5678, 0x02000000);
	f.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
	f.set8(PCI_CAPABILITY_LIST, EXP);
	f.set8(EXP, PCI_CAP_ID_EXP);
	f.set8(EXP + 1, PCIX);
	f.set16(EXP + 2, exp_flags);
	f.set8(PCIX, PCI_CAP_ID_PCIX);
	for (int reg = 0x08; reg <= 0x38; reg += 4)
		f.writable32(EXP + reg, 0xffffffff);
	f.writable32(PCIX, 0xffff0000);
	return f;
}

TEST(CapSave, ControlRegistersSurviveAResetForTheFunctionsKind)
{
	const std::vector<int> all = {0x08, 0x10, 0x18, 0x1c, 0x28, 0x30, 0x38};
	struct {
		const char *what;
		u16 flags;  // version in bits 3..0, type in 7..4, slot bit 0x100
		std::vector<int> kept;
	} cases[] = {
		{"version 1 endpoint", 0x0001, {0x08, 0x10}},
		{"version 1 root port", 0x0041, {0x08, 0x10, 0x18, 0x1c}},
		{"version 1 downstream port with a slot", 0x0161, {0x08, 0x18}},
		{"version 1 upstream port", 0x0051, {0x08}},
		{"version 1 event collector", 0x00a1, {0x08, 0x1c}},
		{"version 2 upstream port", 0x0052, all},
	};
	for (auto &c : cases) {
		quirk_world w;
		fake_function &f = function(w, c.flags);
		w.scan();
		pci_dev *d = w.dev(PCI_DEVFN(5, 0));
		for (int reg : all)
			f.set16(EXP + reg, (u16)(0x1100 + reg));
		f.set16(PCIX + 2, 0x000c);
		ASSERT_EQ(pci_save_state(d), 0) << c.what;
		for (int reg : all)
			f.set16(EXP + reg, 0);
		f.set16(PCIX + 2, 0);
		ASSERT_EQ(pci_restore_state(d), 0) << c.what;
		for (int reg : all) {
			bool kept = std::find(c.kept.begin(), c.kept.end(), reg) != c.kept.end();
			EXPECT_EQ(f.get32(EXP + reg) & 0xffff, kept ? 0x1100u + reg : 0u) << c.what << " " << reg;
		}
		EXPECT_EQ(f.get32(PCIX) >> 16, 0x000cu) << c.what;
	}
}

TEST(CapSave, SavingWithoutItsBufferFailsAndSaysWhich)
{
	for (char cap : {PCI_CAP_ID_EXP, PCI_CAP_ID_PCIX}) {
		quirk_world w;
		function(w, 0x0002);
		w.scan();
		pci_dev *d = w.dev(PCI_DEVFN(5, 0));
		pci_cap_saved_state *state = pci_find_saved_cap(d, cap);
		ASSERT_NE(state, nullptr);
		list_del(&state->next);
		kfree(state);
		host_log_clear();
		EXPECT_EQ(pci_save_state(d), -ENOMEM);
		EXPECT_TRUE(w.logged(cap == PCI_CAP_ID_EXP ? "buffer not found in pci_save_pcie_state"
							   : "buffer not found in pci_save_pcix_state"))
			<< host_log();
	}
	// A function with neither capability has no buffer and saves fine.
	quirk_world w;
	w.add(PCI_DEVFN(5, 0), 0x1234, 0x5678, 0x02000000);
	w.scan();
	pci_dev *d = w.dev(PCI_DEVFN(5, 0));
	EXPECT_TRUE(list_empty(&d->saved_cap_space));
	EXPECT_EQ(pci_save_state(d), 0);
}

}  // namespace
