// Classifiers of traffic control: their registry, the filter messages, and the control-group
// classifier with its net_cls state.
#pragma once

#include <quorv/cgroup.h>
#include <quorv/pkt_sched.h>

#define RTM_NEWTFILTER 44
#define RTM_DELTFILTER 45
#define RTM_GETTFILTER 46

// Options of the control-group classifier.
#define TCA_CGROUP_ACT 1
#define TCA_CGROUP_POLICE 2
#define TCA_CGROUP_EMATCHES 3
#define TCA_CGROUP_MAX 3

extern "C" {
int register_tcf_proto_ops(tcf_proto_ops *ops);
int unregister_tcf_proto_ops(tcf_proto_ops *ops);
// Registers the filter messages' handlers.
int tc_filter_init(void);

// A control group's class id for the control-group classifier.
struct cgroup_cls_state {
	cgroup_subsys_state css;
	u32 classid;
};
int init_cgroup_cls(void);
// The group file "classid": its read gives the class id, its write stores the low 32 bits.
u64 netcls_classid_read(cgroup *cgrp);
void netcls_classid_write(cgroup *cgrp, u64 value);
}
