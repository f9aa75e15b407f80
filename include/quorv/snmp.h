// The SNMP counters of a network namespace: per-CPU blocks in pairs, the first counted from
// softirq context and the second from process context, summed by readers over every CPU.
#pragma once

#include <quorv/hardirq.h>
#include <quorv/percpu.h>
#include <quorv/types.h>

extern "C" {
// IP counters (IPv4 and IPv6 share the numbering).
enum {
	// Real counters start at 1, so slot 0 of an array indexed by these names matches no named
	// counter.
	IPSTATS_MIB_NUM = 0,
	IPSTATS_MIB_INPKTS,
	IPSTATS_MIB_INHDRERRORS,
	IPSTATS_MIB_INTOOBIGERRORS,
	IPSTATS_MIB_INNOROUTES,
	IPSTATS_MIB_INADDRERRORS,
	IPSTATS_MIB_INUNKNOWNPROTOS,
	IPSTATS_MIB_INTRUNCATEDPKTS,
	IPSTATS_MIB_INDISCARDS,
	IPSTATS_MIB_INDELIVERS,
	IPSTATS_MIB_OUTFORWDATAGRAMS,
	IPSTATS_MIB_OUTPKTS,
	IPSTATS_MIB_OUTDISCARDS,
	IPSTATS_MIB_OUTNOROUTES,
	IPSTATS_MIB_REASMTIMEOUT,
	IPSTATS_MIB_REASMREQDS,
	IPSTATS_MIB_REASMOKS,
	IPSTATS_MIB_REASMFAILS,
	IPSTATS_MIB_FRAGOKS,
	IPSTATS_MIB_FRAGFAILS,
	IPSTATS_MIB_FRAGCREATES,
	IPSTATS_MIB_INMCASTPKTS,
	IPSTATS_MIB_OUTMCASTPKTS,
	IPSTATS_MIB_INBCASTPKTS,
	IPSTATS_MIB_OUTBCASTPKTS,
	IPSTATS_MIB_INOCTETS,
	IPSTATS_MIB_OUTOCTETS,
	IPSTATS_MIB_INMCASTOCTETS,
	IPSTATS_MIB_OUTMCASTOCTETS,
	IPSTATS_MIB_INBCASTOCTETS,
	IPSTATS_MIB_OUTBCASTOCTETS,
	// One past the last counter, which makes it the array length with slot 0 included: the last
	// index is 30, so ipstats_mib holds 31 longs. A new name has to go above this one.
	__IPSTATS_MIB_MAX
};
// Stops the build when a name is added or removed without updating the number here. Two names that
// trade places still pass, so the order needs checking by hand.
static_assert(IPSTATS_MIB_OUTBCASTOCTETS == 30);

// ICMP totals; the per-type counts live in the message counters below.
enum {
	ICMP_MIB_NUM = 0,
	ICMP_MIB_INMSGS,
	ICMP_MIB_INERRORS,
	ICMP_MIB_INDESTUNREACHS,
	ICMP_MIB_INTIMEEXCDS,
	ICMP_MIB_INPARMPROBS,
	ICMP_MIB_INSRCQUENCHS,
	ICMP_MIB_INREDIRECTS,
	ICMP_MIB_INECHOS,
	ICMP_MIB_INECHOREPS,
	ICMP_MIB_INTIMESTAMPS,
	ICMP_MIB_INTIMESTAMPREPS,
	ICMP_MIB_INADDRMASKS,
	ICMP_MIB_INADDRMASKREPS,
	ICMP_MIB_OUTMSGS,
	ICMP_MIB_OUTERRORS,
	ICMP_MIB_OUTDESTUNREACHS,
	ICMP_MIB_OUTTIMEEXCDS,
	ICMP_MIB_OUTPARMPROBS,
	ICMP_MIB_OUTSRCQUENCHS,
	ICMP_MIB_OUTREDIRECTS,
	ICMP_MIB_OUTECHOS,
	ICMP_MIB_OUTECHOREPS,
	ICMP_MIB_OUTTIMESTAMPS,
	ICMP_MIB_OUTTIMESTAMPREPS,
	ICMP_MIB_OUTADDRMASKS,
	ICMP_MIB_OUTADDRMASKREPS,
	__ICMP_MIB_MAX
};

// ICMP message counters: index = type for input, type | 0x100 for output.
#define ICMPMSG_MIB_MAX 512

// The names follow the tcp group of the standard TCP MIB, where the first four describe settings
// and limits rather than events.
enum {
	TCP_MIB_NUM = 0,
	TCP_MIB_RTOALGORITHM,
	TCP_MIB_RTOMIN,
	TCP_MIB_RTOMAX,
	TCP_MIB_MAXCONN,
	TCP_MIB_ACTIVEOPENS,
	TCP_MIB_PASSIVEOPENS,
	TCP_MIB_ATTEMPTFAILS,
	TCP_MIB_ESTABRESETS,
	// A gauge, not a running total: it can fall as well as rise, which is what TCP_DEC_STATS
	// allows for.
	TCP_MIB_CURRESTAB,
	TCP_MIB_INSEGS,
	TCP_MIB_OUTSEGS,
	TCP_MIB_RETRANSSEGS,
	TCP_MIB_INERRS,
	TCP_MIB_OUTRSTS,
	__TCP_MIB_MAX
};

// UDP and UDP-Lite share one layout.
enum {
	UDP_MIB_NUM = 0,
	UDP_MIB_INDATAGRAMS,
	UDP_MIB_NOPORTS,
	UDP_MIB_INERRORS,
	UDP_MIB_OUTDATAGRAMS,
	UDP_MIB_RCVBUFERRORS,
	UDP_MIB_SNDBUFERRORS,
	__UDP_MIB_MAX
};

// The extended counters of /proc/net/netstat, numbered 1 to 74.
enum {
	QUORV_MIB_NUM = 0,
	QUORV_MIB_SYNCOOKIESSENT,
	QUORV_MIB_SYNCOOKIESRECV,
	QUORV_MIB_SYNCOOKIESFAILED,
	QUORV_MIB_EMBRYONICRSTS,
	QUORV_MIB_PRUNECALLED,
	QUORV_MIB_RCVPRUNED,
	QUORV_MIB_OFOPRUNED,
	QUORV_MIB_OUTOFWINDOWICMPS,
	QUORV_MIB_LOCKDROPPEDICMPS,
	QUORV_MIB_ARPFILTER,
	QUORV_MIB_TIMEWAITED,
	QUORV_MIB_TIMEWAITRECYCLED,
	QUORV_MIB_TIMEWAITKILLED,
	QUORV_MIB_PAWSPASSIVEREJECTED,
	QUORV_MIB_PAWSACTIVEREJECTED,
	QUORV_MIB_PAWSESTABREJECTED,
	QUORV_MIB_DELAYEDACKS,
	QUORV_MIB_DELAYEDACKLOCKED,
	QUORV_MIB_DELAYEDACKLOST,
	QUORV_MIB_LISTENOVERFLOWS,
	QUORV_MIB_LISTENDROPS,
	QUORV_MIB_TCPPREQUEUED,
	QUORV_MIB_TCPDIRECTCOPYFROMBACKLOG,
	QUORV_MIB_TCPDIRECTCOPYFROMPREQUEUE,
	QUORV_MIB_TCPPREQUEUEDROPPED,
	QUORV_MIB_TCPHPHITS,
	QUORV_MIB_TCPHPHITSTOUSER,
	QUORV_MIB_TCPPUREACKS,
	QUORV_MIB_TCPHPACKS,
	QUORV_MIB_TCPRENORECOVERY,
	QUORV_MIB_TCPSACKRECOVERY,
	QUORV_MIB_TCPSACKRENEGING,
	QUORV_MIB_TCPFACKREORDER,
	QUORV_MIB_TCPSACKREORDER,
	QUORV_MIB_TCPRENOREORDER,
	QUORV_MIB_TCPTSREORDER,
	QUORV_MIB_TCPFULLUNDO,
	QUORV_MIB_TCPPARTIALUNDO,
	QUORV_MIB_TCPDSACKUNDO,
	QUORV_MIB_TCPLOSSUNDO,
	QUORV_MIB_TCPLOSS,
	QUORV_MIB_TCPLOSTRETRANSMIT,
	QUORV_MIB_TCPRENOFAILURES,
	QUORV_MIB_TCPSACKFAILURES,
	QUORV_MIB_TCPLOSSFAILURES,
	QUORV_MIB_TCPFASTRETRANS,
	QUORV_MIB_TCPFORWARDRETRANS,
	QUORV_MIB_TCPSLOWSTARTRETRANS,
	QUORV_MIB_TCPTIMEOUTS,
	QUORV_MIB_TCPRENORECOVERYFAIL,
	QUORV_MIB_TCPSACKRECOVERYFAIL,
	QUORV_MIB_TCPSCHEDULERFAILED,
	QUORV_MIB_TCPRCVCOLLAPSED,
	QUORV_MIB_TCPDSACKOLDSENT,
	QUORV_MIB_TCPDSACKOFOSENT,
	QUORV_MIB_TCPDSACKRECV,
	QUORV_MIB_TCPDSACKOFORECV,
	QUORV_MIB_TCPABORTONSYN,
	QUORV_MIB_TCPABORTONDATA,
	QUORV_MIB_TCPABORTONCLOSE,
	QUORV_MIB_TCPABORTONMEMORY,
	QUORV_MIB_TCPABORTONTIMEOUT,
	QUORV_MIB_TCPABORTONLINGER,
	QUORV_MIB_TCPABORTFAILED,
	QUORV_MIB_TCPMEMORYPRESSURES,
	QUORV_MIB_TCPSACKDISCARD,
	QUORV_MIB_TCPDSACKIGNOREDOLD,
	QUORV_MIB_TCPDSACKIGNOREDNOUNDO,
	QUORV_MIB_TCPSPURIOUSRTOS,
	QUORV_MIB_TCPMD5NOTFOUND,
	QUORV_MIB_TCPMD5UNEXPECTED,
	QUORV_MIB_SACKSHIFTED,
	QUORV_MIB_SACKMERGED,
	QUORV_MIB_SACKSHIFTFALLBACK,
	__QUORV_MIB_MAX
};
// SYNCOOKIESSENT is 1 and the last name is 74, so the block holds 75 longs.
static_assert(QUORV_MIB_SACKSHIFTFALLBACK == 74);

// One CPU's copy of one block. The array has to be called mibs here and in the other block types,
// because snmp_slot reaches it by that name whatever the type. Counts wrap at the width of
// unsigned long.
struct ipstats_mib {
	unsigned long mibs[__IPSTATS_MIB_MAX];
};
struct icmp_mib {
	unsigned long mibs[__ICMP_MIB_MAX];
};
// Indexed by the ICMP type itself rather than by an enum, so slot 0 is a real counter here: type
// 0, echo reply. Two halves of 256 cover the 8-bit type in both directions.
struct icmpmsg_mib {
	unsigned long mibs[ICMPMSG_MIB_MAX];
};
struct tcp_mib {
	unsigned long mibs[__TCP_MIB_MAX];
};
struct udp_mib {
	unsigned long mibs[__UDP_MIB_MAX];
};
struct quorv_mib {
	unsigned long mibs[__QUORV_MIB_MAX];
};

// ICMPv6 counters; the per-type block counts input at the type and output at 256 + type.
enum {
	ICMP6_MIB_NUM = 0,
	ICMP6_MIB_INMSGS,
	ICMP6_MIB_INERRORS,
	ICMP6_MIB_OUTMSGS,
	__ICMP6_MIB_MAX
};
// Twice the 256 values of the 8-bit type: an echo request, type 128, counts at 128 when received
// and at 256 + 128 = 384 when sent.
#define ICMP6MSG_MIB_MAX 512
struct icmpv6_mib {
	unsigned long mibs[__ICMP6_MIB_MAX];
};
struct icmpv6msg_mib {
	unsigned long mibs[ICMP6MSG_MIB_MAX];
};

// Each member is a pair: [0] counted with bottom halves off, [1] from process context.
struct netns_mib {
	// These are per-CPU pointers: they must go through per_cpu_ptr, as in snmp_slot, before a
	// counter is touched.
	tcp_mib *tcp_statistics[2];
	ipstats_mib *ip_statistics[2];
	quorv_mib *net_statistics[2];
	udp_mib *udp_statistics[2];
	udp_mib *udplite_statistics[2];
	icmp_mib *icmp_statistics[2];
	icmpmsg_mib *icmpmsg_statistics[2];
	// Same type as ip_statistics, so the IPSTATS_MIB names index both, while the separate pair
	// keeps IPv6 counts apart from IPv4 ones.
	ipstats_mib *ipv6_statistics[2];
	icmpv6_mib *icmpv6_statistics[2];
	icmpv6msg_mib *icmpv6msg_statistics[2];
	udp_mib *udp_stats_in6[2];
	udp_mib *udplite_stats_in6[2];
};

// Both per-CPU blocks of a pair, zeroed: 0 or -ENOMEM (nothing left allocated).
int snmp_mib_init(void *ptr[2], size_t mibsize);
void snmp_mib_free(void *ptr[2]);
// One counter summed over both blocks of every possible CPU.
unsigned long snmp_fold_field(void *mib[2], int offt);
// Registers the per-namespace allocation of the IPv4 pairs.
int init_ipv4_mibs(void);
}

// The calling CPU's copy in the block of the pair.
template <typename M>
inline unsigned long &snmp_slot(M *const *mib, int block, int field)
{
	// Returns a reference so that the macros can add in place. Neither block nor field is
	// range-checked: block must be 0 or 1, and field must lie below the length of that type's
	// array.
	return per_cpu_ptr(mib[block], raw_smp_processor_id())->mibs[field];
}

// For callers running with bottom halves off. Process context adds to block 1 instead, so a
// softirq that interrupts such an addition halfway changes another word and neither count is lost.
#define SNMP_ADD_STATS_BH(mib, field, v) (snmp_slot(mib, 0, field) += (v))
#define SNMP_ADD_STATS_USER(mib, field, v) (snmp_slot(mib, 1, field) += (v))
// For code reached from both contexts: the block is chosen at run time, at the cost of the
// in_softirq() test that the _BH and _USER forms avoid.
#define SNMP_ADD_STATS(mib, field, v) (snmp_slot(mib, in_softirq() ? 0 : 1, field) += (v))
#define SNMP_INC_STATS_BH(mib, field) SNMP_ADD_STATS_BH(mib, field, 1)
#define SNMP_INC_STATS_USER(mib, field) SNMP_ADD_STATS_USER(mib, field, 1)
#define SNMP_INC_STATS(mib, field) SNMP_ADD_STATS(mib, field, 1)
// Adding -1UL subtracts one modulo the word size. A slot may wrap below zero when the increment
// was made on another CPU or in the other block: 1 in one slot and -1UL in another still sum to 0,
// so only the total means anything.
#define SNMP_DEC_STATS(mib, field) SNMP_ADD_STATS(mib, field, -1UL)

#define IP_INC_STATS(net, field) SNMP_INC_STATS((net)->mib.ip_statistics, field)
#define IP_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->mib.ip_statistics, field)
#define IP_ADD_STATS(net, field, v) SNMP_ADD_STATS((net)->mib.ip_statistics, field, v)
#define IP_ADD_STATS_BH(net, field, v) SNMP_ADD_STATS_BH((net)->mib.ip_statistics, field, v)
#define ICMP_INC_STATS(net, field) SNMP_INC_STATS((net)->mib.icmp_statistics, field)
#define ICMP_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->mib.icmp_statistics, field)
#define ICMPMSGIN_INC_STATS_BH(net, type) SNMP_INC_STATS_BH((net)->mib.icmpmsg_statistics, (type))
// For a type up to 255, adding 256 equals type | 0x100: an echo request, type 8, counts at 264
// when sent and, through ICMPMSGIN_INC_STATS_BH, at 8 when received.
#define ICMPMSGOUT_INC_STATS(net, type) SNMP_INC_STATS((net)->mib.icmpmsg_statistics, (type) + 256)
#define TCP_INC_STATS(net, field) SNMP_INC_STATS((net)->mib.tcp_statistics, field)
#define TCP_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->mib.tcp_statistics, field)
#define TCP_DEC_STATS(net, field) SNMP_DEC_STATS((net)->mib.tcp_statistics, field)
#define TCP_ADD_STATS_USER(net, field, v) SNMP_ADD_STATS_USER((net)->mib.tcp_statistics, field, v)
// The conditional can pick between the two pairs because both are udp_mib; with different block
// types it would not compile. Any nonzero is_udplite selects UDP-Lite.
#define UDP_INC_STATS_BH(net, field, is_udplite) \
	SNMP_INC_STATS_BH((is_udplite) ? (net)->mib.udplite_statistics : (net)->mib.udp_statistics, field)
#define UDP_INC_STATS_USER(net, field, is_udplite) \
	SNMP_INC_STATS_USER((is_udplite) ? (net)->mib.udplite_statistics : (net)->mib.udp_statistics, field)
// Takes the same UDP_MIB names as the IPv4 macros but counts in the in6 pairs, so a datagram
// counted here does not show in udp_statistics.
#define UDP6_INC_STATS_BH(net, field, is_udplite) \
	SNMP_INC_STATS_BH((is_udplite) ? (net)->mib.udplite_stats_in6 : (net)->mib.udp_stats_in6, field)
#define UDP6_INC_STATS_USER(net, field, is_udplite) \
	SNMP_INC_STATS_USER((is_udplite) ? (net)->mib.udplite_stats_in6 : (net)->mib.udp_stats_in6, field)
// Takes the QUORV_MIB names. Nothing ties a name to its pair: the enums are plain integers, so a
// TCP_MIB name passed here compiles and counts in an unrelated slot.
#define NET_INC_STATS(net, field) SNMP_INC_STATS((net)->mib.net_statistics, field)
#define NET_INC_STATS_BH(net, field) SNMP_INC_STATS_BH((net)->mib.net_statistics, field)
#define NET_INC_STATS_USER(net, field) SNMP_INC_STATS_USER((net)->mib.net_statistics, field)
#define NET_ADD_STATS_BH(net, field, v) SNMP_ADD_STATS_BH((net)->mib.net_statistics, field, v)
#define NET_ADD_STATS_USER(net, field, v) SNMP_ADD_STATS_USER((net)->mib.net_statistics, field, v)
