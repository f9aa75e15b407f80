// Data-centre bridging: the settings of an adapter's traffic classes reached through routing
// netlink, carried out by the operations its driver supplies.
#pragma once

#include <quorv/types.h>

// Sets out the netlink messages that read and change data-centre bridging settings, and the table
// of operations a driver fills to carry them out. A message opens with a dcbmsg whose cmd holds a
// dcbnl_commands value; dcbnl_attrs numbers the outer attributes, and the DCB_*_ATTR_* groups
// number those nested inside them. Sender and receiver must agree on these numbers, so existing
// ones have to keep their values.
struct net_device;
struct nlmsghdr;
struct sk_buff;

#define RTM_GETDCB 78
#define RTM_SETDCB 79

// Values follow from position, from 0 up to 19 for DCB_CMD_SAPP. A new command belongs at the end,
// as one inserted earlier would renumber all that follow. The cmd field is a u8, which limits
// values to 255.
enum dcbnl_commands {
	DCB_CMD_UNDEFINED,
	DCB_CMD_GSTATE,
	DCB_CMD_SSTATE,
	DCB_CMD_PGTX_GCFG,
	DCB_CMD_PGTX_SCFG,
	DCB_CMD_PGRX_GCFG,
	DCB_CMD_PGRX_SCFG,
	DCB_CMD_PFC_GCFG,
	DCB_CMD_PFC_SCFG,
	DCB_CMD_SET_ALL,
	DCB_CMD_GPERM_HWADDR,
	DCB_CMD_GCAP,
	DCB_CMD_GNUMTCS,
	DCB_CMD_SNUMTCS,
	DCB_CMD_PFC_GSTATE,
	DCB_CMD_PFC_SSTATE,
	DCB_CMD_BCN_GCFG,
	DCB_CMD_BCN_SCFG,
	DCB_CMD_GAPP,
	DCB_CMD_SAPP,
};

enum dcbnl_attrs {
	DCB_ATTR_UNDEFINED,
	DCB_ATTR_IFNAME,
	DCB_ATTR_STATE,
	DCB_ATTR_PFC_STATE,
	DCB_ATTR_PFC_CFG,
	DCB_ATTR_NUM_TC,
	DCB_ATTR_PG_CFG,
	DCB_ATTR_SET_ALL,
	DCB_ATTR_PERM_HWADDR,
	DCB_ATTR_CAP,
	DCB_ATTR_NUMTCS,
	DCB_ATTR_BCN,
	DCB_ATTR_APP,
	// An alias of the last attribute (12), not a count: an array indexed by attribute needs
	// DCB_ATTR_MAX + 1 = 13 entries. It has to move along when an attribute is added.
	DCB_ATTR_MAX = DCB_ATTR_APP,
};

// Priority groups: classes 1..8 (nested), their all-nest 10, bandwidth groups 11..18, all 20.
#define DCB_PG_ATTR_TC_0 1
#define DCB_PG_ATTR_TC_1 2
#define DCB_PG_ATTR_TC_2 3
#define DCB_PG_ATTR_TC_3 4
#define DCB_PG_ATTR_TC_4 5
#define DCB_PG_ATTR_TC_5 6
#define DCB_PG_ATTR_TC_6 7
#define DCB_PG_ATTR_TC_7 8
// A boundary after the eight classes, not a class itself. Subtracting DCB_PG_ATTR_TC_0 from a
// class attribute gives an index from 0: 8 - 1 = 7 for the last one.
#define DCB_PG_ATTR_TC_MAX 9
#define DCB_PG_ATTR_TC_ALL 10
#define DCB_PG_ATTR_BW_ID_0 11
#define DCB_PG_ATTR_BW_ID_1 12
#define DCB_PG_ATTR_BW_ID_2 13
#define DCB_PG_ATTR_BW_ID_3 14
#define DCB_PG_ATTR_BW_ID_4 15
#define DCB_PG_ATTR_BW_ID_5 16
#define DCB_PG_ATTR_BW_ID_6 17
#define DCB_PG_ATTR_BW_ID_7 18
// The same kind of boundary for the bandwidth groups, whose base is 11: DCB_PG_ATTR_BW_ID_7 gives
// 18 - 11 = 7.
#define DCB_PG_ATTR_BW_ID_MAX 19
#define DCB_PG_ATTR_BW_ID_ALL 20
#define DCB_PG_ATTR_MAX 20
// Numbering restarts at 1 inside a class attribute, so the nesting level decides the meaning: 1 is
// a group id here but class 0 one level up.
#define DCB_TC_ATTR_PARAM_PGID 1
#define DCB_TC_ATTR_PARAM_UP_MAPPING 2
#define DCB_TC_ATTR_PARAM_STRICT_PRIO 3
#define DCB_TC_ATTR_PARAM_BW_PCT 4
#define DCB_TC_ATTR_PARAM_ALL 5
#define DCB_TC_ATTR_PARAM_MAX 5
#define DCB_PFC_UP_ATTR_0 1
#define DCB_PFC_UP_ATTR_1 2
#define DCB_PFC_UP_ATTR_2 3
#define DCB_PFC_UP_ATTR_3 4
#define DCB_PFC_UP_ATTR_4 5
#define DCB_PFC_UP_ATTR_5 6
#define DCB_PFC_UP_ATTR_6 7
#define DCB_PFC_UP_ATTR_7 8
#define DCB_PFC_UP_ATTR_ALL 9
#define DCB_PFC_UP_ATTR_MAX 9
// The "all" entry comes first in this group and in DCB_NUMTCS, so the single entries start at 2.
// In the priority flow control and congestion groups it comes last.
#define DCB_CAP_ATTR_ALL 1
#define DCB_CAP_ATTR_PG 2
#define DCB_CAP_ATTR_PFC 3
#define DCB_CAP_ATTR_UP2TC 4
#define DCB_CAP_ATTR_PG_TCS 5
#define DCB_CAP_ATTR_PFC_TCS 6
#define DCB_CAP_ATTR_GSP 7
#define DCB_CAP_ATTR_BCN 8
#define DCB_CAP_ATTR_MAX 8
#define DCB_NUMTCS_ATTR_ALL 1
#define DCB_NUMTCS_ATTR_PG 2
#define DCB_NUMTCS_ATTR_PFC 3
#define DCB_NUMTCS_ATTR_MAX 3
// Congestion notification: rate points 1..8 (u8), all 9, parameters 10..24 (u32), all 25.
#define DCB_BCN_ATTR_RP_0 1
#define DCB_BCN_ATTR_RP_1 2
#define DCB_BCN_ATTR_RP_2 3
#define DCB_BCN_ATTR_RP_3 4
#define DCB_BCN_ATTR_RP_4 5
#define DCB_BCN_ATTR_RP_5 6
#define DCB_BCN_ATTR_RP_6 7
#define DCB_BCN_ATTR_RP_7 8
#define DCB_BCN_ATTR_RP_ALL 9
#define DCB_BCN_ATTR_BCNA_0 10
#define DCB_BCN_ATTR_BCNA_1 11
#define DCB_BCN_ATTR_ALPHA 12
#define DCB_BCN_ATTR_BETA 13
#define DCB_BCN_ATTR_GD 14
#define DCB_BCN_ATTR_GI 15
#define DCB_BCN_ATTR_TMAX 16
#define DCB_BCN_ATTR_TD 17
#define DCB_BCN_ATTR_RMIN 18
#define DCB_BCN_ATTR_W 19
#define DCB_BCN_ATTR_RD 20
#define DCB_BCN_ATTR_RU 21
#define DCB_BCN_ATTR_WRTT 22
#define DCB_BCN_ATTR_RI 23
#define DCB_BCN_ATTR_C 24
#define DCB_BCN_ATTR_ALL 25
#define DCB_BCN_ATTR_MAX 25
#define DCB_APP_ATTR_IDTYPE 1
#define DCB_APP_ATTR_ID 2
#define DCB_APP_ATTR_PRIORITY 3
#define DCB_APP_ATTR_MAX 3
// Tells how the 16-bit id is to be read: 2048 is the Ethernet type 0x0800 (IPv4) under this type,
// but port 2048 under the next.
#define DCB_APP_IDTYPE_ETHTYPE 0
#define DCB_APP_IDTYPE_PORTNUM 1

extern "C" {

struct dcbmsg {
	u8 dcb_family;
	u8 cmd;
	// Fills the header to 4 bytes, the netlink alignment, so attributes can follow it without a
	// gap.
	u16 dcb_pad;
};
static_assert(sizeof(dcbmsg) == 4);

struct dcbnl_rtnl_ops {
	u8 (*getstate)(net_device *dev);
	u8 (*setstate)(net_device *dev, u8 state);
	void (*getpermhwaddr)(net_device *dev, u8 *addr);
	void (*setpgtccfgtx)(net_device *dev, int tc, u8 prio, u8 pgid, u8 bw_pct, u8 up_map);
	void (*setpgbwgcfgtx)(net_device *dev, int group, u8 bw_pct);
	void (*setpgtccfgrx)(net_device *dev, int tc, u8 prio, u8 pgid, u8 bw_pct, u8 up_map);
	void (*setpgbwgcfgrx)(net_device *dev, int group, u8 bw_pct);
	// Results come back through the pointers and there is no return value, so a driver that leaves
	// one unwritten has no way to say so. A caller needs to preset the outputs to notice.
	void (*getpgtccfgtx)(net_device *dev, int tc, u8 *prio, u8 *pgid, u8 *bw_pct, u8 *up_map);
	void (*getpgbwgcfgtx)(net_device *dev, int group, u8 *bw_pct);
	void (*getpgtccfgrx)(net_device *dev, int tc, u8 *prio, u8 *pgid, u8 *bw_pct, u8 *up_map);
	void (*getpgbwgcfgrx)(net_device *dev, int group, u8 *bw_pct);
	void (*setpfccfg)(net_device *dev, int priority, u8 setting);
	void (*getpfccfg)(net_device *dev, int priority, u8 *setting);
	u8 (*setall)(net_device *dev);
	u8 (*getcap)(net_device *dev, int capid, u8 *cap);
	u8 (*getnumtcs)(net_device *dev, int tcid, u8 *num);
	u8 (*setnumtcs)(net_device *dev, int tcid, u8 num);
	u8 (*getpfcstate)(net_device *dev);
	void (*setpfcstate)(net_device *dev, u8 state);
	void (*getbcncfg)(net_device *dev, int attr, u32 *value);
	void (*setbcncfg)(net_device *dev, int attr, u32 value);
	void (*getbcnrp)(net_device *dev, int priority, u8 *setting);
	void (*setbcnrp)(net_device *dev, int priority, u8 setting);
	u8 (*setapp)(net_device *dev, u8 idtype, u16 id, u8 up);
	u8 (*getapp)(net_device *dev, u8 idtype, u16 id);
};

int dcb_doit(sk_buff *skb, nlmsghdr *nlh, void *arg);
// Carries a single byte. A u32 such as a congestion parameter would lose its upper bits here: 300
// would arrive as 44.
int dcbnl_reply(u8 value, u8 event, u8 cmd, u8 attr, u32 pid, u32 seq, u16 flags);
int dcbnl_init(void);
}
