// The MP table: QEMU's own floating pointer and table as the firmware leaves them, crafted
// tables that must be refused or cut short without reading past their end, the standard
// default configurations, the rewrite of the table, and the possible-CPU count.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "early_ioremap_host.h"
#include "host_kernel.h"
#include "mp_tables_host.h"
#include "ioport_host.h"

#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/smp.h>
#include <quorv/acpi.h>
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/pci_x86.h>

namespace {

// Captured from qemu-system-i386 (SeaBIOS, one CPU): the floating pointer at 0xf5ba0 and the
// configuration table it names at 0xf5bb0.
const unsigned char qemu_mpf[16] = {
	0x5f, 0x4d, 0x50, 0x5f, 0xb0, 0x5b, 0x0f, 0x00, 0x01, 0x04, 0x86, 0x00,
	0x00, 0x00, 0x00, 0x00,
};
const unsigned char qemu_mpc[208] = {
	0x50, 0x43, 0x4d, 0x50, 0xd0, 0x00, 0x04, 0xf9, 0x42, 0x4f, 0x43, 0x48,
	0x53, 0x43, 0x50, 0x55, 0x30, 0x2e, 0x31, 0x20, 0x20, 0x20, 0x20, 0x20,
	0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00,
	0x00, 0x00, 0xe0, 0xfe, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x03,
	0x63, 0x06, 0x00, 0x00, 0xfd, 0xab, 0x81, 0x07, 0x00, 0x00, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x50, 0x43, 0x49, 0x20, 0x20, 0x20,
	0x01, 0x01, 0x49, 0x53, 0x41, 0x20, 0x20, 0x20, 0x02, 0x00, 0x11, 0x01,
	0x00, 0x00, 0xc0, 0xfe, 0x03, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x09,
	0x03, 0x00, 0x01, 0x00, 0x00, 0x0c, 0x00, 0x0b, 0x03, 0x00, 0x00, 0x00,
	0x01, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01,
	0x03, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x03, 0x03, 0x00, 0x00, 0x00,
	0x01, 0x04, 0x00, 0x04, 0x03, 0x00, 0x00, 0x00, 0x01, 0x06, 0x00, 0x06,
	0x03, 0x00, 0x00, 0x00, 0x01, 0x07, 0x00, 0x07, 0x03, 0x00, 0x00, 0x00,
	0x01, 0x08, 0x00, 0x08, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0c, 0x00, 0x0c,
	0x03, 0x00, 0x00, 0x00, 0x01, 0x0d, 0x00, 0x0d, 0x03, 0x00, 0x00, 0x00,
	0x01, 0x0e, 0x00, 0x0e, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0f, 0x00, 0x0f,
	0x04, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00,
	0x01, 0x00, 0xff, 0x01,
};

using bytes = std::vector<unsigned char>;

// Gives a fresh copy, so a test can spoil or extend it and leave the captured bytes intact for the
// next case.
bytes qemu_table() { return bytes(qemu_mpc, qemu_mpc + sizeof(qemu_mpc)); }

// Sets the length field to the vector's size and makes the bytes sum to 0.
void seal(bytes &t)
{
	// The length is stored low byte first: a table grown to 220 bytes gets 0xdc here and 0 in the
	// next byte.
	t[4] = t.size() & 0xff;
	t[5] = t.size() >> 8;
	// The checksum byte is itself part of the sum, so the old value has to be zeroed before the
	// new one is worked out.
	t[7] = 0;
	t[7] = (unsigned char)(0 - host_sum8(t.data(), t.size()));
}

// Puts back the globals that the table reader and the CPU count work on, so that tests, and cases
// looped within one test, start alike. A setup_possible_cpus of -1 stands for an option that was
// not given, and the boot CPU's id starts at -1U so that a later 0 must have come from a table.
void reset_mp_state()
{
	host_mp_tables_reset();
	setup_possible_cpus = -1;
	num_processors = 0;
	disabled_cpus = 0;
	boot_cpu_physical_apicid = -1U;
	mp_lapic_addr = 0;
	apic_verbosity = 0;
	physids_clear(&phys_cpu_present_map);
	memset(apic_version, 0, sizeof(apic_version));
	host_mp_tables_one_cpu();
}

// The scanned low memory: a kilobyte with a floating pointer in it, and the table it names in
// a block of exactly the table's size (at least the header), so nothing past it is "memory".
class mptable : public testing::Test {
protected:
	// The scan steps through memory in 16-byte units, so the area is aligned to 16 and the tests
	// place the pointer at multiples of 16 (0x3a0, 0x3f0).
	alignas(16) unsigned char area[1024];
	// Owns the bytes that the floating pointer's physptr refers to. They must outlive the read,
	// and the next place_mpf call with a table replaces them.
	bytes table;

	void SetUp() override
	{
		reset_mp_state();
		memset(area, 0, sizeof(area));
	}

	// Builds the floating pointer at the given offset from the captured one. With a table, physptr
	// names the fixture's own copy; with null it is 0, which leaves feature1 to select a default
	// configuration. A caller that edits the pointer afterwards must reseal it, or the scan
	// rejects it.
	mpf_intel *place_mpf(size_t off, const bytes *t)
	{
		mpf_intel *mpf = (mpf_intel *)(area + off);
		memcpy(mpf, qemu_mpf, sizeof(qemu_mpf));
		if (t) {
			table = *t;
			// The reader has to look at a full header before it can judge the length field. A
			// 30-byte table is therefore padded to header size, while its length field still says
			// 30.
			if (table.size() < sizeof(mpc_table))
				table.resize(sizeof(mpc_table));
			mpf->physptr = (unsigned int)host_phys_of(table.data());
		} else {
			mpf->physptr = 0;
		}
		reseal(mpf);
		return mpf;
	}

	static void reseal(mpf_intel *mpf)
	{
		mpf->checksum = 0;
		mpf->checksum = (unsigned char)(0 - host_sum8((unsigned char *)mpf, 16));
	}

	int scan() { return smp_scan_config((unsigned long)host_phys_of(area), sizeof(area), 0); }

	// Finds the pointer and reads the table as set-up does.
	void read(const bytes &t)
	{
		place_mpf(0x3a0, &t);
		ASSERT_EQ(scan(), 1);
		// An argument of 0 asks for the full read; 1 is the early pass, which takes just the local
		// APIC address.
		default_get_smp_config(0);
	}

	// The added newline ties the match to the end of a log line, while its start stays free. So
	// "type 5" matches a line ending in those words, and "<6>Processors: 1" cannot match a count
	// of 10.
	static bool logged(const std::string &line) { return host_log().find(line + "\n") != std::string::npos; }
};

TEST_F(mptable, QemuTableGivesOneProcessorOneIoapicAndTheIsaSources)
{
	read(qemu_table());
	EXPECT_EQ(mpf_found, (mpf_intel *)(area + 0x3a0));
	EXPECT_EQ(smp_found_config, 1);
	EXPECT_EQ(pic_mode, 0);
	std::string log = host_log();
	const char *lines[] = {
		"<6>found SMP MP-table at [",
		"<6>Intel MultiProcessor Specification v1.4\n",
		"<6>    Virtual Wire compatibility mode.\n",
		"<6>MPTABLE: OEM ID: BOCHSCPU\n",
		"<6>MPTABLE: Product ID: 0.1         \n",
		"<6>MPTABLE: APIC at: 0xFEE00000\n",
		"<6>Processor #0 (Bootup-CPU)\n",
		"<6>I/O APIC #0 Version 17 at 0xFEC00000.\n",
		"<6>Processors: 1\n",
	};
	size_t at = 0;
	for (const char *l : lines) {
		// Searching from the previous match checks the order as well as the presence of the lines.
		size_t next = log.find(l, at);
		ASSERT_NE(next, std::string::npos) << "missing or out of order: " << l << "\nlog:\n" << log;
		at = next;
	}
	EXPECT_EQ(log.find("<3>"), std::string::npos) << log;

	EXPECT_EQ(num_processors, 1u);
	EXPECT_EQ(disabled_cpus, 0u);
	EXPECT_EQ(boot_cpu_physical_apicid, 0);
	// Indexed by APIC id, so this is the version of processor 0.
	EXPECT_EQ(apic_version[0], 0x14);
	EXPECT_TRUE(physid_isset(0, &phys_cpu_present_map));
	EXPECT_EQ(mp_lapic_addr, 0xfee00000ul);
	ASSERT_EQ(nr_ioapics, 1);
	EXPECT_EQ(mp_ioapics[0].apicaddr, 0xfec00000u);
	EXPECT_EQ(mp_ioapics[0].apicver, 0x11);
	// Bus 0 is PCI, bus 1 ISA.
	EXPECT_FALSE(test_bit(0, mp_bus_not_pci));
	EXPECT_TRUE(test_bit(1, mp_bus_not_pci));
	ASSERT_EQ(mp_irq_entries, 13);
	// The timer: ISA irq 0 on pin 2.
	bool timer_on_pin2 = false;
	for (int i = 0; i < mp_irq_entries; i++)
		if (mp_irqs[i].srcbus == 1 && mp_irqs[i].srcbusirq == 0)
			timer_on_pin2 = mp_irqs[i].dstirq == 2 && mp_irqs[i].irqtype == mp_INT;
	EXPECT_TRUE(timer_on_pin2);
	EXPECT_EQ(host_early_ioremap().live, 0) << "every temporary mapping undone";
}

TEST_F(mptable, EarlyReadTakesOnlyTheApicAddress)
{
	place_mpf(0x3a0, new bytes(qemu_table()));
	ASSERT_EQ(scan(), 1);
	// The early pass must leave the processors and interrupt sources to the full read, and it
	// prints no processor count.
	default_get_smp_config(1);
	EXPECT_EQ(mp_lapic_addr, 0xfee00000ul);
	EXPECT_EQ(num_processors, 0u);
	EXPECT_EQ(mp_irq_entries, 0);
	EXPECT_FALSE(logged("<6>Processors: 0"));
}

TEST_F(mptable, ApicVerbosityPrintsBusesAndSources)
{
	// Has to follow SetUp, which resets the verbosity to 0, and come before the read that prints.
	apic_verbosity = APIC_VERBOSE;
	read(qemu_table());
	// The bus type is a fixed field of six characters, so the padding is printed too.
	EXPECT_TRUE(logged("Bus #1 is ISA   "));
	EXPECT_TRUE(logged("Int: type 0, pol 0, trig 0, bus 01, IRQ 00, APIC ID 0, APIC INT 02"));
	EXPECT_TRUE(logged("Lint: type 1, pol 0, trig 0, bus 01, IRQ 00, APIC ID ff, APIC LINT 01"));
}

TEST_F(mptable, ScanTakesOnlyWellFormedFloatingPointers)
{
	struct scan_case {
		const char *what;
		void (*spoil)(mpf_intel *);
		// When true, the checksum is made right again after spoiling, so the spoiled field alone
		// must cause the refusal. The checksum case leaves it stale on purpose.
		bool reseal;
	};
	const scan_case cases[] = {
		{"sound", [](mpf_intel *) {}, true},
		{"version 2", [](mpf_intel *m) { m->specification = 2; }, true},
		{"version 1", [](mpf_intel *m) { m->specification = 1; }, true},
		{"length 2", [](mpf_intel *m) { m->length = 2; }, true},
		{"bad checksum", [](mpf_intel *m) { m->feature1 = 9; }, false},
		{"bad signature", [](mpf_intel *m) { m->signature[3] = 'X'; }, true},
	};
	// Parallel to cases by index: the unspoiled pointer and specification 1 are accepted, the
	// other four are refused.
	const bool found[] = {true, false, true, false, false, false};
	for (size_t i = 0; i < std::size(cases); i++) {
		reset_mp_state();
		memset(area, 0, sizeof(area));
		// 0x3f0 is the last 16-byte unit of the 1024-byte area, so the accepted cases also show
		// that the scan reaches the end of its range.
		mpf_intel *m = place_mpf(0x3f0, nullptr);
		cases[i].spoil(m);
		if (cases[i].reseal)
			reseal(m);
		EXPECT_EQ(scan(), found[i] ? 1 : 0) << cases[i].what;
		EXPECT_EQ(smp_found_config, found[i] ? 1 : 0) << cases[i].what;
	}
}

TEST_F(mptable, ScanStopsAtTheRangesEnd)
{
	place_mpf(0x3f0, nullptr);
	// A range ending in the middle of the last unit does not read that unit.
	EXPECT_EQ(smp_scan_config((unsigned long)host_phys_of(area), 0x3f8, 0), 0);
	// The unit at 0x3f0 runs up to 0x400. The range of 0x3f8 bytes held just 8 of its 16 bytes;
	// this one holds them all.
	EXPECT_EQ(smp_scan_config((unsigned long)host_phys_of(area), 0x400, 0), 1);
}

// What the crafted tables are expected to do: refused with a line, or read in part.
struct crafted {
	const char *what;
	bytes (*make)();
	const char *line;      // a line the read prints
	bool refused;          // SMP off with the "BIOS bug" line
	int processors;        // processors recorded when not refused
	// Interrupt sources recorded. Like processors, compared just for tables that are not refused,
	// so refused rows carry 0.
	int irq_entries;
};

// Changes the type byte of the entry at a zero-based index. The walk starts behind the 44-byte
// header and steps 20 bytes over a processor entry and 8 over the others: index 6 lies at 44 + 20
// + 5 * 8 = 104. The table is resealed so that the checksum passes and the reader gets as far as
// the odd entry.
bytes with_entry_type(int index, unsigned char type)
{
	bytes t = qemu_table();
	size_t off = 44;
	for (int i = 0; i < index; i++)
		off += t[off] == MP_PROCESSOR ? 20 : 8;
	t[off] = type;
	seal(t);
	return t;
}

// The first two rows are deliberately left unsealed. The bad signature also upsets the sum, so
// that row relies on the signature being checked before the checksum. The entry count of 0xffff
// shows that the walk is bounded by the table's length and not by the count.
const crafted crafted_tables[] = {
	{"bad signature", [] { bytes t = qemu_table(); t[0] = 'X'; return t; },
	 "<3>MPTABLE: bad signature [XCMP]!", true, 0, 0},
	{"bad checksum", [] { bytes t = qemu_table(); t[100] ^= 1; return t; },
	 "<3>MPTABLE: checksum error!", true, 0, 0},
	{"length shorter than the header", [] { bytes t = qemu_table(); t.resize(30); seal(t); return t; },
	 "<3>MPTABLE: length 30 shorter than the header!", true, 0, 0},
	{"bad version", [] { bytes t = qemu_table(); t[6] = 2; seal(t); return t; },
	 "<3>MPTABLE: bad table version (2)!!", true, 0, 0},
	{"no local APIC", [] { bytes t = qemu_table(); memset(&t[36], 0, 4); seal(t); return t; },
	 "<3>MPTABLE: null local APIC address!", true, 0, 0},
	{"truncated processor entry at the end",
	 [] {
		 bytes t = qemu_table();
		 // Twelve of a processor entry's 20 bytes: it starts at 208 and would end at 228, but the
		 // table ends at 220. The entries before it must still count.
		 const unsigned char cpu1[] = {MP_PROCESSOR, 1, 0x14, 1, 0, 0, 0, 0, 0, 0, 0, 0};
		 t.insert(t.end(), cpu1, cpu1 + sizeof(cpu1));
		 seal(t);
		 return t;
	 },
	 "<3>MPTABLE: entry of type 0 at offset 208 runs past the table's end (220)", false, 1, 13},
	{"truncated source entry at the end",
	 [] {
		 bytes t = qemu_table();
		 // Five of a source entry's 8 bytes: 208 + 8 is 216, past the table's end at 213.
		 const unsigned char src[] = {MP_INTSRC, 0, 0, 0, 1};
		 t.insert(t.end(), src, src + sizeof(src));
		 seal(t);
		 return t;
	 },
	 "<3>MPTABLE: entry of type 3 at offset 208 runs past the table's end (213)", false, 1, 13},
	{"entry count larger than fits", [] { bytes t = qemu_table(); t[34] = 0xff; t[35] = 0xff; seal(t); return t; },
	 "<6>Processors: 1", false, 1, 13},
	{"unknown entry type", [] { return with_entry_type(6, 5); },
	 "<3>Your mptable is wrong, contact your HW vendor!", false, 1, 2},
	{"no processor", [] { return with_entry_type(0, 9); },
	 "<3>MPTABLE: no processors registered!", true, 0, 0},
};

TEST_F(mptable, CraftedTablesAreRefusedOrCutShort)
{
	for (const crafted &c : crafted_tables) {
		host_reset();
		reset_mp_state();
		// Clears the previous case's floating pointer, so the scan cannot find a stale one.
		memset(area, 0, sizeof(area));
		read(c.make());
		EXPECT_TRUE(logged(c.line)) << c.what << "\n" << host_log();
		if (c.refused) {
			// The scan had already set this to 1; refusing the table has to take it back.
			EXPECT_EQ(smp_found_config, 0) << c.what;
			EXPECT_TRUE(logged("<3>BIOS bug, MP table errors detected!..."))
				<< c.what << "\n" << host_log();
			EXPECT_TRUE(logged("... disabling SMP support. (tell your hw vendor)")) << c.what;
			EXPECT_FALSE(logged("<6>Processors: 0")) << c.what;
		} else {
			EXPECT_EQ(smp_found_config, 1) << c.what;
			EXPECT_EQ((int)num_processors, c.processors) << c.what;
			EXPECT_EQ(mp_irq_entries, c.irq_entries) << c.what;
		}
		EXPECT_EQ(host_early_ioremap().live, 0) << c.what;
	}
}

TEST_F(mptable, UnknownTypeDumpsTheTableAndKeepsWhatCameBefore)
{
	read(with_entry_type(6, 5));
	EXPECT_TRUE(logged("type 5"));
	EXPECT_NE(host_log().find("<3>  "), std::string::npos) << "hex dump rows";
	EXPECT_EQ(nr_ioapics, 1);
	// The processor, two buses and the IO-APIC are entries 0 to 3, so two sources, entries 4 and
	// 5, come before the unknown entry at index 6.
	EXPECT_EQ(mp_irq_entries, 2);
}

TEST_F(mptable, TableWithoutSourcesGetsTheIsaDefaults)
{
	bytes t = qemu_table();
	// Keep the header, processor, buses and IO-APIC; drop every source.
	t.resize(44 + 20 + 8 * 3);
	// The cut leaves 88 bytes. Without a new length and checksum the table would be refused before
	// the missing sources were noticed.
	seal(t);
	read(t);
	EXPECT_TRUE(logged("<3>BIOS bug, no explicit IRQ entries, using default mptable. (tell your hw vendor)"));
	ASSERT_EQ(mp_irq_entries, 16);  // irqs 0, 1, 3-15 and the ExtINT source
	EXPECT_EQ(mp_irqs[0].srcbusirq, 0);
	EXPECT_EQ(mp_irqs[0].dstirq, 2);
	EXPECT_EQ(mp_irqs[15].irqtype, mp_ExtINT);
	// The timer's irq 0 goes to pin 2, which leaves pin 0 to the ExtINT source, recorded last.
	EXPECT_EQ(mp_irqs[15].dstirq, 0);
}

// Hands single entries straight to the recording functions, with no table or scan, to check the
// rule for each kind.
TEST_F(mptable, EntriesAreRecordedByTheirRules)
{
	mpc_intsrc src = {MP_INTSRC, mp_INT, 0, 1, 4, 0, 4};
	MP_intsrc_info(&src);
	MP_intsrc_info(&src);
	EXPECT_EQ(mp_irq_entries, 1) << "an identical source is recorded once";

	// The flags byte after the version is 0, so this processor is not enabled: it is counted as
	// disabled and its id 3 stays out of the present map.
	mpc_cpu off = {MP_PROCESSOR, 3, 0x14, 0, 0, 0, {0, 0}};
	MP_processor_info(&off);
	EXPECT_EQ(disabled_cpus, 1u);
	EXPECT_EQ(num_processors, 0u);
	EXPECT_FALSE(physid_isset(3, &phys_cpu_present_map));

	// Two different reasons to skip an IO-APIC: this one lacks the usable flag, the next is usable
	// but has address 0. The error line belongs to the second.
	mpc_ioapic unusable = {MP_IOAPIC, 1, 0x11, 0, 0xfec01000};
	MP_ioapic_info(&unusable);
	mpc_ioapic zero = {MP_IOAPIC, 1, 0x11, MPC_APIC_USABLE, 0};
	MP_ioapic_info(&zero);
	EXPECT_EQ(nr_ioapics, 0);
	EXPECT_TRUE(logged("<3>WARNING: Bogus (zero) I/O APIC address found in table, skipping!"));

	mpc_bus odd = {MP_BUS, 7, {'X', 'Y', 'Z', ' ', ' ', ' '}};
	MP_bus_info(&odd);
	EXPECT_TRUE(logged("<4>Unknown bustype XYZ    - ignoring"));
}

TEST_F(mptable, FullTablesRefuseMoreWithoutStopping)
{
	for (int i = 0; i < 70; i++) {
		mpc_ioapic io = {MP_IOAPIC, (unsigned char)i, 0x11, MPC_APIC_USABLE, 0xfec00000u + i * 0x1000};
		MP_ioapic_info(&io);
	}
	// Of the 70 distinct IO-APICs the first 64 are kept, and the rest are refused with an error
	// while the loop carries on.
	EXPECT_EQ(nr_ioapics, MAX_IO_APICS);
	EXPECT_TRUE(logged("<3>ERROR: Max # of I/O APICs (64) exceeded (found 64)"));

	for (int i = 0; i < 300; i++) {
		// The counter is split over bus and irq so that no two sources are equal, as a duplicate
		// would be dropped and not fill the table. For example, 299 becomes bus 1, irq 43.
		mpc_intsrc src = {MP_INTSRC, mp_INT, 0, (unsigned char)(i >> 8), (unsigned char)i, 0, 1};
		MP_intsrc_info(&src);
	}
	// The count stops one below MAX_IRQ_SOURCES, however many sources follow.
	EXPECT_EQ(mp_irq_entries, MAX_IRQ_SOURCES - 1);
	EXPECT_TRUE(logged("<3>Max # of irq sources exceeded!!"));
}

TEST_F(mptable, DefaultConfigurations)
{
	struct def_case {
		int type;
		const char *bus0;
		bool pci;
		int ioapic_version;
		// Sixteen is irqs 0 to 15 without irq 2, which makes 15, plus the ExtINT source.
		// Configuration 2 also leaves out irqs 0 and 13, hence 14.
		int sources;  // ISA sources plus the ExtINT one
	};
	const def_case cases[] = {
		{1, "ISA   ", false, 0x01, 16},
		{2, "EISA  ", false, 0x01, 14},
		{4, "MCA   ", false, 0x01, 16},
		{6, "EISA  ", true, 0x10, 16},
		{7, "MCA   ", true, 0x10, 16},
	};
	for (const def_case &c : cases) {
		host_reset();
		reset_mp_state();
		memset(area, 0, sizeof(area));
		mpf_intel *m = place_mpf(0x3a0, nullptr);
		m->feature1 = (unsigned char)c.type;
		// feature1 is covered by the checksum, so the pointer must be resealed before the scan.
		reseal(m);
		ASSERT_EQ(scan(), 1);
		default_get_smp_config(0);
		EXPECT_TRUE(logged("<6>Default MP configuration #" + std::to_string(c.type))) << c.type;
		EXPECT_EQ(num_processors, 2u) << c.type;
		EXPECT_EQ(mp_lapic_addr, 0xfee00000ul);
		ASSERT_EQ(nr_ioapics, 1) << c.type;
		EXPECT_EQ(mp_ioapics[0].apicid, 2);
		EXPECT_EQ(mp_ioapics[0].apicver, c.ioapic_version) << c.type;
		EXPECT_EQ(mp_ioapics[0].apicaddr, 0xfec00000u);
		EXPECT_EQ(mp_irq_entries, c.sources) << c.type;
		// Among these names just "ISA" begins with I, so configuration 1 alone expects bus 0 to be
		// marked as not PCI.
		EXPECT_EQ((bool)test_bit(0, mp_bus_not_pci), c.bus0[0] == 'I') << c.type;
		for (int i = 0; i < mp_irq_entries; i++) {
			EXPECT_NE(mp_irqs[i].srcbusirq == 2 && mp_irqs[i].irqtype == mp_INT, true) << "irq 2 has no source";
			if (c.type == 2) {
				EXPECT_FALSE(mp_irqs[i].irqtype == mp_INT && (mp_irqs[i].srcbusirq == 0 || mp_irqs[i].srcbusirq == 13));
			}
			if (mp_irqs[i].irqtype == mp_INT && mp_irqs[i].srcbusirq == 0) {
				EXPECT_EQ(mp_irqs[i].dstirq, 2);
			}
		}
		if (c.pci) {
			// In the configurations with PCI, bus 1 is the PCI bus.
			EXPECT_FALSE(test_bit(1, mp_bus_not_pci));
		}
	}
}

TEST_F(mptable, DefaultFiveTakesLevelIrqsFromTheElcr)
{
	// irqs 5 and 10 level-triggered; 0, 1, 2 and 13 edge.
	host_io_queue(0x4d0, std::vector<uint32_t>(32, 0x20));
	// Each port covers eight irqs, one per bit: 0x20 at 0x4d0 is bit 5, irq 5, and 0x04 at 0x4d1
	// is bit 2 of the upper half, irq 8 + 2 = 10. The same byte is queued many times over, so the
	// test does not depend on how often the ports are read.
	host_io_queue(0x4d1, std::vector<uint32_t>(32, 0x04));
	mpf_intel *m = place_mpf(0x3a0, nullptr);
	m->feature1 = 5;
	reseal(m);
	ASSERT_EQ(scan(), 1);
	default_get_smp_config(0);
	EXPECT_TRUE(logged("<6>Using ELCR to identify PCI interrupts"));
	for (int i = 0; i < mp_irq_entries; i++) {
		// The ExtINT source does not describe one ISA irq, so its flag is left out of the
		// comparison.
		if (mp_irqs[i].irqtype != mp_INT)
			continue;
		int irq = mp_irqs[i].srcbusirq;
		EXPECT_EQ(mp_irqs[i].irqflag, (irq == 5 || irq == 10) ? 13 : 0) << irq;
	}
}

TEST_F(mptable, DefaultFiveDistrustsAnElcrMarkingTheTimerLevel)
{
	// Bit 0 marks irq 0, the timer, as level-triggered. The timer is edge-triggered, so the reader
	// discards the whole register pair and gives no source a flag from it.
	host_io_queue(0x4d0, std::vector<uint32_t>(32, 0x01));
	host_io_queue(0x4d1, std::vector<uint32_t>(32, 0x00));
	mpf_intel *m = place_mpf(0x3a0, nullptr);
	m->feature1 = 5;
	reseal(m);
	ASSERT_EQ(scan(), 1);
	default_get_smp_config(0);
	EXPECT_TRUE(logged("<3>ELCR contains invalid data... not using ELCR"));
	for (int i = 0; i < mp_irq_entries; i++)
		EXPECT_EQ(mp_irqs[i].irqflag, 0);
}

TEST_F(mptable, PointerWithNeitherTableNorDefaultIsIgnored)
{
	place_mpf(0x3a0, nullptr);
	ASSERT_EQ(scan(), 1);
	default_get_smp_config(0);
	// The scan set this to 1 on finding the pointer. With physptr 0 and no default type there is
	// nothing to configure from, so reading the configuration clears it.
	EXPECT_EQ(smp_found_config, 0);
	EXPECT_EQ(num_processors, 0u);
}

TEST_F(mptable, AcpiProcessorsAndIoapicsSkipTheTable)
{
	acpi_lapic = 1;
	acpi_ioapic = 1;
	read(qemu_table());
	EXPECT_FALSE(logged("<6>Intel MultiProcessor Specification v1.4"));
	// With ACPI supplying just the processors, the table is still read for its IO-APICs and its
	// processor entries are passed over. No new scan is needed, as the pointer found by read()
	// still stands.
	acpi_ioapic = 0;
	default_get_smp_config(0);
	EXPECT_TRUE(logged("<6>Intel MultiProcessor Specification v1.4"));
	EXPECT_EQ(num_processors, 0u) << "ACPI's processors stand";
	EXPECT_EQ(nr_ioapics, 1);
}

TEST_F(mptable, AllocOptionSetsTheCopysSize)
{
	char size[] = "8k";
	parse_alloc_mptable_opt(size);
	EXPECT_EQ(mpc_new_length, 8192ul);
	EXPECT_EQ(enable_update_mptable, 1);
	EXPECT_EQ(alloc_mptable, 1);
	EXPECT_TRUE(pci_routeirq) << "the rewrite needs PCI's routing made at boot";
	// Clears what the first option set, so the checks below show what the plain update option does
	// by itself: it enables the rewrite but asks for no copy.
	reset_mp_state();
	update_mptable_setup(nullptr);
	EXPECT_EQ(enable_update_mptable, 1);
	EXPECT_EQ(alloc_mptable, 0);
	EXPECT_TRUE(pci_routeirq);
}

// A table whose PCI source (bus 0, slot 1 pin A, level low) routes to pin 16, while the
// recorded sources say pin 17 for it and add slot 2 pin A.
bytes pci_table()
{
	bytes t = qemu_table();
	t.resize(44 + 20 + 8 * 3);
	// Byte 5 holds the slot times four plus the pin, counted from A as 0: slot 1 pin A is 4. The
	// last byte is the IO-APIC pin, 16. With this entry the table is 96 bytes long.
	const unsigned char src[] = {MP_INTSRC, mp_INT, 0x0f, 0, 0, 4, 0, 16};
	t.insert(t.end(), src, src + sizeof(src));
	seal(t);
	return t;
}

void record_pci_sources()
{
	// Call this after the table is read. Dropping the sources that the read recorded lets the new
	// ones disagree with the table: pin 17 in place of 16 for slot 1, and slot 2 (2 * 4 = 8) that
	// the table does not have.
	mp_irq_entries = 0;
	mpc_intsrc isa = {MP_INTSRC, mp_INT, 0, 1, 0, 0, 2};
	mpc_intsrc a = {MP_INTSRC, mp_INT, 0x0f, 0, 4, 0, 17};
	mpc_intsrc b = {MP_INTSRC, mp_INT, 0x0f, 0, 8, 0, 18};
	MP_intsrc_info(&isa);
	MP_intsrc_info(&a);
	MP_intsrc_info(&b);
}

TEST_F(mptable, RewriteInPlaceUpdatesKnownSourcesAndCannotAppend)
{
	read(pci_table());
	record_pci_sources();
	enable_update_mptable = 1;
	update_mp_table();
	EXPECT_TRUE(logged("<6>use in-positon replacing"));
	mpc_table *mpc = (mpc_table *)table.data();
	EXPECT_EQ(mpc->length, 44 + 20 + 8 * 4) << "no copy: nothing appended";
	// Offset 95 is the last byte of the table's one source entry, its destination pin.
	EXPECT_EQ(table[44 + 20 + 8 * 3 + 7], 17) << "the slot's source now names pin 17";
	// The rewrite changed a byte under the checksum, so it has to seal the table again.
	EXPECT_EQ(host_sum8(table.data(), mpc->length), 0);
	// Slot 2's source finds no room: a warning, once per boot.
	EXPECT_LE(host_warnings(), 1);
}

TEST_F(mptable, RewriteIntoTheCopyAppendsWithinItsRoom)
{
	read(pci_table());
	record_pci_sources();
	// The table takes 96 bytes and the added source 8 more, so 128 bytes leave room for the
	// append.
	alignas(16) static unsigned char copy[128];
	memset(copy, 0, sizeof(copy));
	enable_update_mptable = 1;
	mpc_new_phys = (unsigned long)host_phys_of(copy);
	mpc_new_length = sizeof(copy);
	mpf_intel *mpf = mpf_found;
	update_mp_table();
	// The floating pointer must name the copy from now on, and since physptr is under the
	// pointer's own checksum, that is renewed too.
	EXPECT_EQ(mpf->physptr, (unsigned int)host_phys_of(copy));
	EXPECT_EQ(host_sum8((unsigned char *)mpf, 16), 0);
	mpc_table *mpc = (mpc_table *)copy;
	ASSERT_EQ(mpc->length, 44 + 20 + 8 * 5);
	// Offset 101 is the bus irq byte of the appended entry: slot 2 pin A, 2 * 4 + 0.
	EXPECT_EQ(copy[44 + 20 + 8 * 4 + 5], 8) << "slot 2's source appended";
	EXPECT_EQ(host_sum8(copy, mpc->length), 0);
	EXPECT_EQ(host_warnings(), 0);

	// A copy too small for the table is dropped.
	host_reset();
	reset_mp_state();
	read(pci_table());
	enable_update_mptable = 1;
	mpc_new_phys = (unsigned long)host_phys_of(copy);
	// 64 bytes cannot hold the 96-byte table.
	mpc_new_length = 64;
	update_mp_table();
	EXPECT_TRUE(logged("<6>mpc_new_length is 64, please use alloc_mptable=8k"));
}

class possible_map : public testing::Test {
protected:
	void SetUp() override { reset_mp_state(); }
};

TEST_F(possible_map, AllowsFoundPlusIgnoredOrTheOption)
{
	struct pm_case {
		unsigned found, ignored;
		int option;
		const char *line;
		int allowed;
	};
	// Without the option (-1) the count is found plus ignored, and with it the option's value;
	// either way it is held between 1 and 32. Hotplug CPUs are those allowed beyond the ones
	// found: 2 found with an option of 4 gives 2, while 4 found with an option of 2 gives 0.
	const pm_case cases[] = {
		{1, 0, -1, "<6>SMP: Allowing 1 CPUs, 0 hotplug CPUs", 1},
		{0, 0, -1, "<6>SMP: Allowing 1 CPUs, 0 hotplug CPUs", 1},
		{2, 0, 4, "<6>SMP: Allowing 4 CPUs, 2 hotplug CPUs", 4},
		{2, 1, -1, "<6>SMP: Allowing 3 CPUs, 1 hotplug CPUs", 3},
		{4, 0, 2, "<6>SMP: Allowing 2 CPUs, 0 hotplug CPUs", 2},
		{40, 0, -1, "<6>SMP: Allowing 32 CPUs, 0 hotplug CPUs", 32},
		{1, 0, 0, "<6>SMP: Allowing 1 CPUs, 0 hotplug CPUs", 1},
		{1, 0, -7, "<6>SMP: Allowing 1 CPUs, 0 hotplug CPUs", 1},
	};
	for (const pm_case &c : cases) {
		host_reset();
		reset_mp_state();
		num_processors = c.found;
		disabled_cpus = c.ignored;
		setup_possible_cpus = c.option;
		prefill_possible_map();
		EXPECT_NE(host_log().find(std::string(c.line) + "\n"), std::string::npos) << host_log();
		EXPECT_EQ(nr_cpu_ids, c.allowed);
		EXPECT_EQ((int)num_possible_cpus(), c.allowed);
		if (c.found == 40) {
			EXPECT_NE(host_log().find("<4>40 Processors exceeds NR_CPUS limit of 32\n"), std::string::npos);
		}
	}
}

TEST_F(possible_map, OptionTakesAnInteger)
{
	char four[] = "4";
	_setup_possible_cpus(four);
	EXPECT_EQ(setup_possible_cpus, 4);
}

// The command-line options that bound the CPUs, as the early parser hands them over: a value
// that is no number leaves the setting alone.
TEST_F(possible_map, CpuOptionsOnTheCommandLine)
{
	struct option_case {
		const char *line;
		int possible;
		unsigned max;
	};
	// Number parsing accepts hex and stops at the comma in "6,7". A negative count is stored as it
	// stands, since prefill_possible_map raises it to 1 later. Options act from left to right, so
	// nosmp overrides the maxcpus=3 before it.
	const option_case cases[] = {
		{"possible_cpus=4", 4, NR_CPUS},
		{"possible_cpus=0x10", 16, NR_CPUS},
		{"possible_cpus=6,7", 6, NR_CPUS},
		{"possible_cpus=", -1, NR_CPUS},
		{"possible_cpus=many", -1, NR_CPUS},
		{"possible_cpus=-2", -2, NR_CPUS},
		{"maxcpus=2", -1, 2},
		{"maxcpus=x", -1, NR_CPUS},
		{"maxcpus=0", -1, 0},
		{"nosmp", -1, 0},
		{"maxcpus=3 nosmp", -1, 0},
		{"possible_cpus=8 maxcpus=2", 8, 2},
	};
	for (const option_case &c : cases) {
		// Both settings return to their unset values before each line, so a setting left alone
		// shows up as -1 or NR_CPUS.
		setup_possible_cpus = -1;
		setup_max_cpus = NR_CPUS;
		// The parser takes a writable buffer, so it gets a copy of the literal.
		std::string line = c.line;
		parse_early_options(line.data());
		EXPECT_EQ(setup_possible_cpus, c.possible) << c.line;
		EXPECT_EQ(setup_max_cpus, c.max) << c.line;
	}
	// reset_mp_state does not cover this setting, so the test restores it for those that run after
	// it.
	setup_max_cpus = NR_CPUS;
	// Turning SMP off also left the IO-APICs out.
	skip_ioapic_setup = 0;
	noioapicquirk = 0;
	noioapicreroute = 1;
}

}  // namespace
