// PCI Express ports: which services a port offers from its capabilities, the MSI-X entries its
// services are given, and how the service drivers' recovery answers merge.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/pcieport_if.h>

#include <vector>

namespace {

// A port with the PCI Express capability at 0x40 and extended capabilities chained from 0x100.
struct port_fixture {
	fake_config_space space;
	pci_bus bus{};
	pci_dev dev{};
	port_fixture(int type, bool slot, bool hotplug, std::vector<int> ext_caps)
	{
		fake_function &f = space.add(0, 0x18, 0x1b36, 0x000c, 0x06040000, 1);
		f.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		f.set8(PCI_CAPABILITY_LIST, 0x40);
		f.set8(0x40, PCI_CAP_ID_EXP);
		// Capability version 2 in the low bits, the port type from bit 4, and the slot bit apart
		// from the hot-plug bit below, so that a test can set either one alone.
		f.set16(0x40 + PCI_EXP_FLAGS, (u16)(2 | type << 4 | (slot ? PCI_EXP_FLAGS_SLOT : 0)));
		f.set32(0x40 + PCI_EXP_SLTCAP, hotplug ? PCI_EXP_SLTCAP_HPC : 0);
		int pos = 0x100;
		for (size_t i = 0; i < ext_caps.size(); i++) {
			// Capabilities are 0x40 apart and the last has next 0: two of them give 0x100 -> 0x140
			// -> end. With none, the dword at 0x100 stays 0, which is an empty list.
			int next = i + 1 < ext_caps.size() ? pos + 0x40 : 0;
			f.set32(pos, (u32)ext_caps[i] | 1u << 16 | (u32)next << 20);
			pos = next;
		}
		fake_space = &space;
		bus.ops = &fake_pci_ops;
		dev.bus = &bus;
		dev.devfn = 0x18;
		// The extended capabilities start at 0x100, past a 256-byte space, so the full size is
		// needed to find them.
		dev.cfg_size = 4096;
	}
	~port_fixture() { fake_space = nullptr; }
};

TEST(PciePort, ServicesFromCapabilities)
{
	const int PME = PCIE_PORT_SERVICE_PME, AER = PCIE_PORT_SERVICE_AER, HP = PCIE_PORT_SERVICE_HP,
		  VC = PCIE_PORT_SERVICE_VC;
	// Power management events come with root ports only. Hot-plug needs both the slot bit and the
	// hot-plug bit; either alone adds nothing.
	struct {
		const char *what;
		int type;
		bool slot, hotplug;
		std::vector<int> ext_caps;
		int services;
	} cases[] = {
		{"bare root port", PCI_EXP_TYPE_ROOT_PORT, false, false, {}, PME},
		{"root port with slot, hot-plug and errors", PCI_EXP_TYPE_ROOT_PORT, true, true, {PCI_EXT_CAP_ID_ERR}, PME | AER | HP},
		{"slot without hot-plug", PCI_EXP_TYPE_ROOT_PORT, true, false, {}, PME},
		{"hot-plug bit without a slot", PCI_EXP_TYPE_ROOT_PORT, false, true, {}, PME},
		{"upstream port with nothing", PCI_EXP_TYPE_UPSTREAM, false, false, {}, 0},
		{"downstream port with channels after errors", PCI_EXP_TYPE_DOWNSTREAM, false, false,
			{PCI_EXT_CAP_ID_ERR, PCI_EXT_CAP_ID_VC}, AER | VC},
		{"channels only", PCI_EXP_TYPE_UPSTREAM, false, false, {PCI_EXT_CAP_ID_VC}, VC},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		host_reset();
		port_fixture port(c.type, c.slot, c.hotplug, c.ext_caps);
		EXPECT_EQ(get_port_device_capability(&port.dev), c.services);
	}
}

TEST(PciePort, MsixEntriesPickedPerService)
{
	const int all = PCIE_PORT_SERVICE_PME | PCIE_PORT_SERVICE_AER | PCIE_PORT_SERVICE_HP | PCIE_PORT_SERVICE_VC;
	// The picked list holds each table entry once, in order of first use, and slot[] gives each
	// service its index in that list, not the table entry. With entries 3, 1, 3 the list is {3, 1}
	// and the services get 0, 1, 0. A service without an entry or outside the mask gets -1.
	struct {
		const char *what;
		int entry[4];  // PME, AER, HP, VC
		int mask, table;
		int result;
		std::vector<u16> picked;
		int slot[4];
	} cases[] = {
		{"shared entry 0 and errors on 2", {0, 2, 0, -1}, all, 4, 2, {0, 2}, {0, 1, 0, -1}},
		{"errors first in the table", {3, 1, 3, -1}, all, 4, 2, {3, 1}, {0, 1, 0, -1}},
		{"one entry for all", {0, 0, 0, -1}, all, 1, 1, {0}, {0, 0, 0, -1}},
		{"only error reporting", {0, 5, 0, -1}, PCIE_PORT_SERVICE_AER, 8, 1, {5}, {-1, 0, -1, -1}},
		{"entry past the table", {0, 4, 0, -1}, all, 4, -EIO, {}, {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		u16 picked[4] = {};
		int slot[4];
		int n = pcie_port_msix_pick(c.entry, c.mask, c.table, picked, slot);
		ASSERT_EQ(n, c.result);
		// After an error the two outputs are not looked at; entry 4 fails because a table of 4
		// ends at 3.
		if (n < 0)
			continue;
		EXPECT_EQ(std::vector<u16>(picked, picked + n), c.picked);
		EXPECT_EQ(std::vector<int>(slot, slot + 4), std::vector<int>(c.slot, c.slot + 4));
	}
}

TEST(PciePort, RecoveryAnswersMerge)
{
	const pci_ers_result_t NONE = PCI_ERS_RESULT_NONE, CAN = PCI_ERS_RESULT_CAN_RECOVER,
			       RESET = PCI_ERS_RESULT_NEED_RESET, DISC = PCI_ERS_RESULT_DISCONNECT,
			       DONE = PCI_ERS_RESULT_RECOVERED;
	// The merge is not symmetric, so the order of the arguments matters. A vote of NONE changes
	// nothing, and an original NONE stays NONE. A reset request overrides even a disconnect and is
	// not lowered by later votes, while CAN and DONE give way to a worse answer.
	struct {
		pci_ers_result_t orig, vote, merged;
	} cases[] = {
		{CAN, RESET, RESET}, {CAN, NONE, CAN},   {CAN, DISC, DISC},   {DONE, DISC, DISC},
		{DONE, CAN, CAN},    {DISC, DONE, DISC}, {DISC, RESET, RESET}, {DISC, CAN, DISC},
		{RESET, DISC, RESET}, {RESET, DONE, RESET}, {NONE, DONE, NONE},
	};
	for (auto &c : cases)
		EXPECT_EQ(pcie_port_merge_result(c.orig, c.vote), c.merged) << c.orig << " + " << c.vote;
}

}  // namespace
