// The handler registry of the container control device and the dispatch of its ioctls.
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/spinlock.h>
#include <quorv/zqioctl.h>

namespace {
LIST_HEAD(ioctls);
DEFINE_SPINLOCK(ioctl_lock);

// The newest record for the command's type byte, with its owner held; null when there is
// none or its owner is being unloaded. The lock is dropped on every path.
zqioctlinfo *zqctl_get_handler(unsigned int cmd)
{
	const int type = (int)((cmd >> 8) & 0xff);
	zqioctlinfo *found = nullptr;
	spin_lock(&ioctl_lock);
	for (zqioctlinfo *info : list_entries(&ioctls, &zqioctlinfo::list)) {
		if (info->type == type) {
			found = info;
			break;
		}
	}
	if (found && found->owner && !try_module_get(found->owner))
		found = nullptr;
	spin_unlock(&ioctl_lock);
	return found;
}

using handler_fn = long (*)(file *, unsigned int, unsigned long);

long zqctl_dispatch(file *file, unsigned int cmd, unsigned long arg, bool compat, long none)
{
	zqioctlinfo *info = zqctl_get_handler(cmd);
	if (!info)
		return none;
	handler_fn fn = compat ? info->compat_ioctl : info->ioctl;
	const long ret = fn ? fn(file, cmd, arg) : none;
	if (info->owner)
		module_put(info->owner);
	return ret;
}
}  // namespace

extern "C" {
void zqioctl_register(zqioctlinfo *info)
{
	spin_lock(&ioctl_lock);
	list_add(&info->list, &ioctls);
	spin_unlock(&ioctl_lock);
}

void zqioctl_unregister(zqioctlinfo *info)
{
	spin_lock(&ioctl_lock);
	list_del_init(&info->list);
	spin_unlock(&ioctl_lock);
}

long zqctl_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	return zqctl_dispatch(file, cmd, arg, false, -ENOTTY);
}

long compat_zqctl_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	return zqctl_dispatch(file, cmd, arg, true, -ENOIOCTLCMD);
}
}
