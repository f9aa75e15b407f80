// Wireless extensions: the ioctl requests of wireless devices, the handler tables drivers
// publish, their events and statistics.
#pragma once

#include <quorv/compiler.h>
#include <quorv/if.h>
#include <quorv/net.h>
#include <quorv/types.h>

// Lays out the data a wireless ioctl carries and the tables that serve it. A request pairs an
// interface name with a 16-byte argument union, and arguments too big for that union are reached
// through an iw_point. A driver's iw_handler_def holds two handler tables, each indexed by the
// distance of the command from the start of its range. The size assertions pin layouts, so adding
// or reordering fields breaks the build or the callers.
struct net;
struct net_device;

#define SIOCSIWCOMMIT 0x8b00
#define SIOCGIWNAME 0x8b01
#define SIOCGIWRANGE 0x8b0b
#define SIOCGIWPRIV 0x8b0d
#define SIOCGIWSTATS 0x8b0f
#define SIOCSIWSPY 0x8b10
#define SIOCGIWSPY 0x8b11
#define SIOCSIWTHRSPY 0x8b12
#define SIOCGIWTHRSPY 0x8b13
#define SIOCSIWESSID 0x8b1a
#define SIOCGIWNICKN 0x8b1d
#define SIOCGIWENCODE 0x8b2b
#define SIOCSIWENCODEEXT 0x8b34
#define SIOCGIWENCODEEXT 0x8b35
#define SIOCIWFIRSTPRIV 0x8be0
#define SIOCIWLASTPRIV 0x8bff
#define SIOCIWFIRST 0x8b00
#define SIOCIWLAST SIOCIWLASTPRIV
#define IWEVFIRST 0x8c00
#define IWEVLAST 0x8c09
// The lowest bit of a command gives its direction: SIOCSIWSPY (0x8b10) is even and yields 1,
// SIOCGIWSPY (0x8b11) is odd and yields 0. New command numbers have to keep this parity.
#define IW_IS_SET(cmd) (!((cmd) & 0x1))
#define WIRELESS_EXT 22
#define EIWCOMMIT EINPROGRESS  // a handler asks for the commit handler to run

#define IW_MAX_SPY 8
#define IW_QUAL_QUAL_UPDATED 0x1
#define IW_QUAL_LEVEL_UPDATED 0x2
#define IW_QUAL_NOISE_UPDATED 0x4
// The three update bits together (1 | 2 | 4); IW_QUAL_DBM lies outside this mask and has to be set
// separately.
#define IW_QUAL_ALL_UPDATED 0x7
#define IW_QUAL_DBM 0x8

// These masks split one set_args or get_args value: 0x2810 has type 0x2000, the fixed-size bit,
// and a size of 0x010, or 16.
#define IW_PRIV_TYPE_MASK 0x7000
#define IW_PRIV_SIZE_FIXED 0x0800
#define IW_PRIV_SIZE_MASK 0x07ff
#define IW_ENCODE_EXT_LEN 40  // the record before its key

extern "C" {
// Registers the per-namespace queues of wireless events (start-up).
int wireless_nlevent_init(void);
struct iw_point {
	void __user *pointer;
	u16 length;  // in tokens
	u16 flags;
};

struct iw_param {
	s32 value;
	u8 fixed;
	u8 disabled;
	u16 flags;
};

// The value is m times ten to the power e, so m = 2412 with e = 6 means 2.412 GHz.
struct iw_freq {
	s32 m;
	s16 e;
	u8 i;
	u8 flags;
};

struct iw_quality {
	u8 qual;
	u8 level;
	u8 noise;
	u8 updated;
};

// All members overlap, so only the one that belongs to the command is meaningful.
union iwreq_data {
	char name[IFNAMSIZ];
	iw_point essid;
	iw_param nwid;
	iw_freq freq;
	iw_param sens;
	iw_param bitrate;
	iw_param txpower;
	iw_param rts;
	iw_param frag;
	u32 mode;
	iw_param retry;
	iw_point encoding;
	iw_param power;
	iw_quality qual;
	sockaddr ap_addr;
	sockaddr addr;
	iw_param param;
	iw_point data;
};
static_assert(sizeof(iwreq_data) == 16);

struct iwreq {
	char ifr_name[IFNAMSIZ];
	iwreq_data u;
};
static_assert(sizeof(iwreq) == 32);

struct iw_discarded {
	u32 nwid, code, fragment, retries, misc;
};

struct iw_statistics {
	u16 status;
	iw_quality qual;
	iw_discarded discard;
	u32 miss_beacon;
};
static_assert(sizeof(iw_statistics) == 32);

struct iw_priv_args {
	u32 cmd;
	u16 set_args;
	u16 get_args;
	char name[IFNAMSIZ];
};
static_assert(sizeof(iw_priv_args) == 24);

// The key bytes follow the 40-byte record directly, so a buffer needs 40 + key_len bytes.
struct iw_encode_ext {
	u32 ext_flags;
	u8 tx_seq[8];
	u8 rx_seq[8];
	sockaddr addr;
	u16 alg;
	u16 key_len;
	u8 key[];
};
static_assert(sizeof(iw_encode_ext) == IW_ENCODE_EXT_LEN);

struct iw_request_info {
	u16 cmd;
	u16 flags;
};

typedef int (*iw_handler)(net_device *dev, iw_request_info *info, iwreq_data *wrqu, char *extra);

// The counts bound the tables: SIOCGIWRANGE (0x8b0b) is standard slot 11, which exists only if
// num_standard is at least 12.
struct iw_handler_def {
	const iw_handler *standard;  // from 0x8B00; slot 0 commits
	u16 num_standard;
	u16 num_private;
	u16 num_private_args;
	const iw_handler *private_;  // from 0x8BE0
	const iw_priv_args *private_args;
	iw_statistics *(*get_wireless_stats)(net_device *dev);
};

// The arrays run in parallel: index i in each refers to the same address.
struct iw_spy_data {
	int spy_number;
	u8 spy_address[IW_MAX_SPY][6];
	iw_quality spy_stat[IW_MAX_SPY];
	iw_quality spy_thr_low;
	iw_quality spy_thr_high;
	u8 spy_thr_under[IW_MAX_SPY];
};

struct iw_public_data {
	iw_spy_data *spy_data;
	void *libipw;
};

struct iw_thrspy {
	sockaddr addr;
	iw_quality qual;
	iw_quality low;
	iw_quality high;
};

// A wireless request from user space (the device ioctls of the range 0x8B00-0x8BFF).
int wext_handle_ioctl(net *net, ifreq *ifr, unsigned int cmd, void __user *arg);
void wireless_send_event(net_device *dev, unsigned int cmd, iwreq_data *wrqu, const char *extra);
int wext_proc_init(net *net);
void wext_proc_exit(net *net);

int iw_handler_set_spy(net_device *dev, iw_request_info *info, iwreq_data *wrqu, char *extra);
int iw_handler_get_spy(net_device *dev, iw_request_info *info, iwreq_data *wrqu, char *extra);
int iw_handler_set_thrspy(net_device *dev, iw_request_info *info, iwreq_data *wrqu, char *extra);
int iw_handler_get_thrspy(net_device *dev, iw_request_info *info, iwreq_data *wrqu, char *extra);
void wireless_spy_update(net_device *dev, unsigned char *address, iw_quality *wstats);
}
