// Interface requests of the device ioctls (user ABI).
#pragma once

#include <quorv/compiler.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>

extern "C" {
struct ifmap {
	unsigned long mem_start;
	unsigned long mem_end;
	unsigned short base_addr;
	unsigned char irq;
	unsigned char dma;
	unsigned char port;
};

struct ifreq {
	char ifr_name[IFNAMSIZ];
	union {
		sockaddr ifru_addr;
		sockaddr ifru_hwaddr;
		short ifru_flags;
		int ifru_ivalue;
		int ifru_mtu;
		ifmap ifru_map;
		char ifru_newname[IFNAMSIZ];
		void __user *ifru_data;
	};
};
static_assert(sizeof(ifreq) == 32);

struct ifconf {
	int ifc_len;
	char __user *ifc_buf;
};

// Reports one family's addresses of a device into the interface list: bytes written, or
// needed when buf is null.
typedef int gifconf_func_t(net_device *dev, char __user *buf, int len);
#define NPROTO_GIFCONF 37
int register_gifconf(unsigned int family, gifconf_func_t *func);
}
