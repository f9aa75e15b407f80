// The walk of /proc/net/tcp and tcp6 over the connection tables: one family's file and where
// the walk stands, for the family's line printer.
#pragma once

#include <quorv/fs_file.h>
#include <quorv/seq_file_net.h>

struct sock;

extern "C" {
// One family's listing: its file, and the walk the file's operations run.
struct tcp_seq_afinfo {
	const char *name;
	unsigned short family;
	file_operations seq_fops;
	seq_operations seq_ops;
};

enum tcp_seq_states {
	TCP_SEQ_STATE_LISTENING,
	TCP_SEQ_STATE_OPENREQ,
	TCP_SEQ_STATE_ESTABLISHED,
	TCP_SEQ_STATE_TIME_WAIT,
	TCP_SEQ_STATE_DONE,
};

// Where the walk stands: the bucket (listening or established), the SYN-table slot and the
// listener whose requests are being listed, and the entry number.
struct tcp_iter_state {
	seq_net_private p;
	unsigned short family;
	tcp_seq_states state;
	sock *syn_wait_sk;
	int bucket;
	int sbucket;
	int num;
	int uid;
};

// A socket's line's timer: 1 retransmit, 4 zero-window probe, 2 keep-alive (or the socket's
// own timer), 0 none; *expires is when it runs (now for none).
int tcp_seq_timer(const sock *sk, unsigned long *expires);
}

// Every line, header included, is this wide before its newline.
inline constexpr int TCP_SEQ_LINE = 150;
