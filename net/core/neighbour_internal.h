// What the neighbour files share: statistics, the parameter and timer references.
#pragma once

#include <quorv/neighbour.h>
#include <quorv/percpu.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/timer.h>

#define NEIGH_CACHE_STAT_INC(tbl, field) (per_cpu_ptr((tbl)->stats, raw_smp_processor_id())->field++)

inline void neigh_parms_put(neigh_parms *parms)
{
	if (__atomic_sub_fetch(&parms->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		kfree(parms);
}

// Stops the state timer and drops the reference it held; 1 when it was pending.
inline int neigh_del_timer(neighbour *n)
{
	if ((n->nud_state & NUD_IN_TIMER) && del_timer(&n->timer)) {
		neigh_release(n);
		return 1;
	}
	return 0;
}

// The whole-table messages, registered with the entries' ones.
extern "C" void neightbl_register_handlers(void);
