// The drop monitor's messages: generic netlink family "NET_DM", alerts on group 1 listing
// where packet buffers were dropped and how often.
#pragma once

#include <quorv/types.h>

struct net_dm_drop_point {
	u8 pc[8];  // the dropping code's address in the first 4 bytes
	u32 count;
};
static_assert(sizeof(net_dm_drop_point) == 12);

struct net_dm_alert_msg {
	u32 entries;
	net_dm_drop_point points[0];
};

enum {
	NET_DM_CMD_UNSPEC = 0,
	NET_DM_CMD_ALERT,
	NET_DM_CMD_CONFIG,
	NET_DM_CMD_START,
	NET_DM_CMD_STOP,
	_NET_DM_CMD_MAX,
};

#define NET_DM_GRP_ALERT 1
#define NET_DM_MAX_ATTR 4
