// Placeholder of the interface ioctls: no network device exists yet, so a command that names
// an interface finds none, and any other is not one of them.
#include <quorv/errno.h>
#include <quorv/net.h>

extern "C" int dev_ioctl(net *, unsigned int cmd, void __user *)
{
	if ((cmd >= 0x8910 && cmd <= 0x89ff) || (cmd >= 0x8b00 && cmd <= 0x8bff))
		return -ENODEV;
	return -EINVAL;
}
