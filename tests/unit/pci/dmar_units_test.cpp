// Remapping units at work: fault records reported and cleared, the queued-invalidation ring
// driven by a fake unit, and the table's device scopes resolved against a scanned bus.
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <quorv/dmar.h>
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/slab.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr u64 QIS = 2, COHERENT = 1;

// A unit's register window in host memory, page aligned.
struct regs_window {
	u8 *mem = static_cast<u8 *>(aligned_alloc(4096, 8192));
	regs_window() { memset(mem, 0, 8192); }
	~regs_window() { free(mem); }
	u32 &at(unsigned int off) { return *reinterpret_cast<u32 *>(mem + off); }
	void set64(unsigned int off, u64 v) { memcpy(mem + off, &v, 8); }
	u64 get64(unsigned int off) const
	{
		u64 v;
		memcpy(&v, mem + off, 8);
		return v;
	}
};

struct unit_fixture {
	regs_window regs;
	intel_iommu iommu{};
	unit_fixture(u64 cap, u64 ecap)
	{
		host_reset();
		iommu.reg = regs.mem;
		iommu.cap = cap;
		iommu.ecap = ecap;
		spin_lock_init(&iommu.register_lock);
		strcpy(iommu.name, "dmar0");
	}
};

TEST(DmarFault, ReasonTexts)
{
	struct {
		u8 reason;
		const char *text;
		int type;
	} cases[] = {
		{0, "Software", DMA_REMAP},
		{6, "PTE Read access is not set", DMA_REMAP},
		{12, "non-zero reserved fields in PTE", DMA_REMAP},
		{13, "Unknown", UNKNOWN},
		{0x1f, "Unknown", UNKNOWN},
		{0x20, "Detected reserved fields in the decoded interrupt-remapped request", INTR_REMAP},
		{0x26, "Blocked an interrupt request due to source-id verification failure", INTR_REMAP},
		{0x27, "Unknown", UNKNOWN},
		{0xff, "Unknown", UNKNOWN},
	};
	for (auto &c : cases) {
		int type = -1;
		EXPECT_STREQ(dmar_get_fault_reason(c.reason, &type), c.text) << (int)c.reason;
		EXPECT_EQ(type, c.type) << (int)c.reason;
	}
}

TEST(DmarFault, EachPendingRecordIsReportedOnceFromTheStatusIndexAndCleared)
{
	// Fault records at 0x200, two of them (capability bits 33..24 = 0x20, 47..40 = 1).
	unit_fixture u(0x20ull << 24 | 1ull << 40, 0);
	const unsigned int rec0 = 0x200, rec1 = 0x210;
	// Record 1: a read by 00:03.0 of 0x12345678, its read permission missing.
	u.regs.set64(rec1, 0x12345678);
	u.regs.at(rec1 + 8) = 0x0018;
	u.regs.at(rec1 + 12) = DMA_FRCD_F | 1u << 30 | 6;
	// Record 0: an interrupt-remapping fault of 02:00.1, index 5.
	u.regs.set64(rec0, 5ull << 48);
	u.regs.at(rec0 + 8) = 0x0201;
	u.regs.at(rec0 + 12) = DMA_FRCD_F | 0x22;
	u.regs.at(DMAR_FSTS_REG) = DMA_FSTS_PPF | 1u << 8;

	EXPECT_EQ(dmar_fault(0, &u.iommu), IRQ_HANDLED);
	std::string log = host_log();
	EXPECT_NE(log.find("DRHD: handling fault status reg 102"), std::string::npos);
	size_t dma = log.find("DMAR:[DMA Read] Request device [00:03.0] fault addr 12345000 \n");
	size_t intr = log.find("INTR-REMAP: Request device [[02:00.1] fault index 5\n");
	EXPECT_NE(log.find("DMAR:[fault reason 06] PTE Read access is not set\n"), std::string::npos);
	EXPECT_NE(log.find("INTR-REMAP:[fault reason 34] Present field in the IRTE entry is clear\n"),
		std::string::npos);
	EXPECT_NE(dma, std::string::npos);
	EXPECT_NE(intr, std::string::npos);
	EXPECT_LT(dma, intr);  // from the status's index on, wrapping
	// The clearing writes; plain memory keeps the fault bit, and the handler still ends.
	EXPECT_EQ(u.regs.at(rec1 + 12), DMA_FRCD_F);
	EXPECT_EQ(u.regs.at(rec0 + 12), DMA_FRCD_F);
	EXPECT_EQ(u.regs.at(DMAR_FSTS_REG), DMA_FSTS_PPF | 1u << 8);  // written back to clear

	host_log_clear();
	u.regs.at(DMAR_FSTS_REG) = 0;
	dmar_fault(0, &u.iommu);
	EXPECT_EQ(host_log(), "");
}

// A unit that reads the invalidation queue: every descriptor up to the tail is taken, a wait
// descriptor's status word written.
struct fake_queue_unit {
	unit_fixture &u;
	std::vector<qi_desc> seen;
	std::mutex lock;
	std::atomic<bool> stop{false};
	std::thread t;
	explicit fake_queue_unit(unit_fixture &f) : u(f), t([this] { run(); }) {}
	~fake_queue_unit()
	{
		stop = true;
		t.join();
	}
	void run()
	{
		while (!stop) {
			u32 head = __atomic_load_n(&u.regs.at(DMAR_IQH_REG), __ATOMIC_ACQUIRE);
			u32 tail = __atomic_load_n(&u.regs.at(DMAR_IQT_REG), __ATOMIC_ACQUIRE);
			if (head == tail || !u.iommu.qi) {
				std::this_thread::yield();
				continue;
			}
			qi_desc d = u.iommu.qi->desc[head >> 4];
			if ((d.low & 0xf) == QI_IWD_TYPE && (d.low & QI_IWD_STATUS_WRITE))
				__atomic_store_n(reinterpret_cast<int *>(__va((unsigned long)d.high)), (int)(d.low >> 32),
					__ATOMIC_RELEASE);
			else {
				std::lock_guard<std::mutex> g(lock);
				seen.push_back(d);
			}
			__atomic_store_n(&u.regs.at(DMAR_IQH_REG), (head + 16) % 4096, __ATOMIC_RELEASE);
		}
	}
};

void free_queue(intel_iommu *iommu)
{
	free_page((unsigned long)iommu->qi->desc);
	kfree(iommu->qi->desc_status);
	kfree(iommu->qi);
	iommu->qi = nullptr;
}

TEST(DmarQueue, StartsTheQueueAndEncodesEachInvalidation)
{
	unit_fixture u(1ull << 54, COHERENT);  // write draining
	EXPECT_EQ(dmar_enable_qi(&u.iommu), -ENOENT);  // no queue without the capability bit
	u.iommu.ecap = QIS | COHERENT;
	u.regs.at(DMAR_GSTS_REG) = DMA_GSTS_QIES;  // the unit answers at once
	ASSERT_EQ(dmar_enable_qi(&u.iommu), 0);
	ASSERT_NE(u.iommu.qi, nullptr);
	EXPECT_EQ(u.regs.get64(DMAR_IQA_REG), (u64)__pa(u.iommu.qi->desc));
	EXPECT_EQ(u.regs.at(DMAR_GCMD_REG), DMA_GCMD_QIE);
	EXPECT_EQ(dmar_enable_qi(&u.iommu), 0);  // already running

	{
		fake_queue_unit hw(u);
		qi_flush_context(&u.iommu, 5, 0x18, 1, DMA_CCMD_DEVICE_INVL);
		qi_flush_iotlb(&u.iommu, 7, 0x12345678, 2, DMA_TLB_PSI_FLUSH);
		qi_flush_dev_iotlb(&u.iommu, 0x200, 40, 0x40000, 2);
		qi_flush_dev_iotlb(&u.iommu, 0x200, 8, 0x41234, 0);
		qi_global_iec(&u.iommu);
		// Enough submissions to go round the ring a few times.
		for (int i = 0; i < 300; i++)
			qi_flush_iotlb(&u.iommu, 1, 0, 0, DMA_TLB_GLOBAL_FLUSH);
		std::lock_guard<std::mutex> g(hw.lock);
		ASSERT_EQ(hw.seen.size(), 305u);
		struct {
			u64 low, high;
		} want[] = {
			{1 | 3 << 4 | 5ull << 16 | 0x18ull << 32 | 1ull << 48, 0},
			{2 | 3 << 4 | 1 << 6 | 7ull << 16, 0x12345000 | 2},
			{3 | 0x200ull << 32, 0x41001},  // queue depth 40 is sent as 0; 16 KiB at 0x40000
			{3 | 8ull << 16 | 0x200ull << 32, 0x41000},
			{4, 0},
		};
		for (size_t i = 0; i < 5; i++) {
			EXPECT_EQ(hw.seen[i].low, want[i].low) << i;
			EXPECT_EQ(hw.seen[i].high, want[i].high) << i;
		}
	}
	EXPECT_EQ(u.iommu.qi->free_cnt, QI_LENGTH);  // every slot reclaimed
	free_queue(&u.iommu);
}

TEST(DmarQueue, AnInvalidDescriptorIsReplacedByTheWaitAndRefused)
{
	unit_fixture u(0, QIS | COHERENT);
	u.regs.at(DMAR_GSTS_REG) = DMA_GSTS_QIES;
	ASSERT_EQ(dmar_enable_qi(&u.iommu), 0);
	u.regs.at(DMAR_FSTS_REG) = DMA_FSTS_IQE;
	u.regs.at(DMAR_IQH_REG) = 0;  // the unit stopped at slot 0
	qi_desc bad = {.low = 0xf, .high = 0x1234};
	EXPECT_EQ(qi_submit_sync(&bad, &u.iommu), -EINVAL);
	EXPECT_NE(host_log().find("VT-d detected invalid descriptor: low=f, high=1234"), std::string::npos);
	EXPECT_EQ(u.iommu.qi->desc[0].low, u.iommu.qi->desc[1].low);
	EXPECT_EQ(u.iommu.qi->desc[0].high, u.iommu.qi->desc[1].high);
	EXPECT_EQ(u.iommu.qi->desc[1].low, QI_IWD_STATUS_DATA(QI_DONE) | QI_IWD_STATUS_WRITE | QI_IWD_TYPE);
	free_queue(&u.iommu);

	intel_iommu none{};
	EXPECT_EQ(qi_submit_sync(&bad, &none), 0);  // no queue: nothing to do
}

// Scopes against a scanned bus: a root port 00:1c.0 with an endpoint 01:00.0 behind it.
std::vector<u8> scope(u8 type, u8 bus, std::vector<u8> path)
{
	std::vector<u8> s = {type, (u8)(6 + path.size()), 0, 0, 0, bus};
	s.insert(s.end(), path.begin(), path.end());
	return s;
}

std::vector<u8> with_scopes(u16 type, std::vector<u8> fixed, std::vector<std::vector<u8>> scopes)
{
	std::vector<u8> s(4);
	s.insert(s.end(), fixed.begin(), fixed.end());
	for (auto &sc : scopes)
		s.insert(s.end(), sc.begin(), sc.end());
	u16 len = (u16)s.size();
	memcpy(&s[0], &type, 2);
	memcpy(&s[2], &len, 2);
	return s;
}

std::vector<u8> drhd(u8 flags, u64 base, std::vector<std::vector<u8>> scopes)
{
	std::vector<u8> f(12);
	f[0] = flags;
	memcpy(&f[4], &base, 8);
	return with_scopes(ACPI_DMAR_TYPE_HARDWARE_UNIT, f, scopes);
}

std::vector<u8> table(std::vector<std::vector<u8>> structs)
{
	std::vector<u8> t(48);
	memcpy(t.data(), "DMAR", 4);
	t[36] = 38;
	for (auto &s : structs)
		t.insert(t.end(), s.begin(), s.end());
	u32 len = (u32)t.size();
	memcpy(&t[4], &len, 4);
	return t;
}

struct scope_world : quirk_world {
	regs_window unit_a, unit_b;
	scope_world()
	{
		host_early_ioremap().direct_ioremap = true;
		for (regs_window *w : {&unit_a, &unit_b})
			w->set64(DMAR_CAP_REG, 1ull << 10);  // agaw 2 (48 bits)
		fake_function &rp = add(PCI_DEVFN(0x1c, 0), 0x8086, 0x2940, 0x06040000, PCI_HEADER_TYPE_BRIDGE);
		rp.set8(PCI_PRIMARY_BUS, 0);
		rp.set8(PCI_SECONDARY_BUS, 1);
		rp.set8(PCI_SUBORDINATE_BUS, 1);
		rp.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		rp.set8(PCI_CAPABILITY_LIST, 0x40);
		rp.set8(0x40, PCI_CAP_ID_EXP);
		rp.set16(0x42, (u16)(2 | PCI_EXP_TYPE_ROOT_PORT << 4));
		add(PCI_DEVFN(0, 0), 0x1234, 0x11e8, 0x00ff0000, 0, 1);
		scan();
	}
	~scope_world() { dmar_free_units(); }
	u64 base(regs_window &w) { return host_phys_of(w.mem); }
};

TEST(DmarScopes, UnitsRegionsAndReportingStructuresResolveOrGo)
{
	scope_world w;
	const auto ep_path = std::vector<u8>{0x1c, 0, 0, 0};
	// Unit A names the endpoint; unit B claims a bridge where an endpoint sits; a region names
	// only an absent device; the reporting structure names the root port.
	std::vector<u8> t = table({
		drhd(0, w.base(w.unit_a), {scope(ACPI_DMAR_SCOPE_TYPE_ENDPOINT, 0, ep_path)}),
		drhd(0, w.base(w.unit_b), {scope(ACPI_DMAR_SCOPE_TYPE_BRIDGE, 0, ep_path)}),
		with_scopes(ACPI_DMAR_TYPE_RESERVED_MEMORY, std::vector<u8>(20),
			{scope(ACPI_DMAR_SCOPE_TYPE_ENDPOINT, 0, {0x1f, 0})}),
		with_scopes(ACPI_DMAR_TYPE_ATSR, std::vector<u8>(4), {scope(ACPI_DMAR_SCOPE_TYPE_BRIDGE, 0, {0x1c, 0})}),
	});
	ASSERT_EQ(parse_dmar_table(reinterpret_cast<acpi_table_header *>(t.data())), 0);
	EXPECT_NE(w.logged("IOMMU "), false);

	// The list is newest first: unit B is resolved first and fails the walk.
	EXPECT_EQ(dmar_dev_scope_init(), -EINVAL);
	EXPECT_TRUE(w.logged("DMAR: Device scope type does not match for 0000:01:00.0"));
	int units = 0;
	dmar_drhd_unit *d;
	list_for_each_entry(d, &dmar_drhd_units, list) units++;
	EXPECT_EQ(units, 1);  // unit B is gone

	// Again, with only what is left: unit A and the region resolve.
	EXPECT_EQ(dmar_dev_scope_init(), 0);
	pci_dev *ep = w.dev(PCI_DEVFN(0, 0), 1);
	dmar_drhd_unit *found = dmar_find_matched_drhd_unit(ep);
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->reg_base_addr, w.base(w.unit_a));
	EXPECT_TRUE(list_empty(&dmar_rmrr_units));  // it named no existing device
	EXPECT_TRUE(w.logged("DMAR: Device scope device [0000:00:1f.00] not found"));
	EXPECT_EQ(dmar_find_matched_atsr_unit(ep), 1);  // its root port is listed
	EXPECT_EQ(dmar_find_matched_atsr_unit(w.dev(PCI_DEVFN(0x1c, 0))), 0);  // no port above it
}

// A path that goes on below a device without a secondary bus ends at that device, and its slot
// holds a reference of its own: dropping the slot leaves the device's count as it was.
TEST(DmarScopes, APathPastTheLastBusEndsAtItsDeviceWithAReference)
{
	scope_world w;
	pci_dev *ep = w.dev(PCI_DEVFN(0, 0), 1);
	int before = ep->dev.kobj.kref.refcount.counter;
	std::vector<u8> sc = scope(ACPI_DMAR_SCOPE_TYPE_ENDPOINT, 0, {0x1c, 0, 0, 0, 0, 0});
	int cnt = 0;
	pci_dev **devices = nullptr;
	ASSERT_EQ(dmar_parse_dev_scope(sc.data(), sc.data() + sc.size(), &cnt, &devices, 0), 0);
	ASSERT_EQ(cnt, 1);
	EXPECT_EQ(devices[0], ep);
	EXPECT_TRUE(w.logged("DMAR: Device scope bus [0] not found"));
	EXPECT_EQ(ep->dev.kobj.kref.refcount.counter, before + 1);
	pci_dev_put(devices[0]);
	kfree(devices);
	EXPECT_EQ(ep->dev.kobj.kref.refcount.counter, before);
}

TEST(IntelIommuOption, WordsAndTheirSwitches)
{
	struct {
		const char *value;
		int disabled, map_gfx, forcedac, strict;
		const char *message;
	} cases[] = {
		{"on", 0, 1, 0, 0, "Intel-IOMMU: enabled"},
		{"on,strict", 0, 1, 0, 1, "Intel-IOMMU: disable batched IOTLB flush"},
		{"off", 1, 1, 0, 0, "Intel-IOMMU: disabled"},
		{"igfx_off,forcedac", 1, 0, 1, 0, "Intel-IOMMU: Forcing DAC for PCI devices"},
		{"bogus,,onwards", 0, 1, 0, 0, "Intel-IOMMU: enabled"},  // unknown words skipped, prefixes count
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.value);
		host_reset();
		dmar_disabled = 1;
		dmar_map_gfx = 1;
		dmar_forcedac = intel_iommu_strict = 0;
		char buf[64];
		strcpy(buf, c.value);
		EXPECT_EQ(intel_iommu_setup(buf), 1);
		EXPECT_EQ(dmar_disabled, c.disabled);
		EXPECT_EQ(dmar_map_gfx, c.map_gfx);
		EXPECT_EQ(dmar_forcedac, c.forcedac);
		EXPECT_EQ(intel_iommu_strict, c.strict);
		EXPECT_NE(host_log().find(c.message), std::string::npos);
	}
	char empty[] = "";
	EXPECT_EQ(intel_iommu_setup(empty), -EINVAL);
	dmar_disabled = 1;
	dmar_map_gfx = 1;
	dmar_forcedac = intel_iommu_strict = 0;
}

}  // namespace
