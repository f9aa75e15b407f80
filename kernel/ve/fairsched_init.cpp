// The root fair-scheduler node and the boot task in it: all the scheduler needs at start-up,
// apart from the calls that create, weigh and remove nodes.
#include <quorv/fairsched.h>
#include <quorv/list.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../sched_internal.h"

extern "C" {
fairsched_node fairsched_init_node = {
	.tg = &init_task_group,
	.refcnt = 0,
	.id = FAIRSCHED_INIT_NODE_ID,
	.nodelist = {nullptr, nullptr},
	.weight = 1,
	.rate_limited = 0,
	.rate = 0,
	.owner_env = &ve0,
};
LIST_HEAD(fairsched_node_head);
int fairsched_nr_nodes;

void fairsched_init_early(void)
{
	list_add(&fairsched_init_node.nodelist, &fairsched_node_head);
	fairsched_nr_nodes++;
	init_task.fsched_node = &fairsched_init_node;
	fairsched_init_node.refcnt++;
}

// Nothing depends on the number of CPUs any more: shares are spread per CPU by the groups.
void fairsched_init_late(void) {}
}
