// CPU identification from CPUID leaves the simulated processor answers: the signature, the
// vendor driver, the capability words, the brand string and the names of processors without
// one, the features cut for missing leaves, the boot options and the topology leaves.
#include <map>

#include "ioport_host.h"
#include "traps_fixture.h"

#include <asm/tsc.h>
#include <quorv/pci.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

namespace {

// Gives the simulated processor chosen CPUID answers, runs the identification code on them and
// checks the resulting cpuinfo_x86 record, the globals it writes and the log. Most tests load the
// answers first with vendor(), signature(), leaf() and brand(), then pass a zeroed record to
// identify_cpu() or to a single stage such as cpu_detect(). Leaves stay loaded until
// host_cpu_reset(), so tests that run several processors reset between them or reuse the old
// answers on purpose. The Cyrix tests answer port reads and writes as well, because those parts
// are told apart by configuration registers.
class identify : public processor_fixture {};

TEST_F(identify, SignatureGivesFamilyModelAndStepping)
{
	struct sig_case {
		uint32_t sig;
		unsigned family, model, stepping;
	};
	// Stepping is bits 0-3, model bits 4-7, family bits 8-11. For 0x0001067a the family is 6, so
	// the extended model 1 goes above the base model 7 and gives 0x17. For 0x00100f12 the base
	// family 15 and extended family 1 add up to 16.
	const sig_case cases[] = {
		{0x00100f12, 16, 0x01, 2},   // family 15 with extended family 1
		{0x0001067a, 6, 0x17, 0xa},  // family 6 takes the extended model
		{0x00010543, 5, 0x04, 3},    // family 5 ignores it
		{0x000006f2, 6, 0x0f, 2},
	};
	for (const sig_case &k : cases) {
		host_cpu_reset();
		vendor("GenuineIntel", 1);
		// Bit 19 of EDX announces CLFLUSH, and EBX bits 8-15 hold its line size in units of 8
		// bytes: 8 x 8 = 64, the value expected below for both the flush size and the cache
		// alignment.
		signature(k.sig, 1u << 19, 0, 8 << 8);  // CLFLUSH with a line of 8 quadwords
		cpuinfo_x86 c{};
		cpu_detect(&c);
		EXPECT_EQ(c.x86, k.family) << std::hex << k.sig;
		EXPECT_EQ(c.x86_model, k.model) << std::hex << k.sig;
		EXPECT_EQ(c.x86_mask, k.stepping) << std::hex << k.sig;
		EXPECT_EQ(c.cpuid_level, 1);
		EXPECT_STREQ(c.x86_vendor_id, "GenuineIntel");
		EXPECT_EQ(c.x86_clflush_size, 64);
		EXPECT_EQ(c.x86_cache_alignment, 64);
	}
}

TEST_F(identify, VendorStringSelectsItsDriver)
{
	struct vendor_case {
		const char *id;
		unsigned number;
		const cpu_dev *dev;
	};
	const vendor_case cases[] = {
		{"GenuineIntel", X86_VENDOR_INTEL, &intel_cpu_dev},
		{"AuthenticAMD", X86_VENDOR_AMD, &amd_cpu_dev},
		{"TransmetaCPU", X86_VENDOR_TRANSMETA, &transmeta_cpu_dev},  // the second identity
		{"GenuineTMx86", X86_VENDOR_TRANSMETA, &transmeta_cpu_dev},
		{"CentaurHauls", X86_VENDOR_CENTAUR, &centaur_cpu_dev},
		{"Geode by NSC", X86_VENDOR_NSC, &nsc_cpu_dev},
		{"CyrixInstead", X86_VENDOR_CYRIX, &cyrix_cpu_dev},
		{"NoSuchVendor", X86_VENDOR_UNKNOWN, &default_cpu},
	};
	// The vendor string is put into the record by hand, so this checks the lookup alone. Each call
	// also has to move the global this_cpu to the driver it found, or to default_cpu when no
	// driver claims the string.
	for (const vendor_case &k : cases) {
		cpuinfo_x86 c{};
		strcpy(c.x86_vendor_id, k.id);
		get_cpu_vendor(&c);
		EXPECT_EQ(c.x86_vendor, k.number) << k.id;
		EXPECT_EQ(this_cpu, k.dev) << k.id;
	}
}

TEST_F(identify, CapabilityWordsAndAddressSizes)
{
	// The highest basic leaf has to be at least 6 here, or the scattered feature bits of leaf 6
	// would be ignored.
	vendor("GenuineIntel", 6);
	signature(0x000006f2, 0x178bfbff, 0x80002201);
	leaf(6, 0x2);  // IDA, a scattered bit
	leaf(0x80000000, 0x80000007);
	// ECX ends up in capability word 6 and EDX in word 1, while words 0 and 4 come from EDX and
	// ECX of leaf 1.
	leaf(0x80000001, 0, 0, 0x1, 0x20100000);
	leaf(0x80000007, 0, 0, 0, 0x100);

	cpuinfo_x86 c{};
	cpu_detect(&c);
	get_cpu_cap(&c);
	EXPECT_EQ(c.x86_capability[0], 0x178bfbffu);
	EXPECT_EQ(c.x86_capability[4], 0x80002201u);
	EXPECT_EQ(c.x86_capability[1], 0x20100000u);
	EXPECT_EQ(c.x86_capability[6], 0x1u);
	EXPECT_EQ(c.extended_cpuid_level, 0x80000007u);
	EXPECT_EQ(c.x86_phys_bits, 36) << "no leaf 0x80000008";
	EXPECT_EQ(c.x86_virt_bits, 0) << "kept as it was";
	EXPECT_EQ(c.x86_power, 0x100);
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_IDA));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_ARAT));

	// The other leaves stay as loaded; only the extended range grows by one. In 0x3028 the low
	// byte 0x28 is 40 physical address bits and the next byte 0x30 is 48 virtual ones.
	leaf(0x80000000, 0x80000008);
	leaf(0x80000008, 0x3028);
	cpuinfo_x86 d{};
	cpu_detect(&d);
	get_cpu_cap(&d);
	EXPECT_EQ(d.x86_phys_bits, 0x28);
	EXPECT_EQ(d.x86_virt_bits, 0x30);

	// Leaf 6 beyond the highest basic leaf is not read.
	vendor("GenuineIntel", 5);
	// Leaf 6 still answers 0x2 from above, so only the lowered level can keep IDA out of the
	// record.
	cpuinfo_x86 e{};
	cpu_detect(&e);
	get_cpu_cap(&e);
	EXPECT_FALSE(cpu_has(&e, X86_FEATURE_IDA));
}

TEST_F(identify, BrandStringIsLeftJustified)
{
	struct brand_case {
		const char *reported, *expected;
	};
	const brand_case cases[] = {
		{"             Intel(R) Pentium(R) 4 CPU 2.40GHz", "Intel(R) Pentium(R) 4 CPU 2.40GHz"},
		{"QEMU Virtual CPU version 2.5+", "QEMU Virtual CPU version 2.5+"},
	};
	for (const brand_case &k : cases) {
		host_cpu_reset();
		vendor("NoSuchVendor", 1);
		signature(0x00000f29);
		// The brand string is spread over leaves 0x80000002 to 0x80000004, so the highest extended
		// leaf must reach the last of them.
		leaf(0x80000000, 0x80000004);
		brand(k.reported);
		cpuinfo_x86 c{};
		identify_cpu(&c);
		EXPECT_STREQ(c.x86_model_id, k.expected);
		// Three leaves of 16 bytes make 48 characters, and byte 48 is the terminator. Moving the
		// text left must not leave old characters behind it: with the 33 characters of the first
		// name, bytes 33 to 48 have to be zero.
		for (size_t i = strlen(k.expected); i <= 48; i++)
			EXPECT_EQ(c.x86_model_id[i], 0) << "byte " << i << " of " << k.expected;
	}
}

TEST_F(identify, ModelNameFromTheTableOrFamilyAndModel)
{
	vendor("GenuineIntel", 1);
	signature(0x00000543);  // Pentium MMX, no brand string
	cpuinfo_x86 c{};
	identify_cpu(&c);
	EXPECT_STREQ(c.x86_model_id, "Pentium MMX");
	EXPECT_EQ(c.x86_vendor, X86_VENDOR_INTEL);

	host_cpu_reset();
	vendor("NoSuchVendor", 1);
	signature(0x000006f2);
	cpuinfo_x86 d{};
	identify_cpu(&d);
	// With neither a brand string nor a vendor table, the name is family and model as two hex
	// digits each: 0x6f2 is family 6, model 0xf.
	EXPECT_STREQ(d.x86_model_id, "06/0f");
}

// A Transmeta processor's TSC runs at a constant rate, and the container it is set up in stops
// randomising address spaces.
TEST_F(identify, TransmetaKeepsItsTscAndTurnsOffRandomisation)
{
	ve_struct *env = get_exec_env();
	const int randomize = env->_randomize_va_space;
	// Starts from a nonzero setting so that the 0 expected below can only come from
	// identify_cpu(). The container outlives the test, hence the saved value put back at the end.
	env->_randomize_va_space = 2;
	vendor("GenuineTMx86", 1);
	signature(0x00000543);
	cpuinfo_x86 c{};
	identify_cpu(&c);
	EXPECT_EQ(c.x86_vendor, X86_VENDOR_TRANSMETA);
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_CONSTANT_TSC));
	EXPECT_EQ(env->_randomize_va_space, 0);
	env->_randomize_va_space = randomize;
}

TEST_F(identify, EarlyPentiumProLosesSysenter)
{
	const uint32_t sep = 1u << 11;
	struct sep_case {
		uint32_t sig;
		bool keeps;
	};
	// Read as family, model and stepping, the cut lies between 0x632 and 0x633: model 3 stepping 2
	// still loses the bit, stepping 3 keeps it.
	for (const sep_case &k : {sep_case{0x619, false}, sep_case{0x633, true}, sep_case{0x632, false}}) {
		host_cpu_reset();
		vendor("GenuineIntel", 1);
		signature(k.sig, sep);
		cpuinfo_x86 c{};
		identify_cpu(&c);
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_SEP), k.keeps) << std::hex << k.sig;
	}
}

TEST_F(identify, FeaturesWithoutTheirLeafAreDropped)
{
	// The highest leaf is one short of the 0xd that XSAVE depends on, yet high enough for MONITOR,
	// whose leaf is 5. One feature must go and the other stay.
	vendor("NoSuchVendor", 0xc);
	signature(0x000006f2, 0, (1u << 26) | (1u << 3));  // XSAVE and MONITOR
	cpuinfo_x86 c{};
	identify_cpu(&c);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_XSAVE));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_MWAIT));
	EXPECT_NE(host_log().find("<4>CPU: CPU feature xsave disabled, no CPUID level 0xd\n"), std::string::npos)
		<< host_log();

	host_cpu_reset();
	vendor("NoSuchVendor", 0xd);
	signature(0x000006f2, 0, 1u << 26);
	cpuinfo_x86 d{};
	identify_cpu(&d);
	EXPECT_TRUE(cpu_has(&d, X86_FEATURE_XSAVE));
}

TEST_F(identify, ClearcpuidTakesFeatureNumbersUpTo287)
{
	// Nine capability words of 32 bits give the numbers 0 to 287. Number 287 is 8 x 32 + 31, the
	// top bit of word 8, which is set beforehand so that clearing it can be seen.
	boot_cpu_data.x86_capability[8] = 0x80000000;
	char ok[] = "287", past[] = "288", negative[] = "-1", word[] = "sse";
	EXPECT_EQ(setup_disablecpuid(past), 0);
	EXPECT_EQ(setup_disablecpuid(negative), 0);
	EXPECT_EQ(setup_disablecpuid(word), 0);
	// A refused option must leave the mask of cleared features untouched.
	for (u32 w : cpu_caps_cleared)
		EXPECT_EQ(w, 0u);
	EXPECT_EQ(setup_disablecpuid(ok), 1);
	EXPECT_EQ(boot_cpu_data.x86_capability[8], 0u);
	EXPECT_EQ(cpu_caps_cleared[8], 0x80000000u);

	// Every later identification drops the bit too.
	char sse2[] = "26";
	EXPECT_EQ(setup_disablecpuid(sse2), 1);
	vendor("NoSuchVendor", 1);
	// The processor does report SSE2, bit 26 of EDX, so its absence from the record comes from the
	// mask.
	signature(0x000006f2, 1u << 26);
	cpuinfo_x86 c{};
	identify_cpu(&c);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_XMM2));
}

TEST_F(identify, SecondaryCpuNarrowsTheBootRecord)
{
	// The boot record starts with SSE and SSE2. Identifying a record other than boot_cpu_data
	// keeps in it just what both processors have: bits 25 and 26 narrowed by bit 25 leave bit 25.
	boot_cpu_data.x86_capability[0] = (1u << 26) | (1u << 25);
	vendor("NoSuchVendor", 1);
	signature(0x000006f2, 1u << 25);  // no SSE2
	cpuinfo_x86 c{};
	identify_cpu(&c);
	EXPECT_EQ(boot_cpu_data.x86_capability[0], 1u << 25);
}

TEST_F(identify, EarlyIdentificationListsTheDriversLinkedIn)
{
	vendor("AuthenticAMD", 1);
	signature(0x00000f51);
	early_cpu_init();
	// Comparing the whole log fixes the order of the drivers too, and a driver with two identities
	// gets a line for each.
	EXPECT_EQ(host_log(), "<6>KERNEL supported cpus:\n"
			      "<6>  Intel GenuineIntel\n"
			      "<6>  AMD AuthenticAMD\n"
			      "<6>  NSC Geode by NSC\n"
			      "<6>  Cyrix CyrixInstead\n"
			      "<6>  Centaur CentaurHauls\n"
			      "<6>  Transmeta GenuineTMx86\n"
			      "<6>  Transmeta TransmetaCPU\n"
			      "<6>  UMC UMC UMC UMC\n");
	EXPECT_EQ(boot_cpu_data.x86_vendor, X86_VENDOR_AMD);
	EXPECT_EQ(boot_cpu_data.x86, 15);
	EXPECT_EQ(boot_cpu_data.x86_model, 5);
}

TEST_F(identify, VmwareIsKnownByItsHypervisorSignature)
{
	struct {
		bool hypervisor_bit;
		const char *signature;  // CPUID 0x40000000's EBX, ECX, EDX
		int expect;
	} cases[] = {
		{true, "VMwareVMware", 1},
		{true, "KVMKVMKVM\0\0\0", 0},
		{false, "VMwareVMware", 0},  // the leaf is not asked without the bit
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.signature);
		host_cpu_reset();
		// Cleared first so that a case does not depend on the bit left by the one before.
		clear_cpu_cap(&boot_cpu_data, X86_FEATURE_HYPERVISOR);
		if (c.hypervisor_bit)
			set_cpu_cap(&boot_cpu_data, X86_FEATURE_HYPERVISOR);
		uint32_t r[3];
		// Copies exactly 12 bytes, four for each register; the shorter KVM signature is padded
		// with explicit zeros to fill them.
		memcpy(r, c.signature, 12);
		leaf(0x40000000, 0x40000010, r[0], r[1], r[2]);
		EXPECT_EQ(vmware_platform(), c.expect);
	}
}

TEST_F(identify, ExtendedTopologyGivesCoreAndPackage)
{
	// The arguments are EAX, EBX, ECX and EDX, then the sub-leaf. ECX carries the level type in
	// bits 8-15, 1 for SMT and 2 for core, and the sub-leaf number below it.
	leaf(0xb, 1, 2, 0x100 | 0, 0x0d, 0);     // SMT level: shift 1, 2 threads, x2APIC id 13
	leaf(0xb, 4, 8, 0x200 | 1, 0x0d, 1);     // core level: shift 4, 8 logical processors
	cpuinfo_x86 c{};
	c.cpuid_level = 0xb;
	c.x86_max_cores = 1;
	detect_extended_topology(&c);
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_XTOPOLOGY));
	EXPECT_EQ(c.initial_apicid, 13);
	EXPECT_EQ(smp_num_siblings, 2);
	// Id 13 is binary 1101. Dropping the SMT bit leaves 6, and the core field is 4 - 1 = 3 bits
	// wide, hence the mask 7. The package is 13 >> 4 = 0, and 8 logical processors over 2 threads
	// make 4 cores.
	EXPECT_EQ(c.cpu_core_id, (13 >> 1) & 7);
	EXPECT_EQ(c.phys_proc_id, 0);
	EXPECT_EQ(c.x86_max_cores, 4);
	EXPECT_NE(host_log().find("<6>CPU: Processor Core ID: 6\n"), std::string::npos) << host_log();

	// Without an SMT level first the leaf is not used.
	host_cpu_reset();
	// The first sub-leaf has type 2, core, where type 1 is required.
	leaf(0xb, 1, 2, 0x200, 0x0d, 0);
	cpuinfo_x86 d{};
	d.cpuid_level = 0xb;
	detect_extended_topology(&d);
	EXPECT_FALSE(cpu_has(&d, X86_FEATURE_XTOPOLOGY));
}

// The Cyrix configuration registers: an index written to port 0x22, data at port 0x23.
class cyrix : public processor_fixture {
protected:
	void SetUp() override
	{
		processor_fixture::SetUp();
		host_io_reset();
		// One handler pair serves both ports. A write to 0x22 selects the register that the next
		// access to 0x23 reads or writes.
		host_io_register(
			0x22, 2, [this](int port, int) -> uint32_t { return port == 0x23 ? regs[index] : index; },
			[this](int port, int, uint32_t v) {
				if (port == 0x22)
					index = (uint8_t)v;
				else
					regs[index] = (uint8_t)v;
			});
	}
	void TearDown() override
	{
		// The handlers hold a pointer to this fixture, so they must be dropped before it is
		// destroyed.
		host_io_reset();
		processor_fixture::TearDown();
	}
	// A register never written reads as 0, since looking it up in the map creates a zero entry.
	std::map<uint8_t, uint8_t> regs;
	uint8_t index = 0;
};

TEST_F(cyrix, NamesComeFromTheDeviceIdRegisters)
{
	struct cyrix_case {
		uint8_t dir0, dir1;
		const char *name;
		unsigned model;
		bool coma_bug;
	};
	const cyrix_case cases[] = {
		{0x31, 0x22, "6x86L 2x Core/Bus Clock", 4, true},
		{0x52, 0x04, "6x86MX 2.5x Core/Bus Clock", 1, true},
		{0x58, 0x08, "M II 1x Core/Bus Clock", 2, false},
		{0x0a, 0x00, "Cx486SLC2", 1, false},
		{0x1d, 0x00, "Cx486DX4", 1, false},
		{0x71, 0x00, "Unknown", 1, false},
	};
	for (const cyrix_case &k : cases) {
		regs.clear();
		// DIR0 and DIR1 are registers 0xfe and 0xff. DIR0's upper digit selects the family: 3 is
		// the 6x86, 5 the 6x86MX and M II, 0 and 1 are 486 parts, and 7 matches no known name.
		regs[0xfe] = k.dir0;
		regs[0xff] = k.dir1;
		cpuinfo_x86 c{};
		init_cyrix(&c);
		EXPECT_STREQ(c.x86_model_id, k.name);
		EXPECT_EQ(c.x86_model, k.model) << k.name;
		EXPECT_EQ(c.coma_bug, k.coma_bug) << k.name;
		EXPECT_EQ(regs[0xc3], 0) << "CCR3 restored, MAPEN closed";
	}
}

TEST_F(cyrix, PartsWithoutDeviceIdRegisters)
{
	// CCR3 does not keep what is written: no DIR registers. A CCR2 that does keep it is a
	// Cx486S A step, one that does not an SLC/DLC.
	host_io_reset();
	// These handlers model a chip that stores at most CCR2, index 0xc2. Other registers read as 0
	// and writes to them are lost.
	uint8_t ccr2 = 0, idx = 0;
	bool ccr2_writable = true;
	host_io_register(
		0x22, 2, [&](int port, int) -> uint32_t { return port == 0x23 ? (idx == 0xc2 ? ccr2 : 0) : idx; },
		[&](int port, int, uint32_t v) {
			if (port == 0x22)
				idx = (uint8_t)v;
			else if (idx == 0xc2 && ccr2_writable)
				ccr2 = (uint8_t)v;
		});
	cpuinfo_x86 c{};
	init_cyrix(&c);
	EXPECT_STREQ(c.x86_model_id, "Cx486S") << "DIR0 0xfe";

	ccr2_writable = false;
	cpuinfo_x86 d{};
	d.hard_math = 1;
	init_cyrix(&d);
	EXPECT_STREQ(d.x86_model_id, "Cx486DLC") << "DIR0 0xfd with an FPU";
}

// A MediaGX turns on the ISA DMA bridge work-around, and its TSC is not trusted when the
// 5510 or 5520 companion answers at bus 0 device 0x12 (read through configuration mechanism 1):
// the TSC set-up is left the reason to mark it unstable with.
TEST_F(cyrix, MediaGxCompanionsMakeTheTscUnstable)
{
	u32 address = 0, vendor = 0, device = 0;
	host_io_register(
		0xcf8, 8, [&](int port, int size) -> uint32_t {
			// A 4-byte access gets its mask separately because shifting a 32-bit value by 32 is
			// undefined.
			u32 mask = size == 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
			if (port < 0xcfc)
				return address & mask;
			// The one address answered is 0x80009000: the enable bit, bus 0, device 0x12 (0x12 <<
			// 11 = 0x9000), function 0, register 0. Others read as all ones, as an empty slot
			// does.
			if (address != (0x80000000u | 0x12 << 11))
				return mask;
			// The device id sits above the vendor id. For the 5520 the word is 0x00021078, and a
			// 2-byte read at 0xcfe shifts it by 16 and yields 0x0002.
			return ((vendor | device << 16) >> (8 * (port - 0xcfc))) & mask;
		},
		[&](int port, int, uint32_t v) {
			if (port == 0xcf8)
				address = v;
		});
	struct {
		const char *what;
		u32 vendor, device;
		bool unstable;
	} cases[] = {
		{"5510", 0x1078, 0x0000, true},
		{"5520", 0x1078, 0x0002, true},
		{"another Cyrix device", 0x1078, 0x0001, false},
		{"another vendor's device 0", 0x8086, 0x0000, false},
		{"nothing there", 0xffff, 0xffff, false},
	};
	const int saved_isa = isa_dma_bridge_buggy;
	for (auto &k : cases) {
		regs.clear();
		regs[0xfe] = 0x41;  // MediaGX
		regs[0xff] = 0x00;
		// The port handlers capture these variables by reference, so assigning them changes what
		// the bus answers.
		vendor = k.vendor;
		device = k.device;
		// Cleared in each round, or the reason left by the 5510 case would show up in the cases
		// that expect none.
		tsc_unstable_reason = nullptr;
		isa_dma_bridge_buggy = 0;
		cpuinfo_x86 c{};
		init_cyrix(&c);
		EXPECT_EQ(isa_dma_bridge_buggy, 2) << k.what;
		// With a null expectation EXPECT_STREQ passes only if the actual pointer is null as well,
		// so an empty reason would fail.
		EXPECT_STREQ(tsc_unstable_reason, k.unstable ? "cyrix 5510/5520 detected" : nullptr) << k.what;
		EXPECT_EQ(c.x86_cache_size, 16) << k.what;
	}
	tsc_unstable_reason = nullptr;
	isa_dma_bridge_buggy = saved_isa;
}

}  // namespace
