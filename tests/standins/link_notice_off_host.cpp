// Host twin of the link notices for device tests that run without netlink: a device's changes
// reach no listener, and the netlink family stays out of the program.
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>

extern "C" {
void rtmsg_ifinfo(int, net_device *, unsigned int) {}
}
