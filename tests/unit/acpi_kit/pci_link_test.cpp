// PCI interrupt links and _PRT routing over a compiled SSDT whose links write the interrupt
// _SRS receives to a trace port: the possible and current interrupts read at binding, the
// initial penalties, the balanced choice with and without balancing, a link shared by two
// devices, and a device's pin followed through PCI and CardBus bridges to a link or a GSI.
#include <gtest/gtest.h>

#include "fake_os.h"
#include "host_kernel.h"
#include "kit_fixture.h"

#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi_pci.h>
#include <quorv/pci.h>
#include <quorv/slab.h>

#include "../../../drivers/acpi/internal.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr u32 TRACE_PORT = 0x440;
const char *const link_names[] = {"LNKA", "LNKB", "LNKC", "LNKD", "LNKE"};
constexpr int LNKA = 0, LNKB = 1, LNKC = 2, LNKD = 3, LNKE = 4;

class Links : public ::testing::Test {
protected:
	acpi_device links[5]{};
	int saved_penalty[256];
	int saved_balance = acpi_irq_balance;

	void SetUp() override
	{
		memcpy(saved_penalty, acpi_irq_penalty, sizeof(saved_penalty));
		memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
		acpi_gbl_FADT.sci_interrupt = 9;
		bind_links();
	}

	void TearDown() override
	{
		unbind_links();
		memcpy(acpi_irq_penalty, saved_penalty, sizeof(saved_penalty));
		acpi_irq_balance = saved_balance;
		memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
	}

	// Binds the link driver to each link as the scan does: status read, object attached.
	void bind_links()
	{
		kit_reset();
		ASSERT_EQ(kit_load_body(kit_table_body("links.aml")), AE_OK);
		host_log_clear();
		fake_os.port_writes.clear();
		for (int i = 0; i < 5; i++) {
			acpi_device &d = links[i];
			d = {};
			std::string path = std::string("\\_SB.") + link_names[i];
			ASSERT_EQ(acpi_get_handle(nullptr, path.c_str(), &d.handle), AE_OK);
			strcpy(d.pnp.bus_id, link_names[i]);
			ASSERT_EQ(acpi_attach_data(d.handle, acpi_bus_data_handler, &d), AE_OK);
			ASSERT_EQ(acpi_bus_get_status(&d), 0);
			ASSERT_EQ(acpi_pci_link_driver.ops.add(&d), 0) << link_names[i];
		}
	}

	void unbind_links()
	{
		for (acpi_device &d : links)
			if (d.driver_data)
				acpi_pci_link_driver.ops.remove(&d, 0);
	}

	// The interrupts _SRS received since the last call.
	std::vector<u32> srs()
	{
		std::vector<u32> out = fake_os_writes_to(TRACE_PORT);
		fake_os.port_writes.clear();
		return out;
	}

	int allocate(int link, int index = 0)
	{
		int triggering = -1, polarity = -1;
		char *name = nullptr;
		return acpi_pci_link_allocate_irq(links[link].handle, index, &triggering, &polarity, &name);
	}
};

bool logged(const std::string &line) { return host_log().find(line) != std::string::npos; }

TEST_F(Links, BindingListsPossibleAndCurrentInterruptsAndSwitchesOff)
{
	for (const char *line : {
		     "ACPI: PCI Interrupt Link [LNKA] (IRQs 5 10 11) *0, disabled.\n",
		     "ACPI: Invalid _PRS IRQ 0\n",
		     "ACPI: PCI Interrupt Link [LNKB] (IRQs 3 5) *0, disabled.\n",
		     "ACPI: PCI Interrupt Link [LNKC] (IRQs *5 10)\n",
		     "ACPI: Invalid _PRS IRQ 300\n",
		     "ACPI: PCI Interrupt Link [LNKD] (IRQs 10) *0\n",
		     "ACPI: PCI Interrupt Link [LNKE] (IRQs *9 11)\n",
	     })
		EXPECT_TRUE(logged(line)) << line << host_log();
	EXPECT_STREQ(acpi_device_name(&links[LNKA]), "PCI Interrupt Link");
	EXPECT_STREQ(acpi_device_class(&links[LNKA]), "pci_irq_routing");
	// The links with _DIS (LNKA and LNKB) were switched off; nothing else was written.
	EXPECT_EQ(srs(), (std::vector<u32>{0xff, 0xff}));
}

// Each link adds 256 over its count of possible interrupts to each of them below 16; the SCI's
// interrupt 9 takes the PCI-using weight.
TEST_F(Links, InitialPenaltiesWeighEveryLinksChoices)
{
	ASSERT_EQ(acpi_irq_penalty_init(), 0);
	struct {
		int irq, added;
	} cases[] = {
		{3, 128}, {5, 85 + 128 + 128}, {9, 128 + 4096}, {10, 85 + 128 + 256}, {11, 85 + 128}, {4, 0}, {12, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(acpi_irq_penalty[c.irq] - saved_penalty[c.irq], c.added) << c.irq;
}

// The interrupt a link's first allocation chooses and writes with _SRS.
TEST_F(Links, FirstAllocationChoosesByPenalty)
{
	struct {
		const char *what;
		int link, balance;
		std::vector<int> isa_used;
		bool initial_penalties;
		int want;
		u32 srs_trace;
	} cases[] = {
		{"equal lowest penalties keep the later interrupt", LNKA, 1, {}, false, 11, 11},
		{"an ISA interrupt in use is avoided", LNKA, 1, {11}, false, 10, 10},
		{"without balancing the firmware's interrupt stays", LNKC, 0, {}, false, 5, 5},
		{"with balancing it gives way to a cheaper one", LNKC, 1, {}, false, 10, 10},
		{"a link left at 0 is balanced anyway", LNKA, 0, {}, false, 11, 11},
		{"the refused 300 leaves 10", LNKD, 1, {}, false, 10, 10},
		{"an IRQ descriptor's _SRS takes a mask, away from the SCI", LNKE, 1, {}, true, 11, 0x08},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		unbind_links();
		memcpy(acpi_irq_penalty, saved_penalty, sizeof(saved_penalty));
		bind_links();
		srs();
		acpi_irq_balance = c.balance;
		for (int irq : c.isa_used)
			acpi_penalize_isa_irq(irq, 1);
		if (c.initial_penalties)
			acpi_irq_penalty_init();
		int before = acpi_irq_penalty[c.want];
		EXPECT_EQ(allocate(c.link), c.want);
		EXPECT_EQ(srs(), std::vector<u32>{c.srs_trace});
		EXPECT_EQ(acpi_irq_penalty[c.want] - before, 4096) << "the chosen interrupt is now in PCI use";
		EXPECT_TRUE(logged(std::string("ACPI: PCI Interrupt Link [") + link_names[c.link] + "] enabled at IRQ " +
				   std::to_string(c.want) + "\n"))
			<< host_log();
	}
}

// A second device behind the same link gets the same interrupt without another _SRS, and
// freeing never switches the link off.
TEST_F(Links, SharedLinkKeepsItsInterrupt)
{
	acpi_irq_balance = 1;
	srs();
	int triggering = -1, polarity = -1;
	char *name = nullptr;
	EXPECT_EQ(acpi_pci_link_allocate_irq(links[LNKA].handle, 0, &triggering, &polarity, &name), 11);
	EXPECT_EQ(triggering, ACPI_LEVEL_SENSITIVE);
	EXPECT_EQ(polarity, ACPI_ACTIVE_HIGH);
	EXPECT_STREQ(name, "LNKA");
	EXPECT_EQ(allocate(LNKA), 11);
	EXPECT_EQ(srs(), std::vector<u32>{11});
	EXPECT_EQ(acpi_pci_link_free_irq(links[LNKA].handle), 11);
	EXPECT_EQ(acpi_pci_link_free_irq(links[LNKA].handle), 11);
	EXPECT_EQ(srs(), std::vector<u32>{});

	EXPECT_EQ(allocate(LNKA, 1), -1);
	EXPECT_TRUE(logged("ACPI: Invalid index 1\n"));
	EXPECT_EQ(acpi_pci_link_free_irq(links[LNKB].handle), -1);
	EXPECT_TRUE(logged("ACPI: Link isn't initialized\n"));
	acpi_handle pci0;
	ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.PCI0", &pci0), AE_OK);
	EXPECT_EQ(acpi_pci_link_allocate_irq(pci0, 0, nullptr, nullptr, nullptr), -1);
	EXPECT_TRUE(logged("ACPI: Invalid link device\n"));
}

// Buses and bridges: 00:05.0 a PCI bridge to bus 1, 01:04.0 one to bus 2, 00:06.0 a CardBus
// bridge on its pin A to bus 3, 00:08.0 a CardBus bridge without a pin to bus 4. Only bus 0
// has a _PRT.
class Routing : public Links {
protected:
	pci_bus buses[5]{};
	pci_dev bridges[4]{};
	acpi_handle pci0 = nullptr;

	void SetUp() override
	{
		Links::SetUp();
		acpi_irq_balance = 1;
		for (int i = 0; i < 5; i++)
			buses[i].number = (unsigned char)i;
		struct {
			int bus, slot, behind;
			unsigned int class_;
			u8 pin;
		} b[] = {{0, 5, 1, 0x060400, 1}, {1, 4, 2, 0x060400, 1}, {0, 6, 3, 0x060700, 1}, {0, 8, 4, 0x060700, 0}};
		for (int i = 0; i < 4; i++) {
			bridges[i].bus = &buses[b[i].bus];
			bridges[i].devfn = PCI_DEVFN(b[i].slot, 0);
			bridges[i].class_ = b[i].class_;
			bridges[i].pin = b[i].pin;
			buses[b[i].behind].self = &bridges[i];
			buses[b[i].behind].parent = &buses[b[i].bus];
		}
		ASSERT_EQ(acpi_get_handle(nullptr, "\\_SB.PCI0", &pci0), AE_OK);
		ASSERT_EQ(acpi_pci_irq_add_prt(pci0, &buses[0]), 0);
		EXPECT_TRUE(logged("ACPI: PCI Interrupt Routing Table [\\_SB_.PCI0._PRT]\n")) << host_log();
	}

	void TearDown() override
	{
		acpi_pci_irq_del_prt(&buses[0]);
		Links::TearDown();
	}
};

TEST_F(Routing, PinsFollowBridgesToTheirEntries)
{
	struct {
		const char *what;
		int bus, slot;
		u8 pin;
		unsigned int class_, line;
		const char *want;  // the device's line
		unsigned int irq;
	} cases[] = {
		{"slot 2 INTA behind a bridge is the bridge's INTC, hard-wired", 1, 2, 1, 0x020000, 0,
			"0000:01:02.0: PCI INT A -> GSI 20 (level, low) -> IRQ 20\n", 20},
		{"slot 1 INTD behind the bridge is its INTA, a link", 1, 1, 4, 0x020000, 0,
			"0000:01:01.0: PCI INT D -> Link[LNKA] -> GSI 11 (level, high) -> IRQ 11\n", 11},
		{"two bridges up, INTB stays INTB", 2, 0, 2, 0x020000, 0,
			"0000:02:00.0: PCI INT B -> Link[LNKB] -> GSI 5 (level, high) -> IRQ 5\n", 5},
		{"a card takes its CardBus bridge's own pin", 3, 3, 2, 0x020000, 0,
			"0000:03:03.0: PCI INT B -> GSI 22 (level, low) -> IRQ 22\n", 22},
		{"a pinless CardBus bridge routes nothing; the line's interrupt serves", 4, 0, 1, 0x020000, 11,
			"0000:04:00.0: PCI INT A: no GSI - using IRQ 11\n", 11},
		{"slot 3 INTA becomes INTD, which no entry has", 1, 3, 1, 0x020000, 0,
			"0000:01:03.0: can't derive routing for PCI INT A\n", 0},
		{"an IRQ-descriptor link on the root bus", 0, 7, 1, 0x020000, 0,
			"0000:00:07.0: PCI INT A -> Link[LNKE] -> GSI 9 (level, low) -> IRQ 9\n", 9},
		{"a legacy-mode IDE controller without an entry keeps its fixed interrupt", 0, 9, 1, 0x010180, 14,
			"0000:00:09.0: can't derive routing for PCI INT A\n", 14},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		pci_dev dev{};
		dev.bus = &buses[c.bus];
		dev.devfn = PCI_DEVFN(c.slot, 0);
		dev.pin = c.pin;
		dev.class_ = c.class_;
		dev.irq = c.line;
		char name[16];
		snprintf(name, sizeof(name), "0000:%02x:%02x.0", c.bus, c.slot);
		ASSERT_EQ(dev_set_name(&dev.dev, "%s", name), 0);
		host_log_clear();
		EXPECT_EQ(acpi_pci_irq_enable(&dev), 0);
		EXPECT_TRUE(logged(c.want)) << host_log();
		// Only a routable device falls back to its line; the IDE controller is silent about it.
		EXPECT_EQ(logged(": no GSI"), c.class_ != 0x010180 && !strstr(c.want, "-> GSI")) << host_log();
		EXPECT_EQ(dev.irq, c.irq);
		kfree(const_cast<char *>(dev.dev.kobj.name));
	}
}

// Disabling frees the link's use without switching it off, and tells which pin.
TEST_F(Routing, DisablingKeepsTheLinkOn)
{
	pci_dev dev{};
	dev.bus = &buses[1];
	dev.devfn = PCI_DEVFN(1, 0);
	dev.pin = 4;
	ASSERT_EQ(dev_set_name(&dev.dev, "0000:01:01.0"), 0);
	ASSERT_EQ(acpi_pci_irq_enable(&dev), 0);
	srs();
	acpi_pci_irq_disable(&dev);
	EXPECT_TRUE(logged("0000:01:01.0: PCI INT D disabled\n")) << host_log();
	EXPECT_EQ(srs(), std::vector<u32>{});
	EXPECT_EQ(dev.irq, 11u);
	kfree(const_cast<char *>(dev.dev.kobj.name));
}

}  // namespace
