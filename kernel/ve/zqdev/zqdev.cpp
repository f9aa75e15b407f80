// The loadable module zqdev: the container control device 126:0 "zqctl" in its own class, so
// that the hot-plug helper can make /dev/zqctl, and the exports of the handler registry.
#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/module.h>
#include <quorv/zqioctl.h>

namespace {
#define ZQCTL_MINORS 256

const file_operations zqctl_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = zqctl_ioctl,
	.compat_ioctl = compat_zqctl_ioctl,
};

class_ *zqctl_class;

int zqdev_init()
{
	int err = __register_chrdev(ZQCTL_MAJOR, 0, ZQCTL_MINORS, "zqctl", &zqctl_fops);
	if (err < 0)
		return err;
	zqctl_class = class_create(THIS_MODULE, "zqctl");
	if (IS_ERR(zqctl_class)) {
		err = (int)PTR_ERR(zqctl_class);
		goto out_region;
	}
	{
		device *dev = device_create(zqctl_class, nullptr, MKDEV(ZQCTL_MAJOR, 0), nullptr, "zqctl");
		if (IS_ERR(dev)) {
			err = (int)PTR_ERR(dev);
			goto out_class;
		}
	}
	return 0;
out_class:
	class_destroy(zqctl_class);
out_region:
	__unregister_chrdev(ZQCTL_MAJOR, 0, ZQCTL_MINORS, "zqctl");
	return err;
}

void zqdev_exit()
{
	device_destroy(zqctl_class, MKDEV(ZQCTL_MAJOR, 0));
	class_destroy(zqctl_class);
	__unregister_chrdev(ZQCTL_MAJOR, 0, ZQCTL_MINORS, "zqctl");
}
}  // namespace

EXPORT_SYMBOL(zqioctl_register);
EXPORT_SYMBOL(zqioctl_unregister);
module_init(zqdev_init);
module_exit(zqdev_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("container control device");
