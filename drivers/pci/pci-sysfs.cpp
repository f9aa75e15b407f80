// A PCI device's files under sysfs: its identity and resources, enabling, removal and rescan,
// its raw configuration space and mappings of its BARs.
#include <quorv/capability.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#include "pci_internal.h"

extern "C" {
// Publishes PCI devices through sysfs. The attribute tables at the end hold the fixed text files,
// while pci_create_sysfs_dev_files adds those that depend on the device: configuration space, BAR
// mappings, ROM, boot display, VPD and reset. sysfs_initialized gates that function, so devices
// found earlier get their files from the walk in pci_sysfs_init. Raw configuration access goes
// through helpers that clip a request and split it into aligned accesses. Removal and rescan share
// one mutex.
int sysfs_initialized;
}

namespace {
// Held across pci_remove_bus_device and pci_rescan_bus, so that one write cannot take devices away
// while another is scanning the buses.
DEFINE_MUTEX(pci_remove_rescan_mutex);

// The field is both the pci_dev member and the function's prefix: PCI_ID_SHOW(vendor, ...) defines
// vendor_show, the name pci_dev_attrs uses.
#define PCI_ID_SHOW(field, fmt)                                                            \
	ssize_t field##_show(device *dev, device_attribute *, char *buf)                   \
	{                                                                                  \
		return sprintf(buf, fmt "\n", to_pci_dev(dev)->field);                     \
	}

PCI_ID_SHOW(vendor, "0x%04x")
PCI_ID_SHOW(device, "0x%04x")
PCI_ID_SHOW(subsystem_vendor, "0x%04x")
PCI_ID_SHOW(subsystem_device, "0x%04x")
PCI_ID_SHOW(irq, "%u")

ssize_t class_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "0x%06x\n", to_pci_dev(dev)->class_);
}

ssize_t local_cpus_show(device *, device_attribute *, char *buf)
{
	// The device is ignored, so the answer is the same mask of possible CPUs for any of them.
	// PAGE_SIZE - 2 keeps room for the newline and the terminator added below.
	int len = cpumask_scnprintf(buf, PAGE_SIZE - 2, cpu_possible_mask);
	buf[len++] = '\n';
	buf[len] = '\0';
	return len;
}

ssize_t local_cpulist_show(device *, device_attribute *, char *buf)
{
	int len = cpulist_scnprintf(buf, PAGE_SIZE - 2, cpu_possible_mask);
	buf[len++] = '\n';
	buf[len] = '\0';
	return len;
}

ssize_t resource_show(device *dev, device_attribute *, char *buf)
{
	pci_dev *pdev = to_pci_dev(dev);
	// Without a subordinate bus the listing stops before the bridge windows. Unused resources
	// still get a line, so that line n, counted from 0, is resource n.
	int max = pdev->subordinate ? DEVICE_COUNT_RESOURCE : PCI_BRIDGE_RESOURCES;
	char *str = buf;
	for (int i = 0; i < max; i++) {
		resource *res = &pdev->resource[i];
		str += sprintf(str, "0x%016llx 0x%016llx 0x%016llx\n", (unsigned long long)res->start,
			(unsigned long long)res->end, (unsigned long long)res->flags);
	}
	return str - buf;
}

ssize_t modalias_show(device *dev, device_attribute *, char *buf)
{
	pci_dev *p = to_pci_dev(dev);
	return sprintf(buf, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02x\n", p->vendor, p->device,
		p->subsystem_vendor, p->subsystem_device, (u8)(p->class_ >> 16), (u8)(p->class_ >> 8),
		(u8)p->class_);
}

// Base 0 lets the prefix choose: "10" is 10, "0x10" is 16 and "010" is 8. Trailing newlines and
// spaces pass, as echo adds a newline; an empty string or other trailing text fails. *val is
// written even on failure, so callers must test the result first.
bool parse_number(const char *buf, unsigned long *val)
{
	char *end;
	*val = simple_strtoul(buf, &end, 0);
	if (end == buf)
		return false;
	while (*end == '\n' || *end == ' ')
		end++;
	return *end == '\0';
}

ssize_t enable_show(device *dev, device_attribute *, char *buf)
{
	// This is a count, not a flag: after two successful enables it reads 2, and two writes of 0
	// are needed to bring it back.
	return sprintf(buf, "%u\n", (unsigned int)__atomic_load_n(&to_pci_dev(dev)->enable_cnt.counter,
					      __ATOMIC_SEQ_CST));
}

ssize_t enable_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long val;
	if (!parse_number(buf, &val))
		return -EINVAL;
	ssize_t result = 0;
	if (!val) {
		// Writing 0 to a device whose count is already 0 gives -EIO instead of an unbalanced
		// pci_disable_device.
		if (__atomic_load_n(&pdev->enable_cnt.counter, __ATOMIC_SEQ_CST) >= 1)
			pci_disable_device(pdev);
		else
			result = -EIO;
	} else {
		result = pci_enable_device(pdev);
	}
	return result < 0 ? result : (ssize_t)count;
}

ssize_t broken_parity_status_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", (unsigned int)to_pci_dev(dev)->broken_parity_status);
}

ssize_t broken_parity_status_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (!parse_number(buf, &val))
		return -EINVAL;
	to_pci_dev(dev)->broken_parity_status = !!val;
	return count;
}

ssize_t msi_bus_show(device *dev, device_attribute *, char *buf)
{
	pci_dev *pdev = to_pci_dev(dev);
	// Only a bridge has a bus below it to report on; for other devices the file reads as empty,
	// and a valid write is accepted without effect.
	if (!pdev->subordinate)
		return 0;
	return sprintf(buf, "%u\n", !(pdev->subordinate->bus_flags & PCI_BUS_FLAGS_NO_MSI));
}

ssize_t msi_bus_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long val;
	if (!parse_number(buf, &val))
		return -EINVAL;
	if (!pdev->subordinate)
		return count;
	bool no_msi = pdev->subordinate->bus_flags & PCI_BUS_FLAGS_NO_MSI;
	// The two are equal when the flag already agrees with the request: val 1 with the flag clear
	// compares false with false. Past this test the flag is known to be the opposite of what was
	// asked, so the XOR is enough to set or clear it.
	if (no_msi == !val)
		return count;
	pdev->subordinate->bus_flags ^= PCI_BUS_FLAGS_NO_MSI;
	dev_warn(&pdev->dev, "forced subordinate bus to%s support MSI, bad things could happen\n",
		val ? "" : " not");
	return count;
}

void remove_callback(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	mutex_lock(&pci_remove_rescan_mutex);
	pci_remove_bus_device(pdev);
	mutex_unlock(&pci_remove_rescan_mutex);
}

// Writes that change the hierarchy are the administrator's: the files' modes keep others
// out, and the check stands in case a mode is loosened.
ssize_t remove_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long val;
	if (!parse_number(buf, &val))
		return -EINVAL;
	if (!val)
		return count;
	// Removal cannot run inside this write: it deletes the very file being written and would wait
	// for the write to end. The callback does it later, so success here means scheduled, not
	// removed.
	int ret = device_schedule_callback_owner(dev, remove_callback, nullptr);
	return ret ? ret : (ssize_t)count;
}

ssize_t dev_rescan_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long val;
	if (!parse_number(buf, &val))
		return -EINVAL;
	if (val) {
		mutex_lock(&pci_remove_rescan_mutex);
		// Rescans the bus the device sits on, not the one below it, so its siblings are looked for
		// too.
		pci_rescan_bus(to_pci_dev(dev)->bus);
		mutex_unlock(&pci_remove_rescan_mutex);
	}
	return count;
}

ssize_t bus_rescan_store(bus_type *, const char *buf, size_t count)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long val;
	if (!parse_number(buf, &val))
		return -EINVAL;
	if (val) {
		mutex_lock(&pci_remove_rescan_mutex);
		// Null starts the walk at the first bus. The mutex is held over the whole walk, not per
		// bus, so no removal from these files slips in between two scans.
		pci_bus *b = nullptr;
		while ((b = pci_find_next_bus(b)) != nullptr)
			pci_rescan_bus(b);
		mutex_unlock(&pci_remove_rescan_mutex);
	}
	return count;
}

// Configuration space: the caller's share of it is cfg_size for the administrator, else the
// standard header.
size_t readable_size(pci_dev *dev)
{
	if (capable(CAP_SYS_ADMIN))
		return dev->cfg_size;
	return dev->hdr_type == PCI_HEADER_TYPE_CARDBUS ? 128 : 64;
}

ssize_t config_read(kobject *kobj, bin_attribute *, char *buf, loff_t off, size_t count)
{
	pci_dev *dev = to_pci_dev(kobj_to_dev(kobj));
	// With a limit of 64, a read of 16 bytes at offset 60 returns 4, and one at offset 64 returns
	// 0, which the reader sees as end of file.
	return pci_config_read_bytes(dev, buf, off, count, readable_size(dev));
}

ssize_t config_write(kobject *kobj, bin_attribute *, char *buf, loff_t off, size_t count)
{
	pci_dev *dev = to_pci_dev(kobj_to_dev(kobj));
	return pci_config_write_bytes(dev, buf, off, count, dev->cfg_size);
}

int resource_mmap(kobject *kobj, bin_attribute *attr, vm_area_struct *vma, bool write_combine)
{
	pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	resource *res = static_cast<resource *>(attr->private_);
	int i;
	// private_ holds the resource's address, set by create_resource_files; comparing it with the
	// device's own array recovers the BAR number that the checks below need.
	for (i = 0; i < PCI_ROM_RESOURCE; i++)
		if (res == &pdev->resource[i])
			break;
	if (i >= PCI_ROM_RESOURCE)
		return -ENODEV;
	// Has to come before vm_pgoff is changed: the last argument says that the offset still counts
	// from the BAR's start.
	if (!pci_mmap_fits(pdev, i, vma, true)) {
		WARN(1, "process \"%s\" tried to map 0x%08lx bytes at page 0x%08lx on %s BAR %d (start 0x%16Lx, size 0x%16Lx)\n",
			current->comm, vma->vm_end - vma->vm_start, vma->vm_pgoff, pci_name(pdev), i,
			(unsigned long long)pci_resource_start(pdev, i),
			(unsigned long long)pci_resource_len(pdev, i));
		return -EINVAL;
	}
	// From here the offset is an absolute page number. With 4 KiB pages, page 2 of a BAR at
	// 0xe0000000 becomes 0xe0000 + 2 = 0xe0002.
	vma->vm_pgoff += (unsigned long)(res->start >> PAGE_SHIFT);
	// A memory region claimed for exclusive use is refused to user space, even if the range fits
	// the BAR.
	if ((res->flags & RES_TYPE_MEM) && iomem_is_exclusive(res->start))
		return -EINVAL;
	return pci_mmap_page_range(pdev, vma, (res->flags & RES_TYPE_MEM) ? 1 : 0, write_combine);
}

int resource_mmap_uc(kobject *kobj, bin_attribute *attr, vm_area_struct *vma)
{
	return resource_mmap(kobj, attr, vma, false);
}

int resource_mmap_wc(kobject *kobj, bin_attribute *attr, vm_area_struct *vma)
{
	return resource_mmap(kobj, attr, vma, true);
}

ssize_t reset_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	// As for removal: the file's mode alone would let a passed-on descriptor reset it.
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long val;
	if (!parse_number(buf, &val))
		return -EINVAL;
	// Stricter than the remove and rescan files, which act on any nonzero number: here only 1
	// does, and 0 is an error.
	if (val != 1)
		return -EINVAL;
	int result = pci_reset_function(to_pci_dev(dev));
	return result < 0 ? result : (ssize_t)count;
}

device_attribute reset_attr = __ATTR(reset, 0200, nullptr, reset_store);

// The file is as long as the VPD space shown; what lies past it reads and writes nothing.
size_t vpd_span(bin_attribute *attr, loff_t off, size_t count)
{
	if (off < 0 || (u64)off >= attr->size)
		return 0;
	// Comparing count with the space left avoids adding off and count, which could wrap. With a
	// size of 256, 16 bytes at offset 250 become 6.
	return count > attr->size - off ? attr->size - off : count;
}

ssize_t read_vpd_attr(kobject *kobj, bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	count = vpd_span(attr, off, count);
	if (!count)
		return 0;
	return pci_read_vpd(to_pci_dev(kobj_to_dev(kobj)), off, count, buf);
}

ssize_t write_vpd_attr(kobject *kobj, bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	count = vpd_span(attr, off, count);
	if (!count)
		return 0;
	return pci_write_vpd(to_pci_dev(kobj_to_dev(kobj)), off, count, buf);
}

// Returns an attribute the caller owns, or null when memory is short. Zeroed memory leaves read,
// write, mmap and private_ null until the caller sets what it needs. The name is copied because
// create_resource_files builds it in a stack buffer.
bin_attribute *new_bin_attr(const char *name, umode_t mode, size_t size)
{
	// The name lives right behind the attribute, freed with it.
	size_t len = strlen(name) + 1;
	bin_attribute *attr = static_cast<bin_attribute *>(kzalloc(sizeof(bin_attribute) + len, GFP_ATOMIC));
	if (!attr)
		return nullptr;
	char *n = reinterpret_cast<char *>(attr + 1);
	memcpy(n, name, len);
	attr->attr.name = n;
	attr->attr.mode = mode;
	attr->size = size;
	return attr;
}

int create_resource_files(pci_dev *pdev)
{
	for (int i = 0; i < PCI_ROM_RESOURCE; i++) {
		if (!pci_resource_len(pdev, i))
			continue;
		for (int wc = 0; wc < 2; wc++) {
			// The second pass is for prefetchable BARs, which may also be mapped write-combined:
			// such a BAR 2 gets resource2 and resource2_wc, while another gets resource2 alone.
			// Both files point at the same resource and differ in their mmap handler.
			if (wc && !(pci_resource_flags(pdev, i) & RES_PREFETCH))
				continue;
			char name[16];
			snprintf(name, sizeof(name), wc ? "resource%d_wc" : "resource%d", i);
			bin_attribute *attr = new_bin_attr(name, 0600, (size_t)pci_resource_len(pdev, i));
			if (!attr)
				return -ENOMEM;
			attr->mmap = wc ? resource_mmap_wc : resource_mmap_uc;
			attr->private_ = &pdev->resource[i];
			int ret = sysfs_create_bin_file(&pdev->dev.kobj, attr);
			if (ret) {
				kfree(attr);
				return ret;
			}
			(wc ? pdev->res_attr_wc : pdev->res_attr)[i] = attr;
		}
	}
	return 0;
}

void remove_resource_files(pci_dev *pdev)
{
	for (int i = 0; i < PCI_ROM_RESOURCE; i++) {
		// Empty slots are skipped and freed ones cleared, so this copes with a partly filled set
		// and with being called twice. The sysfs file goes before the attribute memory it refers
		// to.
		bin_attribute **slots[] = {&pdev->res_attr[i], &pdev->res_attr_wc[i]};
		for (bin_attribute **slot : slots) {
			if (!*slot)
				continue;
			sysfs_remove_bin_file(&pdev->dev.kobj, *slot);
			kfree(*slot);
			*slot = nullptr;
		}
	}
}

ssize_t boot_vga_show(device *dev, device_attribute *, char *buf)
{
	pci_dev *pdev = to_pci_dev(dev);
	return sprintf(buf, "%u\n", pci_is_boot_display(pdev) ? 1 : 0);
}

device_attribute vga_attr = __ATTR(boot_vga, 0444, boot_vga_show, nullptr);

// Shared by the devices with the smaller configuration space, hence static and never freed. The
// size here is the file's; the handlers limit access by the device's own cfg_size.
bin_attribute pci_config_attr = {
	.attr = {.name = "config", .owner = nullptr, .mode = 0644},
	.size = PCI_CFG_SPACE_SIZE,
	.private_ = nullptr,
	.read = config_read,
	.write = config_write,
	.mmap = nullptr,
};

bin_attribute pcie_config_attr = {
	.attr = {.name = "config", .owner = nullptr, .mode = 0644},
	.size = PCI_CFG_SPACE_EXP_SIZE,
	.private_ = nullptr,
	.read = config_read,
	.write = config_write,
	.mmap = nullptr,
};

// The shift drops the programming interface byte, so 0x030000 and 0x030001 both compare as 0x0300.
bool is_vga(pci_dev *pdev) { return (pdev->class_ >> 8) == PCI_CLASS_DISPLAY_VGA; }
}  // namespace

extern "C" {

int pci_sysfs_init(void)
{
	// Set before the walk, because pci_create_sysfs_dev_files returns -EACCES while this is 0.
	sysfs_initialized = 1;
	pci_dev *pdev = nullptr;
	while ((pdev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, pdev)) != nullptr) {
		int retval = pci_create_sysfs_dev_files(pdev);
		if (retval) {
			// pci_get_device drops the previous device's reference as the walk moves on; leaving
			// early means the current one must be dropped by hand.
			pci_dev_put(pdev);
			return retval;
		}
	}
	return 0;
}
}

namespace {

// The order of accesses for a span: a byte to reach an even offset, a word to reach a dword
// boundary, dwords, then a word and a byte for the tail. step(pos, width, at) moves the
// bytes at buffer offset at.
template <typename Step> void config_span(unsigned int pos, size_t left, Step step)
{
	size_t at = 0;
	auto take = [&](unsigned int width) {
		step(pos, width, at);
		pos += width;
		at += width;
		left -= width;
	};
	// For pos 1 and 8 bytes: a byte at 1, a word at 2, a dword at 4 and a byte at 8. The accesses
	// stay naturally aligned, as configuration space requires.
	if ((pos & 1) && left)
		take(1);
	// With exactly 2 bytes left the tail below takes the same word, so only longer spans need this
	// step to reach a dword boundary.
	if ((pos & 3) && left > 2)
		take(2);
	while (left > 3)
		take(4);
	if (left >= 2)
		take(2);
	if (left)
		take(1);
}

// How many bytes of a span starting at off lie inside size (0 when none does).
size_t config_span_length(loff_t off, size_t count, size_t size)
{
	// The sign is tested first, as a negative offset cast to u64 would turn into a huge one. A
	// result of 0 makes config_span do no access at all.
	if (off < 0 || (u64)off >= size)
		return 0;
	return (u64)off + count > size ? size - (size_t)off : count;
}
}  // namespace

extern "C" {

ssize_t pci_config_read_bytes(pci_dev *dev, char *buf, loff_t off, size_t count, size_t size)
{
	count = config_span_length(off, count, size);
	u8 *data = reinterpret_cast<u8 *>(buf);
	config_span((unsigned int)off, count, [&](unsigned int pos, unsigned int width, size_t at) {
		u32 val = 0;
		if (width == 1) {
			u8 b;
			pci_user_read_config_byte(dev, pos, &b);
			val = b;
		} else if (width == 2) {
			u16 w;
			pci_user_read_config_word(dev, pos, &w);
			val = w;
		} else {
			pci_user_read_config_dword(dev, pos, &val);
		}
		// Configuration space is little-endian, so the low byte goes first whatever the CPU's own
		// order: 0x12345678 is stored as 78 56 34 12.
		for (unsigned int i = 0; i < width; i++)
			data[at + i] = (u8)(val >> (8 * i));
	});
	return (ssize_t)count;
}

ssize_t pci_config_write_bytes(pci_dev *dev, const char *buf, loff_t off, size_t count, size_t size)
{
	count = config_span_length(off, count, size);
	const u8 *data = reinterpret_cast<const u8 *>(buf);
	config_span((unsigned int)off, count, [&](unsigned int pos, unsigned int width, size_t at) {
		u32 val = 0;
		// The reverse of the read: bytes 78 56 34 12 are put together as 0x12345678 before the
		// access, so the device sees one write of the full width.
		for (unsigned int i = 0; i < width; i++)
			val |= (u32)data[at + i] << (8 * i);
		if (width == 1)
			pci_user_write_config_byte(dev, pos, (u8)val);
		else if (width == 2)
			pci_user_write_config_word(dev, pos, (u16)val);
		else
			pci_user_write_config_dword(dev, pos, val);
	});
	return (ssize_t)count;
}

// Whether the mapping lies inside BAR resno; sysfs counts its page offset from the BAR's
// start, /proc from address 0.
bool pci_mmap_fits(pci_dev *pdev, int resno, vm_area_struct *vma, bool sysfs)
{
	// Tested first because the length minus 1 below would wrap for an empty BAR and make it look
	// enormous.
	if (pci_resource_len(pdev, resno) == 0)
		return false;
	unsigned long nr = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	unsigned long start = vma->vm_pgoff;
	// Rounds up to whole pages: with 4 KiB pages a BAR of 0x1800 bytes has (0x17ff >> 12) + 1 = 2.
	// One page at offset 1 then fits, as 1 + 1 <= 2, while two pages there do not, as 1 + 2 > 2.
	u64 size = ((pci_resource_len(pdev, resno) - 1) >> PAGE_SHIFT) + 1;
	u64 pci_start = sysfs ? 0 : (pci_resource_start(pdev, resno) >> PAGE_SHIFT);
	return start >= pci_start && start < pci_start + size && start + nr <= pci_start + size;
}

int pci_create_sysfs_dev_files(pci_dev *pdev)
{
	if (!sysfs_initialized)
		return -EACCES;
	bin_attribute *cfg = pdev->cfg_size < PCI_CFG_SPACE_EXP_SIZE ? &pci_config_attr : &pcie_config_attr;
	int retval = sysfs_create_bin_file(&pdev->dev.kobj, cfg);
	if (retval)
		return retval;
	retval = create_resource_files(pdev);
	if (retval)
		goto err_config;
	retval = pci_create_rom_file(pdev);
	if (retval)
		goto err_resources;
	if (is_vga(pdev)) {
		retval = device_create_file(&pdev->dev, &vga_attr);
		if (retval)
			goto err_rom;
	}
	if (pdev->vpd) {
		bin_attribute *attr = new_bin_attr("vpd", 0600, pdev->vpd->len);
		// Set ahead of the null test so that a failed allocation leaves with an error; the create
		// call then overwrites it.
		retval = -ENOMEM;
		if (!attr)
			goto err_vga;
		attr->read = read_vpd_attr;
		attr->write = write_vpd_attr;
		retval = sysfs_create_bin_file(&pdev->dev.kobj, attr);
		if (retval) {
			kfree(attr);
			goto err_vga;
		}
		// Recorded only once the file exists. Both the error path and pci_remove_sysfs_dev_files
		// use this pointer to decide whether there is a file to remove and memory to free.
		pdev->vpd->attr = attr;
	}
	// Zero means that the device can be reset. reset_fn remembers that the file was made, so
	// removal need not probe the device again.
	if (!pci_probe_reset_function(pdev)) {
		retval = device_create_file(&pdev->dev, &reset_attr);
		if (retval)
			goto err_vpd;
		pdev->reset_fn = 1;
	}
	return 0;
// The labels run in reverse order of creation and fall through: a failed reset file enters here
// and passes through the rest, a failed ROM file enters at err_resources. A new step needs its
// label at the matching place.
err_vpd:
	if (pdev->vpd && pdev->vpd->attr) {
		sysfs_remove_bin_file(&pdev->dev.kobj, pdev->vpd->attr);
		kfree(pdev->vpd->attr);
		pdev->vpd->attr = nullptr;
	}
err_vga:
	if (is_vga(pdev))
		device_remove_file(&pdev->dev, &vga_attr);
err_rom:
	pci_remove_rom_file(pdev);
err_resources:
	remove_resource_files(pdev);
err_config:
	sysfs_remove_bin_file(&pdev->dev.kobj, cfg);
	return retval;
}

void pci_remove_sysfs_dev_files(pci_dev *pdev)
{
	if (!sysfs_initialized)
		return;
	if (pdev->vpd && pdev->vpd->attr) {
		sysfs_remove_bin_file(&pdev->dev.kobj, pdev->vpd->attr);
		kfree(pdev->vpd->attr);
		pdev->vpd->attr = nullptr;
	}
	if (pdev->reset_fn) {
		device_remove_file(&pdev->dev, &reset_attr);
		pdev->reset_fn = 0;
	}
	// Repeats the choice made at creation, so cfg_size must not cross PCI_CFG_SPACE_EXP_SIZE while
	// the files exist.
	if (pdev->cfg_size < PCI_CFG_SPACE_EXP_SIZE)
		sysfs_remove_bin_file(&pdev->dev.kobj, &pci_config_attr);
	else
		sysfs_remove_bin_file(&pdev->dev.kobj, &pcie_config_attr);
	remove_resource_files(pdev);
	pci_remove_rom_file(pdev);
	if (is_vga(pdev))
		device_remove_file(&pdev->dev, &vga_attr);
}

// pci_bus_type points here through dev_attrs, so these files need no call from
// pci_create_sysfs_dev_files. The first argument is the file's name, and __ATTR_NULL has to stay
// last, as it ends the list.
device_attribute pci_dev_attrs[] = {
	__ATTR(resource, 0444, resource_show, nullptr),
	__ATTR(vendor, 0444, vendor_show, nullptr),
	__ATTR(device, 0444, device_show, nullptr),
	__ATTR(subsystem_vendor, 0444, subsystem_vendor_show, nullptr),
	__ATTR(subsystem_device, 0444, subsystem_device_show, nullptr),
	__ATTR(class, 0444, class_show, nullptr),
	__ATTR(irq, 0444, irq_show, nullptr),
	__ATTR(local_cpus, 0444, local_cpus_show, nullptr),
	__ATTR(local_cpulist, 0444, local_cpulist_show, nullptr),
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR(enable, 0600, enable_show, enable_store),
	__ATTR(broken_parity_status, 0644, broken_parity_status_show, broken_parity_status_store),
	__ATTR(msi_bus, 0644, msi_bus_show, msi_bus_store),
	__ATTR(remove, 0220, nullptr, remove_store),
	__ATTR(rescan, 0220, nullptr, dev_rescan_store),
	__ATTR_NULL,
};

// This rescan file belongs to the bus and covers the buses bus_rescan_store walks; the one of the
// same name in pci_dev_attrs covers a single device's bus.
bus_attribute pci_bus_attrs[] = {
	__ATTR(rescan, 0220, nullptr, bus_rescan_store),
	__ATTR_NULL,
};

}

late_initcall(pci_sysfs_init);
