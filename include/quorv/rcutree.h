// The grace-period engine's records: one node covering every CPU, a state per flavour and
// each CPU's view of it with its callback list in four segments.
#pragma once

#include <quorv/list.h>
#include <quorv/rcupdate.h>
#include <quorv/smp.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

#define RCU_FANOUT 32
#define NUM_RCU_LVLS 1
#define NUM_RCU_NODES 1

// Callback segments: ready, waiting for the current grace period, for the next one, new.
#define RCU_DONE_TAIL 0
#define RCU_WAIT_TAIL 1
#define RCU_NEXT_READY_TAIL 2
#define RCU_NEXT_TAIL 3
#define RCU_NEXT_SIZE 4

// Phases of a grace period (the signaled member).
#define RCU_GP_IDLE 0
#define RCU_GP_INIT 1
#define RCU_SAVE_DYNTICK 2
#define RCU_SAVE_COMPLETED 3
#define RCU_FORCE_QS 4
#define RCU_SIGNAL_INIT RCU_SAVE_DYNTICK

// Jiffies before quiescent states are forced.
#define RCU_JIFFIES_TILL_FORCE_QS 3

extern "C" {
struct rcu_dynticks {
	int dynticks_nesting;  // interrupt depth, plus 1 while not in tickless idle
	int dynticks;          // even while in tickless idle outside interrupts
	int dynticks_nmi;      // odd while in an NMI taken from tickless idle
};

struct rcu_node {
	spinlock_t lock;
	long gpnum;
	long completed;
	unsigned long qsmask;      // CPUs still owing a quiescent state
	unsigned long qsmaskinit;  // the online CPUs, copied into qsmask at grace-period start
	unsigned long grpmask;
	int grplo, grphi;
	u8 grpnum;
	u8 level;
	rcu_node *parent;
	list_head blocked_tasks[2];
};

struct rcu_data {
	long completed;
	long gpnum;
	long passed_quiesc_completed;
	bool passed_quiesc;
	bool qs_pending;
	bool beenonline;
	bool preemptable;
	rcu_node *mynode;
	unsigned long grpmask;
	rcu_head *nxtlist;
	rcu_head **nxttail[RCU_NEXT_SIZE];
	long qlen;
	long qlen_last_fqs_check;
	unsigned long n_force_qs_snap;
	long blimit;
	rcu_dynticks *dynticks;
	int dynticks_snap;
	int dynticks_nmi_snap;
	unsigned long dynticks_fqs;
	unsigned long offline_fqs;
	unsigned long resched_ipi;
	unsigned long n_rcu_pending;
	unsigned long n_rp_qs_pending;
	unsigned long n_rp_cb_ready;
	unsigned long n_rp_cpu_needs_gp;
	unsigned long n_rp_gp_completed;
	unsigned long n_rp_gp_started;
	unsigned long n_rp_need_fqs;
	unsigned long n_rp_need_nothing;
	int cpu;
};

struct rcu_state {
	rcu_node node[NUM_RCU_NODES];
	rcu_node *level[NUM_RCU_LVLS];
	u32 levelcnt[4];
	u8 levelspread[NUM_RCU_LVLS];
	rcu_data *rda[NR_CPUS];
	u8 signaled;
	long gpnum;
	long completed;
	spinlock_t onofflock;
	rcu_head *orphan_cbs_list;
	rcu_head **orphan_cbs_tail;
	long orphan_qlen;
	spinlock_t fqslock;
	unsigned long jiffies_force_qs;
	unsigned long n_force_qs;
	unsigned long n_force_qs_lh;
	unsigned long n_force_qs_ngp;
	long dynticks_completed;
};

extern rcu_state rcu_sched_state;
extern rcu_state rcu_bh_state;
// Tunables of the callback batches.
extern int blimit;
extern int qhimark;
extern int qlowmark;

// The RCU_SOFTIRQ handler.
void rcu_process_callbacks(struct softirq_action *unused);
struct notifier_block;
int rcu_cpu_notify(notifier_block *self, unsigned long action, void *hcpu);
}

#include <quorv/percpu.h>
DECLARE_PER_CPU(rcu_data, rcu_sched_data);
DECLARE_PER_CPU(rcu_data, rcu_bh_data);
DECLARE_PER_CPU(rcu_dynticks, rcu_dynticks);
