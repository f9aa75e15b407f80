// A test driver for QEMU's edu device (1234:11e8): it binds by id, enables the device and
// claims and maps BAR 0 through the managed forms, and reports the identification register
// and whether the liveness register answers with the complement of what was written. It takes the device's pin
// interrupt on the line the platform routed, has the device raise it once and reports whether
// it came. A coherent buffer makes a round trip through the device's DMA engine. DMA pools
// of the device hand out aligned blocks within their boundaries, refuse blocks they did not
// hand out or got back already, and list themselves in the device's "pools" file. Given
// "firmware=NAME", it requests that image and reports its size and byte sum. Given "remap=1",
// it checks DMA through a remapping unit instead: a mapped page copied in and out, whether its
// bus address is translated, a transfer from the address once unmapped, and a domain of the
// IOMMU API that the device is moved into. Given "bench=1", it times mapping and unmapping a
// page, under the device's mask and under a 32-bit one, against copying one. Given
// "runtime=1", it leaves the device to run-time power management (pcitest_edu_runtime.cpp).
#include <asm/io.h>
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/devres.h>
#include <quorv/dma-mapping.h>
#include <quorv/dmapool.h>
#include <quorv/errno.h>
#include <quorv/firmware.h>
#include <quorv/gfp.h>
#include <quorv/interrupt.h>
#include <quorv/iomap.h>
#include <quorv/iommu.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "pcitest_edu_runtime.h"

char *fw_name;
module_param_named(firmware, fw_name, charp, 0444);
int remap_checks;
module_param_named(remap, remap_checks, int, 0444);
int bench;
module_param_named(bench, bench, int, 0444);
int runtime_pm;
module_param_named(runtime, runtime_pm, int, 0444);

namespace {
constexpr unsigned int EDU_ID = 0x00;
constexpr unsigned int EDU_LIVENESS = 0x04;
constexpr unsigned int EDU_IRQ_STATUS = 0x24;
constexpr unsigned int EDU_IRQ_RAISE = 0x60;
constexpr unsigned int EDU_IRQ_ACK = 0x64;
constexpr unsigned int EDU_DMA_SRC = 0x80;
constexpr unsigned int EDU_DMA_DST = 0x88;
constexpr unsigned int EDU_DMA_COUNT = 0x90;
constexpr unsigned int EDU_DMA_CMD = 0x98;
constexpr u32 EDU_DMA_RUN = 0x1;
constexpr u32 EDU_DMA_TO_RAM = 0x2;
constexpr u32 EDU_BUFFER = 0x40000;  // the device's own memory in its DMA address space
constexpr u64 EDU_DMA_REACH = DMA_BIT_MASK(28);

constexpr int KEPT_BLOCKS = 3;

struct edu {
	void *regs;
	bool checks_only;  // bound only to run checks: no interrupt taken
	device *rpm;       // the child device run-time power management acts on, or null
	volatile int taken;
	bool msi;
	dma_pool *kept_pool;  // a managed pool with blocks in use while bound
	void *kept[KEPT_BLOCKS];
	dma_addr_t kept_bus[KEPT_BLOCKS];
};

const pci_device_id edu_ids[] = {
	{0x1234, 0x11e8, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

u32 reg_read(void *base, unsigned int off) { return ioread32((char *)base + off); }
void reg_write(void *base, unsigned int off, u32 v) { iowrite32(v, (char *)base + off); }

// The line may be shared: only a raised status is ours, and acknowledging it lowers the pin.
irqreturn_t edu_interrupt(int, void *data)
{
	edu *e = static_cast<edu *>(data);
	u32 status = reg_read(e->regs, EDU_IRQ_STATUS);
	if (!status)
		return IRQ_NONE;
	reg_write(e->regs, EDU_IRQ_ACK, status);
	e->taken = e->taken + 1;
	return IRQ_HANDLED;
}

// One transfer of the engine, waited for (the device finishes it some 100 ms later).
bool edu_dma(void *regs, u32 src, u32 dst, u32 count, u32 cmd)
{
	reg_write(regs, EDU_DMA_SRC, src);
	reg_write(regs, EDU_DMA_DST, dst);
	reg_write(regs, EDU_DMA_COUNT, count);
	reg_write(regs, EDU_DMA_CMD, cmd | EDU_DMA_RUN);
	for (int i = 0; i < 100 && (reg_read(regs, EDU_DMA_CMD) & EDU_DMA_RUN); i++)
		msleep(10);
	return !(reg_read(regs, EDU_DMA_CMD) & EDU_DMA_RUN);
}

// A pattern in a coherent buffer goes into the device's memory and back into the buffer's
// second half: the bus address the platform gave must be the one the device reaches.
const char *edu_dma_round_trip(pci_dev *dev, void *regs)
{
	if (pci_set_dma_mask(dev, EDU_DMA_REACH) || pci_set_consistent_dma_mask(dev, EDU_DMA_REACH))
		return "mask refused";
	dma_addr_t bus;
	u8 *buf = static_cast<u8 *>(dma_alloc_coherent(&dev->dev, 4096, &bus, GFP_KERNEL));
	if (!buf)
		return "no buffer";
	for (int i = 0; i < 256; i++)
		buf[i] = (u8)(i ^ 0x5a);
	const char *res = "ok";
	bool done = edu_dma(regs, (u32)bus, EDU_BUFFER, 256, 0) &&
		    edu_dma(regs, EDU_BUFFER, (u32)bus + 2048, 256, EDU_DMA_TO_RAM);
	if (!done)
		res = "timed out";
	for (int i = 0; done && i < 256; i++) {
		if (buf[2048 + i] != buf[i]) {
			res = "wrong";
			break;
		}
	}
	dma_free_coherent(&dev->dev, 4096, buf, bus);
	return res;
}

// A pattern in the first half of the page at bus goes into the device and back into the second
// half; "ok" when the bytes match.
const char *edu_copy_through(void *regs, u8 *buf, dma_addr_t bus)
{
	for (int i = 0; i < 256; i++)
		buf[i] = (u8)(i * 7 + 1);
	for (int i = 0; i < 256; i++)
		buf[2048 + i] = 0;
	if (!edu_dma(regs, (u32)bus, EDU_BUFFER, 256, 0) ||
	    !edu_dma(regs, EDU_BUFFER, (u32)bus + 2048, 256, EDU_DMA_TO_RAM))
		return "timed out";
	for (int i = 0; i < 256; i++)
		if (buf[2048 + i] != buf[i])
			return "wrong";
	return "ok";
}

// A page mapped for both directions through the platform's operations, then unmapped; the
// engine then reads the old bus address, which a remapping unit must refuse.
void edu_streaming(pci_dev *dev, void *regs)
{
	const dma_map_ops *ops = get_dma_ops(&dev->dev);
	u8 *buf = reinterpret_cast<u8 *>(__get_free_page(GFP_KERNEL));
	if (!buf || !ops || !ops->map_page) {
		dev_info(&dev->dev, "edu mapped DMA: no page or no mapping\n");
		free_page((unsigned long)buf);
		return;
	}
	u64 phys = __pa(buf);
	dma_addr_t bus = ops->map_page(&dev->dev, virt_to_page(buf), 0, PAGE_SIZE, DMA_BIDIRECTIONAL, nullptr);
	if (dma_mapping_error(&dev->dev, bus)) {
		dev_info(&dev->dev, "edu mapped DMA: mapping failed\n");
		free_page((unsigned long)buf);
		return;
	}
	const char *res = edu_copy_through(regs, buf, bus);
	bool translated = bus != phys;
	dev_info(&dev->dev, "edu mapped DMA round trip %s, bus address %s\n", res, translated ? "translated" : "physical");
	if (ops->unmap_page)
		ops->unmap_page(&dev->dev, bus, PAGE_SIZE, DMA_BIDIRECTIONAL, nullptr);
	if (translated) {
		msleep(50);  // past the batched flush
		dev_info(&dev->dev, "edu DMA from the unmapped address %llx\n", (unsigned long long)bus);
		edu_dma(regs, (u32)bus, EDU_BUFFER, 256, 0);
	}
	free_page((unsigned long)buf);
}

// The device moved into a domain of its own; a page mapped at a chosen I/O address is found
// there and carries a transfer; unmapped, the address translates to nothing.
const char *edu_api_domain(pci_dev *dev, void *regs)
{
	constexpr unsigned long IOVA = 0x200000;
	if (!iommu_found())
		return "no IOMMU";
	iommu_domain *domain = iommu_domain_alloc();
	if (!domain)
		return "no domain";
	const char *res = "ok";
	u8 *buf = reinterpret_cast<u8 *>(__get_free_page(GFP_KERNEL));
	u64 phys = buf ? __pa(buf) : 0;
	if (!buf)
		res = "no page";
	else if (iommu_attach_device(domain, &dev->dev))
		res = "attach failed";
	else {
		if (iommu_map_range(domain, IOVA, phys, PAGE_SIZE, IOMMU_READ | IOMMU_WRITE))
			res = "map failed";
		else if (iommu_iova_to_phys(domain, IOVA) != phys)
			res = "wrong translation";
		else
			res = edu_copy_through(regs, buf, IOVA);
		iommu_unmap_range(domain, IOVA, PAGE_SIZE);
		if (iommu_iova_to_phys(domain, IOVA))
			res = "still mapped";
		iommu_detach_device(domain, &dev->dev);
	}
	iommu_domain_free(domain);
	free_page((unsigned long)buf);
	return res;
}

void edu_remap(pci_dev *dev, void *regs)
{
	if (pci_set_dma_mask(dev, EDU_DMA_REACH) || pci_set_consistent_dma_mask(dev, EDU_DMA_REACH)) {
		dev_info(&dev->dev, "edu mask refused\n");
		return;
	}
	dev_info(&dev->dev, "edu DMA round trip %s\n", edu_dma_round_trip(dev, regs));
	edu_streaming(dev, regs);
	dev_info(&dev->dev, "edu IOMMU API domain %s\n", edu_api_domain(dev, regs));
}

u64 cycles(void) { return __builtin_ia32_rdtsc(); }

// A page mapped for the device and unmapped again, against a copy of a page, in processor
// cycles per round: the best of five passes of 256 rounds each (each pass's unmaps pass the
// batch's high-water mark once), so that a pass the host stalled does not count.
void edu_bench_pass(pci_dev *dev, const dma_map_ops *ops, u8 *src, u8 *dst, const char *label)
{
	constexpr int ROUNDS_SHIFT = 8, PASSES = 5;
	u32 map = ~0u, copy = ~0u;
	for (int pass = 0; pass < PASSES; pass++) {
		u64 t0 = cycles();
		for (int i = 0; i < 1 << ROUNDS_SHIFT; i++) {
			dma_addr_t bus = ops->map_page(&dev->dev, virt_to_page(src), 0, PAGE_SIZE, DMA_TO_DEVICE, nullptr);
			ops->unmap_page(&dev->dev, bus, PAGE_SIZE, DMA_TO_DEVICE, nullptr);
		}
		u64 t1 = cycles();
		for (int i = 0; i < 1 << ROUNDS_SHIFT; i++) {
			memcpy(dst, src, PAGE_SIZE);
			asm volatile("" : : "r"(dst) : "memory");
		}
		u64 t2 = cycles();
		u32 m = (u32)((t1 - t0) >> ROUNDS_SHIFT), c = (u32)((t2 - t1) >> ROUNDS_SHIFT);
		map = m < map ? m : map;
		copy = c < copy ? c : copy;
	}
	u32 hundredths = copy ? map / copy * 100 + map % copy * 100 / copy : 0;
	dev_info(&dev->dev, "edu remap bench: %s4 KB map and unmap %u cycles, 4 KB copy %u cycles, %u.%02u copies\n",
		label, map, copy, hundredths / 100, hundredths % 100);
}

// Under edu's own mask every range comes from a search down from the top of the domain, past
// the ranges still waiting for the batched flush; under a 32-bit mask the search starts at the
// last range allocated. The device never transfers from these mappings, so claiming the wider
// mask for the second pass is safe.
void edu_bench(pci_dev *dev)
{
	const dma_map_ops *ops = get_dma_ops(&dev->dev);
	u8 *src = reinterpret_cast<u8 *>(__get_free_page(GFP_KERNEL));
	u8 *dst = reinterpret_cast<u8 *>(__get_free_page(GFP_KERNEL));
	if (!src || !dst || !ops || !ops->map_page || !ops->unmap_page || pci_set_dma_mask(dev, EDU_DMA_REACH)) {
		dev_info(&dev->dev, "edu remap bench: FAIL no pages or no mapping\n");
		free_page((unsigned long)src);
		free_page((unsigned long)dst);
		return;
	}
	edu_bench_pass(dev, ops, src, dst, "");
	if (pci_set_dma_mask(dev, DMA_BIT_MASK(32)))
		dev_info(&dev->dev, "edu remap bench: FAIL 32-bit mask refused\n");
	else
		edu_bench_pass(dev, ops, src, dst, "32-bit mask: ");
	pci_set_dma_mask(dev, EDU_DMA_REACH);
	free_page((unsigned long)src);
	free_page((unsigned long)dst);
}

// Blocks of 24 bytes aligned to 16 take 32; the pool stays with its blocks for the "pools" file.
const char *edu_pool_alignment(device *dev, edu *e)
{
	e->kept_pool = dmam_pool_create("edu-24x16", dev, 24, 16, 0);
	if (!e->kept_pool)
		return "no aligned pool";
	for (int i = 0; i < KEPT_BLOCKS; i++) {
		e->kept[i] = dma_pool_alloc(e->kept_pool, GFP_KERNEL, &e->kept_bus[i]);
		if (!e->kept[i] || (e->kept_bus[i] & 15) || ((unsigned long)e->kept[i] & 15))
			return "misaligned block";
		if (i && e->kept_bus[i] - e->kept_bus[i - 1] != 32 && e->kept_bus[i - 1] - e->kept_bus[i] != 32)
			return "blocks not 32 bytes apart";
	}
	return nullptr;
}

// 48-byte blocks over several pages never cross a 4096-byte line.
const char *edu_pool_boundary(device *dev)
{
	dma_pool *pool = dmam_pool_create("edu-48", dev, 48, 0, 4096);
	if (!pool)
		return "no boundary pool";
	constexpr int N = 200;
	static void *blocks[N];
	static dma_addr_t bus[N];
	const char *res = nullptr;
	for (int i = 0; i < N; i++) {
		blocks[i] = dma_pool_alloc(pool, GFP_KERNEL, &bus[i]);
		if (!blocks[i])
			return "boundary pool empty";
		if ((bus[i] & 4095) + 48 > 4096)
			res = "block crosses the boundary";
	}
	for (int i = 0; i < N; i++)
		dma_pool_free(pool, blocks[i], bus[i]);
	return res;
}

// 64-byte blocks: 63 to a page; frees of blocks the pool does not have out are refused and
// leave the chain as it was; a pool destroyed with blocks out leaves their page alone.
const char *edu_pool_frees(device *dev)
{
	dma_pool *pool = dma_pool_create("edu-64", dev, 64, 0, 0);
	if (!pool)
		return "no 64-byte pool";
	void *blocks[64];
	dma_addr_t bus[64];
	for (int i = 0; i < 64; i++) {
		blocks[i] = dma_pool_alloc(pool, GFP_KERNEL, &bus[i]);
		if (!blocks[i])
			return "64-byte pool empty";
		if (i < 63 && (bus[i] & 4095) == 4032)
			return "the last block of a page handed out";
	}
	if ((bus[63] & ~4095ULL) == (bus[0] & ~4095ULL))
		return "64 blocks on one page";
	dma_pool_free(pool, blocks[5], bus[5]);
	dma_pool_free(pool, blocks[5], bus[5]);           // twice
	dma_pool_free(pool, (char *)blocks[6] + 4, bus[6] + 4);  // inside a block
	dma_pool_free(pool, blocks[7], bus[0] + (1ULL << 20));   // no page of the pool
	// What is free now: the 62 blocks left on the second page and the one block back on the
	// first, each handed out once.
	static void *again[63];
	int back = 0;
	for (int i = 0; i < 63; i++) {
		dma_addr_t b;
		again[i] = dma_pool_alloc(pool, GFP_KERNEL, &b);
		if (!again[i])
			return "64-byte pool empty";
		if (again[i] == blocks[6] || again[i] == blocks[7])
			return "refused free reached the chain";
		back += again[i] == blocks[5];
		for (int j = 0; j < i; j++)
			if (again[j] == again[i])
				return "block handed out twice";
	}
	if (back != 1)
		return "freed block not handed out again";
	dma_pool_destroy(pool);
	return nullptr;
}

const char *edu_dma_pools(pci_dev *pdev, edu *e)
{
	const char *res = edu_pool_alignment(&pdev->dev, e);
	if (!res)
		res = edu_pool_boundary(&pdev->dev);
	if (!res)
		res = edu_pool_frees(&pdev->dev);
	return res ? res : "ok";
}

// The image user space answers with, as the driver received it.
void edu_firmware(pci_dev *dev)
{
	const firmware *fw;
	int err = request_firmware(&fw, fw_name, &dev->dev);
	if (err) {
		dev_info(&dev->dev, "edu firmware %s: error %d\n", fw_name, err);
		return;
	}
	u32 sum = 0;
	for (size_t i = 0; i < fw->size; i++)
		sum += fw->data[i];
	dev_info(&dev->dev, "edu firmware %s: %u bytes, sum %08x\n", fw_name, (unsigned int)fw->size, sum);
	release_firmware(fw);
}

int edu_probe(pci_dev *dev, const pci_device_id *)
{
	// Everything the device holds is managed: a failed probe or an unbind gives it back.
	edu *e = static_cast<edu *>(devm_kzalloc(&dev->dev, sizeof(edu), GFP_KERNEL));
	if (!e)
		return -12;
	int err = pcim_enable_device(dev);
	if (err)
		return err;
	err = pcim_iomap_regions(dev, 1 << 0, "pcitest_edu");
	if (err)
		return err;
	e->regs = pcim_iomap_table(dev)[0];
	if (fw_name) {
		edu_firmware(dev);
		e->checks_only = true;
		dev_set_drvdata(&dev->dev, e);
		return 0;
	}
	if (runtime_pm) {
		e->rpm = edu_runtime_add(dev, e->regs);
		if (!e->rpm)
			return -ENOMEM;
		e->checks_only = true;
		dev_set_drvdata(&dev->dev, e);
		return 0;
	}
	if (remap_checks || bench) {
		pci_set_master(dev);
		if (bench)
			edu_bench(dev);
		else
			edu_remap(dev, e->regs);
		e->checks_only = true;
		dev_set_drvdata(&dev->dev, e);
		return 0;
	}
	iowrite32(0x12345678, (char *)e->regs + EDU_LIVENESS);
	dev_info(&dev->dev, "edu identification %08x, liveness %s\n", ioread32((char *)e->regs + EDU_ID),
		ioread32((char *)e->regs + EDU_LIVENESS) == ~0x12345678u ? "ok" : "wrong");
	// A message needs the device to master the bus; without MSI the pin stays.
	pci_set_master(dev);
	e->msi = pci_enable_msi(dev) == 0;
	err = request_irq(dev->irq, edu_interrupt, e->msi ? 0 : IRQF_SHARED, "pcitest_edu", e);
	if (err)
		return err;
	iowrite32(1, (char *)e->regs + EDU_IRQ_RAISE);
	for (int i = 0; i < 100 && !e->taken; i++)
		msleep(10);
	dev_info(&dev->dev, "edu interrupt on IRQ %u by %s %s\n", dev->irq, e->msi ? "MSI" : "pin",
		e->taken ? "taken" : "lost");
	dev_info(&dev->dev, "edu DMA round trip %s\n", edu_dma_round_trip(dev, e->regs));
	dev_info(&dev->dev, "edu DMA pools %s\n", edu_dma_pools(dev, e));
	dev_set_drvdata(&dev->dev, e);
	return 0;
}

void edu_remove(pci_dev *dev)
{
	edu *e = static_cast<edu *>(dev_get_drvdata(&dev->dev));
	if (e->rpm)
		edu_runtime_remove(e->rpm);
	if (e->checks_only)
		return;
	free_irq(dev->irq, e);
	for (int i = 0; i < KEPT_BLOCKS; i++)
		if (e->kept_pool && e->kept[i])
			dma_pool_free(e->kept_pool, e->kept[i], e->kept_bus[i]);
	dev_info(&dev->dev, "edu released\n");
}

pci_driver edu_driver = {
	.node = {nullptr, nullptr},
	.name = "pcitest_edu",
	.id_table = edu_ids,
	.probe = edu_probe,
	.remove = edu_remove,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = nullptr,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

int __init edu_init(void)
{
	if (runtime_pm) {
		int err = edu_runtime_bus_register();
		if (err)
			return err;
	}
	int err = __pci_register_driver(&edu_driver, THIS_MODULE, "pcitest_edu");
	if (err && runtime_pm)
		edu_runtime_bus_unregister();
	return err;
}

void __exit edu_exit(void)
{
	pci_unregister_driver(&edu_driver);
	if (runtime_pm)
		edu_runtime_bus_unregister();
}
}  // namespace

module_init(edu_init);
module_exit(edu_exit);
MODULE_LICENSE("GPL");
