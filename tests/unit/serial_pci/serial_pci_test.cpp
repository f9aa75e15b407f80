// PCI serial boards: the table of known cards, the layout guess from class and BARs, where the
// default layout and the quirks place each port, and the port counts quirks read from a card.
#include <gtest/gtest.h>

#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <asm/io.h>
#include <quorv/errno.h>
#include <quorv/ioport.h>
#include <quorv/serial_8250.h>
#include <quorv/slab.h>

#include "../../../drivers/serial/8250_pci.h"

#include <set>
#include <string>
#include <vector>

namespace {

// One BAR as a test case writes it. Its place in the card's list is the BAR number, so an empty {}
// keeps a slot free and the later BARs keep their numbers.
struct bar {
	unsigned long flags;  // RES_TYPE_IO or RES_TYPE_MEM, 0 for none
	resource_size_t start, len;
};

// A pci_dev filled in by hand with just the ids, the class and the BARs; the other fields stay
// zero. The list must fit in dev.resource, because the loop writes one entry per bar.
struct card {
	pci_dev dev{};
	card(u16 vendor, u16 device, u32 cls, std::vector<bar> bars, u16 subvendor = 0, u16 subdevice = 0)
	{
		dev.vendor = vendor;
		dev.device = device;
		dev.subsystem_vendor = subvendor;
		dev.subsystem_device = subdevice;
		dev.class_ = cls;
		for (size_t i = 0; i < bars.size(); i++) {
			dev.resource[i].flags = bars[i].flags;
			dev.resource[i].start = bars[i].start;
			// Resource ends are inclusive: 0xc000 with 32 bytes ends at 0xc01f. An empty BAR gets
			// 0, since start + 0 - 1 would wrap for a start of 0.
			dev.resource[i].end = bars[i].len ? bars[i].start + bars[i].len - 1 : 0;
		}
	}
};

constexpr unsigned long IO = RES_TYPE_IO, MEM = RES_TYPE_MEM;

TEST(SerialPciTable, RowsAndBoards)
{
	int rows = 0;
	const pci_device_id *id;
	// The table ends at the row where vendor and class_ are both zero. After the loop id points at
	// that row, which is why id[-1] to id[-3] below are the last real ones.
	for (id = serial_pci_tbl; id->vendor || id->class_; id++) {
		rows++;
		// driver_data is an index into pci_boards, so it has to stay below pbn_count. A failure
		// prints the row number, counted from 1.
		EXPECT_LT(id->driver_data, (unsigned long)pbn_count) << rows;
	}
	// Adding or removing a table row means changing this number as well.
	EXPECT_EQ(rows, 266);
	// The last three rows send a card to the guess by its class.
	for (int i = 1; i <= 3; i++) {
		EXPECT_EQ(id[-i].vendor, PCI_ANY_ID);
		// The mask compares class and subclass and ignores the programming interface in the low
		// byte: 0x070002 and 0x070006 both match as 0x0700.
		EXPECT_EQ(id[-i].class_mask, 0xffff00u);
		EXPECT_EQ(id[-i].driver_data, (unsigned long)pbn_default);
	}
	// Row 0 is the layout of the row named like it.
	const pciserial_board &d = pci_boards[pbn_default], &b = pci_boards[pbn_b0_1_115200];
	EXPECT_TRUE(d.flags == b.flags && d.num_ports == b.num_ports && d.base_baud == b.base_baud &&
		d.uart_offset == b.uart_offset);
	// The low bits of flags hold the number of the BAR where the ports begin, here 2; the BOARD_
	// flags are or-ed on top.
	EXPECT_EQ(pci_boards[pbn_b2_bt_4_921600].flags, 2u | BOARD_BAR_PER_PORT);
	EXPECT_EQ(pci_boards[pbn_b0_8_1843200_200].uart_offset, 0x200u);
	EXPECT_EQ(pci_boards[pbn_ADDIDATA_PCIe_8_3906250].first_offset, 0x1000u);
	EXPECT_EQ(pci_boards[pbn_sgi_ioc3].flags, (u32)BOARD_NO_IRQ);
}

TEST(SerialPciGuess, Layouts)
{
	// flags and ports are compared only when result is 0. A port takes 8 bytes, so a 32-byte BAR
	// is expected to give 4 ports and an 8-byte one 1. In the row with three small BARs the first
	// is BAR 2, hence flags of 2 plus the per-port bit.
	struct {
		const char *name;
		card c;
		int result;
		u32 flags, ports;
	} cases[] = {
		{"one 32-byte I/O BAR", card(0x1b36, 2, 0x070002, {{IO, 0xc000, 32}}), 0, 0, 4},
		{"I/O BAR after a memory BAR", card(0x1b36, 2, 0x070002, {{MEM, 0xfe000000, 4096}, {IO, 0xc000, 8}}), 0, 1, 1},
		{"three 8-byte BARs in a row", card(0x1234, 1, 0x070002,
			{{MEM, 0xfe000000, 256}, {MEM, 0xfe001000, 256}, {IO, 0xc000, 8}, {IO, 0xc010, 8}, {IO, 0xc020, 8}}),
			0, 2 | BOARD_BAR_PER_PORT, 3},
		{"one 8-byte BAR among memory", card(0x1234, 1, 0x070002,
			{{MEM, 0xfe000000, 256}, {MEM, 0xfe001000, 256}, {IO, 0xc000, 8}, {IO, 0xc010, 16}}), -ENODEV, 0, 0},
		{"multiport class", card(0x1234, 1, 0x070200, {{IO, 0xc000, 32}}), -ENODEV, 0, 0},
		{"interface above 6", card(0x1234, 1, 0x070007, {{IO, 0xc000, 32}}), -ENODEV, 0, 0},
		{"modem", card(0x1234, 1, 0x070300, {{IO, 0xc000, 8}}), 0, 0, 1},
		{"software modem", card(0x10b9, 0x5457, 0x070300, {{IO, 0xc000, 8}}), -ENODEV, 0, 0},
	};
	for (auto &c : cases) {
		// The guess writes its findings into the board it is given, so each case works on its own
		// copy and the shared table keeps its default row.
		pciserial_board board = pci_boards[pbn_default];
		EXPECT_EQ(serial_pci_guess_board(&c.c.dev, &board), c.result) << c.name;
		if (c.result == 0) {
			EXPECT_EQ(board.flags, c.flags) << c.name;
			EXPECT_EQ(board.num_ports, c.ports) << c.name;
		}
	}
}

class SerialPciPorts : public ::testing::Test {
protected:
	void SetUp() override { host_reset(); }

	// Where the quirk of the card puts each port (iobase or mapbase), until it stops.
	static std::vector<unsigned long> place(card &c, const pciserial_board &board, unsigned int max = 40)
	{
		// The extra room behind the struct is one int for each port up to max. Zeroed memory
		// matters too: the cleanup below takes any non-null remapped_bar entry for a live mapping.
		serial_private *priv =
			static_cast<serial_private *>(kzalloc(sizeof(serial_private) + sizeof(int) * max, GFP_KERNEL));
		priv->dev = &c.dev;
		const pci_serial_quirk *quirk = find_quirk(&c.dev);
		std::vector<unsigned long> out;
		// The port is new on each pass but priv is shared, so a mapping recorded for one port is
		// still there for the next. The first non-zero return ends the loop, which makes the
		// length of the result the number of ports the quirk accepted.
		for (unsigned int i = 0; i < max; i++) {
			uart_port port{};
			if (quirk->setup(priv, &board, &port, (int)i))
				break;
			out.push_back(port.iotype == PORTIO_PORT ? port.iobase : (unsigned long)port.mapbase);
		}
		// This has to come before kfree(), because the list of mappings lives inside priv.
		for (void *m : priv->remapped_bar)
			if (m)
				iounmap(m);
		kfree(priv);
		return out;
	}
};

TEST_F(SerialPciPorts, DefaultLayouts)
{
	// All four ports share one BAR, 8 bytes apart: port 3 is at 0xc000 + 3 * 8 = 0xc018.
	card four(0x1b36, 4, 0x070002, {{IO, 0xc000, 32}});
	pciserial_board b = pci_boards[pbn_default];
	b.num_ports = 4;
	EXPECT_EQ(place(four, b, 4), (std::vector<unsigned long>{0xc000, 0xc008, 0xc010, 0xc018}));

	// BARs 0 and 1 are empty because this board starts at BAR 2 and moves to the next BAR for each
	// port.
	card per_port(0x1234, 1, 0x070002, {{}, {}, {IO, 0xc000, 8}, {IO, 0xc100, 8}});
	EXPECT_EQ(place(per_port, pci_boards[pbn_b2_bt_2_115200], 2), (std::vector<unsigned long>{0xc000, 0xc100}));

	// Capped by the region: a 64-byte memory BAR holds 8 ports.
	host_early_ioremap().direct_ioremap = true;
	card region(0x1415, 0x9511, 0x070006, {{MEM, 0x10000000, 64}});
	// 32 ports are asked for, but port 8 would start at offset 64, just past the BAR. The last one
	// accepted is port 7, at 7 * 8 = 0x38.
	std::vector<unsigned long> got = place(region, pci_boards[pbn_oxsemi], 32);
	EXPECT_EQ(got.size(), 8u);
	EXPECT_EQ(got.back(), 0x10000038u);
}

TEST_F(SerialPciPorts, QuirkLayouts)
{
	// The first two ports have BARs 1 and 2 to themselves, the empty BAR 3 is passed over, and
	// from port 2 on they share BAR 4 in steps of 8.
	card titan(0x14d2, 0x8080, 0x070002, {{}, {IO, 0x1000, 8}, {IO, 0x2000, 8}, {}, {IO, 0x4000, 64}});
	EXPECT_EQ(place(titan, pci_boards[pbn_b0_bt_8_921600], 4),
		(std::vector<unsigned long>{0x1000, 0x2000, 0x4000, 0x4008}));

	// Ports 0 to 3 have one BAR each; from port 4 on they share BAR 4, so port 5 is at 0x4000 + 8.
	card afavlab(0x14db, 0x2180, 0x070002,
		{{IO, 0x1000, 8}, {IO, 0x1100, 8}, {IO, 0x1200, 8}, {IO, 0x1300, 8}, {IO, 0x4000, 64}});
	EXPECT_EQ(place(afavlab, pci_boards[pbn_b0_bt_8_115200], 6),
		(std::vector<unsigned long>{0x1000, 0x1100, 0x1200, 0x1300, 0x4000, 0x4008}));

	card sbs(0x124b, 1, 0x070002, {{IO, 0x1000, 0x2000}}, 0x124b, 0x0108);
	// Ports are 0x100 apart, and the second four lie a further 0xc00 up: port 4 is at 0x1000 +
	// 0x400 + 0xc00 = 0x2000. Ten are asked for and the quirk stops after eight.
	std::vector<unsigned long> s = place(sbs, pci_boards[pbn_sbsxrsio], 10);
	EXPECT_EQ(s, (std::vector<unsigned long>{0x1000, 0x1100, 0x1200, 0x1300, 0x1c00 + 0x400, 0x1c00 + 0x500,
			     0x1c00 + 0x600, 0x1c00 + 0x700}));

	// HP Diva 0x1282: indexes 1 and 2 skip one port and the fourth moves to offset 0x18.
	card diva(0x103c, 0x1048, 0x070002, {{IO, 0x1000, 64}}, 0x103c, 0x1282);
	// The last address is 0x1000 + 0x18 + 4 * 8 = 0x1038.
	EXPECT_EQ(place(diva, pci_boards[pbn_b0_5_115200], 3), (std::vector<unsigned long>{0x1000, 0x1010, 0x1038}));

	// Intel's TxEn-test skip marks the template for every later port too.
	card intel(0x8086, 0x1062, 0x070002, {{IO, 0x1000, 8}});
	// The setup is called directly here because place() returns addresses only and would lose the
	// port's flags.
	serial_private priv{};
	priv.dev = &intel.dev;
	uart_port port{};
	EXPECT_EQ(find_quirk(&intel.dev)->setup(&priv, &pci_boards[pbn_default], &port, 0), 0);
	EXPECT_TRUE(port.flags & PORTF_NO_TXEN_TEST);
}

TEST_F(SerialPciPorts, PortCountsFromTheCard)
{
	// None of these cards has a BAR. count is what init returns: a number of ports, 0, or -ENODEV.
	// The two netmos 0x9835 rows differ only in the subsystem device, 0x0002 for two ports and
	// 0x0010 for none.
	struct {
		const char *name;
		card c;
		int count;
	} cases[] = {
		{"timedia quad", card(0x1409, 0x7168, 0x070002, {}, 0x1409, 0x9158), 4},
		{"timedia unknown", card(0x1409, 0x7168, 0x070002, {}, 0x1409, 0x1234), 0},
		{"netmos by subsystem", card(0x9710, 0x9835, 0x070002, {}, 0x1000, 0x0002), 2},
		{"netmos none", card(0x9710, 0x9835, 0x070002, {}, 0x1000, 0x0010), -ENODEV},
		{"netmos 9901", card(0x9710, 0x9901, 0x070002, {}, 0x1000, 0x0010), 0},
		{"hp diva", card(0x103c, 0x1048, 0x070002, {}, 0x103c, 0x104b), 4},
		{"siig unknown", card(0x131f, 0x3000, 0x070002, {}), -ENODEV},
		{"i960 without bit", card(0x8086, 0x1960, 0x070002, {}, 0xe4bf, 0x0001), -ENODEV},
		{"oxsemi PCI part", card(0x1415, 0x9501, 0x070002, {}), 0},
	};
	for (auto &c : cases) {
		const pci_serial_quirk *q = find_quirk(&c.c.dev);
		// A fatal check, since the next line calls through this pointer.
		ASSERT_NE(q->init, nullptr) << c.name;
		EXPECT_EQ(q->init(&c.c.dev), c.count) << c.name;
	}
}

// An Oxford Tornado card says how many UARTs it has in its identification word.
TEST_F(SerialPciPorts, TornadoReadsItsPortCount)
{
	// Ordinary memory plays the card's registers: its address becomes the start of BAR 0, and with
	// direct_ioremap set the quirk reads these words.
	static uint32_t regs[2] __attribute__((aligned(16)));
	regs[0] = 0x07000200;
	// The second word is the port count that init returns.
	regs[1] = 2;
	host_early_ioremap().direct_ioremap = true;
	card c(0x1415, 0xc158, 0x070006, {{MEM, (resource_size_t)host_phys_of(regs), 4096}});
	EXPECT_EQ(find_quirk(&c.dev)->init(&c.dev), 2);
	EXPECT_NE(host_log().find("2 ports detected on Oxford PCI Express device"), std::string::npos);
	// The count word still says 2, so the 0 below shows that the first word decides whether it is
	// used.
	regs[0] = 0;
	EXPECT_EQ(find_quirk(&c.dev)->init(&c.dev), 0);
	// Both calls must have dropped their mapping, the one that found ports and the one that did
	// not.
	EXPECT_EQ(host_early_ioremap().io_live, 0);
}

// Without its mapping the NI 8430 cannot switch a port's transceiver on: no port is placed.
TEST_F(SerialPciPorts, Ni8430RefusesAnUnmappedBar)
{
	// Unlike the other tests with a memory BAR, this one leaves direct_ioremap alone. Setup then
	// fails for port 0 and place() stops with nothing collected.
	card c(0x1093, 0x7080, 0x070002, {{MEM, 0x10000000, 4096}});
	EXPECT_TRUE(place(c, pci_boards[pbn_ni8430_2], 2).empty());
}

}  // namespace
