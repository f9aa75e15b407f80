// Driver configuration through the ethtool interface request: the command numbers, the records
// user space passes, the drivers' operation table and the default operations that only toggle
// feature bits.
#pragma once

#include <quorv/types.h>

struct net;
struct net_device;
struct ifreq;

#define ETHTOOL_GSET 0x00000001
#define ETHTOOL_SSET 0x00000002
#define ETHTOOL_GDRVINFO 0x00000003
#define ETHTOOL_GREGS 0x00000004
#define ETHTOOL_GWOL 0x00000005
#define ETHTOOL_SWOL 0x00000006
#define ETHTOOL_GMSGLVL 0x00000007
#define ETHTOOL_SMSGLVL 0x00000008
#define ETHTOOL_NWAY_RST 0x00000009
#define ETHTOOL_GLINK 0x0000000a
#define ETHTOOL_GEEPROM 0x0000000b
#define ETHTOOL_SEEPROM 0x0000000c
#define ETHTOOL_GCOALESCE 0x0000000e
#define ETHTOOL_SCOALESCE 0x0000000f
#define ETHTOOL_GRINGPARAM 0x00000010
#define ETHTOOL_SRINGPARAM 0x00000011
#define ETHTOOL_GPAUSEPARAM 0x00000012
#define ETHTOOL_SPAUSEPARAM 0x00000013
#define ETHTOOL_GRXCSUM 0x00000014
#define ETHTOOL_SRXCSUM 0x00000015
#define ETHTOOL_GTXCSUM 0x00000016
#define ETHTOOL_STXCSUM 0x00000017
#define ETHTOOL_GSG 0x00000018
#define ETHTOOL_SSG 0x00000019
#define ETHTOOL_TEST 0x0000001a
#define ETHTOOL_GSTRINGS 0x0000001b
#define ETHTOOL_PHYS_ID 0x0000001c
#define ETHTOOL_GSTATS 0x0000001d
#define ETHTOOL_GTSO 0x0000001e
#define ETHTOOL_STSO 0x0000001f
#define ETHTOOL_GPERMADDR 0x00000020
#define ETHTOOL_GUFO 0x00000021
#define ETHTOOL_SUFO 0x00000022
#define ETHTOOL_GGSO 0x00000023
#define ETHTOOL_SGSO 0x00000024
#define ETHTOOL_GFLAGS 0x00000025
#define ETHTOOL_SFLAGS 0x00000026
#define ETHTOOL_GPFLAGS 0x00000027
#define ETHTOOL_SPFLAGS 0x00000028
#define ETHTOOL_GRXFH 0x00000029
#define ETHTOOL_SRXFH 0x0000002a
#define ETHTOOL_GGRO 0x0000002b
#define ETHTOOL_SGRO 0x0000002c
#define ETHTOOL_GRXRINGS 0x0000002d
#define ETHTOOL_GRXCLSRLCNT 0x0000002e
#define ETHTOOL_GRXCLSRULE 0x0000002f
#define ETHTOOL_GRXCLSRLALL 0x00000030
#define ETHTOOL_SRXCLSRLDEL 0x00000031
#define ETHTOOL_SRXCLSRLINS 0x00000032
#define ETHTOOL_FLASHDEV 0x00000033
#define ETHTOOL_RESET 0x00000034

#define ETH_FLAG_LRO 0x8000
#define NETIF_F_LRO 0x8000

enum { ETH_SS_TEST = 0, ETH_SS_STATS = 1, ETH_SS_PRIV_FLAGS = 2 };

#define ETH_GSTRING_LEN 32
// "Buffer too small" for a permanent address asked with too little room.
#define ETHTOOL_E2BIG 525

extern "C" {
struct ethtool_cmd {
	u32 cmd;
	u32 supported;
	u32 advertising;
	u16 speed;
	u8 duplex;
	u8 port;
	u8 phy_address;
	u8 transceiver;
	u8 autoneg;
	u8 mdio_support;
	u32 maxtxpkt;
	u32 maxrxpkt;
	u16 speed_hi;
	u8 eth_tp_mdix;
	u8 reserved2;
	u32 lp_advertising;
	u32 reserved[2];
};
static_assert(sizeof(ethtool_cmd) == 44);

struct ethtool_drvinfo {
	u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[32];
	char bus_info[32];
	char reserved1[32];
	char reserved2[12];
	u32 n_priv_flags;
	u32 n_stats;
	u32 testinfo_len;
	u32 eedump_len;
	u32 regdump_len;
};
static_assert(sizeof(ethtool_drvinfo) == 196);

struct ethtool_wolinfo {
	u32 cmd;
	u32 supported;
	u32 wolopts;
	u8 sopass[6];
};
static_assert(sizeof(ethtool_wolinfo) == 20);

struct ethtool_value {
	u32 cmd;
	u32 data;
};

struct ethtool_regs {
	u32 cmd;
	u32 version;
	u32 len;
	u8 data[];
};

struct ethtool_eeprom {
	u32 cmd;
	u32 magic;
	u32 offset;
	u32 len;
	u8 data[];
};

struct ethtool_coalesce {
	u32 cmd;
	u32 values[22];
};
static_assert(sizeof(ethtool_coalesce) == 92);

struct ethtool_ringparam {
	u32 cmd;
	u32 rx_max_pending;
	u32 rx_mini_max_pending;
	u32 rx_jumbo_max_pending;
	u32 tx_max_pending;
	u32 rx_pending;
	u32 rx_mini_pending;
	u32 rx_jumbo_pending;
	u32 tx_pending;
};
static_assert(sizeof(ethtool_ringparam) == 36);

struct ethtool_pauseparam {
	u32 cmd;
	u32 autoneg;
	u32 rx_pause;
	u32 tx_pause;
};

struct ethtool_test {
	u32 cmd;
	u32 flags;
	u32 reserved;
	u32 len;
	u64 data[];
};

struct ethtool_gstrings {
	u32 cmd;
	u32 string_set;
	u32 len;
	u8 data[];
};

struct ethtool_stats {
	u32 cmd;
	u32 n_stats;
	u64 data[];
};

struct ethtool_perm_addr {
	u32 cmd;
	u32 size;
	u8 data[];
};

// The flow match (fs) is carried whole, not interpreted here.
struct ethtool_rxnfc {
	u32 cmd;
	u32 flow_type;
	u64 data;
	u8 fs[160];
	u32 rule_cnt;
	u32 rule_locs[];
} __attribute__((packed));
static_assert(sizeof(ethtool_rxnfc) == 180);

struct ethtool_flash {
	u32 cmd;
	u32 region;
	char data[128];
};
static_assert(sizeof(ethtool_flash) == 136);

struct ethtool_ops {
	int (*get_settings)(net_device *, ethtool_cmd *);
	int (*set_settings)(net_device *, ethtool_cmd *);
	void (*get_drvinfo)(net_device *, ethtool_drvinfo *);
	int (*get_regs_len)(net_device *);
	void (*get_regs)(net_device *, ethtool_regs *, void *);
	void (*get_wol)(net_device *, ethtool_wolinfo *);
	int (*set_wol)(net_device *, ethtool_wolinfo *);
	u32 (*get_msglevel)(net_device *);
	void (*set_msglevel)(net_device *, u32);
	int (*nway_reset)(net_device *);
	u32 (*get_link)(net_device *);
	int (*get_eeprom_len)(net_device *);
	int (*get_eeprom)(net_device *, ethtool_eeprom *, u8 *);
	int (*set_eeprom)(net_device *, ethtool_eeprom *, u8 *);
	int (*get_coalesce)(net_device *, ethtool_coalesce *);
	int (*set_coalesce)(net_device *, ethtool_coalesce *);
	void (*get_ringparam)(net_device *, ethtool_ringparam *);
	int (*set_ringparam)(net_device *, ethtool_ringparam *);
	void (*get_pauseparam)(net_device *, ethtool_pauseparam *);
	int (*set_pauseparam)(net_device *, ethtool_pauseparam *);
	u32 (*get_rx_csum)(net_device *);
	int (*set_rx_csum)(net_device *, u32);
	u32 (*get_tx_csum)(net_device *);
	int (*set_tx_csum)(net_device *, u32);
	u32 (*get_sg)(net_device *);
	int (*set_sg)(net_device *, u32);
	u32 (*get_tso)(net_device *);
	int (*set_tso)(net_device *, u32);
	void (*self_test)(net_device *, ethtool_test *, u64 *);
	void (*get_strings)(net_device *, u32 stringset, u8 *);
	int (*phys_id)(net_device *, u32);
	void (*get_ethtool_stats)(net_device *, ethtool_stats *, u64 *);
	int (*begin)(net_device *);
	void (*complete)(net_device *);
	u32 (*get_ufo)(net_device *);
	int (*set_ufo)(net_device *, u32);
	u32 (*get_flags)(net_device *);
	int (*set_flags)(net_device *, u32);
	u32 (*get_priv_flags)(net_device *);
	int (*set_priv_flags)(net_device *, u32);
	int (*get_sset_count)(net_device *, int);
	int (*self_test_count)(net_device *);
	int (*get_stats_count)(net_device *);
	int (*get_rxnfc)(net_device *, ethtool_rxnfc *, void *);
	int (*set_rxnfc)(net_device *, ethtool_rxnfc *);
	int (*flash_device)(net_device *, ethtool_flash *);
	int (*reset)(net_device *, u32 *);
};

int dev_ethtool(net *net, ifreq *ifr);

u32 ethtool_op_get_link(net_device *dev);
u32 ethtool_op_get_rx_csum(net_device *dev);
u32 ethtool_op_get_tx_csum(net_device *dev);
int ethtool_op_set_tx_csum(net_device *dev, u32 data);
int ethtool_op_set_tx_hw_csum(net_device *dev, u32 data);
int ethtool_op_set_tx_ipv6_csum(net_device *dev, u32 data);
u32 ethtool_op_get_sg(net_device *dev);
int ethtool_op_set_sg(net_device *dev, u32 data);
u32 ethtool_op_get_tso(net_device *dev);
int ethtool_op_set_tso(net_device *dev, u32 data);
u32 ethtool_op_get_ufo(net_device *dev);
int ethtool_op_set_ufo(net_device *dev, u32 data);
u32 ethtool_op_get_flags(net_device *dev);
int ethtool_op_set_flags(net_device *dev, u32 data);
}
