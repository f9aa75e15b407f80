// The platform's DMA layer around the PCI core: the "iommu=" words and the masks they decide,
// identity mappings checked against a device's mask, the VIA bridge quirk, the IOMMU API's
// registry and the K8 northbridge list with its GART flush.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "quirk_world.h"

#include <asm/bootparam.h>
#include <asm/k8.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/iommu.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>

namespace {

// Every switch of the layer, cleared for the test and put back after it.
struct dma_state {
	// Member initialisers run before the constructor's body, so these copies hold the values from
	// before the clearing.
	const dma_map_ops *ops = dma_ops;
	int dac = forbid_dac, sac = iommu_sac_force, off = no_iommu, force = force_iommu;
	int merge = iommu_merge, panic = panic_on_overflow, pt = iommu_pass_through;
	dma_state()
	{
		// With no table installed, dma_supported falls to the platform's own limits, and
		// no_iommu_init is free to install its table.
		dma_ops = nullptr;
		forbid_dac = iommu_sac_force = no_iommu = force_iommu = 0;
		iommu_merge = panic_on_overflow = iommu_pass_through = 0;
	}
	~dma_state()
	{
		// Done in the destructor so that a failed ASSERT, which returns early from a test, still
		// puts the switches back.
		dma_ops = ops;
		forbid_dac = dac;
		iommu_sac_force = sac;
		no_iommu = off;
		force_iommu = force;
		iommu_merge = merge;
		panic_on_overflow = panic;
		iommu_pass_through = pt;
	}
};

void boot_options(const char *line)
{
	// Static, so the text outlives the call and its last byte stays 0. The copy stops one byte
	// short of the end, and strncpy pads with zeros, so nothing of a longer earlier line remains.
	static char buf[COMMAND_LINE_SIZE];
	strncpy(buf, line, sizeof(buf) - 1);
	parse_early_options(buf);
}

TEST(DmaIommuOption, EachWordSetsItsSwitchesAndUsedacEndsTheList)
{
	struct {
		const char *line;
		bool complaint;  // the option's result was not 0
		// The merge column is 1 even for words that do not mention it: dma_state cleared the
		// switch, so handling the option turns it on first, and only "noforce" and "nomerge" take
		// it back. Words act from left to right, as "panic,nopanic" shows. "usedac" gives -1 and
		// stops the parsing, so the "nodac" and "pt" after it have no effect.
		int off, force, merge, panic, sac, dac, pt;
	} cases[] = {
		{"iommu=off", false, 1, 0, 1, 0, 0, 0, 0},
		{"iommu=force", false, 0, 1, 1, 0, 0, 0, 0},
		{"iommu=noforce", false, 0, 0, 0, 0, 0, 0, 0},
		{"iommu=biomerge", false, 0, 1, 1, 0, 0, 0, 0},
		{"iommu=panic", false, 0, 0, 1, 1, 0, 0, 0},
		{"iommu=panic,nopanic", false, 0, 0, 1, 0, 0, 0, 0},
		{"iommu=nomerge,pt", false, 0, 0, 0, 0, 0, 0, 1},
		// A prefix match: the word also means "force".
		{"iommu=forcesac", false, 0, 1, 1, 0, 1, 0, 0},
		{"iommu=nodac", false, 0, 0, 1, 0, 0, 1, 0},
		{"iommu=nodac,allowdac", false, 0, 0, 1, 0, 0, 0, 0},
		{"iommu=usedac,nodac,pt", true, 0, 0, 1, 0, 0, -1, 0},
		{"iommu", true, 0, 0, 1, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		// Made anew for each case, so no switch set by one line reaches the next.
		dma_state saved;
		host_log_clear();
		boot_options(c.line);
		EXPECT_EQ(no_iommu, c.off) << c.line;
		EXPECT_EQ(force_iommu, c.force) << c.line;
		EXPECT_EQ(iommu_merge, c.merge) << c.line;
		EXPECT_EQ(panic_on_overflow, c.panic) << c.line;
		EXPECT_EQ(iommu_sac_force, c.sac) << c.line;
		EXPECT_EQ(forbid_dac, c.dac) << c.line;
		EXPECT_EQ(iommu_pass_through, c.pt) << c.line;
		// Compared with the expectation in both directions: an accepted line must not be reported
		// either.
		EXPECT_EQ(host_log().find("Malformed early option 'iommu'") != std::string::npos, c.complaint)
			<< c.line << "\n" << host_log();
	}
}

TEST(DmaIommuOption, TheWordsDecideWhichMasksADeviceGets)
{
	struct {
		const char *line;
		// The edges of each limit: 0xffffff is the smallest mask accepted, and 0xfffffe is refused
		// without a message. Under "forcesac" the 40-bit 0xffffffffff fails while the 39-bit
		// 0x7fffffffff passes.
		u64 mask;
		int ok;
		const char *message;
	} cases[] = {
		{"iommu=nodac", ~0ull, 0, "0000:00:05.0: PCI: Disallowing DAC for device"},
		{"iommu=nodac", 0xffffffff, 1, nullptr},
		{"iommu=usedac,nodac", ~0ull, 1, nullptr},
		{"iommu=forcesac", 0xffffffffffull, 0, "0000:00:05.0: Force SAC with mask ffffffffff"},
		{"iommu=forcesac", 0x7fffffffffull, 1, nullptr},
		{"iommu=pt", 0xffffff, 1, nullptr},
		{"iommu=pt", 0xfffffe, 0, nullptr},
	};
	for (auto &c : cases) {
		dma_state saved;
		quirk_world w;
		w.add(PCI_DEVFN(5, 0), 0x1234, 0x11e8, 0x00ff0000);
		w.scan();
		boot_options(c.line);
		// Cleared after the scan and the option parsing, so the log holds just what dma_supported
		// prints; cases without a message expect it empty.
		host_log_clear();
		EXPECT_EQ(dma_supported(&w.dev(PCI_DEVFN(5, 0))->dev, c.mask), c.ok) << c.line;
		if (c.message) {
			EXPECT_TRUE(w.logged(c.message)) << c.line << "\n" << host_log();
		} else {
			EXPECT_EQ(host_log(), "") << c.line;
		}
	}
}

TEST(DmaIommuOption, AnInstalledTablesOwnCheckDecidesAfterTheDacLimit)
{
	dma_state saved;
	static dma_map_ops picky;
	// Accepts a single mask, one that the platform's ISA limit would refuse, so an answer of 1 can
	// only come from this table. The lambda captures nothing, which lets it convert to a plain
	// function pointer.
	picky.dma_supported = [](device *, u64 mask) { return mask == 0x1234 ? 1 : 0; };
	dma_ops = &picky;
	device dev{};
	EXPECT_EQ(dma_supported(&dev, 0x1234), 1);  // below the ISA limit, yet the table says yes
	EXPECT_EQ(dma_supported(&dev, 0xffffffff), 0);
	forbid_dac = 1;
	EXPECT_EQ(dma_supported(&dev, 1ull << 40), 0);
}

// Identity mappings: the bus address is the frame's physical address plus the offset; the
// check lets a buffer end exactly at the mask, and a failure gives bad_dma_address.
TEST(DmaNommu, ASingleMappingIsThePhysicalAddressWithinTheDevicesMask)
{
	// Frame 0xfffff starts at 0xfffff000, so an offset of 0x1000 leads to exactly 4 GB,
	// 0x100000000.
	constexpr unsigned long top = 0xfffff;  // the last frame below 4 GB
	struct {
		const char *name;
		bool device, mask_ptr;
		u64 mask;
		unsigned long pfn, offset;
		size_t size;
		dma_addr_t bus;  // 0: refused
		const char *message;
	} cases[] = {
		{"ends at the mask", true, true, 0xffffffff, top, 0, 4096, 0xfffff000ull, nullptr},
		{"above a 32-bit mask", true, true, 0xffffffff, top, 0x1000, 4096, 0,
		 "<3>nommu_map_single: overflow 100000000+4096 of device mask ffffffff"},
		{"64-bit mask", true, true, ~0ull, top, 0x1000, 4096, 0x100000000ull, nullptr},
		{"above a 24-bit mask, quietly", true, true, 0xffffff, 0x1000, 0, 16, 0, nullptr},
		{"inside a 24-bit mask", true, true, 0xffffff, 0xfff, 0x10, 16, 0xfff010ull, nullptr},
		{"no mask pointer, quietly", true, false, 0, 0x10, 0, 16, 0, nullptr},
		{"no device", false, false, 0, top, 0x1000, 4096, 0x100000000ull, nullptr},
	};
	for (auto &c : cases) {
		dma_state saved;
		host_reset();
		// dma_state left dma_ops null; with a table already in place this call would change
		// nothing.
		no_iommu_init();
		ASSERT_EQ(dma_ops, &nommu_dma_ops);
		device dev{};
		// The device holds a pointer to its mask, so the mask needs storage that lives as long as
		// the device is used.
		u64 mask = c.mask;
		if (c.mask_ptr)
			dev.dma_mask = &mask;
		// A null device has no mask to compare with, so its mapping above 4 GB succeeds, while a
		// device that lacks the mask pointer is refused.
		device *d = c.device ? &dev : nullptr;
		// At the edge, 0xfffff000 + 4096 is 0x100000000, whose last byte 0xffffffff equals the
		// mask, so it is accepted. One page further the buffer starts beyond the mask. For the
		// 24-bit mask, frame 0x1000 starts at 0x1000000, one past 0xffffff, and is refused with no
		// overflow message.
		dma_addr_t bus = dma_ops->map_page(d, pfn_to_page(c.pfn), c.offset, c.size, DMA_TO_DEVICE, nullptr);
		EXPECT_EQ(bus, c.bus) << c.name;
		EXPECT_EQ(dma_mapping_error(d, bus), c.bus == 0) << c.name;
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << c.name << "\n" << host_log();
		} else {
			EXPECT_EQ(host_log().find("overflow"), std::string::npos) << c.name << "\n" << host_log();
		}
	}
}

TEST(DmaNommu, AScatterListMapsEveryEntryOrNone)
{
	struct {
		const char *name;
		unsigned long last_pfn;
		int mapped;
		const char *message;
	} cases[] = {
		{"all below the mask", 0x30, 3, nullptr},
		{"the last one crosses 4 GB", 0xfffff, 0, "<3>nommu_map_sg: overflow ffffff00+512 of device mask ffffffff"},
	};
	for (auto &c : cases) {
		dma_state saved;
		host_reset();
		no_iommu_init();
		u64 mask = 0xffffffff;
		device dev{};
		dev.dma_mask = &mask;
		scatterlist sg[3];
		sg_init_table(sg, 3);
		sg_set_page(&sg[0], pfn_to_page(0x10), 100, 0x20);
		sg_set_page(&sg[1], pfn_to_page(0x20), 4096, 0);
		// With frame 0xfffff this entry starts at 0xffffff00, still below the mask, but its 512
		// bytes run to 0x100000100: the end decides, not the start.
		sg_set_page(&sg[2], pfn_to_page(c.last_pfn), 512, 0xf00);
		EXPECT_EQ(dma_ops->map_sg(&dev, sg, 3, DMA_FROM_DEVICE, nullptr), c.mapped) << c.name;
		// Checked in the failing case too: entries ahead of the refused one are already filled in,
		// so a caller must go by the returned count and not by the addresses. Frame 0x10 with
		// offset 0x20 gives 0x10020.
		EXPECT_EQ(sg[0].dma_address, 0x10020ull);
		EXPECT_EQ(sg[0].dma_length, 100u);
		EXPECT_EQ(sg[1].dma_address, 0x20000ull);
		if (c.mapped) {
			EXPECT_EQ(sg[2].dma_address, ((u64)c.last_pfn << 12) + 0xf00);
			EXPECT_EQ(sg[2].dma_length, 512u);
		}
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << c.name << "\n" << host_log();
		}
	}
}

TEST(DmaNommuDeathTest, AnEntryWithoutAPageStopsTheSystem)
{
	dma_state saved;
	no_iommu_init();
	scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], pfn_to_page(0x10), 16, 0);
	// A length but no page: sg_init_table cleared the entry and sg_set_page was not called for it.
	sg[1].length = 16;
	// The call runs in a child process, so the stop does not end the test program.
	EXPECT_DEATH(dma_ops->map_sg(nullptr, sg, 2, DMA_TO_DEVICE, nullptr), "BUG");
}

TEST(DmaNommu, CoherentAllocationWithoutATableOrMaskGivesNone)
{
	dma_state saved;
	dma_addr_t handle = 0;
	device dev{};
	u64 mask = 0xffffffff;
	dev.dma_mask = &mask;
	dev.coherent_dma_mask = 0xffffffff;
	// Both masks are good here, so the null result comes from the missing table.
	EXPECT_EQ(dma_alloc_coherent(&dev, 4096, &handle, GFP_KERNEL), nullptr);  // nothing installed
	no_iommu_init();
	// The device sees this change through its pointer: a mask of 0 now, and further down no mask
	// at all.
	mask = 0;
	EXPECT_EQ(dma_alloc_coherent(&dev, 4096, &handle, GFP_KERNEL), nullptr);
	dev.dma_mask = nullptr;
	EXPECT_EQ(dma_alloc_coherent(&dev, 4096, &handle, GFP_KERNEL), nullptr);
	// An installed table is kept: a second call does not replace it.
	static const dma_map_ops other = {};
	dma_ops = &other;
	no_iommu_init();
	EXPECT_EQ(dma_ops, &other);
}

TEST(DmaViaQuirk, AViaBridgeForbidsDacOnceAndOtherFunctionsDoNothing)
{
	struct {
		const char *name;
		// The class code fills the upper 24 bits and the revision the low 8: 0x0604 is a
		// PCI-to-PCI bridge, 0x0600 a host bridge.
		u32 class_rev;
		u8 hdr;
		// Only a setting of 0 becomes 1. The -1 that "iommu=usedac" leaves is an explicit wish and
		// stays, and no message appears when nothing changes.
		int before, after;
		bool message;
	} cases[] = {
		{"bridge", 0x06040000, 1, 0, 1, true},
		{"bridge, already forbidden", 0x06040000, 1, 1, 1, false},
		{"bridge, DAC asked for", 0x06040000, 1, -1, -1, false},
		{"host bridge", 0x06000000, 0, 0, 0, false},
	};
	for (auto &c : cases) {
		dma_state saved;
		quirk_world w;
		w.add(PCI_DEVFN(1, 0), 0x1106, 0x8598, c.class_rev, c.hdr);
		w.scan();
		// Set after the scan, so that the result and the message come from the final fixups run
		// below and from nothing earlier.
		forbid_dac = c.before;
		host_log_clear();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(1, 0)));
		EXPECT_EQ(forbid_dac, c.after) << c.name;
		EXPECT_EQ(w.logged("0000:00:01.0: disabling DAC on VIA PCI bridge"), c.message) << c.name << "\n"
											     << host_log();
	}
}

// A driver of our own: what reached it, and whether its domains come up.
struct fake_iommu {
	// Kept in a global because the callbacks below are captureless lambdas and have no object to
	// write to.
	int inits, destroys, attached, detached, mapped, unmapped;
	bool fail_init;
	unsigned long iova;
	u64 paddr;
	size_t size;
	int prot;
	void *priv_seen;
};
fake_iommu fio;
// Only its address matters, as a value to recognise in the domain's priv.
int fake_priv;

const iommu_ops fake_iommu_ops = {
	.domain_init =
		[](iommu_domain *d) {
			// Counted before the failure check, so that failed attempts show in the count too.
			fio.inits++;
			if (fio.fail_init)
				return -ENOMEM;
			d->priv = &fake_priv;
			return 0;
		},
	.domain_destroy = [](iommu_domain *d) { fio.destroys++, fio.priv_seen = d->priv; },
	.attach_dev = [](iommu_domain *, device *) { return ++fio.attached, 0; },
	.detach_dev = [](iommu_domain *, device *) { fio.detached++; },
	.map =
		[](iommu_domain *, unsigned long iova, u64 paddr, size_t size, int prot) {
			fio.mapped++, fio.iova = iova, fio.paddr = paddr, fio.size = size, fio.prot = prot;
			return 0;
		},
	.unmap = [](iommu_domain *, unsigned long iova, size_t size) { fio.unmapped++, fio.iova = iova, fio.size = size; },
	.iova_to_phys = [](iommu_domain *, unsigned long iova) { return (u64)iova + 0x100000000ull; },
	.domain_has_cap = [](iommu_domain *, unsigned long cap) { return cap == 3 ? 1 : 0; },
};

// The registry holds one table for the process's life: registered on first use.
void use_fake_iommu()
{
	// Registering a second time stops the system, so the flag lasts for the process while the
	// records are cleared for each test. Any test can then run first or alone.
	static bool registered;
	if (!registered)
		register_iommu(&fake_iommu_ops);
	registered = true;
	fio = {};
}

TEST(IommuApi, DomainsAreBuiltAndUsedThroughTheRegisteredTable)
{
	use_fake_iommu();
	EXPECT_TRUE(iommu_found());

	iommu_domain *d = iommu_domain_alloc();
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->priv, &fake_priv);
	device dev{};
	EXPECT_EQ(iommu_attach_device(d, &dev), 0);
	EXPECT_EQ(iommu_map_range(d, 0x4000, 0x123456000ull, 0x2000, 3), 0);
	// Read before the unmap below, which overwrites the recorded address and size.
	EXPECT_EQ(fio.iova, 0x4000ul);
	EXPECT_EQ(fio.paddr, 0x123456000ull);
	EXPECT_EQ(fio.size, 0x2000u);
	EXPECT_EQ(fio.prot, 3);
	// The fake adds 0x100000000 to the address it is given, so 0x5000 comes back as 0x100005000.
	EXPECT_EQ(iommu_iova_to_phys(d, 0x5000), 0x100005000ull);
	EXPECT_EQ(iommu_domain_has_cap(d, 3), 1);
	EXPECT_EQ(iommu_domain_has_cap(d, 4), 0);
	iommu_unmap_range(d, 0x4000, 0x1000);
	iommu_detach_device(d, &dev);
	iommu_domain_free(d);
	EXPECT_EQ(fio.attached, 1);
	EXPECT_EQ(fio.unmapped, 1);
	EXPECT_EQ(fio.detached, 1);
	EXPECT_EQ(fio.destroys, 1);
	// Freeing calls the driver while priv is still set, so the driver can release what it attached
	// there.
	EXPECT_EQ(fio.priv_seen, &fake_priv);

	// A domain whose set-up fails is not handed out.
	fio.fail_init = true;
	EXPECT_EQ(iommu_domain_alloc(), nullptr);
	// One successful set-up and one failed. The destroy count stays at 1: a domain that did not
	// come up is not passed to domain_destroy.
	EXPECT_EQ(fio.inits, 2);
	EXPECT_EQ(fio.destroys, 1);
}

TEST(IommuApiDeathTest, ASecondRegistrationStopsTheSystem)
{
	// Ensures that a table is registered even when this test runs alone; otherwise the call below
	// would be the first registration.
	use_fake_iommu();
	static const iommu_ops other = {};
	EXPECT_DEATH(register_iommu(&other), "BUG");
}

// Configuration writes to register 0x9c, with their values.
std::vector<std::pair<unsigned, u32>> gart_writes;

const pci_ops recording_ops = {
	.read = [](pci_bus *bus, unsigned int devfn, int where, int size, u32 *val) {
		return fake_pci_ops.read(bus, devfn, where, size, val);
	},
	.write = [](pci_bus *bus, unsigned int devfn, int where, int size, u32 val) {
		// Writes are noted and then passed on like the rest, so the fake registers behave as they
		// do without the recording.
		if (where == 0x9c)
			gart_writes.push_back({devfn, val});
		return fake_pci_ops.write(bus, devfn, where, size, val);
	},
};

class K8Northbridges : public testing::Test {
protected:
	// Built before SetUp and destroyed after TearDown, so the list's device references are dropped
	// while the devices still exist.
	quirk_world w{&recording_ops};

	void SetUp() override
	{
		forget();
		gart_writes.clear();
	}
	void TearDown() override { forget(); }
	// The list is built once a boot: each test starts without one.
	static void forget()
	{
		// The list holds a reference on each device, given back before the array goes. With no
		// list the count is 0 and kfree accepts null, so this also works before the first build.
		for (int i = 0; i < num_k8_northbridges; i++)
			pci_dev_put(k8_northbridges[i]);
		kfree(k8_northbridges);
		// A list that is not null would be kept by cache_k8_northbridges, and the next test would
		// see devices of a world already gone.
		k8_northbridges = nullptr;
		num_k8_northbridges = 0;
	}
	// stuck: the flush bit is kept once written (the hardware never finishes).
	// The GART function (3) of slot's northbridge, with its function 0 beside it.
	void northbridge(int slot, u16 device, u32 word, bool stuck = false)
	{
		// Function 0 takes the id with its low byte cleared, 0x1103 giving 0x1100. Header type
		// 0x80 marks the slot as multi-function; without it the scan would not look for function
		// 3.
		w.add(PCI_DEVFN(slot, 0), 0x1022, device & 0xff00, 0x06000000, 0x80);
		fake_function &f = w.add(PCI_DEVFN(slot, 3), 0x1022, device, 0x06000000);
		f.set32(0x9c, word);
		// With 0xfffffffe bit 0 cannot be set: a write of 0xa41 leaves 0xa40, which reads as a
		// finished flush.
		f.writable32(0x9c, stuck ? 0xffffffff : 0xfffffffe);
	}
};

TEST_F(K8Northbridges, WithoutOneThereIsNothingToFlush)
{
	w.add(PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000000);
	w.scan();
	EXPECT_EQ(cache_k8_northbridges(), 0);
	EXPECT_EQ(num_k8_northbridges, 0);
	// Even an empty list is allocated and ends with a null entry, so null means not built yet, not
	// none found.
	ASSERT_NE(k8_northbridges, nullptr);
	EXPECT_EQ(k8_northbridges[0], nullptr);
	pci_dev **list = k8_northbridges;
	EXPECT_EQ(cache_k8_northbridges(), 0);
	EXPECT_EQ(k8_northbridges, list);  // kept, not made again
	host_log_clear();
	k8_flush_garts();
	EXPECT_EQ(host_log(), "<4>nothing to flush?\n");  // the default level
	EXPECT_TRUE(gart_writes.empty());
}

TEST_F(K8Northbridges, EachNorthbridgeIsFoundOnceAndFlushedWithItsOwnWord)
{
	// The two words differ, so writing one northbridge's word to the other would show.
	northbridge(0x18, 0x1103, 0x00000a40);
	northbridge(0x19, 0x1203, 0x00000b50);
	w.scan();
	EXPECT_EQ(cache_k8_northbridges(), 0);
	ASSERT_EQ(num_k8_northbridges, 2);
	EXPECT_EQ(k8_northbridges[0]->devfn, PCI_DEVFN(0x18, 3));
	EXPECT_EQ(k8_northbridges[1]->devfn, PCI_DEVFN(0x19, 3));
	EXPECT_EQ(k8_northbridges[2], nullptr);
	EXPECT_EQ(next_k8_northbridge(nullptr), k8_northbridges[0]);
	pci_dev_put(k8_northbridges[0]);  // the walk's reference

	host_log_clear();
	k8_flush_garts();
	// Each word comes back with bit 0 added, 0xa40 becoming 0xa41. Comparing the whole list also
	// rules out further writes to this register, those during the scan included.
	std::vector<std::pair<unsigned, u32>> want = {{PCI_DEVFN(0x18, 3), 0x00000a41}, {PCI_DEVFN(0x19, 3), 0x00000b51}};
	EXPECT_EQ(gart_writes, want);
	EXPECT_EQ(host_log(), "");
}

TEST_F(K8Northbridges, ANorthbridgeThatNeverFinishesIsReportedNotWaitedForForEver)
{
	// The flush bit stays set once written, so waiting for it to clear must end by a limit of its
	// own.
	northbridge(0x18, 0x1103, 0, true);
	w.scan();
	ASSERT_EQ(cache_k8_northbridges(), 0);
	host_log_clear();
	k8_flush_garts();
	EXPECT_TRUE(w.logged("0000:00:18.3: GART flush did not complete")) << host_log();
}

TEST(K8EarlyMatch, TheIdWordCarriesTheVendorLow)
{
	struct {
		// Vendor 0x1022 in the low half, device in the high half, as the first configuration dword
		// reads. 0x11001022 is the right vendor with the id of function 0, and 0x10221103 has the
		// halves swapped; neither may match.
		u32 id;
		int match;
	} cases[] = {
		{0x11031022, 1},
		{0x12031022, 1},
		{0x11001022, 0},
		{0x10221103, 0},
		{0, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(early_is_k8_nb(c.id), c.match) << std::hex << c.id;
}

}  // namespace
