// Hardware monitors: the class "hwmon" and the numbering of its devices.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/hwmon.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>

extern "C" {
class_ *hwmon_class;
}

namespace {

DEFINE_IDR(hwmon_idr);
DEFINE_SPINLOCK(idr_lock);

// A new id (low 31 bits), or a negative error.
int hwmon_new_id(void)
{
	int id, err;
	do {
		if (!idr_pre_get(&hwmon_idr, GFP_KERNEL))
			return -ENOMEM;
		spin_lock(&idr_lock);
		err = idr_get_new(&hwmon_idr, nullptr, &id);
		spin_unlock(&idr_lock);
	} while (err == -EAGAIN);
	return err < 0 ? err : id & 0x7fffffff;
}

void hwmon_put_id(int id)
{
	spin_lock(&idr_lock);
	idr_remove(&hwmon_idr, id);
	spin_unlock(&idr_lock);
}

// One board's south bridge leaves its sensor chip's port closed: open the generic port at
// 0x295 when the firmware did not.
void hwmon_pci_quirks(void)
{
	pci_dev *sb = pci_get_device(0x1002, 0x436c, nullptr);
	if (!sb)
		return;
	if (sb->subsystem_vendor == 0x1462 && sb->subsystem_device == 0x0031) {
		u8 enable;
		u16 base;
		pci_read_config_byte(sb, 0x48, &enable);
		pci_read_config_word(sb, 0x64, &base);
		if (base == 0 && !(enable & (1 << 2))) {
			dev_info(&sb->dev, "Opening wide generic port at 0x295\n");
			pci_write_config_word(sb, 0x64, 0x295);
			pci_write_config_byte(sb, 0x48, enable | (1 << 2));
		}
	}
	pci_dev_put(sb);
}

}  // namespace

extern "C" {

device *hwmon_device_register(device *dev)
{
	int id = hwmon_new_id();
	if (id < 0)
		return ERR_PTR(id);
	device *hwdev = device_create(hwmon_class, dev, 0, nullptr, "hwmon%d", id);
	if (IS_ERR(hwdev))
		hwmon_put_id(id);
	return hwdev;
}
EXPORT_SYMBOL(hwmon_device_register);

void hwmon_device_unregister(device *dev)
{
	int id;
	// A device this class did not number is left alone.
	if (sscanf(dev_name(dev), "hwmon%d", &id) != 1)
		return;
	device_unregister(dev);
	hwmon_put_id(id);
}
EXPORT_SYMBOL(hwmon_device_unregister);

int hwmon_init(void)
{
	hwmon_pci_quirks();
	hwmon_class = class_create(THIS_MODULE, "hwmon");
	if (IS_ERR(hwmon_class)) {
		printk(KERN_ERR "hwmon: couldn't create sysfs class\n");
		long err = PTR_ERR(hwmon_class);
		hwmon_class = nullptr;
		return (int)err;
	}
	return 0;
}

void hwmon_exit(void)
{
	class_destroy(hwmon_class);
}

}  // extern "C"

subsys_initcall(hwmon_init);
