// The interface ioctls the socket layer passes on: reads under the device-list lock, changes
// under RTNL with network administration, or its container form for the common settings.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/ethtool.h>
#include <quorv/if.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/wireless.h>

namespace {
// Carries out interface ioctls: dev_ioctl copies the request in, classifies the command, checks
// the capability, takes the matching lock and copies the answer out. Reads go to dev_ifsioc_locked
// under dev_base_lock, changes to dev_ifsioc under RTNL, while ethtool and wireless commands have
// handlers of their own. Both switches look the device up by name under their lock, so it stays
// registered during the operation. This table holds one address-listing function per protocol
// family, filled by register_gifconf and walked by dev_ifconf.
gifconf_func_t *gifconf_list[NPROTO_GIFCONF];

enum : unsigned int {
	SIOCGIFNAME = 0x8910,
	SIOCSIFLINK = 0x8911,
	SIOCGIFCONF = 0x8912,
	SIOCGIFFLAGS = 0x8913,
	SIOCSIFFLAGS = 0x8914,
	SIOCGIFMETRIC = 0x891d,
	SIOCSIFMETRIC = 0x891e,
	SIOCGIFMTU = 0x8921,
	SIOCSIFMTU = 0x8922,
	SIOCSIFNAME = 0x8923,
	SIOCSIFHWADDR = 0x8924,
	SIOCGIFHWADDR = 0x8927,
	SIOCGIFSLAVE = 0x8929,
	SIOCSIFSLAVE = 0x8930,
	SIOCADDMULTI = 0x8931,
	SIOCDELMULTI = 0x8932,
	SIOCGIFINDEX = 0x8933,
	SIOCSIFHWBROADCAST = 0x8937,
	SIOCGIFTXQLEN = 0x8942,
	SIOCSIFTXQLEN = 0x8943,
	SIOCETHTOOL = 0x8946,
	SIOCGMIIPHY = 0x8947,
	SIOCGMIIREG = 0x8948,
	SIOCSMIIREG = 0x8949,
	SIOCWANDEV = 0x894a,
	SIOCGIFMAP = 0x8970,
	SIOCSIFMAP = 0x8971,
	SIOCBONDENSLAVE = 0x8990,
	SIOCBONDCHANGEACTIVE = 0x8995,
	SIOCBONDSLAVEINFOQUERY = 0x8993,
	SIOCBONDINFOQUERY = 0x8994,
	SIOCBRADDIF = 0x89a2,
	SIOCBRDELIF = 0x89a3,
	SIOCSHWTSTAMP = 0x89b0,
	SIOCDEVPRIVATE = 0x89f0,
};

// Lets each registered family write its records for each device. A null buffer asks only for the
// size: the handlers then get no room and their results are added up. Needs RTNL, which keeps the
// device list still while user memory is written.
int dev_ifconf(net *net, char __user *arg)
{
	ifconf ifc;
	if (copy_from_user(&ifc, arg, sizeof(ifc)))
		return -EFAULT;
	char __user *pos = ifc.ifc_buf;
	int len = ifc.ifc_len, total = 0;
	net_device *dev;
	for_each_netdev(net, dev) {
		for (int i = 0; i < NPROTO_GIFCONF; i++) {
			if (!gifconf_list[i])
				continue;
			// If the first call wrote 40 bytes, the next starts at pos + 40 with len - 40 left.
			int done = pos ? gifconf_list[i](dev, pos + total, len - total)
				       : gifconf_list[i](dev, nullptr, 0);
			if (done < 0)
				return -EFAULT;
			total += done;
		}
	}
	ifc.ifc_len = total;
	return copy_to_user(arg, &ifc, sizeof(ifc)) ? -EFAULT : 0;
}

// The one lookup by index; the name is copied into the local request under the lock, and user
// memory is touched only after unlocking.
int dev_ifname(net *net, ifreq __user *arg)
{
	ifreq ifr;
	if (copy_from_user(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	read_lock(&dev_base_lock);
	net_device *dev = __dev_get_by_index(net, ifr.ifru_ivalue);
	if (!dev) {
		read_unlock(&dev_base_lock);
		return -ENODEV;
	}
	memcpy(ifr.ifr_name, dev->name, IFNAMSIZ);
	read_unlock(&dev_base_lock);
	return copy_to_user(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
}

// Runs under a read lock, so nothing here may sleep; answers go into the caller's kernel copy of
// the request.
int dev_ifsioc_locked(net *net, ifreq *ifr, unsigned int cmd)
{
	net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	switch (cmd) {
	case SIOCGIFFLAGS:
		// The field is a short, so only the low 16 bits of the flag word are reported.
		ifr->ifru_flags = (short)dev_get_flags(dev);
		return 0;
	case SIOCGIFMETRIC:
		ifr->ifru_ivalue = 0;
		return 0;
	case SIOCGIFMTU:
		ifr->ifru_mtu = dev->mtu;
		return 0;
	case SIOCGIFHWADDR:
		// Cleared first so that a 6-byte address is followed by eight zero bytes; an address
		// longer than 14 is cut to what the field holds.
		memset(ifr->ifru_hwaddr.sa_data, 0, sizeof(ifr->ifru_hwaddr.sa_data));
		if (dev->addr_len)
			memcpy(ifr->ifru_hwaddr.sa_data, dev->dev_addr,
			       dev->addr_len < 14 ? dev->addr_len : 14);
		ifr->ifru_hwaddr.sa_family = dev->type;
		return 0;
	case SIOCGIFSLAVE:
		return -EINVAL;
	case SIOCGIFINDEX:
		ifr->ifru_ivalue = dev->ifindex;
		return 0;
	case SIOCGIFTXQLEN:
		ifr->ifru_ivalue = dev->tx_queue_len;
		return 0;
	case SIOCGIFMAP:
		ifr->ifru_map.mem_start = dev->mem_start;
		ifr->ifru_map.mem_end = dev->mem_end;
		ifr->ifru_map.base_addr = dev->base_addr;
		ifr->ifru_map.irq = dev->irq;
		ifr->ifru_map.dma = dev->dma;
		ifr->ifru_map.port = dev->if_port;
		return 0;
	}
	return -EINVAL;
}

// Hands the command to the driver, which must have ndo_do_ioctl and be present. Unknown numbers do
// not get this far, as dev_ioctl turns them away.
int dev_private_ioctl(net_device *dev, ifreq *ifr, unsigned int cmd)
{
	if (!dev->netdev_ops->ndo_do_ioctl)
		return -EOPNOTSUPP;
	if (!netif_device_present(dev))
		return -ENODEV;
	return dev->netdev_ops->ndo_do_ioctl(dev, ifr, cmd);
}

int dev_ifsioc(net *net, ifreq *ifr, unsigned int cmd)
{
	net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	switch (cmd) {
	case SIOCSIFFLAGS:
		// The cast stops sign extension: a short holding 0x8000 would otherwise become 0xffff8000.
		return dev_change_flags(dev, (unsigned short)ifr->ifru_flags);
	case SIOCSIFMETRIC:
		return -EOPNOTSUPP;
	case SIOCSIFMTU:
		return dev_set_mtu(dev, ifr->ifru_mtu);
	case SIOCSIFHWADDR:
		return dev_set_mac_address(dev, &ifr->ifru_hwaddr);
	case SIOCSIFHWBROADCAST:
		// The family field must carry the device's hardware type, so an address meant for another
		// kind of link is refused.
		if (ifr->ifru_hwaddr.sa_family != dev->type)
			return -EINVAL;
		memcpy(dev->broadcast, ifr->ifru_hwaddr.sa_data,
		       dev->addr_len < 14 ? dev->addr_len : 14);
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
		return 0;
	case SIOCSIFMAP:
		if (!dev->netdev_ops->ndo_set_config)
			return -EOPNOTSUPP;
		if (!netif_device_present(dev))
			return -ENODEV;
		return dev->netdev_ops->ndo_set_config(dev, &ifr->ifru_map);
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		// A device without receive filters cannot listen to more addresses.
		if ((!dev->netdev_ops->ndo_set_multicast_list && !dev->netdev_ops->ndo_set_rx_mode) ||
		    ifr->ifru_hwaddr.sa_family != 0)
			return -EINVAL;
		if (!netif_device_present(dev))
			return -ENODEV;
		// The request holds 14 address bytes: a longer address is not in it.
		if (dev->addr_len > sizeof(ifr->ifru_hwaddr.sa_data))
			return -EINVAL;
		if (cmd == SIOCADDMULTI)
			return dev_mc_add(dev, ifr->ifru_hwaddr.sa_data, dev->addr_len, 1);
		return dev_mc_delete(dev, ifr->ifru_hwaddr.sa_data, dev->addr_len, 1);
	case SIOCSIFTXQLEN:
		if (ifr->ifru_ivalue < 0)
			return -EINVAL;
		dev->tx_queue_len = ifr->ifru_ivalue;
		return 0;
	case SIOCSIFSLAVE:
		return -EINVAL;
	case SIOCSIFNAME:
		// The new name comes from user space and may lack its terminator.
		ifr->ifru_newname[IFNAMSIZ - 1] = '\0';
		return dev_change_name(dev, ifr->ifru_newname);
	}
	return dev_private_ioctl(dev, ifr, cmd);
}

// These commands need no capability and are served under dev_base_lock.
bool is_read(unsigned int cmd)
{
	switch (cmd) {
	case SIOCGIFFLAGS: case SIOCGIFMETRIC: case SIOCGIFMTU: case SIOCGIFHWADDR:
	case SIOCGIFSLAVE: case SIOCGIFINDEX: case SIOCGIFTXQLEN: case SIOCGIFMAP:
		return true;
	}
	return false;
}

// The capability a set command needs: 0 for none, CAP_VE_ADMIN standing for "12 or 30".
int permission(unsigned int cmd)
{
	switch (cmd) {
	case SIOCSIFFLAGS: case SIOCSIFMTU: case SIOCSIFHWADDR: case SIOCSIFTXQLEN:
		return CAP_VE_ADMIN;
	case SIOCSIFMETRIC: case SIOCSIFSLAVE: case SIOCADDMULTI: case SIOCDELMULTI:
	case SIOCSIFHWBROADCAST: case SIOCSIFMAP: case SIOCSMIIREG: case SIOCBONDENSLAVE:
	case SIOCBONDENSLAVE + 1: case SIOCBONDENSLAVE + 2: case SIOCBONDCHANGEACTIVE:
	case SIOCBRADDIF: case SIOCBRDELIF: case SIOCSHWTSTAMP: case SIOCSIFNAME:
	case SIOCGMIIPHY: case SIOCGMIIREG:
		return CAP_NET_ADMIN;
	case SIOCBONDSLAVEINFOQUERY: case SIOCBONDINFOQUERY: case SIOCWANDEV:
		return 0;
	}
	// The sixteen driver-private numbers, 0x89f0 to 0x89ff, pass without a capability check at
	// this level.
	if (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15)
		return 0;
	return -1;  // not a device command
}

// Tells which commands handled by dev_ifsioc return data in the request; for the others dev_ioctl
// leaves user memory untouched.
bool copies_back(unsigned int cmd)
{
	return cmd == SIOCSIFNAME || cmd == SIOCGMIIPHY || cmd == SIOCGMIIREG ||
	       cmd == SIOCETHTOOL || cmd == SIOCWANDEV ||
	       (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15);
}
} // namespace

extern "C" {
// A second registration replaces the first, and a null function empties the slot, which dev_ifconf
// skips.
int register_gifconf(unsigned int family, gifconf_func_t *func)
{
	if (family >= NPROTO_GIFCONF)
		return -EINVAL;
	gifconf_list[family] = func;
	return 0;
}

// Listeners are told only after the driver has accepted the address. The family must match the
// device type.
int dev_set_mac_address(net_device *dev, sockaddr *sa)
{
	if (!dev->netdev_ops->ndo_set_mac_address)
		return -EOPNOTSUPP;
	if (sa->sa_family != dev->type)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	int err = dev->netdev_ops->ndo_set_mac_address(dev, sa);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

int dev_ioctl(net *net, unsigned int cmd, void __user *arg)
{
	if (cmd == SIOCGIFCONF) {
		rtnl_lock();
		int ret = dev_ifconf(net, (char __user *)arg);
		rtnl_unlock();
		return ret;
	}
	if (cmd == SIOCGIFNAME)
		return dev_ifname(net, (ifreq __user *)arg);
	if (cmd == SIOCSIFLINK)
		return -EINVAL;
	bool wireless = cmd >= SIOCIWFIRST && cmd <= SIOCIWLAST;
	int cap = permission(cmd);
	// permission gives -1 for reads, ethtool and wireless commands too, so those are exempted
	// before a number is rejected as unknown.
	if (!is_read(cmd) && cap < 0 && cmd != SIOCETHTOOL && !wireless)
		return -EINVAL;

	ifreq ifr;
	if (copy_from_user(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	ifr.ifr_name[IFNAMSIZ - 1] = '\0';
	// An alias such as eth0:1 is cut to eth0, because lookups go by the device's own name. The
	// colon is put back before copying out, so the caller sees the name it sent.
	char *colon = strchr(ifr.ifr_name, ':');
	if (colon)
		*colon = '\0';

	// May load a module and wait for it, so it has to run before any lock is taken.
	if (!wireless)
		dev_load(net, ifr.ifr_name);
	int ret;
	bool copy_out;
	if (is_read(cmd)) {
		read_lock(&dev_base_lock);
		ret = dev_ifsioc_locked(net, &ifr, cmd);
		read_unlock(&dev_base_lock);
		copy_out = true;
	} else if (cmd == SIOCETHTOOL) {
		rtnl_lock();
		ret = dev_ethtool(net, &ifr);
		rtnl_unlock();
		copy_out = true;
	} else if (wireless) {
		// The wireless handler gets the user pointer and does its own copying and locking.
		return wext_handle_ioctl(net, &ifr, cmd, arg);
	} else {
		// For CAP_VE_ADMIN either capability is enough; a cap of 0 skips the test.
		if (cap == CAP_VE_ADMIN ? !capable(CAP_NET_ADMIN) && !capable(CAP_VE_ADMIN)
					: cap && !capable(cap))
			return -EPERM;
		rtnl_lock();
		ret = dev_ifsioc(net, &ifr, cmd);
		rtnl_unlock();
		copy_out = copies_back(cmd);
	}
	// A failed command leaves the caller's request unchanged.
	if (ret || !copy_out)
		return ret;
	if (colon)
		*colon = ':';
	return copy_to_user(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
}
}
