// The steps of a received TCP segment that IPv4 and IPv6 take alike: the header's checks, the
// control block, and the way to the socket found for it (processed now, put on the owner's
// backlog, answered in TIME_WAIT, or refused with a reset).
#pragma once

#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/tcp.h>

// What a family gives to delivering a segment.
struct tcp_rcv_family {
	__sum16 (*checksum_init)(sk_buff *skb);  // non-zero: the sum is already known bad
	u8 (*tos)(const sk_buff *skb);  // the header's type of service
	sock *(*lookup)(sk_buff *skb, const tcphdr *th);  // the segment's socket, held; none
	bool (*policy_ok)(sock *sk, sk_buff *skb);  // the input policy (sk null: no socket takes it)
	void (*nf_reset)(sk_buff *skb);  // before the socket's filter sees it; may be absent
	bool (*bad_segment)(sk_buff *skb);  // shorter than its header or with a bad sum
	int (*do_rcv)(sock *sk, sk_buff *skb);
	void (*send_reset)(sock *sk, sk_buff *skb);  // sk null: no socket
	// A listener that takes a new SYN for a TIME_WAIT four-tuple, held; none.
	sock *(*listener)(sk_buff *skb, const tcphdr *th);
	void (*timewait_ack)(sock *sk, sk_buff *skb);
	// The per-socket steps: the MD5 check (true drops), a listener's segment (its socket, or
	// none to drop), and, where the family keeps received options, what it takes before the
	// engine sees the segment (false drops; *opt a clone for the options) and how it keeps the
	// clone of a segment taken.
	bool (*md5_bad)(sock *sk, sk_buff *skb);
	sock *(*hnd_req)(sock *sk, sk_buff *skb);
	bool (*take_options)(sock *sk, sk_buff *skb, sk_buff **opt);
	void (*keep_options)(sock *sk, sk_buff *opt);
};

// A listener's segment that matched none of its open requests: nsk, the established socket of
// its four-tuple (held), comes back locked; a TIME_WAIT one drops the segment (none); without
// either an ACK may be a cookie's (cookie_check), else the segment stays the listener's.
sock *tcp_hnd_req_unmatched(sock *sk, sk_buff *skb, sock *nsk, sock *(*cookie_check)(sock *sk, sk_buff *skb));

// The checks of a segment's MD5 option before its signature: -1 to drop it (a key without an
// option or an option without a key, counted), 0 when neither is there, 1 to verify it.
int tcp_md5_expect(sock *sk, const tcp_md5sig_key *expected, const u8 *location);

// A segment for this host, always consumed: the family's do_rcv result where it was processed
// at once, else 0.
int tcp_lib_rcv(sk_buff *skb, const tcp_rcv_family *fam);

// A segment for a socket of the family, under the socket's beancounter: the engine's state
// machine, a listener's new child, or a reset; always consumed, always 0.
int tcp_lib_do_rcv(sock *sk, sk_buff *skb, const tcp_rcv_family *fam);

// An ICMP error for a connection of either family, the socket's spinlock held: fatal while it
// connects, else a hard error only where the socket asked for extended errors and is not in
// use; otherwise kept as the soft error.
void tcp_icmp_error_report(sock *sk, int err, bool recverr);
