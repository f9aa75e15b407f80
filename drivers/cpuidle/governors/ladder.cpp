// The "ladder" idle governor: one state deeper after four long enough stays, one state
// shallower after a short one, and never a state whose exit is slower than the latency limit.
#include <quorv/init.h>
#include <quorv/percpu.h>
#include <quorv/pm_qos_params.h>

#include "../cpuidle.h"

namespace {

constexpr unsigned int PROMOTION_COUNT = 4;
constexpr unsigned int DEMOTION_COUNT = 1;

struct ladder_device_state {
	struct {
		u32 promotion_count;
		u32 demotion_count;
		u32 promotion_time;
		u32 demotion_time;
	} threshold;
	struct {
		int promotion_count;
		int demotion_count;
	} stats;
};

struct ladder_device {
	ladder_device_state states[CPUIDLE_STATE_MAX];
	int last_state_idx;
};
DEFINE_PER_CPU(ladder_device, ladder_devices);

int ladder_do_selection(ladder_device *ldev, int old_idx, int new_idx)
{
	ldev->states[old_idx].stats.promotion_count = 0;
	ldev->states[old_idx].stats.demotion_count = 0;
	ldev->last_state_idx = new_idx;
	return new_idx;
}

int ladder_select_state(cpuidle_device *dev)
{
	ladder_device *ldev = &__get_cpu_var(ladder_devices);
	int latency_req = pm_qos_requirement(PM_QOS_CPU_DMA_LATENCY);
	if (!latency_req)
		return ladder_do_selection(ldev, ldev->last_state_idx, 0);
	int last_idx = ldev->last_state_idx;
	ladder_device_state *last_state = &ldev->states[last_idx];
	u32 last_residency;
	if (dev->states[last_idx].flags & CPUIDLE_FLAG_TIME_VALID) {
		// A stay shorter than the exit itself is no stay at all, not a wrapped long one.
		u32 measured = (u32)dev->last_residency, exit = dev->states[last_idx].exit_latency;
		last_residency = measured > exit ? measured - exit : 0;
	} else
		last_residency = last_state->threshold.promotion_time + 1;

	if (last_idx < dev->state_count - 1 && last_residency > last_state->threshold.promotion_time &&
	    dev->states[last_idx + 1].exit_latency <= (u32)latency_req) {
		last_state->stats.promotion_count++;
		last_state->stats.demotion_count = 0;
		if ((u32)last_state->stats.promotion_count >= last_state->threshold.promotion_count)
			return ladder_do_selection(ldev, last_idx, last_idx + 1);
	}
	// A state the latency limit no longer allows (even on the way to a deeper one that it does,
	// when the exits do not grow with depth): the deepest one it does.
	if (last_idx > 1 && dev->states[last_idx].exit_latency > (u32)latency_req) {
		int i;
		for (i = last_idx - 1; i > 1; i--)
			if (dev->states[i].exit_latency <= (u32)latency_req)
				break;
		return ladder_do_selection(ldev, last_idx, i);
	}
	if (last_idx > 1 && last_residency < last_state->threshold.demotion_time) {
		last_state->stats.demotion_count++;
		last_state->stats.promotion_count = 0;
		if ((u32)last_state->stats.demotion_count >= last_state->threshold.demotion_count)
			return ladder_do_selection(ldev, last_idx, last_idx - 1);
	}
	return last_idx;
}

int ladder_enable_device(cpuidle_device *dev)
{
	ladder_device *ldev = &per_cpu(ladder_devices, dev->cpu);
	ldev->last_state_idx = 1;
	for (int i = 0; i < dev->state_count; i++) {
		ladder_device_state *lstate = &ldev->states[i];
		lstate->stats.promotion_count = 0;
		lstate->stats.demotion_count = 0;
		lstate->threshold.promotion_count = PROMOTION_COUNT;
		lstate->threshold.demotion_count = DEMOTION_COUNT;
		if (i < dev->state_count - 1)
			lstate->threshold.promotion_time = dev->states[i].exit_latency;
		if (i > 0)
			lstate->threshold.demotion_time = dev->states[i].exit_latency;
	}
	return 0;
}

}  // namespace

cpuidle_governor ladder_governor = {
	.name = "ladder",
	.governor_list = {},
	.rating = 10,
	.enable = ladder_enable_device,
	.disable = nullptr,
	.select = ladder_select_state,
	.reflect = nullptr,
	.owner = nullptr,
};

namespace {
int __init init_ladder(void) { return cpuidle_register_governor(&ladder_governor); }
device_initcall(init_ladder);
}  // namespace
