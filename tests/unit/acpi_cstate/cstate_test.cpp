// Native idle states and _PDC: MWAIT hints checked against CPUID leaf 5 and recorded per CPU,
// the bus-master flags by processor model, and the capability buffer handed to the firmware.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "paravirt_host.h"

#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/acpi/processor.h>
#include <quorv/cpumask.h>

namespace {

// Runs the native idle-state and _PDC code on faked processor records and a faked CPUID leaf 5.
// The fixture starts each test as an Intel 6/15 with leaf 5 available and puts the shared
// processor records back afterwards. Probe tests call ffh_cstate_init() first, because accepted
// hints are recorded in the global per-CPU table it allocates; a test that got a table frees it
// and clears the pointer. ECX needs both low bits, extensions and interrupt break: the probe cases
// show 0x1 and 0x2 alone being refused.
constexpr u32 ECX_EXT_AND_BREAK = 0x3;

struct cstate : ::testing::Test {
	cpuinfo_x86 saved_boot, saved_cpu0;
	void SetUp() override
	{
		saved_boot = boot_cpu_data;
		saved_cpu0 = cpu_data(0);
		set_cpu(X86_VENDOR_INTEL, 6, 15, 5);
		// These flags outlive a test; left set, they would silence the once-per-type message that
		// MwaitMessageOncePerType looks for.
		memset(mwait_supported, 0, sizeof(mwait_supported));
	}
	void TearDown() override
	{
		boot_cpu_data = saved_boot;
		cpu_data(0) = saved_cpu0;
		// BusMasterFlagsByProcessor may have brought CPU 1 online, which changes bm_check for
		// non-Intel processors.
		set_cpu_online(1, false);
	}
	// Writes the boot record and CPU 0's record alike, so code reading either sees the same
	// processor. It also clears the capability bits, so set_cap() has to come after it.
	void set_cpu(u8 vendor, u8 family, u8 model, int level)
	{
		for (cpuinfo_x86 *c : {&boot_cpu_data, &cpu_data(0)}) {
			c->x86_vendor = vendor;
			c->x86 = family;
			c->x86_model = model;
			c->cpuid_level = level;
			memset(c->x86_capability, 0, sizeof(c->x86_capability));
		}
	}
	void set_cap(int bit)
	{
		set_cpu_cap(&boot_cpu_data, bit);
		set_cpu_cap(&cpu_data(0), bit);
	}
};

acpi_power_register ffh_reg(u8 bit_offset, u8 access_size)
{
	acpi_power_register reg = {};
	reg.bit_offset = bit_offset;
	reg.access_size = access_size;
	return reg;
}

// Each hint against a leaf 5 whose type-3 nibble is 0: what the probe answers and what the
// entry, description and bus-master skip become.
TEST_F(cstate, ProbeChecksTheHintAgainstLeafFive)
{
	// A hint's high nibble plus one is its type, the low nibble its sub-state; EDX holds one 4-bit
	// count per type. With EDX 0x220, hint 0x12 is type 2, sub-state 2, and (0x220 >> 8) & 0xf = 2
	// lets it through. Hint 0x21 is type 3 with count 0, so sub-state 1 is refused while 0x20
	// passes. Hint 0x70 is type 8, whose count would start at bit 32, past the end of EDX.
	struct probe_case {
		const char *what;
		int level;
		u8 bit_offset, access_size;
		u32 ecx, edx;
		u32 address;
		u8 index;
		int result;
		u32 eax_recorded;
		u8 bm_sts_skip;
	} cases[] = {
		{"type 3 with no sub-states, sub-state 0", 5, 2, 1, ECX_EXT_AND_BREAK, 0x00000220, 0x20, 2, 0, 0x20, 1},
		{"sub-state 1 beyond the count 0", 5, 2, 1, ECX_EXT_AND_BREAK, 0x00000220, 0x21, 2, -1, 0, 1},
		{"type 2 sub-state 2 of 2", 5, 2, 1, ECX_EXT_AND_BREAK, 0x00000220, 0x12, 3, 0, 0x12, 1},
		{"no interrupt break", 5, 2, 1, 0x1, 0x00000220, 0x10, 1, -1, 0, 1},
		{"no extensions", 5, 2, 1, 0x2, 0x00000220, 0x10, 1, -1, 0, 1},
		{"access size bit 1 keeps bus-master checks", 5, 2, 3, ECX_EXT_AND_BREAK, 0x00000220, 0x10, 1, 0,
		 0x10, 0},
		{"not a native state", 5, 1, 1, ECX_EXT_AND_BREAK, 0x00000220, 0x10, 1, -1, 0, 0},
		{"leaf 5 missing", 4, 2, 1, ECX_EXT_AND_BREAK, 0x00000220, 0x10, 1, -1, 0, 0},
		{"type beyond the eight leaf 5 counts", 5, 2, 1, ECX_EXT_AND_BREAK, 0xffffffff, 0x70, 1, -1, 0, 1},
		{"index beyond the entry table", 5, 2, 1, ECX_EXT_AND_BREAK, 0x00000220, 0x10, 8, -1, 0, 0},
	};
	ASSERT_EQ(0, ffh_cstate_init());
	ASSERT_NE(nullptr, cpu_cstate_entry);
	for (const probe_case &c : cases) {
		SCOPED_TRACE(c.what);
		cpu_data(0).cpuid_level = c.level;
		host_cpuid_set(5, 0, 0x40, 0x40, c.ecx, c.edx);
		cstate_entry *entry = per_cpu_ptr(cpu_cstate_entry, 0);
		// Index 8 lies outside the states array, so neither this write nor the checks below may
		// touch it.
		if (c.index < ACPI_PROCESSOR_MAX_POWER)
			entry->states[c.index].eax = entry->states[c.index].ecx = 0xdead;
		acpi_processor_cx cx = {};
		// Stays 3 even for type 2 hints. Hint 0x12 passes although type 3 has count 0, so the
		// count is chosen by the address and not by this field.
		cx.type = 3;
		cx.address = c.address;
		cx.index = c.index;
		acpi_power_register reg = ffh_reg(c.bit_offset, c.access_size);
		EXPECT_EQ(c.result, acpi_processor_ffh_cstate_probe(0, &cx, &reg));
		// Sub-state 1 beyond its count is refused and still expects 1, so the skip does not depend
		// on the hint being accepted.
		EXPECT_EQ(c.bm_sts_skip, cx.bm_sts_skip);
		// In these cases the probe gives up before leaf 5 matters, and eax_recorded is not
		// compared.
		if (c.index >= ACPI_PROCESSOR_MAX_POWER || c.level < 5 || c.bit_offset != 2)
			continue;
		EXPECT_EQ(c.eax_recorded, entry->states[c.index].eax);
		// Bit 0 of MWAIT's ECX lets an interrupt end the wait even while interrupts are masked.
		EXPECT_EQ(c.result == 0 ? 1u : 0u, entry->states[c.index].ecx);
		if (c.result == 0) {
			char want[32];
			snprintf(want, sizeof(want), "ACPI FFH INTEL MWAIT 0x%x", c.address);
			EXPECT_STREQ(want, cx.desc);
		} else {
			EXPECT_STREQ("", cx.desc);
		}
	}
	free_percpu(cpu_cstate_entry);
	// OtherVendorsHaveNoNativeStates expects a null pointer after an init that allocates nothing,
	// so a stale one must not survive.
	cpu_cstate_entry = nullptr;
}

// The first accepted hint of a type says so once; a second state of that type is quiet.
TEST_F(cstate, MwaitMessageOncePerType)
{
	ASSERT_EQ(0, ffh_cstate_init());
	host_cpuid_set(5, 0, 0x40, 0x40, ECX_EXT_AND_BREAK, 0x00000220);
	acpi_power_register reg = ffh_reg(2, 1);
	const u32 hints[] = {0x10, 0x11, 0x20};
	for (u8 i = 0; i < 3; i++) {
		acpi_processor_cx cx = {};
		// Keeps the type in step with the hint: 0x10 and 0x11 are type 2, 0x20 is type 3.
		cx.type = (u8)(i == 2 ? 3 : 2);
		cx.address = hints[i];
		cx.index = (u8)(i + 1);
		EXPECT_EQ(0, acpi_processor_ffh_cstate_probe(0, &cx, &reg));
	}
	std::string log = host_log();
	const std::string c2 = "Monitor-Mwait will be used to enter C-2 state\n";
	EXPECT_NE(std::string::npos, log.find(c2));
	// The first and last match coincide only if the message occurs exactly once.
	EXPECT_EQ(log.find(c2), log.rfind(c2));
	EXPECT_NE(std::string::npos, log.find("Monitor-Mwait will be used to enter C-3 state\n"));
	free_percpu(cpu_cstate_entry);
	cpu_cstate_entry = nullptr;
}

// A boot processor of another vendor gets no entries, and no hint is ever accepted.
TEST_F(cstate, OtherVendorsHaveNoNativeStates)
{
	set_cpu(2, 15, 0x40, 5);  // AMD
	ASSERT_EQ(0, ffh_cstate_init());
	EXPECT_EQ(nullptr, cpu_cstate_entry);
	// The same leaf 5 lets hint 0x10 through on Intel, so the refusal below comes from the vendor.
	host_cpuid_set(5, 0, 0x40, 0x40, ECX_EXT_AND_BREAK, 0x00000220);
	acpi_processor_cx cx = {};
	cx.address = 0x10;
	cx.index = 1;
	acpi_power_register reg = ffh_reg(2, 1);
	EXPECT_EQ(-1, acpi_processor_ffh_cstate_probe(0, &cx, &reg));
	EXPECT_EQ(0, cx.bm_sts_skip);
}

// On Intel, bus-master control is dropped from model 15 of family 6 and for family 16, but kept
// for family 15. The other vendor keeps it even at family 16. The bus-master check is on for Intel
// with two CPUs online, and for the other vendor only when a single CPU is.
TEST_F(cstate, BusMasterFlagsByProcessor)
{
	struct bm_case {
		u8 vendor, family, model;
		bool two_online;
		u8 bm_check, bm_control;
	} cases[] = {
		{X86_VENDOR_INTEL, 6, 14, true, 1, 1},
		{X86_VENDOR_INTEL, 6, 15, true, 1, 0},
		{X86_VENDOR_INTEL, 15, 4, true, 1, 1},
		{X86_VENDOR_INTEL, 16, 0, true, 1, 0},
		{2, 16, 2, true, 0, 1},   // AMD with two CPUs online
		{2, 16, 2, false, 1, 1},  // AMD alone
	};
	for (const bm_case &c : cases) {
		SCOPED_TRACE(testing::Message() << (int)c.vendor << " " << (int)c.family << "/" << (int)c.model);
		set_cpu(c.vendor, c.family, c.model, 5);
		set_cpu_online(1, c.two_online);
		acpi_processor_flags flags = {};
		flags.bm_control = 1;
		// Starts at the opposite of the expected value, so the code has to write the flag in both
		// directions; bm_control starts at 1 so that clearing it shows.
		flags.bm_check = 1 - c.bm_check;
		acpi_processor_power_init_bm_check(&flags, 0);
		EXPECT_EQ(c.bm_check, flags.bm_check);
		EXPECT_EQ(c.bm_control, flags.bm_control);
	}
}

// The buffer {revision 1, count 1, capabilities} by vendor and CPUID bits; other vendors none.
TEST_F(cstate, PdcBufferByProcessor)
{
	struct pdc_case {
		const char *what;
		u8 vendor;
		// Feature bits to set; -1 marks an unused slot, because 0 is itself a valid bit number.
		int caps[3];
		bool has_pdc;
		// The third word of the buffer. MWAIT adds 0x200 (0x19a to 0x39a), SpeedStep a further
		// 0x821 (0xbbb), and the thermal monitor bit 0x4 (0xbbf).
		u32 capabilities;
	} cases[] = {
		{"Intel with MWAIT", X86_VENDOR_INTEL, {X86_FEATURE_MWAIT, -1, -1}, true, 0x39a},
		{"Intel without MWAIT", X86_VENDOR_INTEL, {-1, -1, -1}, true, 0x19a},
		{"Intel with SpeedStep", X86_VENDOR_INTEL, {X86_FEATURE_MWAIT, X86_FEATURE_EST, -1}, true, 0xbbb},
		{"Intel with SpeedStep and thermal monitor", X86_VENDOR_INTEL,
		 {X86_FEATURE_MWAIT, X86_FEATURE_EST, X86_FEATURE_ACPI}, true, 0xbbf},
		{"Centaur like Intel", X86_VENDOR_CENTAUR, {X86_FEATURE_MWAIT, -1, -1}, true, 0x39a},
		{"AMD", 2, {X86_FEATURE_MWAIT, -1, -1}, false, 0},
	};
	for (const pdc_case &c : cases) {
		SCOPED_TRACE(c.what);
		// Also drops the previous case's feature bits, which would otherwise add up from case to
		// case.
		set_cpu(c.vendor, 6, 15, 5);
		for (int bit : c.caps)
			if (bit >= 0)
				set_cap(bit);
		acpi_processor pr = {};
		pr.id = 0;
		pr.pdc = (acpi_object_list *)0x1;  // whatever was there is replaced
		arch_acpi_processor_init_pdc(&pr);
		if (!c.has_pdc) {
			EXPECT_EQ(nullptr, pr.pdc);
			continue;
		}
		ASSERT_NE(nullptr, pr.pdc);
		ASSERT_EQ(1u, pr.pdc->count);
		const acpi_object *obj = pr.pdc->pointer;
		EXPECT_EQ((acpi_object_type)ACPI_TYPE_BUFFER, obj->type);
		// Three 32-bit words.
		ASSERT_EQ(12u, obj->buffer.length);
		u32 words[3];
		memcpy(words, obj->buffer.pointer, sizeof(words));
		EXPECT_EQ(1u, words[0]);
		EXPECT_EQ(1u, words[1]);
		EXPECT_EQ(c.capabilities, words[2]);
		arch_acpi_processor_cleanup_pdc(&pr);
		EXPECT_EQ(nullptr, pr.pdc);
		// A second cleanup finds pdc already null and must not free anything again.
		arch_acpi_processor_cleanup_pdc(&pr);
	}
}

}  // namespace
