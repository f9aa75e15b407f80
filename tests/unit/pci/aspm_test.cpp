// Link power management over scanned fake hierarchies: the Link Control bits each policy
// gives both ends, pre-1.1 devices, the latency budget across a switch, removal of a
// multi-function device and states a driver forbids.
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <quorv/errno.h>

#include <string>

namespace {

constexpr int CAP = 0x40;  // the PCI Express capability of every fake function here
constexpr int DEVCAP = CAP + 4, LNKCAP = CAP + 0x0c, LNKCTL = CAP + 0x10, LNKSTA = CAP + 0x12;
constexpr u32 RBER = 0x8000, CLKPM = 0x40000;
constexpr u16 CLKREQ = 0x100, CCC = 0x40;

struct fn_spec {
	int type;          // port type
	u32 lnkcap;        // support bits 11..10, latency codes, clock PM bit 18
	u16 lnkctl;        // what the firmware left
	u32 devcap = RBER | 0xfc0;  // no latency limit, revision 1.1
};

// Support of L0s and L1 with the given exit-latency codes.
constexpr u32 lnkcap(u32 l0s_code, u32 l1_code, bool clkpm = false)
{
	return 3u << 10 | l0s_code << 12 | l1_code << 15 | (clkpm ? CLKPM : 0);
}

struct aspm_world : quirk_world {
	int disabled = aspm_disabled, force = aspm_force;
	aspm_world() { pcie_aspm_set_policy("default", nullptr); }
	~aspm_world()
	{
		pcie_aspm_set_policy("default", nullptr);
		aspm_disabled = disabled;
		aspm_force = force;
	}
	fake_function &pcie(int busnr, int devfn, const fn_spec &s, int secondary = -1, int subordinate = -1)
	{
		bool bridge = secondary >= 0;
		fake_function &f = add(devfn, 0x8086, 0x1000, bridge ? 0x06040000 : 0x02000000,
			(u8)((bridge ? PCI_HEADER_TYPE_BRIDGE : 0) | (PCI_FUNC(devfn) ? 0 : 0x80)), busnr);
		f.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		f.set8(PCI_CAPABILITY_LIST, CAP);
		f.set8(CAP, PCI_CAP_ID_EXP);
		f.set16(CAP + PCI_EXP_FLAGS, (u16)(2 | s.type << 4));
		f.set32(DEVCAP, s.devcap);
		f.set32(LNKCAP, s.lnkcap);
		f.set16(LNKCTL, s.lnkctl);
		f.set16(LNKSTA, 0x1000);  // slot clock
		f.writable[LNKCTL] = 0x63;
		f.writable[LNKCTL + 1] = 0x01;
		if (bridge) {
			f.set8(PCI_PRIMARY_BUS, (u8)busnr);
			f.set8(PCI_SECONDARY_BUS, (u8)secondary);
			f.set8(PCI_SUBORDINATE_BUS, (u8)subordinate);
		}
		return f;
	}
	u16 ctl(int busnr, int devfn) { return (u16)(space.fns[{busnr, devfn}].get32(LNKCTL) & 0xffff); }
	u16 aspm(int busnr, int devfn) { return ctl(busnr, devfn) & 3; }
	std::string policy()
	{
		char buf[64];
		int n = pcie_aspm_get_policy(buf, nullptr);
		return std::string(buf, n);
	}
};

const int RP = PCI_DEVFN(0x1c, 0), EP = PCI_DEVFN(0, 0);

// A root port and one endpoint, both supporting L0s and L1; the firmware enabled L1 and the
// clock request.
void root_and_endpoint(aspm_world &w, u32 ep_devcap = RBER | 0xfc0)
{
	w.pcie(0, RP, {PCI_EXP_TYPE_ROOT_PORT, lnkcap(1, 1), 2}, 1, 1);
	w.pcie(1, EP, {PCI_EXP_TYPE_ENDPOINT, lnkcap(1, 1, true), (u16)(2 | CLKREQ), ep_devcap});
}

TEST(Aspm, PoliciesProgramBothEndsAndDefaultRestoresTheFirmwareChoice)
{
	aspm_world w;
	root_and_endpoint(w);
	w.scan();
	ASSERT_NE(w.dev(RP)->link_state, nullptr);
	EXPECT_EQ(w.policy(), "[default] performance powersave ");

	struct {
		const char *policy;
		int result;
		u16 up, down;
		bool clkreq;
	} steps[] = {
		{"default", 0, 2, 2, true},
		{"powersave\n", 0, 3, 3, true},
		{"performance", 0, 0, 0, false},
		{"sleepy", -EINVAL, 0, 0, false},
		{"default", 0, 2, 2, true},
	};
	for (auto &s : steps) {
		SCOPED_TRACE(s.policy);
		EXPECT_EQ(pcie_aspm_set_policy(s.policy, nullptr), s.result);
		EXPECT_EQ(w.aspm(0, RP), s.up);
		EXPECT_EQ(w.aspm(1, EP), s.down);
		EXPECT_EQ((w.ctl(1, EP) & CLKREQ) != 0, s.clkreq);
	}
	EXPECT_EQ(w.ctl(1, EP) & CCC, CCC);  // common clock set
}

TEST(Aspm, PreRevisionDevicesAndTheBootOptions)
{
	const char *pre = "disabling ASPM on pre-1.1 PCIe device.  You can enable it with 'pcie_aspm=force'";
	struct {
		const char *what;
		bool rber, force, disabled;
		bool record, message;
		u16 aspm;  // both ends afterwards
	} cases[] = {
		{"revision 1.1", true, false, false, true, false, 2},
		{"pre-1.1", false, false, false, true, true, 0},
		{"pre-1.1 forced", false, true, false, true, false, 2},
		{"disabled", true, false, true, false, false, 2},
		{"disabled, pre-1.1", false, false, true, false, true, 2},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		aspm_world w;
		aspm_force = c.force;
		aspm_disabled = c.disabled;
		root_and_endpoint(w, (c.rber ? RBER : 0) | 0xfc0);
		w.scan();
		EXPECT_EQ(w.dev(RP)->link_state != nullptr, c.record);
		EXPECT_EQ(w.logged(pre), c.message);
		EXPECT_EQ(w.aspm(0, RP), c.aspm);
		EXPECT_EQ(w.aspm(1, EP), c.aspm);
		EXPECT_EQ(pcie_aspm_enabled(), !c.disabled);
	}
}

TEST(Aspm, EachSwitchOnTheWaySpendsAMicrosecondOfTheEndpointsL1Budget)
{
	aspm_world w;
	const int USP = PCI_DEVFN(0, 0), DSP = PCI_DEVFN(1, 0);
	w.pcie(0, RP, {PCI_EXP_TYPE_ROOT_PORT, lnkcap(0, 0), 0}, 1, 3);
	w.pcie(1, USP, {PCI_EXP_TYPE_UPSTREAM, lnkcap(0, 0), 0}, 2, 3);
	w.pcie(2, DSP, {PCI_EXP_TYPE_DOWNSTREAM, lnkcap(0, 0), 0}, 3, 3);
	// Tolerates 64 ns of L0s and 1 us of L1.
	w.pcie(3, EP, {PCI_EXP_TYPE_ENDPOINT, lnkcap(0, 0), 0, RBER});
	w.scan();
	ASSERT_NE(w.dev(DSP, 2)->link_state, nullptr);
	ASSERT_EQ(pcie_aspm_set_policy("powersave", nullptr), 0);
	EXPECT_EQ(w.aspm(2, DSP), 3);  // 1000 ns on its own link: within budget
	EXPECT_EQ(w.aspm(3, EP), 3);
	EXPECT_EQ(w.aspm(0, RP), 1);  // 1000 + 1000 ns above the switch: L1 dropped, L0s kept
	EXPECT_EQ(w.aspm(1, USP), 1);
}

TEST(Aspm, TheLinkGoesWithTheSlotsLastFunction)
{
	aspm_world w;
	w.pcie(0, RP, {PCI_EXP_TYPE_ROOT_PORT, lnkcap(1, 1), 2}, 1, 1);
	w.pcie(1, PCI_DEVFN(0, 0), {PCI_EXP_TYPE_ENDPOINT, lnkcap(1, 1), 2});
	w.pcie(1, PCI_DEVFN(0, 1), {PCI_EXP_TYPE_ENDPOINT, lnkcap(1, 1), 2});
	w.scan();
	pci_dev *rp = w.dev(RP);
	ASSERT_NE(rp->link_state, nullptr);
	pci_remove_bus_device(w.dev(PCI_DEVFN(0, 1), 1));
	EXPECT_NE(rp->link_state, nullptr);
	EXPECT_EQ(w.aspm(0, RP), 2);
	pci_remove_bus_device(w.dev(PCI_DEVFN(0, 0), 1));
	EXPECT_EQ(rp->link_state, nullptr);
	EXPECT_EQ(w.aspm(0, RP), 0);  // switched off before the record went
}

TEST(Aspm, StatesADriverForbidsStayOffUnderEveryPolicy)
{
	struct {
		int forbid;
		u16 up, down;  // under "powersave"
		bool clkreq;
	} cases[] = {
		{PCIE_LINK_STATE_L0S, 2, 2, true},
		{PCIE_LINK_STATE_L1, 1, 1, true},
		{PCIE_LINK_STATE_CLKPM, 3, 3, false},
		{PCIE_LINK_STATE_L0S | PCIE_LINK_STATE_L1, 0, 0, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.forbid);
		aspm_world w;
		root_and_endpoint(w);
		w.scan();
		pci_disable_link_state(w.dev(EP, 1), c.forbid);  // an endpoint names the link above it
		ASSERT_EQ(pcie_aspm_set_policy("powersave", nullptr), 0);
		EXPECT_EQ(w.aspm(0, RP), c.up);
		EXPECT_EQ(w.aspm(1, EP), c.down);
		EXPECT_EQ((w.ctl(1, EP) & CLKREQ) != 0, c.clkreq);
	}
}

}  // namespace
