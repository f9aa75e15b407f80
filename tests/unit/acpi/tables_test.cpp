// ACPI's boot tables through the kit substitute's table manager, over firmware built in host
// memory: the sub-table walk and its bad entries, the MADT entry lines, several MADTs, the
// blacklist, the HPET table and the interrupt-source table's limit.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "acpi_tables_host.h"
#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <asm/hpet.h>
#include <asm/io_apic.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/acpi/tables.h>
#include <quorv/errno.h>

#include "../../../arch/x86/kernel/acpi/boot_internal.h"

namespace {

using bytes = std::vector<u8>;

void fix_checksum(bytes &t, size_t at)
{
	t[at] = 0;
	u8 sum = 0;
	for (u8 b : t)
		sum = (u8)(sum + b);
	t[at] = (u8)-sum;
}

bytes table(const char *sig, const bytes &body, const char *oem = "QUORV ", const char *oem_table = "QTEST   ",
	    u32 oem_rev = 1)
{
	bytes t(36 + body.size());
	acpi_table_header h = {};
	memcpy(h.signature, sig, 4);
	h.length = (u32)t.size();
	h.revision = 1;
	memcpy(h.oem_id, oem, 6);
	memcpy(h.oem_table_id, oem_table, 8);
	h.oem_revision = oem_rev;
	memcpy(t.data(), &h, sizeof(h));
	std::copy(body.begin(), body.end(), t.begin() + 36);
	fix_checksum(t, 9);
	return t;
}

void put32(bytes &b, u32 v)
{
	for (int i = 0; i < 4; i++)
		b.push_back((u8)(v >> (8 * i)));
}

// The firmware of one test: tables kept alive in host memory, listed by an RSDT.
struct firmware {
	std::vector<std::unique_ptr<bytes>> tables;
	bytes rsdp = bytes(36);

	u8 *add(bytes t)
	{
		tables.push_back(std::make_unique<bytes>(std::move(t)));
		return tables.back()->data();
	}

	// Installs the RSDP naming an RSDT of the given tables, and a FADT whose DSDT is dsdt.
	void install(const std::vector<u8 *> &listed, u8 *dsdt = nullptr)
	{
		bytes fadt_body(116 - 36);
		if (dsdt) {
			u32 pa = (u32)host_phys_of(dsdt);
			memcpy(&fadt_body[40 - 36], &pa, 4);
		}
		u16 sci = 9;
		memcpy(&fadt_body[46 - 36], &sci, 2);
		u8 *fadt = add(table("FACP", fadt_body));
		bytes body;
		put32(body, (u32)host_phys_of(fadt));
		for (u8 *t : listed)
			put32(body, (u32)host_phys_of(t));
		u8 *rsdt = add(table("RSDT", body));
		memcpy(rsdp.data(), "RSD PTR ", 8);
		memcpy(&rsdp[9], "QUORV ", 6);
		u32 pa = (u32)host_phys_of(rsdt);
		memcpy(&rsdp[16], &pa, 4);
		bytes first(rsdp.begin(), rsdp.begin() + 20);
		fix_checksum(first, 8);
		rsdp[8] = first[8];
		host_acpi_tables().rsdp = host_phys_of(rsdp.data());
	}
};

bytes madt(const std::vector<bytes> &entries)
{
	bytes body;
	put32(body, 0xfee00000);
	put32(body, 1);
	for (const bytes &e : entries)
		body.insert(body.end(), e.begin(), e.end());
	return table("APIC", body);
}

bytes lapic(u8 acpi_id, u8 id, bool enabled = true) { return {0, 8, acpi_id, id, (u8)enabled, 0, 0, 0}; }
bytes override_entry(u8 irq, u32 gsi, u16 flags)
{
	return {2, 10, 0, irq, (u8)gsi, (u8)(gsi >> 8), (u8)(gsi >> 16), (u8)(gsi >> 24), (u8)flags, (u8)(flags >> 8)};
}

std::vector<int> seen;
int record(acpi_subtable_header *h, const unsigned long) { seen.push_back(((u8 *)h)[2]); return 0; }
int refuse(acpi_subtable_header *, const unsigned long) { return 1; }

class AcpiTables : public ::testing::Test {
protected:
	firmware fw;
	void SetUp() override
	{
		host_reset();
		seen.clear();
		acpi_disabled = 0;
		acpi_ht = 1;
		acpi_apic_instance = 0;
	}
	void TearDown() override { EXPECT_EQ(host_acpi_tables().live, 0) << "a table stayed mapped"; }
};

// The walk counts every entry of the type; a maximum limits the handler calls and says how
// many were ignored. An entry of length 0, shorter than a sub-table header, or running past
// the table ends the walk there.
struct walk_case {
	const char *name;
	std::vector<bytes> entries;
	unsigned max;
	int count;
	std::vector<int> handled;
	const char *log;
};

class AcpiTableWalk : public AcpiTables, public ::testing::WithParamInterface<walk_case> {};

TEST_P(AcpiTableWalk, CountsAndStops)
{
	const walk_case &c = GetParam();
	fw.install({fw.add(madt(c.entries))});
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, record, c.max), c.count);
	EXPECT_EQ(seen, c.handled);
	if (c.log) {
		EXPECT_NE(host_log().find(c.log), std::string::npos) << host_log();
	}
}

INSTANTIATE_TEST_SUITE_P(
	Cases, AcpiTableWalk,
	::testing::Values(
		walk_case{"five_max_three", {lapic(0, 0), lapic(1, 1), lapic(2, 2), lapic(3, 3), lapic(4, 4)}, 3, 5, {0, 1, 2},
			  "ACPI: [APIC:0x00] ignored 2 entries of 5 found"},
		walk_case{"no_max", {lapic(0, 0), override_entry(0, 2, 0), lapic(1, 1)}, 0, 2, {0, 1}, nullptr},
		walk_case{"zero_length_stops", {lapic(0, 0), {0, 0, 9, 9, 0, 0, 0, 0}, lapic(1, 1)}, 0, 1, {0}, nullptr},
		walk_case{"length_one_stops", {lapic(0, 0), {0, 1}, lapic(1, 1)}, 0, 1, {0}, nullptr},
		walk_case{"past_the_end_stops", {lapic(0, 0), {0, 40, 7, 7, 1, 0, 0, 0}}, 0, 1, {0}, nullptr}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(AcpiTables, HandlerErrorStopsTheWalk)
{
	fw.install({fw.add(madt({lapic(0, 0), lapic(1, 1)}))});
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, refuse, 0), -EINVAL);
}

TEST_F(AcpiTables, MissingTableAndAcpiOff)
{
	fw.install({});
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, record, 0), -ENODEV);
	EXPECT_NE(host_log().find("ACPI: APIC not present"), std::string::npos);
	EXPECT_EQ(acpi_table_parse("HPET", [](acpi_table_header *) { return 0; }), 1);
	disable_acpi();
	EXPECT_EQ(acpi_table_parse("FACP", [](acpi_table_header *) { return 0; }), -ENODEV);
}

TEST_F(AcpiTables, NoRsdpFailsInit)
{
	EXPECT_EQ(acpi_table_init(), 1);
}

TEST_F(AcpiTables, FadtAndDsdtFromTheList)
{
	u8 *dsdt = fw.add(table("DSDT", bytes(8)));
	fw.install({}, dsdt);
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_gbl_FADT.sci_interrupt, 9);
	EXPECT_EQ(acpi_tb_dsdt_address(), host_phys_of(dsdt));
	acpi_table_header *t = nullptr;
	ASSERT_EQ(acpi_get_table_by_index(0, &t), (acpi_status)AE_OK);
	EXPECT_EQ(memcmp(t->signature, "DSDT", 4), 0);
	early_acpi_os_unmap_memory(t, t->length);
}

// Two MADTs: the first is used and the hint names 2; instance 2 takes the second; with one
// MADT a requested instance falls back to the first.
TEST_F(AcpiTables, TwoMadts)
{
	fw.install({fw.add(madt({lapic(0, 0)})), fw.add(madt({lapic(7, 0)}))});
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_NE(host_log().find("ACPI: BIOS bug: multiple APIC/MADT found, using 0"), std::string::npos);
	EXPECT_NE(host_log().find("\"acpi_apic_instance=2\""), std::string::npos);
	acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, record, 0);
	acpi_apic_instance = 2;
	acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, record, 0);
	EXPECT_EQ(seen, (std::vector<int>{0, 7}));
}

TEST_F(AcpiTables, OneMadtResetsTheInstance)
{
	fw.install({fw.add(madt({lapic(3, 0)}))});
	acpi_apic_instance = 2;
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_apic_instance, 0);
}

struct print_case {
	bytes entry;
	const char *line;
};

class AcpiMadtLines : public AcpiTables, public ::testing::WithParamInterface<print_case> {};

TEST_P(AcpiMadtLines, PrintsTheEntry)
{
	bytes e = GetParam().entry;
	acpi_table_print_madt_entry((acpi_subtable_header *)e.data());
	EXPECT_NE(host_log().find(GetParam().line), std::string::npos) << host_log();
}

INSTANTIATE_TEST_SUITE_P(
	Cases, AcpiMadtLines,
	::testing::Values(print_case{lapic(1, 2, false), "ACPI: LAPIC (acpi_id[0x01] lapic_id[0x02] disabled)"},
			  print_case{override_entry(0, 2, 0), "ACPI: INT_SRC_OVR (bus 0 bus_irq 0 global_irq 2 dfl dfl)"},
			  print_case{override_entry(9, 9, 0xd), "ACPI: INT_SRC_OVR (bus 0 bus_irq 9 global_irq 9 high level)"},
			  print_case{override_entry(5, 5, 0x1f), "ACPI: INT_SRC_OVR unexpected reserved flags: 0x10"},
			  print_case{{4, 6, 0xff, 0x0f, 0, 1}, "ACPI: LAPIC_NMI (acpi_id[0xff] low level lint[0x1])"},
			  print_case{{1, 12, 2, 0, 0, 0, 0xc0, 0xfe, 24, 0, 0, 0},
				     "ACPI: IOAPIC (id[0x02] address[0xfec00000] gsi_base[24])"},
			  print_case{{12, 4, 0, 0}, "ACPI: Found unsupported MADT entry (type = 0xc)"}));

// The list of broken BIOSes: the DSDT's OEM ids and revision decide; a missing table is
// skipped.
struct blacklist_case {
	const char *oem, *oem_table;
	u32 rev;
	int result;
};

class AcpiBlacklist : public AcpiTables, public ::testing::WithParamInterface<blacklist_case> {};

TEST_P(AcpiBlacklist, Matches)
{
	const blacklist_case &c = GetParam();
	fw.install({}, fw.add(table("DSDT", bytes(4), c.oem, c.oem_table, c.rev)));
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_blacklisted(), c.result);
	bool reported = host_log().find("has a known ACPI BIOS problem") != std::string::npos;
	EXPECT_EQ(reported, c.result != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcpiBlacklist,
			 ::testing::Values(blacklist_case{"IBM   ", "TP600E  ", 0x105, 1},
					   blacklist_case{"IBM   ", "TP600E  ", 0x104, 1},
					   blacklist_case{"IBM   ", "TP600E  ", 0x106, 0},
					   blacklist_case{"IBM   ", "TP600X  ", 0x100, 0},
					   blacklist_case{"BOCHS ", "BXPC    ", 1, 0}));

TEST_F(AcpiTables, BlacklistWithoutDsdtIsClean)
{
	fw.install({});
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_blacklisted(), 0);
}

// The interrupt-source table is firmware input: equal sources are kept once, and a full table
// refuses more with an error instead of stopping the machine.
TEST_F(AcpiTables, InterruptSourcesDedupeAndRefuseWhenFull)
{
	mp_irq_entries = 0;
	mpc_intsrc m = {};
	m.type = 3;
	ASSERT_EQ(save_mp_irq(&m), 0);
	ASSERT_EQ(save_mp_irq(&m), 0);
	EXPECT_EQ(mp_irq_entries, 1);
	for (int i = 1; i < MAX_IRQ_SOURCES; i++) {
		m.srcbusirq = (u8)i;
		m.srcbus = (u8)(i >> 8);
		ASSERT_EQ(save_mp_irq(&m), 0);
	}
	EXPECT_EQ(mp_irq_entries, MAX_IRQ_SOURCES);
	m.dstirq = 1;
	EXPECT_EQ(save_mp_irq(&m), -ENOSPC);
	EXPECT_EQ(mp_irq_entries, MAX_IRQ_SOURCES);
	EXPECT_NE(host_log().find("Max # of irq sources exceeded!!"), std::string::npos);
	mp_irq_entries = 0;
}

// The FACS global lock word: bit 1 owned, bit 0 pending.
TEST_F(AcpiTables, GlobalLock)
{
	unsigned int word = 0;
	EXPECT_EQ(__acpi_acquire_global_lock(&word), -1);
	EXPECT_EQ(word, 2u);
	EXPECT_EQ(__acpi_acquire_global_lock(&word), 0);
	EXPECT_EQ(word, 3u);
	EXPECT_EQ(__acpi_release_global_lock(&word), 1);
	EXPECT_EQ(word, 0u);
}

// Both boot stages look for the boot-flag table; firmware without one is told once.
TEST_F(AcpiTables, MissingBootFlagTableIsReportedOnce)
{
	fw.install({});
	ASSERT_EQ(acpi_boot_table_init(), 0);
	acpi_boot_init();
	std::string log = host_log();
	size_t first = log.find("ACPI: Unable to map SBF");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("ACPI: Unable to map SBF", first + 1), std::string::npos);
}

// The HPET table gives the timer's address only when the registers are in memory and the
// address is not 0.
TEST_F(AcpiTables, HpetTableAddress)
{
	struct hpet_case {
		u8 space_id;
		u32 address;
		unsigned long expected;
		const char *line;
	} cases[] = {
		{0, 0xfed00000, 0xfed00000, "ACPI: HPET id: 0x8086a201 base: 0xfed00000\n"},
		{0, 0, 0, " is invalid\n"},
		{1, 0xfed00000, 0, "ACPI: HPET timers must be located in memory.\n"},
	};
	for (const hpet_case &c : cases) {
		host_reset();
		hpet_address = 0;
		bytes body;
		put32(body, 0x8086a201);
		body.push_back(c.space_id);
		body.insert(body.end(), {64, 0, 0});
		put32(body, c.address);
		put32(body, 0);
		body.insert(body.end(), {0, 0x80, 0, 0});  // sequence, minimum tick, flags
		firmware fw_case;
		fw_case.install({fw_case.add(table("HPET", body))});
		ASSERT_EQ(acpi_boot_table_init(), 0);
		acpi_boot_init();
		EXPECT_EQ(hpet_address, c.expected) << c.line;
		EXPECT_NE(host_log().find(c.line), std::string::npos) << host_log();
	}
	hpet_address = 0;
}

}  // namespace
