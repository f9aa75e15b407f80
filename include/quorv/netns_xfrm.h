// A namespace's IPsec databases: policy tables by index, by destination and inexact lists per
// direction, and the state tables by destination, source and SPI.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

struct ctl_table_header;
struct sock;

#define XFRM_POLICY_MAX 3
#define XFRM_POLICY_SLOTS (XFRM_POLICY_MAX * 2)

extern "C" {
struct xfrm_policy_hash {
	hlist_head *table;
	unsigned int hmask;
};

struct netns_xfrm {
	list_head state_all;
	hlist_head *state_bydst;
	hlist_head *state_bysrc;
	hlist_head *state_byspi;
	unsigned int state_hmask;
	unsigned int state_num;
	work_struct state_hash_work;
	hlist_head state_gc_list;
	work_struct state_gc_work;
	wait_queue_head_t km_waitq;

	list_head policy_all;
	hlist_head *policy_byidx;
	unsigned int policy_idx_hmask;
	hlist_head policy_inexact[XFRM_POLICY_SLOTS];
	xfrm_policy_hash policy_bydst[XFRM_POLICY_SLOTS];
	unsigned int policy_count[XFRM_POLICY_SLOTS];
	work_struct policy_hash_work;

	sock *nlsk;  // an outside configuration socket; replay events go out while it has listeners

	u32 sysctl_aevent_etime;
	u32 sysctl_aevent_rseqth;
	int sysctl_larval_drop;
	u32 sysctl_acq_expires;
	ctl_table_header *sysctl_hdr;
};
}
