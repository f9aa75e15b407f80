// Active-state power management of PCI Express links: one record per link below a root or
// downstream port, the states both ends support within every endpoint's latency tolerance,
// and the Link Control bits of both ends set by a system-wide policy.
#include <quorv/export.h>
#include <quorv/pci.h>

#include <quorv/bug.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "pcie_aspm."

namespace {

constexpr u32 PCI_EXP_DEVCAP_L0S = 0x1c0;  // endpoint's acceptable L0s latency
constexpr u32 PCI_EXP_DEVCAP_L1 = 0xe00;   // endpoint's acceptable L1 latency
constexpr u32 PCI_EXP_DEVCAP_RBER = 0x8000;  // present since revision 1.1
constexpr u32 PCI_EXP_LNKCAP_CLKPM = 0x40000;
constexpr u16 PCI_EXP_LNKCTL_ASPMC = 0x0003;
constexpr u16 PCI_EXP_LNKCTL_RL = 0x0020;
constexpr u16 PCI_EXP_LNKCTL_CCC = 0x0040;
constexpr u16 PCI_EXP_LNKCTL_CLKREQ_EN = 0x0100;
constexpr u16 PCI_EXP_LNKSTA_LT = 0x0800;
constexpr u16 PCI_EXP_LNKSTA_SLC = 0x1000;

// The two L0s directions are tracked separately, so these values differ from the two-bit register
// field: L1 is 4 here but 2 in Link Control. pcie_config_aspm_link() translates between them.
constexpr u32 ASPM_STATE_L0S_UP = 1;
constexpr u32 ASPM_STATE_L0S_DW = 2;
constexpr u32 ASPM_STATE_L1 = 4;
constexpr u32 ASPM_STATE_L0S = ASPM_STATE_L0S_UP | ASPM_STATE_L0S_DW;
constexpr u32 ASPM_STATE_ALL = ASPM_STATE_L0S | ASPM_STATE_L1;

// The register field's encoding (1 L0s, 2 L1).
constexpr u32 PCIE_LINK_STATE_L0S_FIELD = 1;
constexpr u32 PCIE_LINK_STATE_L1_FIELD = 2;

}  // namespace

struct aspm_latency {
	u32 l0s;
	u32 l1;
};

// Describes one link, owned by the port above it through pdev->link_state. The aspm_* fields hold
// ASPM_STATE_* bits, and three bits are just enough for ASPM_STATE_ALL (7).
struct pcie_link_state {
	pci_dev *pdev;
	// Topmost link of the hierarchy; a link without a parent points to itself.
	pcie_link_state *root;
	pcie_link_state *parent;
	// Entry in the global link_list, while the member named link is the entry in the parent's
	// children list.
	list_head sibling;
	list_head children;
	list_head link;
	// Support is what both ends advertise; capable is support less what the endpoints' latency
	// limits rule out, and is recomputed. Disable is subtracted separately, so recomputing capable
	// does not bring back a disabled state.
	u32 aspm_support : 3;
	u32 aspm_enabled : 3;
	u32 aspm_capable : 3;
	u32 aspm_default : 3;
	u32 aspm_disable : 3;
	u32 clkpm_capable : 1;
	u32 clkpm_enabled : 1;
	u32 clkpm_default : 1;
	aspm_latency latency_up;
	aspm_latency latency_dw;
	// One entry per function number, 0 to 7, filled in for endpoints only.
	aspm_latency acceptable[8];
};

namespace {

// Holds values in the register's own encoding, not ASPM_STATE_* bits.
struct aspm_register_info {
	u32 support : 2;
	u32 enabled : 2;
	u32 latency_encoding_l0s;
	u32 latency_encoding_l1;
};

// The values index policy_str, so both must keep the same order. The zero-initialised aspm_policy
// therefore starts as POLICY_DEFAULT.
enum { POLICY_DEFAULT, POLICY_PERFORMANCE, POLICY_POWERSAVE };
const char *const policy_str[] = {"default", "performance", "powersave"};

int aspm_policy;
LIST_HEAD(link_list);
DEFINE_MUTEX(aspm_lock);

int pcie_cap(pci_dev *dev) { return pci_find_capability(dev, PCI_CAP_ID_EXP); }

u16 read_lnkctl(pci_dev *dev)
{
	u16 reg16 = 0;
	pci_read_config_word(dev, pcie_cap(dev) + PCI_EXP_LNKCTL, &reg16);
	return reg16;
}

void write_lnkctl(pci_dev *dev, u16 val) { pci_write_config_word(dev, pcie_cap(dev) + PCI_EXP_LNKCTL, val); }

bool is_link_port(const pci_dev *pdev)
{
	return pdev->pcie_type == PCI_EXP_TYPE_ROOT_PORT || pdev->pcie_type == PCI_EXP_TYPE_DOWNSTREAM;
}

bool is_endpoint(const pci_dev *dev)
{
	return dev->pcie_type == PCI_EXP_TYPE_ENDPOINT || dev->pcie_type == PCI_EXP_TYPE_LEG_END;
}

// The functions of the device below the link.
template <typename Fn>
void each_child(pcie_link_state *link, Fn fn)
{
	pci_dev *child;
	list_for_each_entry(child, &link->pdev->subordinate->devices, bus_list)
		fn(child);
}

// Gives only what the policy wishes for; pcie_config_aspm_link() cuts it down to what the link may
// use. The default policy returns the state found enabled when the link was set up.
u32 policy_to_aspm_state(pcie_link_state *link)
{
	switch (aspm_policy) {
	case POLICY_PERFORMANCE:
		return 0;
	case POLICY_POWERSAVE:
		return ASPM_STATE_ALL;
	default:
		return link->aspm_default;
	}
}

bool policy_to_clkpm_state(pcie_link_state *link)
{
	switch (aspm_policy) {
	case POLICY_PERFORMANCE:
		return false;
	case POLICY_POWERSAVE:
		return true;
	default:
		return link->clkpm_default;
	}
}

void pcie_set_clkpm_nocheck(pcie_link_state *link, bool enable)
{
	pci_dev *child;
	list_for_each_entry(child, &link->pdev->subordinate->devices, bus_list) {
		if (!pcie_cap(child))
			break;
		u16 reg16 = read_lnkctl(child);
		if (enable)
			reg16 |= PCI_EXP_LNKCTL_CLKREQ_EN;
		else
			reg16 &= (u16)~PCI_EXP_LNKCTL_CLKREQ_EN;
		write_lnkctl(child, reg16);
	}
	link->clkpm_enabled = enable;
}

void pcie_set_clkpm(pcie_link_state *link, bool enable)
{
	// Only enabling needs the capability. Switching off must still work after
	// pci_disable_link_state() has cleared clkpm_capable.
	if (!link->clkpm_capable && enable)
		return;
	if (link->clkpm_enabled == enable)
		return;
	pcie_set_clkpm_nocheck(link, enable);
}

// Clock power management: every function must support it for the link to use it.
void pcie_clkpm_cap_init(pcie_link_state *link, bool blacklist)
{
	bool capable = true, enabled = true;
	pci_dev *child;
	list_for_each_entry(child, &link->pdev->subordinate->devices, bus_list) {
		int pos = pcie_cap(child);
		// Leaves the clock fields at the zeroes from kzalloc(), so clock power management counts
		// as neither capable nor enabled.
		if (!pos)
			return;
		u32 reg32 = 0;
		pci_read_config_dword(child, pos + PCI_EXP_LNKCAP, &reg32);
		if (!(reg32 & PCI_EXP_LNKCAP_CLKPM)) {
			capable = false;
			enabled = false;
			break;
		}
		// One function with the bit clear makes the whole link count as not enabled, but does not
		// affect whether it is capable.
		if (!(read_lnkctl(child) & PCI_EXP_LNKCTL_CLKREQ_EN))
			enabled = false;
	}
	link->clkpm_enabled = link->clkpm_default = enabled;
	// A blacklisted link still records its current setting, so a policy asking for it to be off
	// finds a difference and writes the registers.
	link->clkpm_capable = blacklist ? 0 : capable;
}

// Both ends on one reference clock: say so to both and retrain the link.
void pcie_aspm_configure_common_clock(pcie_link_state *link)
{
	pci_dev *parent = link->pdev;
	pci_dev *child = list_entry(parent->subordinate->devices.next, pci_dev, bus_list);
	bool same_clock = true;
	u16 reg16 = 0;
	pci_read_config_word(child, pcie_cap(child) + PCI_EXP_LNKSTA, &reg16);
	if (!(reg16 & PCI_EXP_LNKSTA_SLC))
		same_clock = false;
	pci_read_config_word(parent, pcie_cap(parent) + PCI_EXP_LNKSTA, &reg16);
	if (!(reg16 & PCI_EXP_LNKSTA_SLC))
		same_clock = false;

	// The old values are indexed by function number, at most 7, and are kept for the restore after
	// a failed retrain.
	u16 child_reg[8] = {};
	each_child(link, [&](pci_dev *c) {
		u16 v = read_lnkctl(c);
		child_reg[PCI_FUNC(c->devfn)] = v;
		write_lnkctl(c, same_clock ? (u16)(v | PCI_EXP_LNKCTL_CCC) : (u16)(v & ~PCI_EXP_LNKCTL_CCC));
	});
	u16 parent_reg = read_lnkctl(parent);
	u16 v = same_clock ? (u16)(parent_reg | PCI_EXP_LNKCTL_CCC) : (u16)(parent_reg & ~PCI_EXP_LNKCTL_CCC);
	write_lnkctl(parent, v);
	// Retraining is started from the upstream port, and only after the clock bit is written at
	// both ends, so that the link trains with the new setting.
	write_lnkctl(parent, (u16)(v | PCI_EXP_LNKCTL_RL));

	unsigned long start = jiffies;
	for (;;) {
		pci_read_config_word(parent, pcie_cap(parent) + PCI_EXP_LNKSTA, &reg16);
		if (!(reg16 & PCI_EXP_LNKSTA_LT))
			return;
		// Gives up after one second. The status is read before the clock is checked, so a link
		// that has finished training is accepted even if the sleep ran past the limit.
		if (time_after(jiffies, start + HZ))
			break;
		msleep(1);
	}
	dev_printk(KERN_ERR, &parent->dev, "ASPM: Could not configure common clock\n");
	// Training did not finish in time: both ends get back the Link Control values they had before,
	// which also drops the retrain bit from the parent's value.
	each_child(link, [&](pci_dev *c) { write_lnkctl(c, child_reg[PCI_FUNC(c->devfn)]); });
	write_lnkctl(parent, parent_reg);
}

// Exit latencies in nanoseconds from their codes.
u32 calc_l0s_latency(u32 encoding) { return encoding == 7 ? 5000 : 64u << encoding; }
// For an endpoint's tolerance code 7 means no limit, and the largest u32 makes the comparisons in
// pcie_aspm_check_latency() pass.
u32 calc_l0s_acceptable(u32 encoding) { return encoding == 7 ? ~0u : 64u << encoding; }
// Doubles from 1000 ns: code 3 gives 8000, code 6 gives 64000, and the open-ended code 7 is taken
// as 65000.
u32 calc_l1_latency(u32 encoding) { return encoding == 7 ? 65000 : 1000u << encoding; }
u32 calc_l1_acceptable(u32 encoding) { return encoding == 7 ? ~0u : 1000u << encoding; }

void pcie_get_aspm_reg(pci_dev *pdev, aspm_register_info *info)
{
	u32 reg32 = 0;
	pci_read_config_dword(pdev, pcie_cap(pdev) + PCI_EXP_LNKCAP, &reg32);
	// Bits 10-11 hold the supported states, bits 12-14 the L0s exit latency code and bits 15-17
	// the L1 code.
	info->support = (reg32 >> 10) & 3;
	info->latency_encoding_l0s = (reg32 >> 12) & 7;
	info->latency_encoding_l1 = (reg32 >> 15) & 7;
	info->enabled = read_lnkctl(pdev) & PCI_EXP_LNKCTL_ASPMC;
}

// Walks from the endpoint's link up to the root and removes each state whose exit latency exceeds
// what the endpoint accepts. It only clears bits, so aspm_capable must be reset from aspm_support
// before a fresh evaluation.
void pcie_aspm_check_latency(pci_dev *endpoint)
{
	// An endpoint known to be in a low-power state sets no limit. This is why
	// pcie_aspm_pm_state_change() evaluates the hierarchy again.
	if (endpoint->current_state != PCI_D0 && endpoint->current_state != PCI_UNKNOWN)
		return;
	pcie_link_state *link = endpoint->bus->self->link_state;
	aspm_latency *acceptable = &link->acceptable[PCI_FUNC(endpoint->devfn)];
	u32 l1_switch_latency = 0;
	while (link) {
		if ((link->aspm_capable & ASPM_STATE_L0S_UP) && link->latency_up.l0s > acceptable->l0s)
			link->aspm_capable &= ~ASPM_STATE_L0S_UP;
		if ((link->aspm_capable & ASPM_STATE_L0S_DW) && link->latency_dw.l0s > acceptable->l0s)
			link->aspm_capable &= ~ASPM_STATE_L0S_DW;
		// Both ends have to leave L1, so the slower one counts.
		u32 latency = max(link->latency_up.l1, link->latency_dw.l1);
		if ((link->aspm_capable & ASPM_STATE_L1) && latency + l1_switch_latency > acceptable->l1)
			link->aspm_capable &= ~ASPM_STATE_L1;
		// Each further link on the way up adds 1000 ns. With 8000 accepted and 8000 on every link,
		// the first link keeps L1 (8000 + 0) and the next loses it (8000 + 1000).
		l1_switch_latency += 1000;
		link = link->parent;
	}
}

void pcie_aspm_cap_init(pcie_link_state *link, bool blacklist)
{
	pci_dev *parent = link->pdev;
	pci_dev *child = list_entry(parent->subordinate->devices.next, pci_dev, bus_list);
	if (blacklist) {
		// Enabled as everything so that the next programming turns everything off.
		link->aspm_enabled = ASPM_STATE_ALL;
		link->aspm_disable = ASPM_STATE_ALL;
		return;
	}
	// Must come before the capability registers are read, since the exit latencies a device
	// reports can depend on the common clock setting.
	pcie_aspm_configure_common_clock(link);

	aspm_register_info upreg, dwreg;
	pcie_get_aspm_reg(parent, &upreg);
	pcie_get_aspm_reg(child, &dwreg);
	if (dwreg.support & upreg.support & PCIE_LINK_STATE_L0S_FIELD)
		link->aspm_support |= ASPM_STATE_L0S;
	// L0s is entered by the transmitting side: the upward direction is switched on in the device
	// below, the downward one in the port above. Hence the crossed names.
	if (dwreg.enabled & PCIE_LINK_STATE_L0S_FIELD)
		link->aspm_enabled |= ASPM_STATE_L0S_UP;
	if (upreg.enabled & PCIE_LINK_STATE_L0S_FIELD)
		link->aspm_enabled |= ASPM_STATE_L0S_DW;
	link->latency_up.l0s = calc_l0s_latency(upreg.latency_encoding_l0s);
	link->latency_dw.l0s = calc_l0s_latency(dwreg.latency_encoding_l0s);
	if (upreg.support & dwreg.support & PCIE_LINK_STATE_L1_FIELD)
		link->aspm_support |= ASPM_STATE_L1;
	// Unlike L0s, L1 counts as enabled only when both ends have it on.
	if (upreg.enabled & dwreg.enabled & PCIE_LINK_STATE_L1_FIELD)
		link->aspm_enabled |= ASPM_STATE_L1;
	link->latency_up.l1 = calc_l1_latency(upreg.latency_encoding_l1);
	link->latency_dw.l1 = calc_l1_latency(dwreg.latency_encoding_l1);

	link->aspm_default = link->aspm_enabled;
	// Has to be set before the endpoint loop below, which takes bits away from it.
	link->aspm_capable = link->aspm_support;
	each_child(link, [&](pci_dev *c) {
		if (c->pcie_type == PCI_EXP_TYPE_PCI_BRIDGE)
			link->aspm_disable = ASPM_STATE_ALL;
	});

	each_child(link, [&](pci_dev *c) {
		if (!is_endpoint(c))
			return;
		u32 reg32 = 0;
		pci_read_config_dword(c, pcie_cap(c) + PCI_EXP_DEVCAP, &reg32);
		aspm_latency *acceptable = &link->acceptable[PCI_FUNC(c->devfn)];
		acceptable->l0s = calc_l0s_acceptable((reg32 & PCI_EXP_DEVCAP_L0S) >> 6);
		acceptable->l1 = calc_l1_acceptable((reg32 & PCI_EXP_DEVCAP_L1) >> 9);
		// This may also reduce links higher up, so the caller reprograms the whole path with
		// pcie_config_aspm_path().
		pcie_aspm_check_latency(c);
	});
}

// Expects val in the register's two-bit encoding. It is not masked, so passing ASPM_STATE_L1 (4)
// would set a bit outside the field.
void pcie_config_aspm_dev(pci_dev *pdev, u32 val)
{
	u16 reg16 = read_lnkctl(pdev);
	reg16 = (u16)((reg16 & ~PCI_EXP_LNKCTL_ASPMC) | val);
	write_lnkctl(pdev, reg16);
}

// Programs both ends with the part of state the link can use and is allowed to. For example, state
// 7 with capable 7 and disable 4 leaves 3, which writes L0s alone to each end. When the result
// equals aspm_enabled, no register is touched.
void pcie_config_aspm_link(pcie_link_state *link, u32 state)
{
	state &= link->aspm_capable & ~link->aspm_disable;
	if (link->aspm_enabled == state)
		return;
	// State 5 (L0S_UP and L1) becomes 2 for the upstream end and 3 for the functions below.
	u32 upstream = 0, dwstream = 0;
	if (state & ASPM_STATE_L0S_UP)
		dwstream |= PCIE_LINK_STATE_L0S_FIELD;
	if (state & ASPM_STATE_L0S_DW)
		upstream |= PCIE_LINK_STATE_L0S_FIELD;
	if (state & ASPM_STATE_L1) {
		upstream |= PCIE_LINK_STATE_L1_FIELD;
		dwstream |= PCIE_LINK_STATE_L1_FIELD;
	}
	// The upstream end enables L1 first and disables it last.
	pci_dev *parent = link->pdev;
	if (state & ASPM_STATE_L1)
		pcie_config_aspm_dev(parent, upstream);
	each_child(link, [&](pci_dev *c) { pcie_config_aspm_dev(c, dwstream); });
	if (!(state & ASPM_STATE_L1))
		pcie_config_aspm_dev(parent, upstream);
	link->aspm_enabled = state;
}

// Goes up to the root because an endpoint's latency limit can change every link above it.
void pcie_config_aspm_path(pcie_link_state *link)
{
	while (link) {
		pcie_config_aspm_link(link, policy_to_aspm_state(link));
		link = link->parent;
	}
}

// A device without the capability, or one older than revision 1.1 unless forced, keeps the
// link out of power management.
bool pcie_aspm_sanity_check(pci_dev *pdev)
{
	pci_dev *child;
	list_for_each_entry(child, &pdev->subordinate->devices, bus_list) {
		int pos = pcie_cap(child);
		if (!pos)
			return false;
		u32 reg32 = 0;
		pci_read_config_dword(child, pos + PCI_EXP_DEVCAP, &reg32);
		if (!(reg32 & PCI_EXP_DEVCAP_RBER) && !aspm_force) {
			dev_printk(KERN_INFO, &child->dev,
				"disabling ASPM on pre-1.1 PCIe device.  You can enable it with 'pcie_aspm=force'\n");
			return false;
		}
	}
	return true;
}

// Allocates the record and hooks it into both lists and the port; returns null when memory runs
// out or a downstream port has no tracked link above it. The caller holds aspm_lock.
pcie_link_state *alloc_pcie_link_state(pci_dev *pdev)
{
	auto *link = (pcie_link_state *)kzalloc(sizeof(pcie_link_state), GFP_KERNEL);
	if (!link)
		return nullptr;
	INIT_LIST_HEAD(&link->sibling);
	INIT_LIST_HEAD(&link->children);
	INIT_LIST_HEAD(&link->link);
	link->pdev = pdev;
	if (pdev->pcie_type == PCI_EXP_TYPE_DOWNSTREAM) {
		// A downstream port sits on the switch's internal bus. That bus's parent leads to the port
		// above the switch, which owns the parent link.
		pci_dev *above = pdev->bus->parent ? pdev->bus->parent->self : nullptr;
		pcie_link_state *parent = above ? above->link_state : nullptr;
		if (!parent) {
			kfree(link);
			return nullptr;
		}
		link->parent = parent;
		list_add(&link->link, &parent->children);
	}
	// Parents are set up before their children, so the parent's root is already valid.
	link->root = link->parent ? link->parent->root : link;
	list_add(&link->sibling, &link_list);
	pdev->link_state = link;
	return link;
}

// Recomputes aspm_capable for one hierarchy, without writing registers. Callers follow with
// pcie_config_aspm_path() to apply the result.
void pcie_update_aspm_capable(pcie_link_state *root)
{
	BUG_ON(root->parent);
	pcie_link_state *link;
	// All links are reset before any endpoint is checked. A check clears bits in links further up,
	// and resetting in the same pass could restore a bit another endpoint had just removed.
	list_for_each_entry(link, &link_list, sibling) {
		if (link->root == root)
			link->aspm_capable = link->aspm_support;
	}
	list_for_each_entry(link, &link_list, sibling) {
		if (link->root != root)
			continue;
		each_child(link, [](pci_dev *c) {
			if (is_endpoint(c))
				pcie_aspm_check_latency(c);
		});
	}
}

}  // namespace

extern "C" {

int aspm_disabled;
int aspm_force;

void pcie_aspm_init_link_state(pci_dev *pdev)
{
	if (!pdev->subordinate)
		return;
	bool blacklist = !pcie_aspm_sanity_check(pdev);
	if (aspm_disabled || !pdev->is_pcie || pdev->link_state || !is_link_port(pdev))
		return;
	// A root port behind another bridge is not a link of this hierarchy.
	if (pdev->pcie_type == PCI_EXP_TYPE_ROOT_PORT && pdev->bus->self)
		return;

	// pci_bus_sem keeps the device lists stable and aspm_lock guards the link records. They are
	// taken in this order throughout, and reversing it in one place could deadlock.
	down_read(&pci_bus_sem);
	if (list_empty(&pdev->subordinate->devices)) {
		up_read(&pci_bus_sem);
		return;
	}
	mutex_lock(&aspm_lock);
	pcie_link_state *link = alloc_pcie_link_state(pdev);
	if (link) {
		pcie_aspm_cap_init(link, blacklist);
		pcie_clkpm_cap_init(link, blacklist);
		// The new endpoints may have lowered what the links above can use, so the whole path is
		// programmed; the clock setting concerns this link only.
		pcie_config_aspm_path(link);
		pcie_set_clkpm(link, policy_to_clkpm_state(link));
	}
	mutex_unlock(&aspm_lock);
	up_read(&pci_bus_sem);
}

// Called for the device going away; the link record belongs to the port above it.
void pcie_aspm_exit_link_state(pci_dev *pdev)
{
	pci_dev *parent = pdev->bus->self;
	if (!pdev->is_pcie || !parent || !parent->link_state || !is_link_port(parent))
		return;
	down_read(&pci_bus_sem);
	mutex_lock(&aspm_lock);
	// Every function of the slot goes before the link does.
	if (list_is_singular(&parent->subordinate->devices) &&
	    parent->subordinate->devices.next == &pdev->bus_list) {
		pcie_link_state *link = parent->link_state;
		pcie_link_state *root = link->root;
		pcie_link_state *parent_link = link->parent;
		// Switches the states off while the function is still on the bus list, because the
		// programming reaches the lower end through that list.
		pcie_config_aspm_link(link, 0);
		list_del(&link->sibling);
		list_del(&link->link);
		// Cleared before the free so that the port does not keep a dangling pointer.
		parent->link_state = nullptr;
		kfree(link);
		if (parent_link) {
			// With this link off link_list its endpoints no longer count, so the links above may
			// regain states. A link without a parent was its own root and has just been freed,
			// hence the test.
			pcie_update_aspm_capable(root);
			pcie_config_aspm_path(parent_link);
		}
	}
	mutex_unlock(&aspm_lock);
	up_read(&pci_bus_sem);
}

void pcie_aspm_pm_state_change(pci_dev *pdev)
{
	if (aspm_disabled || !pdev->is_pcie || !pdev->link_state || !is_link_port(pdev))
		return;
	pcie_link_state *link = pdev->link_state;
	down_read(&pci_bus_sem);
	mutex_lock(&aspm_lock);
	pcie_update_aspm_capable(link->root);
	pcie_config_aspm_path(link);
	mutex_unlock(&aspm_lock);
	up_read(&pci_bus_sem);
}

// Takes states away from the link for good: later policy changes still go through aspm_disable and
// clkpm_capable, and nothing here gives the bits back. For a port the link below it is meant, for
// another device the link above it.
void pci_disable_link_state(pci_dev *pdev, int state)
{
	if (aspm_disabled || !pdev->is_pcie)
		return;
	pci_dev *parent = is_link_port(pdev) ? pdev : pdev->bus->self;
	if (!parent || !parent->link_state)
		return;
	down_read(&pci_bus_sem);
	mutex_lock(&aspm_lock);
	pcie_link_state *link = parent->link_state;
	if (state & PCIE_LINK_STATE_L0S)
		link->aspm_disable |= ASPM_STATE_L0S;
	if (state & PCIE_LINK_STATE_L1)
		link->aspm_disable |= ASPM_STATE_L1;
	pcie_config_aspm_link(link, policy_to_aspm_state(link));
	if (state & PCIE_LINK_STATE_CLKPM) {
		link->clkpm_capable = 0;
		pcie_set_clkpm(link, false);
	}
	mutex_unlock(&aspm_lock);
	up_read(&pci_bus_sem);
}
EXPORT_SYMBOL(pci_disable_link_state);

// Has no effect once pcie_aspm=force was given. It only sets a flag and does not reprogram links
// already set up.
void pcie_no_aspm(void)
{
	if (!aspm_force)
		aspm_disabled = 1;
}

int pcie_aspm_enabled(void) { return !aspm_disabled; }

int pcie_aspm_set_policy(const char *val, kernel_param *)
{
	int i = 0;
	// Compares only as many characters as the policy name has, so the newline of a sysfs write
	// does not matter: "powersave\n" matches.
	for (; i < (int)ARRAY_SIZE(policy_str); i++)
		if (!strncmp(val, policy_str[i], strlen(policy_str[i])))
			break;
	if (i >= (int)ARRAY_SIZE(policy_str))
		return -EINVAL;
	if (i == aspm_policy)
		return 0;
	down_read(&pci_bus_sem);
	mutex_lock(&aspm_lock);
	// Set before the walk, since the two policy functions read it for each link.
	aspm_policy = i;
	pcie_link_state *link;
	list_for_each_entry(link, &link_list, sibling) {
		pcie_config_aspm_link(link, policy_to_aspm_state(link));
		pcie_set_clkpm(link, policy_to_clkpm_state(link));
	}
	mutex_unlock(&aspm_lock);
	up_read(&pci_bus_sem);
	return 0;
}

// Lists all policies with the current one in brackets, for example "default [performance]
// powersave ", and returns the length.
int pcie_aspm_get_policy(char *buffer, kernel_param *)
{
	int cnt = 0;
	for (int i = 0; i < (int)ARRAY_SIZE(policy_str); i++)
		cnt += sprintf(buffer + cnt, i == aspm_policy ? "[%s] " : "%s ", policy_str[i]);
	return cnt;
}

}  // extern "C"

module_param_call(policy, pcie_aspm_set_policy, pcie_aspm_get_policy, nullptr, 0644);

namespace {

// Returns 1 even for an unknown value, which tells the kernel that the option has been handled.
int pcie_aspm_disable(char *str)
{
	if (!strcmp(str, "off")) {
		aspm_disabled = 1;
		printk(KERN_INFO "PCIe ASPM is disabled\n");
	} else if (!strcmp(str, "force")) {
		aspm_force = 1;
		printk(KERN_INFO "PCIe ASPM is forcedly enabled\n");
	}
	return 1;
}

}  // namespace

__setup("pcie_aspm=", pcie_aspm_disable);
