// SR-IOV on a fake configuration space: which physical functions get a record, the VF BARs
// sized for every virtual function, the bus numbers virtual functions need, and the address
// translation record a physical function shares with its virtual functions.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/pci.h>

#include "../../../drivers/pci/pci_internal.h"
#include "../../../drivers/pci/quirks.h"

#include <memory>

namespace {

// Extended configuration space starts at 0x100, so SR-IOV is the first capability found there and
// its next pointer leads to ATS at 0x200.
constexpr int SRIOV = 0x100, ATS = 0x200;

// The defaults describe a valid device with four virtual functions, so each case names only the
// field it bends.
struct pf_config {
	u16 total = 4, offset = 1, stride = 1;
	u32 pgsizes = 0x553;  // 4K and up
	u32 vf_bar_size = 0x4000;
	u16 ctrl = 0;
	int ats_qdep = 0;
};

// A PCI Express endpoint at devfn on bus 2 with SR-IOV (and ATS after it) in its extended space.
struct pf_fixture {
	fake_config_space space;
	pci_bus bus{};
	std::unique_ptr<pci_dev> devs[2];

	pf_fixture()
	{
		INIT_LIST_HEAD(&bus.devices);
		bus.ops = &fake_pci_ops;
		bus.number = 2;
		bus.subordinate = 2;
		fake_space = &space;
	}
	~pf_fixture()
	{
		// The records go while the devices still exist and fake_space still points at this
		// fixture's space; the devices themselves are freed afterwards with the members.
		for (auto &d : devs)
			if (d && d->sriov)
				pci_iov_release(d.get());
		fake_space = nullptr;
	}
	// The device gets its bus pointer but is not linked into bus.devices. A test whose code walks
	// that list links it itself, and must unlink it before the fixture frees it.
	pci_dev *add(int n, int devfn, const pf_config &c)
	{
		fake_function &f = space.add(2, devfn, 0x1b36, 0x0010, 0x01080200);
		// Capability ID in the low 16 bits, version 1 in bits 16-19, offset of the next capability
		// from bit 20 up.
		f.set32(SRIOV, PCI_EXT_CAP_ID_SRIOV | 1u << 16 | (u32)ATS << 20);
		f.set16(SRIOV + PCI_SRIOV_CTRL, c.ctrl);
		f.writable32(SRIOV + PCI_SRIOV_CTRL, 0xffffffff);
		f.set16(SRIOV + PCI_SRIOV_INITIAL_VF, c.total);
		f.set16(SRIOV + PCI_SRIOV_TOTAL_VF, c.total);
		f.set16(SRIOV + PCI_SRIOV_VF_OFFSET, c.offset);
		f.set16(SRIOV + PCI_SRIOV_VF_STRIDE, c.stride);
		f.set32(SRIOV + PCI_SRIOV_SUP_PGSIZE, c.pgsizes);
		f.writable32(SRIOV + PCI_SRIOV_SYS_PGSIZE, 0xffffffff);
		// Only the low half, the VF count, takes writes; the upper half of this dword is another
		// register.
		f.writable32(SRIOV + PCI_SRIOV_NUM_VF, 0x0000ffff);
		if (c.vf_bar_size)
			f.bar(SRIOV + PCI_SRIOV_BAR, 0, c.vf_bar_size, 0);
		// With no next offset this entry ends the capability list.
		f.set32(ATS, PCI_EXT_CAP_ID_ATS | 1u << 16);
		f.set16(ATS + PCI_ATS_CAP, (u16)c.ats_qdep);
		// The dword at ATS + 4 holds the capability register below and the control register above,
		// so the mask leaves the queue depth read-only.
		f.writable32(ATS + 4, 0xffff0000);
		devs[n] = std::make_unique<pci_dev>();
		pci_dev *d = devs[n].get();
		d->bus = &bus;
		d->devfn = (unsigned int)devfn;
		// The full 4096 bytes are needed, since both capabilities lie past the first 256.
		d->cfg_size = 4096;
		d->is_pcie = 1;
		d->pcie_type = PCI_EXP_TYPE_ENDPOINT;
		return d;
	}
	fake_function &fn(int devfn) { return space.fns[{2, devfn}]; }
};

TEST(Sriov, PhysicalFunctionRecordFromItsCapability)
{
	// Stride is the distance from one virtual function to the next, so 0 is an error only when
	// there is more than one.
	struct init_case {
		const char *what;
		pf_config cfg;
		int result;
		bool physfn;
		u64 vf_bars_size;  // resource 7 as sized for every VF; 0: not assigned
	} cases[] = {
		{"four VFs of 16 KB", {}, 0, true, 4 * 0x4000},
		{"no VFs", {.total = 0}, 0, false, 0},
		{"offset 0", {.offset = 0}, -EIO, false, 0},
		{"stride 0 with several VFs", {.stride = 0}, -EIO, false, 0},
		{"stride 0 with one VF", {.total = 1, .stride = 0}, 0, true, 0x4000},
		{"no page size", {.pgsizes = 0}, -EIO, false, 0},
		{"VF BAR not a multiple of 4 KB", {.vf_bar_size = 0x800}, -EIO, false, 0},
		{"found enabled: switched off first", {.ctrl = PCI_SRIOV_CTRL_VFE}, 0, true, 4 * 0x4000},
	};
	for (const init_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_reset();
		pf_fixture f;
		pci_dev *pf = f.add(0, 0, c.cfg);
		EXPECT_EQ(pci_iov_init(pf), c.result);
		EXPECT_EQ((bool)pf->is_physfn, c.physfn);
		const resource &r = pf->resource[PCI_IOV_RESOURCES];
		// Flags of 0 mark a resource that was never set up, whose start and end would otherwise
		// read as a size of 1.
		EXPECT_EQ(r.flags ? r.end - r.start + 1 : 0, c.vf_bars_size);
		if (c.physfn) {
			EXPECT_EQ(f.fn(0).get32(SRIOV + PCI_SRIOV_SYS_PGSIZE), 1u);  // the smallest offered
			EXPECT_FALSE(f.fn(0).get32(SRIOV + PCI_SRIOV_CTRL) & PCI_SRIOV_CTRL_VFE);
		}
	}
}

TEST(Sriov, EndpointsOnlyAndSecondPhysicalFunctionSharesTheLock)
{
	host_reset();
	pf_fixture f;
	pci_dev *pf0 = f.add(0, 0, {});
	// The refused attempt as a root port must leave nothing behind, because the same device is
	// initialised again as an endpoint.
	pf0->pcie_type = PCI_EXP_TYPE_ROOT_PORT;
	EXPECT_EQ(pci_iov_init(pf0), -ENODEV);
	pf0->pcie_type = PCI_EXP_TYPE_ENDPOINT;
	ASSERT_EQ(pci_iov_init(pf0), 0);
	// The second function has only the bus in common with the first, so pf0 must be on the bus
	// list before pf1 is initialised.
	list_add_tail(&pf0->bus_list, &f.bus.devices);
	pci_dev *pf1 = f.add(1, 1, {});
	ASSERT_EQ(pci_iov_init(pf1), 0);
	EXPECT_EQ(pf0->sriov->dev, pf0);
	EXPECT_EQ(pf1->sriov->dev, pf0);
	list_del(&pf0->bus_list);
	// Released by hand, pf1 first, because its record still points at pf0; the fixture's
	// destructor would begin with pf0.
	pci_iov_release(pf1);
	pci_iov_release(pf0);
}

// A virtual function's number is devfn + offset + stride * index, and what overflows 8 bits moves
// it to a later bus. With offset 0xfc and stride 1, the eighth is 0xfc + 7 = 0x103: bus 2 + 1,
// devfn 3. With offset and stride 0x80, the fourth is 0x200: bus 4, devfn 0.
TEST(Sriov, BusNumbersTheVirtualFunctionsNeed)
{
	struct range_case {
		const char *what;
		u16 total, offset, stride;
		int devfn;
		int range;
		int last_bus, last_devfn;
	} cases[] = {
		{"all on the PF's bus", 4, 1, 1, 0, 0, 2, 4},
		{"past devfn 255", 8, 0xfc, 1, 0, 1, 3, 3},
		{"wide stride", 4, 0x80, 0x80, 0, 2, 4, 0},
	};
	for (const range_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_reset();
		pf_fixture f;
		pci_dev *pf = f.add(0, c.devfn, {.total = c.total, .offset = c.offset, .stride = c.stride});
		ASSERT_EQ(pci_iov_init(pf), 0);
		list_add_tail(&pf->bus_list, &f.bus.devices);
		EXPECT_EQ(pci_iov_bus_range(&f.bus), c.range);
		EXPECT_EQ(virtfn_bus(pf, c.total - 1), c.last_bus);
		EXPECT_EQ(virtfn_devfn(pf, c.total - 1), c.last_devfn);
		list_del(&pf->bus_list);
	}
}

TEST(Sriov, EnableRefusals)
{
	host_reset();
	pf_fixture f;
	pci_dev *pf = f.add(0, 0, {});
	pci_dev plain{};
	EXPECT_EQ(pci_enable_sriov(&plain, 2), -ENODEV);
	ASSERT_EQ(pci_iov_init(pf), 0);
	EXPECT_EQ(pci_enable_sriov(pf, 0), 0);
	// One more than the four the capability offers.
	EXPECT_EQ(pci_enable_sriov(pf, 5), -EINVAL);
	EXPECT_EQ(pci_enable_sriov(pf, -1), -EINVAL);
	// The VF BARs were never placed.
	EXPECT_EQ(pci_enable_sriov(pf, 2), -ENOMEM);
	EXPECT_NE(host_log().find("not enough MMIO resources for SR-IOV"), std::string::npos);
	EXPECT_EQ(pf->sriov->nr_virtfn, 0);
}

// Seven VFs of 16 KB span 112 KB, which is no power of two: the span is placed on the first
// 16 KB boundary past what is taken, and its register holds that address.
TEST(Sriov, VfBarsAlignToOneVirtualFunctionsBar)
{
	host_reset();
	pf_fixture f;
	pci_dev *pf = f.add(0, 0, {.total = 7});
	ASSERT_EQ(pci_iov_init(pf), 0);
	resource &vf_bars = pf->resource[PCI_IOV_RESOURCES];
	ASSERT_EQ(vf_bars.end - vf_bars.start + 1, 7u * 0x4000);
	EXPECT_EQ(pci_resource_alignment(pf, &vf_bars), 0x4000u);

	resource window{0xe0000000, 0xe00fffff, "window", RES_TYPE_MEM, nullptr, nullptr, nullptr};
	resource taken{0xe0000000, 0xe0004fff, "taken", RES_TYPE_MEM, nullptr, nullptr, nullptr};
	ASSERT_EQ(request_resource(&window, &taken), 0);
	f.bus.resource[0] = &window;
	ASSERT_EQ(pci_assign_resource(pf, PCI_IOV_RESOURCES), 0);
	// The first free address is 0xe0005000, which rounds up to 0xe0008000 in 16 KB steps. Aligning
	// to the whole span, rounded up to 128 KB, would have given 0xe0020000.
	EXPECT_EQ(vf_bars.start, 0xe0008000u);
	EXPECT_EQ(vf_bars.end, 0xe0008000u + 7 * 0x4000 - 1);
	EXPECT_EQ(f.fn(0).get32(SRIOV + PCI_SRIOV_BAR), 0xe0008000u);
	// The window is a local destroyed before the fixture, so the VF BARs leave its tree and the
	// bus drops its pointer first.
	release_resource(&vf_bars);
	f.bus.resource[0] = nullptr;
}

TEST(Ats, PhysicalFunctionRecordSharedAndCounted)
{
	host_reset();
	pf_fixture f;
	pci_dev *pf = f.add(0, 0, {.ats_qdep = 0});
	ASSERT_EQ(pci_iov_init(pf), 0);
	EXPECT_EQ(pci_ats_queue_depth(pf), 32);  // 0 in the register means 32
	// The smallest translation unit is 4 KB, a shift of 12.
	EXPECT_EQ(pci_enable_ats(pf, 11), -EINVAL);
	ASSERT_EQ(pci_enable_ats(pf, 13), 0);
	// The unit field counts from 12, so 13 is stored as 1, beside the enable bit 0x8000.
	EXPECT_EQ(f.fn(0).get32(ATS + 4) >> 16, 0x8001u);  // enabled, unit 2^13
	pci_dev vf{};
	vf.bus = &f.bus;
	vf.is_virtfn = 1;
	vf.physfn = pf;
	EXPECT_EQ(pci_ats_queue_depth(&vf), 0);
	// A VF with its own translation unit is refused; the PF's record is not touched.
	EXPECT_EQ(pci_enable_ats(&vf, 12), -EINVAL);
	// The refused request took no reference, so the single disable below drops the last one and
	// frees the record.
	EXPECT_EQ(pf->ats->ref_cnt, 1);
	pci_disable_ats(pf);
	EXPECT_EQ(pf->ats, nullptr);
	// Disabling clears the enable bit but leaves the unit in place.
	EXPECT_EQ(f.fn(0).get32(ATS + 4) >> 16, 0x0001u);
}

// The flash moves only if BAR 0 is a 32-bit memory BAR, the VF BAR is unset, and the flash is
// exactly 4 MB on a 4 MB boundary; 0xe0600000 is aligned to 2 MB only. A 64-bit BAR 0 would use
// the next register as its upper half.
TEST(Sriov, FlashWindowGivenToTheVirtualFunctions)
{
	struct flash_case {
		const char *what;
		u32 bar0, vf_bar;
		u64 start, len;
		bool moved;
	} cases[] = {
		{"unset VF BARs take the flash", 0xe0000000, 0, 0xe0400000, 0x400000, true},
		{"VF BARs already set", 0xe0000000, 0xe1000000, 0xe0400000, 0x400000, false},
		{"64-bit BAR 0", 0xe0000004, 0, 0xe0400000, 0x400000, false},
		{"flash of another size", 0xe0000000, 0, 0xe0400000, 0x200000, false},
		{"flash not aligned", 0xe0000000, 0, 0xe0600000, 0x400000, false},
	};
	for (const flash_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_reset();
		pf_fixture f;
		pci_dev *pf = f.add(0, 0, {});
		fake_function &fn = f.fn(0);
		fn.set32(PCI_BASE_ADDRESS_0, c.bar0);
		fn.set32(PCI_BASE_ADDRESS_0 + 4, (u32)c.start);
		fn.writable32(PCI_BASE_ADDRESS_0 + 4, 0xffffffff);
		// Overrides the 16 KB BAR that add() set up at this same register with a plain writable
		// one.
		fn.set32(SRIOV + 0x24, c.vf_bar);
		fn.writable32(SRIOV + 0x24, 0xffffffff);
		fn.writable32(SRIOV + 0x30, 0xffffffff);
		pf->resource[1].start = c.start;
		pf->resource[1].end = c.start + c.len - 1;
		pf->resource[1].flags = RES_TYPE_MEM;
		quirk_i82576_sriov(pf);
		EXPECT_EQ(pf->resource[1].flags == 0, c.moved);
		if (c.moved) {
			EXPECT_EQ(fn.get32(PCI_BASE_ADDRESS_0 + 4), 0u);
			EXPECT_EQ(fn.get32(SRIOV + 0x24), (u32)c.start);
			// The 4 MB are split in two: VF BAR 0 gets 0xe0400000 and VF BAR 3, at 0x24 + 3 * 4 =
			// 0x30, gets 0xe0600000.
			EXPECT_EQ(fn.get32(SRIOV + 0x30), (u32)c.start + 0x200000);
			EXPECT_NE(host_log().find("use Flash Memory Space for SR-IOV BARs"), std::string::npos);
		}
	}
}

}  // namespace
