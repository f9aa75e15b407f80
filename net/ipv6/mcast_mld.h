// The layouts of MLD's messages and the types of a report's group records.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/skbuff.h>

// Version 1 messages (query, report, done): 24 bytes.
struct mld1_msg {
	u8 type;
	u8 code;
	__sum16 csum;
	__be16 max_delay;  // milliseconds
	__be16 reserved;
	in6_addr mca;
};
static_assert(sizeof(mld1_msg) == 24);

// A version 2 query, its sources after it.
struct mld2_query {
	u8 type;
	u8 code;
	__sum16 csum;
	__be16 mrc;
	__be16 reserved;
	in6_addr mca;
	u8 qrv;  // robustness in the low 3 bits, then the suppress flag
	u8 qqic;
	__be16 nsrcs;
};
static_assert(sizeof(mld2_query) == 28);

// A version 2 report's group record, its sources after it.
struct mld2_grec {
	u8 grec_type;
	u8 grec_auxwords;
	__be16 grec_nsrcs;
	in6_addr grec_mca;
};
static_assert(sizeof(mld2_grec) == 20);

#define MLD2_MODE_IS_INCLUDE 1
#define MLD2_MODE_IS_EXCLUDE 2
#define MLD2_CHANGE_TO_INCLUDE 3
#define MLD2_CHANGE_TO_EXCLUDE 4
#define MLD2_ALLOW_NEW_SOURCES 5
#define MLD2_BLOCK_OLD_SOURCES 6
#define MLD_QRV_DEFAULT 2
