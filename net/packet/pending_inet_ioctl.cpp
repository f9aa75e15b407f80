// Placeholder of the IPv4 family's ioctl for the configuration commands a packet socket passes
// on: until IPv4 exists they are no command of the family, and the socket layer serves them
// with the device ioctls.
#include "internal.h"

#include <quorv/errno.h>

int packet_inet_ioctl(socket *, unsigned int, unsigned long)
{
	return -ENOIOCTLCMD;
}
