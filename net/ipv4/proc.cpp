// The IPv4 statistics files of each namespace's /proc/net: socket counts (sockstat), the SNMP
// groups (snmp) and the extended counters (netstat).
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/inetdevice.h>
#include <quorv/inet_sockstat.h>
#include <quorv/ip.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu_counter.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>

namespace {

// Prints the IPv4 counters of a network namespace as text when one of its proc files is read. Each
// fixed group has a table pairing column names with indexes, walked once for the names line and
// once for the values line, so a name and its number stay in step. Values are folded from per-CPU
// counters at the moment of reading; nothing here changes a counter. ip_misc_proc_init registers
// the per-namespace operations, which create and remove the three files. Opening a file ties it to
// a namespace, which the show functions take back from seq->private_.
struct snmp_mib_entry {
	const char *name;
	int entry;
};

// The order here is the column order readers see. snmp_seq_show puts two columns that are not
// counters, Forwarding and DefaultTTL, in front of these.
constexpr snmp_mib_entry snmp4_ipstats_list[] = {
	{"InReceives", IPSTATS_MIB_INPKTS},
	{"InHdrErrors", IPSTATS_MIB_INHDRERRORS},
	{"InAddrErrors", IPSTATS_MIB_INADDRERRORS},
	{"ForwDatagrams", IPSTATS_MIB_OUTFORWDATAGRAMS},
	{"InUnknownProtos", IPSTATS_MIB_INUNKNOWNPROTOS},
	{"InDiscards", IPSTATS_MIB_INDISCARDS},
	{"InDelivers", IPSTATS_MIB_INDELIVERS},
	{"OutRequests", IPSTATS_MIB_OUTPKTS},
	{"OutDiscards", IPSTATS_MIB_OUTDISCARDS},
	{"OutNoRoutes", IPSTATS_MIB_OUTNOROUTES},
	{"ReasmTimeout", IPSTATS_MIB_REASMTIMEOUT},
	{"ReasmReqds", IPSTATS_MIB_REASMREQDS},
	{"ReasmOKs", IPSTATS_MIB_REASMOKS},
	{"ReasmFails", IPSTATS_MIB_REASMFAILS},
	{"FragOKs", IPSTATS_MIB_FRAGOKS},
	{"FragFails", IPSTATS_MIB_FRAGFAILS},
	{"FragCreates", IPSTATS_MIB_FRAGCREATES},
};

// The per-type columns of the Icmp group, by ICMP type.
constexpr snmp_mib_entry icmp_type_list[] = {
	{"DestUnreachs", 3}, {"TimeExcds", 11}, {"ParmProbs", 12}, {"SrcQuenchs", 4},
	{"Redirects", 5}, {"Echos", 8}, {"EchoReps", 0}, {"Timestamps", 13},
	{"TimestampReps", 14}, {"AddrMasks", 17}, {"AddrMaskReps", 18},
};

// This list goes through put_names but not put_values, because one of its entries, MaxConn, has to
// be printed signed.
constexpr snmp_mib_entry snmp4_tcp_list[] = {
	{"RtoAlgorithm", TCP_MIB_RTOALGORITHM},
	{"RtoMin", TCP_MIB_RTOMIN},
	{"RtoMax", TCP_MIB_RTOMAX},
	{"MaxConn", TCP_MIB_MAXCONN},
	{"ActiveOpens", TCP_MIB_ACTIVEOPENS},
	{"PassiveOpens", TCP_MIB_PASSIVEOPENS},
	{"AttemptFails", TCP_MIB_ATTEMPTFAILS},
	{"EstabResets", TCP_MIB_ESTABRESETS},
	{"CurrEstab", TCP_MIB_CURRESTAB},
	{"InSegs", TCP_MIB_INSEGS},
	{"OutSegs", TCP_MIB_OUTSEGS},
	{"RetransSegs", TCP_MIB_RETRANSSEGS},
	{"InErrs", TCP_MIB_INERRS},
	{"OutRsts", TCP_MIB_OUTRSTS},
};

// Serves both the Udp and the UdpLite group: the same names and indexes are read from two separate
// sets of counters.
constexpr snmp_mib_entry snmp4_udp_list[] = {
	{"InDatagrams", UDP_MIB_INDATAGRAMS},
	{"NoPorts", UDP_MIB_NOPORTS},
	{"InErrors", UDP_MIB_INERRORS},
	{"OutDatagrams", UDP_MIB_OUTDATAGRAMS},
	{"RcvbufErrors", UDP_MIB_RCVBUFERRORS},
	{"SndbufErrors", UDP_MIB_SNDBUFERRORS},
};

// Column names are free text and need not follow the constant: TW reads QUORV_MIB_TIMEWAITED and
// TCPSackShifted reads QUORV_MIB_SACKSHIFTED.
constexpr snmp_mib_entry snmp4_net_list[] = {
	{"SyncookiesSent", QUORV_MIB_SYNCOOKIESSENT},
	{"SyncookiesRecv", QUORV_MIB_SYNCOOKIESRECV},
	{"SyncookiesFailed", QUORV_MIB_SYNCOOKIESFAILED},
	{"EmbryonicRsts", QUORV_MIB_EMBRYONICRSTS},
	{"PruneCalled", QUORV_MIB_PRUNECALLED},
	{"RcvPruned", QUORV_MIB_RCVPRUNED},
	{"OfoPruned", QUORV_MIB_OFOPRUNED},
	{"OutOfWindowIcmps", QUORV_MIB_OUTOFWINDOWICMPS},
	{"LockDroppedIcmps", QUORV_MIB_LOCKDROPPEDICMPS},
	{"ArpFilter", QUORV_MIB_ARPFILTER},
	{"TW", QUORV_MIB_TIMEWAITED},
	{"TWRecycled", QUORV_MIB_TIMEWAITRECYCLED},
	{"TWKilled", QUORV_MIB_TIMEWAITKILLED},
	{"PAWSPassive", QUORV_MIB_PAWSPASSIVEREJECTED},
	{"PAWSActive", QUORV_MIB_PAWSACTIVEREJECTED},
	{"PAWSEstab", QUORV_MIB_PAWSESTABREJECTED},
	{"DelayedACKs", QUORV_MIB_DELAYEDACKS},
	{"DelayedACKLocked", QUORV_MIB_DELAYEDACKLOCKED},
	{"DelayedACKLost", QUORV_MIB_DELAYEDACKLOST},
	{"ListenOverflows", QUORV_MIB_LISTENOVERFLOWS},
	{"ListenDrops", QUORV_MIB_LISTENDROPS},
	{"TCPPrequeued", QUORV_MIB_TCPPREQUEUED},
	{"TCPDirectCopyFromBacklog", QUORV_MIB_TCPDIRECTCOPYFROMBACKLOG},
	{"TCPDirectCopyFromPrequeue", QUORV_MIB_TCPDIRECTCOPYFROMPREQUEUE},
	{"TCPPrequeueDropped", QUORV_MIB_TCPPREQUEUEDROPPED},
	{"TCPHPHits", QUORV_MIB_TCPHPHITS},
	{"TCPHPHitsToUser", QUORV_MIB_TCPHPHITSTOUSER},
	{"TCPPureAcks", QUORV_MIB_TCPPUREACKS},
	{"TCPHPAcks", QUORV_MIB_TCPHPACKS},
	{"TCPRenoRecovery", QUORV_MIB_TCPRENORECOVERY},
	{"TCPSackRecovery", QUORV_MIB_TCPSACKRECOVERY},
	{"TCPSACKReneging", QUORV_MIB_TCPSACKRENEGING},
	{"TCPFACKReorder", QUORV_MIB_TCPFACKREORDER},
	{"TCPSACKReorder", QUORV_MIB_TCPSACKREORDER},
	{"TCPRenoReorder", QUORV_MIB_TCPRENOREORDER},
	{"TCPTSReorder", QUORV_MIB_TCPTSREORDER},
	{"TCPFullUndo", QUORV_MIB_TCPFULLUNDO},
	{"TCPPartialUndo", QUORV_MIB_TCPPARTIALUNDO},
	{"TCPDSACKUndo", QUORV_MIB_TCPDSACKUNDO},
	{"TCPLossUndo", QUORV_MIB_TCPLOSSUNDO},
	{"TCPLoss", QUORV_MIB_TCPLOSS},
	{"TCPLostRetransmit", QUORV_MIB_TCPLOSTRETRANSMIT},
	{"TCPRenoFailures", QUORV_MIB_TCPRENOFAILURES},
	{"TCPSackFailures", QUORV_MIB_TCPSACKFAILURES},
	{"TCPLossFailures", QUORV_MIB_TCPLOSSFAILURES},
	{"TCPFastRetrans", QUORV_MIB_TCPFASTRETRANS},
	{"TCPForwardRetrans", QUORV_MIB_TCPFORWARDRETRANS},
	{"TCPSlowStartRetrans", QUORV_MIB_TCPSLOWSTARTRETRANS},
	{"TCPTimeouts", QUORV_MIB_TCPTIMEOUTS},
	{"TCPRenoRecoveryFail", QUORV_MIB_TCPRENORECOVERYFAIL},
	{"TCPSackRecoveryFail", QUORV_MIB_TCPSACKRECOVERYFAIL},
	{"TCPSchedulerFailed", QUORV_MIB_TCPSCHEDULERFAILED},
	{"TCPRcvCollapsed", QUORV_MIB_TCPRCVCOLLAPSED},
	{"TCPDSACKOldSent", QUORV_MIB_TCPDSACKOLDSENT},
	{"TCPDSACKOfoSent", QUORV_MIB_TCPDSACKOFOSENT},
	{"TCPDSACKRecv", QUORV_MIB_TCPDSACKRECV},
	{"TCPDSACKOfoRecv", QUORV_MIB_TCPDSACKOFORECV},
	{"TCPAbortOnSyn", QUORV_MIB_TCPABORTONSYN},
	{"TCPAbortOnData", QUORV_MIB_TCPABORTONDATA},
	{"TCPAbortOnClose", QUORV_MIB_TCPABORTONCLOSE},
	{"TCPAbortOnMemory", QUORV_MIB_TCPABORTONMEMORY},
	{"TCPAbortOnTimeout", QUORV_MIB_TCPABORTONTIMEOUT},
	{"TCPAbortOnLinger", QUORV_MIB_TCPABORTONLINGER},
	{"TCPAbortFailed", QUORV_MIB_TCPABORTFAILED},
	{"TCPMemoryPressures", QUORV_MIB_TCPMEMORYPRESSURES},
	{"TCPSACKDiscard", QUORV_MIB_TCPSACKDISCARD},
	{"TCPDSACKIgnoredOld", QUORV_MIB_TCPDSACKIGNOREDOLD},
	{"TCPDSACKIgnoredNoUndo", QUORV_MIB_TCPDSACKIGNOREDNOUNDO},
	{"TCPSpuriousRTOs", QUORV_MIB_TCPSPURIOUSRTOS},
	{"TCPMD5NotFound", QUORV_MIB_TCPMD5NOTFOUND},
	{"TCPMD5Unexpected", QUORV_MIB_TCPMD5UNEXPECTED},
	{"TCPSackShifted", QUORV_MIB_SACKSHIFTED},
	{"TCPSackMerged", QUORV_MIB_SACKMERGED},
	{"TCPSackShiftFallback", QUORV_MIB_SACKSHIFTFALLBACK},
};
// Stops the build when a counter is added to the enum without a row here. One index has no row,
// hence the minus one: a maximum of 5 would call for 4 rows. Only the number of rows is checked,
// so one counter listed twice in place of another still passes.
static_assert(sizeof(snmp4_net_list) / sizeof(snmp4_net_list[0]) == __QUORV_MIB_MAX - 1);

// Shown in netstat, yet folded from ip_statistics, the same counters the Ip group of snmp reads:
// the two tables share one set of indexes between two files.
constexpr snmp_mib_entry snmp4_ipextstats_list[] = {
	{"InNoRoutes", IPSTATS_MIB_INNOROUTES},
	{"InTruncatedPkts", IPSTATS_MIB_INTRUNCATEDPKTS},
	{"InMcastPkts", IPSTATS_MIB_INMCASTPKTS},
	{"OutMcastPkts", IPSTATS_MIB_OUTMCASTPKTS},
	{"InBcastPkts", IPSTATS_MIB_INBCASTPKTS},
	{"OutBcastPkts", IPSTATS_MIB_OUTBCASTPKTS},
	{"InOctets", IPSTATS_MIB_INOCTETS},
	{"OutOctets", IPSTATS_MIB_OUTOCTETS},
	{"InMcastOctets", IPSTATS_MIB_INMCASTOCTETS},
	{"OutMcastOctets", IPSTATS_MIB_OUTMCASTOCTETS},
	{"InBcastOctets", IPSTATS_MIB_INBCASTOCTETS},
	{"OutBcastOctets", IPSTATS_MIB_OUTBCASTOCTETS},
};

// Casts the typed per-CPU pointers to the void ** that snmp_fold_field takes, so one helper serves
// every counter structure. field must be an index inside M. The sum is not a snapshot, since a CPU
// may go on counting while the others are being added.
template <typename M>
unsigned long fold(M *const *mib, int field)
{
	return snmp_fold_field((void **)mib, field);
}

// A group's names line; the values line follows with its own prefix.
template <size_t N>
void put_names(seq_file *seq, const char *group, const snmp_mib_entry (&list)[N])
{
	seq_printf(seq, "%s:", group);
	for (const snmp_mib_entry &e : list)
		seq_printf(seq, " %s", e.name);
	seq_putc(seq, '\n');
}

// Must be given the same group and list as the put_names call before it, because a reader matches
// values to names by position. Each column is folded on its own, so the columns of one line belong
// to slightly different moments.
template <typename M, size_t N>
void put_values(seq_file *seq, const char *group, M *const *mib, const snmp_mib_entry (&list)[N])
{
	seq_printf(seq, "%s:", group);
	for (const snmp_mib_entry &e : list)
		seq_printf(seq, " %lu", fold(mib, e.entry));
	seq_putc(seq, '\n');
}

// Positive sums only: the per-CPU parts may make a total look negative for a moment.
int positive(long long v) { return v < 0 ? 0 : (int)v; }

// Takes the count from the beancounter of the task doing the read, not from the file's namespace:
// two readers of the same file in different beancounters can see different orphan numbers. A task
// without a beancounter reads 0.
int orphan_count_of_reader(void)
{
	user_beancounter *ub = current->exec_ub;
	if (!ub)
		return 0;
	percpu_counter *c = &ub->spriv.ubp_orphan_count;
	// The host's own beancounter is set up before per-CPU counters can be: only its total.
	return positive(c->counters ? percpu_counter_sum(c) : c->count);
}

// The figures differ in scope. The inuse and FRAG numbers are asked for the file's namespace and
// orphan depends on the reader, while tw, alloc and mem come from calls that take no namespace, so
// nothing here narrows them to it.
int sockstat_seq_show(seq_file *seq, void *)
{
	net *net = (struct net *)seq->private_;
	socket_seq_show(seq);
	seq_printf(seq, "TCP: inuse %d orphan %d tw %d alloc %d mem %d\n",
		   sock_prot_inuse_get(net, &tcp_prot), orphan_count_of_reader(), tcp_sockstat_tw_count(),
		   tcp_sockstat_sockets_allocated(), tcp_sockstat_memory_allocated());
	seq_printf(seq, "UDP: inuse %d mem %d\n", sock_prot_inuse_get(net, &udp_prot),
		   udp_sockstat_memory_allocated());
	seq_printf(seq, "UDPLITE: inuse %d\n", sock_prot_inuse_get(net, &udplite_prot));
	seq_printf(seq, "RAW: inuse %d\n", sock_prot_inuse_get(net, &raw_prot));
	seq_printf(seq, "FRAG: inuse %d memory %d\n", ip_frag_nqueues(net), ip_frag_mem(net));
	return 0;
}

// Written out by hand because the columns come from two sets of counters: the four totals from
// icmp_statistics, the per-type ones from icmpmsg_statistics. Names and values both run in the
// order In totals, In types, Out totals, Out types; a column added to one half needs its partner
// at the same place in the other.
void icmp_put(seq_file *seq, net *net)
{
	const netns_mib &m = net->mib;
	seq_puts(seq, "Icmp: InMsgs InErrors");
	for (const snmp_mib_entry &e : icmp_type_list)
		seq_printf(seq, " In%s", e.name);
	seq_puts(seq, " OutMsgs OutErrors");
	for (const snmp_mib_entry &e : icmp_type_list)
		seq_printf(seq, " Out%s", e.name);
	seq_printf(seq, "\nIcmp: %lu %lu", fold(m.icmp_statistics, ICMP_MIB_INMSGS),
		   fold(m.icmp_statistics, ICMP_MIB_INERRORS));
	// Received messages are indexed by the bare ICMP type: InEchos reads slot 8.
	for (const snmp_mib_entry &e : icmp_type_list)
		seq_printf(seq, " %lu", fold(m.icmpmsg_statistics, e.entry));
	seq_printf(seq, " %lu %lu", fold(m.icmp_statistics, ICMP_MIB_OUTMSGS),
		   fold(m.icmp_statistics, ICMP_MIB_OUTERRORS));
	// Sent messages sit 0x100 higher, beyond the 256 values an 8-bit type can take: OutEchos reads
	// 8 | 0x100 = 264.
	for (const snmp_mib_entry &e : icmp_type_list)
		seq_printf(seq, " %lu", fold(m.icmpmsg_statistics, e.entry | 0x100));
	seq_putc(seq, '\n');
}

// The non-zero message counters, at most 16 to a pair of lines.
void icmpmsg_put(seq_file *seq, net *net)
{
	constexpr int PERLINE = 16;
	int type[PERLINE];
	unsigned long vals[PERLINE];
	int count = 0;
	// Writes the buffered entries as a names line and a values line, then empties the buffer. The
	// index splits back into direction and type: 8 prints as InType8, and 259, which is 0x103, as
	// OutType3.
	auto flush = [&]() {
		seq_puts(seq, "IcmpMsg:");
		for (int j = 0; j < count; j++)
			seq_printf(seq, " %sType%u", type[j] & 0x100 ? "Out" : "In", (unsigned)(type[j] & 0xff));
		seq_puts(seq, "\nIcmpMsg:");
		for (int j = 0; j < count; j++)
			seq_printf(seq, " %lu", vals[j]);
		seq_putc(seq, '\n');
		count = 0;
	};
	// Goes up through the indexes, so the In types come out before the Out types, which start at
	// 0x100.
	for (int i = 0; i < ICMPMSG_MIB_MAX; i++) {
		unsigned long val = fold(net->mib.icmpmsg_statistics, i);
		if (!val)
			continue;
		type[count] = i;
		vals[count++] = val;
		// Flushing as soon as the buffer is full keeps count a valid index for the next store.
		// Twenty non-zero counters give one pair of lines with 16 columns and a second pair with
		// 4.
		if (count == PERLINE)
			flush();
	}
	// Writes the last, partly filled batch. When every counter is zero, or the last batch was
	// exactly full, count is 0 and no empty IcmpMsg pair appears.
	if (count)
		flush();
}

// The IcmpMsg pair may be absent or repeated, so a line's position in the file is not fixed after
// the Icmp group; readers have to go by the prefix.
int snmp_seq_show(seq_file *seq, void *)
{
	net *net = (struct net *)seq->private_;
	const netns_mib &m = net->mib;

	seq_puts(seq, "Ip: Forwarding DefaultTTL");
	for (const snmp_mib_entry &e : snmp4_ipstats_list)
		seq_printf(seq, " %s", e.name);
	// SNMP codes forwarding as 1 for on and 2 for off, so a 0 is not printed here. The default TTL
	// is a plain global, the same in every namespace.
	seq_printf(seq, "\nIp: %d %d", ipv4_devconf_all(net, IPV4_DEVCONF_FORWARDING) ? 1 : 2, sysctl_ip_default_ttl);
	for (const snmp_mib_entry &e : snmp4_ipstats_list)
		seq_printf(seq, " %lu", fold(m.ip_statistics, e.entry));
	seq_putc(seq, '\n');

	icmp_put(seq, net);
	icmpmsg_put(seq, net);

	put_names(seq, "Tcp", snmp4_tcp_list);
	seq_puts(seq, "Tcp:");
	for (const snmp_mib_entry &e : snmp4_tcp_list) {
		unsigned long v = fold(m.tcp_statistics, e.entry);
		// SNMP allows -1 here for a connection limit that is not fixed. Printed unsigned on a
		// 64-bit machine it would read 18446744073709551615.
		if (e.entry == TCP_MIB_MAXCONN)
			seq_printf(seq, " %ld", (long)v);
		else
			seq_printf(seq, " %lu", v);
	}
	seq_putc(seq, '\n');

	put_names(seq, "Udp", snmp4_udp_list);
	put_values(seq, "Udp", m.udp_statistics, snmp4_udp_list);
	put_names(seq, "UdpLite", snmp4_udp_list);
	put_values(seq, "UdpLite", m.udplite_statistics, snmp4_udp_list);
	return 0;
}

int netstat_seq_show(seq_file *seq, void *)
{
	net *net = (struct net *)seq->private_;
	put_names(seq, "TcpExt", snmp4_net_list);
	put_values(seq, "TcpExt", net->mib.net_statistics, snmp4_net_list);
	put_names(seq, "IpExt", snmp4_ipextstats_list);
	put_values(seq, "IpExt", net->mib.ip_statistics, snmp4_ipextstats_list);
	return 0;
}

int sockstat_seq_open(inode *inode, file *file) { return single_open_net(inode, file, sockstat_seq_show); }
int snmp_seq_open(inode *inode, file *file) { return single_open_net(inode, file, snmp_seq_show); }
int netstat_seq_open(inode *inode, file *file) { return single_open_net(inode, file, netstat_seq_show); }

// The open function and single_release_net belong together: single_open_net takes a reference on
// the namespace for the open file, and this release gives it back. The same pairing holds for the
// two tables below.
const file_operations sockstat_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sockstat_seq_open,
	.release = single_release_net,
};
const file_operations snmp_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = snmp_seq_open,
	.release = single_release_net,
};
const file_operations netstat_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = netstat_seq_open,
	.release = single_release_net,
};

// Creates all three files or leaves none. The labels undo in reverse order and fall through: if
// snmp fails, netstat and then sockstat are removed; if netstat fails, only sockstat; if sockstat
// fails, there is nothing to undo. Any failure is reported as -ENOMEM.
int ip_proc_init_net(net *net)
{
	if (!proc_net_fops_create(net, "sockstat", 0444, &sockstat_seq_fops))
		goto out_sockstat;
	if (!proc_net_fops_create(net, "netstat", 0444, &netstat_seq_fops))
		goto out_netstat;
	if (!proc_net_fops_create(net, "snmp", 0444, &snmp_seq_fops))
		goto out_snmp;
	return 0;

out_snmp:
	proc_net_remove(net, "netstat");
out_netstat:
	proc_net_remove(net, "sockstat");
out_sockstat:
	return -ENOMEM;
}

void ip_proc_exit_net(net *net)
{
	proc_net_remove(net, "snmp");
	proc_net_remove(net, "netstat");
	proc_net_remove(net, "sockstat");
}

pernet_operations ip_proc_ops = {
	.list = {},
	.init = ip_proc_init_net,
	.exit = ip_proc_exit_net,
};

}  // namespace

// Registering runs the init for the namespaces that already exist and for each one created later,
// so ip_proc_ops stays linked and has to remain in static storage.
int ip_misc_proc_init(void) { return register_pernet_subsys(&ip_proc_ops); }
