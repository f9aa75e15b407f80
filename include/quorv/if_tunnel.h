// Tunnel devices' private ioctls: the commands and the parameter record they take.
#pragma once

#include <quorv/if.h>
#include <quorv/ip.h>

constexpr int SIOCADDTUNNEL = 0x89F1;
constexpr int SIOCDELTUNNEL = 0x89F2;

// A tunnel to create or delete: its name (written back by the device) and the outer header's
// template.
struct ip_tunnel_parm {
	char name[IFNAMSIZ];
	int link;
	u16 i_flags, o_flags;
	__be32 i_key, o_key;
	iphdr iph;
};
