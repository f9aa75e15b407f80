// Cache sizes at identification: Intel's descriptor leaf 2 and deterministic leaf 4, the
// AMD extended leaves and the leaf-4 records emulated from them, and the vendors' fixes of
// sizes their processors misreport.
#include "traps_fixture.h"

#include "capable_host.h"

#include <asm/k8.h>
#include <quorv/errno.h>
#include <quorv/pci.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

class cacheinfo : public processor_fixture {
protected:
	// A leaf-4 record: type (1 data, 2 instruction, 3 unified), level, threads sharing, and
	// the geometry whose product is the size.
	static void leaf4(uint32_t sub, unsigned type, unsigned level, unsigned threads, unsigned ways,
			  unsigned partitions, unsigned line, unsigned sets)
	{
		leaf(4, type | (level << 5) | ((threads - 1) << 14),
		     (line - 1) | ((partitions - 1) << 12) | ((ways - 1) << 22), sets - 1, 0, sub);
	}
};

TEST_F(cacheinfo, DescriptorLeafSumsTheKnownDescriptors)
{
	num_cache_leaves = 0;
	// EAX: one round; L1 data 32K (0x2c), L3 4096K (0x49), L1 instruction 32K (0x30).
	// EBX has bit 31 set: its L2 descriptor (0x7c) does not count. ECX: L2 128K (0x79).
	leaf(2, 0x30492c01, 0x8000007c, 0x00000079, 0);
	cpuinfo_x86 c{};
	c.x86 = 6;
	c.cpuid_level = 2;
	EXPECT_EQ(init_intel_cacheinfo(&c), 128u);
	EXPECT_EQ(c.x86_cache_size, 4096);
	EXPECT_EQ(host_log(), "<6>CPU: L1 I cache: 32K, L1 D cache: 32K\n"
			      "<6>CPU: L2 cache: 128K\n"
			      "<6>CPU: L3 cache: 4096K\n");
}

TEST_F(cacheinfo, DeterministicLeafSetsSizesAndLastLevelCacheId)
{
	boot_cpu_data = cpuinfo_x86{};
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_data.x86 = 6;
	boot_cpu_data.cpuid_level = 4;
	boot_cpu_data.apicid = 0x36;
	leaf4(0, 1, 1, 2, 8, 1, 64, 64);     // L1 data 32K
	leaf4(1, 2, 1, 2, 8, 1, 64, 64);     // L1 instruction 32K
	leaf4(2, 3, 2, 2, 4, 1, 64, 1024);   // L2 256K, two threads
	leaf4(3, 3, 3, 16, 16, 1, 64, 8192); // L3 8192K, sixteen threads
	leaf4(4, 0, 0, 1, 1, 1, 1, 1);       // the end
	u16 saved_llc = per_cpu(cpu_llc_id, 0);

	EXPECT_EQ(init_intel_cacheinfo(&boot_cpu_data), 256u);
	EXPECT_EQ(num_cache_leaves, 4);
	EXPECT_EQ(boot_cpu_data.x86_cache_size, 8192);
	EXPECT_EQ(per_cpu(cpu_llc_id, 0), 0x36 >> 4) << "the L3 id: the APIC id without its thread bits";
	EXPECT_EQ(host_log(), "<6>CPU: L1 I cache: 32K, L1 D cache: 32K\n"
			      "<6>CPU: L2 cache: 256K\n"
			      "<6>CPU: L3 cache: 8192K\n");
	per_cpu(cpu_llc_id, 0) = saved_llc;
}

TEST_F(cacheinfo, Family15TakesOnlyTheTraceCacheFromTheDescriptors)
{
	boot_cpu_data = cpuinfo_x86{};
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_data.x86 = 15;
	boot_cpu_data.cpuid_level = 4;
	leaf4(0, 1, 1, 1, 8, 1, 64, 32);    // L1 data 16K
	leaf4(1, 3, 2, 2, 8, 1, 64, 2048);  // L2 1024K
	// Trace 12K uops (0x70), L1 data 8K (0x66) and L2 2048K (0x7d), of which only the trace
	// cache counts.
	leaf(2, 0x7d667001, 0, 0, 0);
	u16 saved_llc = per_cpu(cpu_llc_id, 0);

	EXPECT_EQ(init_intel_cacheinfo(&boot_cpu_data), 1024u);
	EXPECT_EQ(host_log(), "<6>CPU: Trace cache: 12K uops, L1 D cache: 16K\n"
			      "<6>CPU: L2 cache: 1024K\n");
	EXPECT_EQ(boot_cpu_data.x86_cache_size, 1024);
	per_cpu(cpu_llc_id, 0) = saved_llc;
}

TEST_F(cacheinfo, CeleronNamesComeFromTheL2Size)
{
	num_cache_leaves = 0;
	vendor("GenuineIntel", 2);
	signature(0x00000683);        // family 6 model 8
	leaf(2, 0x00007901, 0, 0, 0);  // L2 128K
	cpuinfo_x86 c{};
	identify_cpu(&c);
	EXPECT_STREQ(c.x86_model_id, "Celeron (Coppermine)");
}

TEST_F(cacheinfo, AmdExtendedLeavesAndTheirCorrections)
{
	this_cpu = &amd_cpu_dev;
	// L1: 64K data and instruction, 2-way, 64-byte lines; L2 256K, 16-way, 64-byte lines.
	leaf(0x80000005, 0, 0, 0x40020140, 0x40020140);
	leaf(0x80000006, 0, 0, 0x01008140, 0);
	cpuinfo_x86 c{};
	c.x86 = 6;
	c.extended_cpuid_level = 0x80000006;
	display_cacheinfo(&c);
	EXPECT_EQ(host_log(), "<6>CPU: L1 I Cache: 64K (64 bytes/line), D cache 64K (64 bytes/line)\n"
			      "<6>CPU: L2 Cache: 256K (64 bytes/line)\n");
	EXPECT_EQ(c.x86_cache_size, 256);

	// A Duron A0 reports its 64K L2 wrongly; a size given on the command line wins over all.
	host_log_clear();
	c.x86_model = 3;
	c.x86_mask = 0;
	display_cacheinfo(&c);
	EXPECT_EQ(c.x86_cache_size, 64);
	cachesize_override = 512;
	display_cacheinfo(&c);
	EXPECT_EQ(c.x86_cache_size, 512);
}

TEST_F(cacheinfo, VendorSizeFixes)
{
	struct size_case {
		const cpu_dev *dev;
		unsigned family, model, stepping, reported, expected;
	};
	const size_case cases[] = {
		{&centaur_cpu_dev, 6, 9, 1, 65, 64},      // C3 Nehemiah stepping 1
		{&centaur_cpu_dev, 6, 9, 2, 65, 65},
		{&centaur_cpu_dev, 6, 7, 0, 64 << 8, 64},  // C3 reporting in the wrong unit
		{&amd_cpu_dev, 6, 4, 1, 0, 256},          // K7 Thunderbird A1
		{&intel_cpu_dev, 6, 11, 1, 0, 256},       // PIII Tualatin
		{&intel_cpu_dev, 6, 11, 1, 512, 512},
	};
	for (const size_case &k : cases) {
		cpuinfo_x86 c{};
		c.x86 = k.family;
		c.x86_model = k.model;
		c.x86_mask = k.stepping;
		EXPECT_EQ(k.dev->c_size_cache(&c, k.reported), k.expected) << k.dev->c_vendor << " model " << k.model;
	}
}

TEST_F(cacheinfo, AmdLeavesEmulateTheDeterministicLeaf)
{
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	cpuinfo_x86 saved = per_cpu(cpu_info, 0);
	per_cpu(cpu_info, 0).x86_cache_size = 512;
	per_cpu(cpu_info, 0).x86_max_cores = 2;
	// L1 data 64K 2-way, L1 instruction 32K fully associative (0xff); L2 16-way (code 8);
	// L3 2048K (4 x 512K), 16-way, 64-byte lines.
	leaf(0x80000005, 0, 0, 0x40020140, 0x20ff0140);
	leaf(0x80000006, 0, 0, 0x02008140, 0x00108140);

	struct leaf_case {
		int index;
		unsigned type, level, size;
		bool full;
	};
	const leaf_case cases[] = {
		{0, 1, 1, 64 * 1024, false},
		{1, 2, 1, 32 * 1024, true},
		{2, 3, 2, 512 * 1024, false},
		{3, 3, 3, 2048 * 1024, false},
	};
	for (const leaf_case &k : cases) {
		_cpuid4_info_regs l{};
		ASSERT_EQ(cpuid4_cache_lookup_regs(k.index, &l), 0) << k.index;
		EXPECT_EQ(l.eax & 0x1f, k.type) << k.index;
		EXPECT_EQ((l.eax >> 5) & 7, k.level) << k.index;
		EXPECT_EQ((l.eax >> 26) + 1, 2u) << "cores on the die";
		EXPECT_EQ(bool(l.eax & (1u << 9)), k.full) << k.index;
		EXPECT_EQ(l.size, k.size) << k.index;
		EXPECT_EQ((l.ebx & 0xfff) + 1, 64u);
	}
	_cpuid4_info_regs l{};
	EXPECT_EQ(cpuid4_cache_lookup_regs(4, &l), -EIO);

	// Without an L3 there is no fourth leaf.
	leaf(0x80000006, 0, 0, 0x02008140, 0);
	EXPECT_EQ(cpuid4_cache_lookup_regs(3, &l), -EIO);
	per_cpu(cpu_info, 0) = saved;
}

// A northbridge's configuration registers, and every write made to them.
std::map<int, uint32_t> nb_regs;
std::vector<std::pair<int, uint32_t>> nb_writes;
int nb_read(pci_bus *, unsigned int, int where, int, u32 *val)
{
	*val = nb_regs[where];
	return 0;
}
int nb_write(pci_bus *, unsigned int, int where, int, u32 val)
{
	nb_regs[where] = val;
	nb_writes.push_back({where, val});
	return 0;
}
const pci_ops nb_ops = {nb_read, nb_write};

class amd_l3 : public cacheinfo {
protected:
	void SetUp() override
	{
		cacheinfo::SetUp();
		boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
		saved_info = per_cpu(cpu_info, 0);
		saved_llc = per_cpu(cpu_llc_id, 0);
		per_cpu(cpu_info, 0).x86_max_cores = 1;
		per_cpu(cpu_llc_id, 0) = 0;  // CPU 0 is on node 0
		leaf(0x80000005, 0, 0, 0x40020140, 0x20ff0140);
		leaf(0x80000006, 0, 0, 0x02008140, 0x00108140);
		nb_bus.ops = &nb_ops;
		nb.bus = &nb_bus;
		nb_regs.clear();
		nb_writes.clear();
	}
	void TearDown() override
	{
		per_cpu(cpu_info, 0) = saved_info;
		per_cpu(cpu_llc_id, 0) = saved_llc;
		num_k8_northbridges = 0;
		k8_northbridges = nullptr;
		host_set_capable(true);
		cacheinfo::TearDown();
	}
	void with_northbridge()
	{
		num_k8_northbridges = 1;
		k8_northbridges = nbs;
	}
	cpuinfo_x86 saved_info;
	u16 saved_llc = 0;
	pci_bus nb_bus{};
	pci_dev nb{};
	pci_dev *nbs[2] = {&nb, nullptr};
};

// The L3 leaf may disable indices on family 0x10 from model 8 stepping 1, and on later families
// but 0x11, when a northbridge was found; its register 0x1c4 says how many: 1024 for each
// subcache that is on, the largest count deciding.
TEST_F(amd_l3, IndexDisableFromTheNorthbridgesSubcaches)
{
	struct {
		const char *what;
		unsigned family, model, stepping;
		bool northbridge;
		uint32_t subcaches;  // register 0x1c4
		bool can_disable;
		unsigned l3_indices;
	} cases[] = {
		{"family 0x10 model 9", 0x10, 9, 1, true, 0, true, 2047},
		{"two subcaches of the third off", 0x10, 9, 1, true, 0x300, true, 2047},
		{"all but one", 0x10, 9, 1, true, 0x3310, true, 1023},
		{"every subcache off", 0x10, 9, 1, true, 0x3311, false, 0},
		{"model 8 stepping 0", 0x10, 8, 0, true, 0, false, 0},
		{"model 4", 0x10, 4, 2, true, 0, false, 0},
		{"family 0x11", 0x11, 3, 1, true, 0, false, 0},
		{"family 0x12", 0x12, 1, 0, true, 0, true, 2047},
		{"no northbridge", 0x10, 9, 1, false, 0, false, 0},
	};
	for (const auto &c : cases) {
		boot_cpu_data.x86 = (u8)c.family;
		boot_cpu_data.x86_model = (u8)c.model;
		boot_cpu_data.x86_mask = (u8)c.stepping;
		num_k8_northbridges = 0;
		k8_northbridges = nullptr;
		if (c.northbridge)
			with_northbridge();
		nb_regs[0x1c4] = c.subcaches;
		_cpuid4_info_regs l{};
		ASSERT_EQ(cpuid4_cache_lookup_regs(3, &l), 0) << c.what;
		EXPECT_EQ(l.can_disable, c.can_disable) << c.what;
		EXPECT_EQ(l.l3_indices, c.l3_indices) << c.what;
		_cpuid4_info_regs l2{};
		ASSERT_EQ(cpuid4_cache_lookup_regs(2, &l2), 0) << c.what;
		EXPECT_FALSE(l2.can_disable) << c.what << ": only the L3";
	}
}

// The disable files read a northbridge register and write an index with the disable bits:
// first without bit 31, after the CPU's caches were written back, then with it.
TEST_F(amd_l3, DisableFilesReadAndWriteTheNorthbridge)
{
	_cpuid4_info_regs l{};
	l.can_disable = true;
	l.l3_indices = 2047;
	char buf[32];
	EXPECT_EQ(amd_l3_disable_show(&l, 0, 0, buf), -EINVAL);  // no northbridge
	EXPECT_EQ(amd_l3_disable_store(&l, 0, 0, "5", 1), -EINVAL);
	with_northbridge();
	nb_regs[0x1bc] = 0x1234;
	nb_regs[0x1c0] = 0x80000005;
	ASSERT_EQ(amd_l3_disable_show(&l, 0, 0, buf), 11);
	EXPECT_STREQ(buf, "0x00001234\n");
	ASSERT_EQ(amd_l3_disable_show(&l, 0, 1, buf), 11);
	EXPECT_STREQ(buf, "0x80000005\n");

	struct {
		const char *text;
		ssize_t result;
	} cases[] = {
		{"2048", -EINVAL},      // above the highest index
		{"4096", -EINVAL},      // outside the index bits
		{"1048581", 7},         // subcache bit 20 and index 5
		{"5x", -EINVAL},        // not a number
		{"0x10", -EINVAL},      // not decimal
		{"7", 1},
	};
	for (const auto &c : cases) {
		nb_writes.clear();
		EXPECT_EQ(amd_l3_disable_store(&l, 0, 1, c.text, strlen(c.text)), c.result) << c.text;
		if (c.result < 0) {
			EXPECT_TRUE(nb_writes.empty()) << c.text;
			continue;
		}
		const uint32_t v = (uint32_t)strtoul(c.text, nullptr, 10) | (1u << 30);
		EXPECT_EQ(nb_writes, (std::vector<std::pair<int, uint32_t>>{{0x1c0, v}, {0x1c0, v | (1u << 31)}}))
			<< c.text;
	}
	host_set_capable(false);
	EXPECT_EQ(amd_l3_disable_store(&l, 0, 0, "5", 1), -EPERM);
	host_set_capable(true);
	l.can_disable = false;
	EXPECT_EQ(amd_l3_disable_show(&l, 0, 0, buf), -EINVAL);
	EXPECT_EQ(amd_l3_disable_store(&l, 0, 0, "5", 1), -EINVAL);
}

}  // namespace
