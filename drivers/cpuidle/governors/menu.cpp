// The "menu" idle governor: the next timer predicts how long the CPU will idle, corrected by
// how long it really idled the last times in the same range; the deepest state whose break-even
// time and exit latency (weighed by load and waiting I/O) fit the prediction is chosen.
#include <quorv/init.h>
#include <quorv/ktime.h>
#include <quorv/percpu.h>
#include <quorv/pm_qos_params.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/tick.h>

#include "../cpuidle.h"

namespace {

constexpr int BUCKETS = 12;
constexpr unsigned int RESOLUTION = 1024;
constexpr unsigned int DECAY = 4;
constexpr unsigned int MAX_INTERESTING = 50000;

struct menu_device {
	int last_state_idx;
	int needs_update;
	unsigned int expected_us;
	u64 predicted_us;
	unsigned int exit_us;
	unsigned int bucket;
	u64 correction_factor[BUCKETS];
};
DEFINE_PER_CPU(menu_device, menu_devices);

int which_bucket(unsigned int duration)
{
	int bucket = nr_iowait_cpu() ? BUCKETS / 2 : 0;
	if (duration < 10)
		return bucket;
	if (duration < 100)
		return bucket + 1;
	if (duration < 1000)
		return bucket + 2;
	if (duration < 10000)
		return bucket + 3;
	if (duration < 100000)
		return bucket + 4;
	return bucket + 5;
}

// Busy CPUs and CPUs waiting for I/O pay more for a slow exit.
int performance_multiplier(void)
{
	unsigned long load = this_cpu_load();
	int mult = 1;
	mult += 2 * (int)(10 * (load >> 11) + ((load & ((1 << 11) - 1)) * 100 >> 11) / 10);
	mult += 10 * (int)nr_iowait_cpu();
	return mult;
}

void menu_update(cpuidle_device *dev)
{
	menu_device *data = &__get_cpu_var(menu_devices);
	int last_idx = data->last_state_idx;
	unsigned int last_idle_us = (unsigned int)dev->last_residency;
	cpuidle_state *target = &dev->states[last_idx];
	unsigned int measured_us = (target->flags & CPUIDLE_FLAG_TIME_VALID) ? last_idle_us : data->expected_us;
	if (measured_us > data->exit_us)
		measured_us -= data->exit_us;
	u64 new_factor = data->correction_factor[data->bucket] * (DECAY - 1) / DECAY;
	if (data->expected_us > 0 && measured_us < MAX_INTERESTING)
		new_factor += RESOLUTION * measured_us / data->expected_us;
	else
		new_factor += RESOLUTION;
	if (new_factor == 0)
		new_factor = 1;
	data->correction_factor[data->bucket] = new_factor;
}

int menu_select(cpuidle_device *dev)
{
	menu_device *data = &__get_cpu_var(menu_devices);
	int latency_req = pm_qos_requirement(PM_QOS_CPU_DMA_LATENCY);
	if (data->needs_update) {
		menu_update(dev);
		data->needs_update = 0;
	}
	data->last_state_idx = 0;
	data->exit_us = 0;
	if (!latency_req)
		return 0;
	// Rounded up; a wait past what 32 bits of nanoseconds hold is not taken for a short one.
	u64 expected_us = ((u64)ktime_to_ns(tick_nohz_get_sleep_length()) + 999) / 1000;
	data->expected_us = expected_us > ~0u ? ~0u : (unsigned int)expected_us;
	data->bucket = (unsigned int)which_bucket(data->expected_us);
	int multiplier = performance_multiplier();
	if (data->correction_factor[data->bucket] == 0)
		data->correction_factor[data->bucket] = RESOLUTION * DECAY;
	data->predicted_us = ((u64)data->expected_us * data->correction_factor[data->bucket] +
			      (RESOLUTION * DECAY) / 2) / (RESOLUTION * DECAY);
	// Polling only for the shortest waits.
	if (data->expected_us > 5)
		data->last_state_idx = 1;
	for (int i = 1; i < dev->state_count; i++) {
		cpuidle_state *s = &dev->states[i];
		if (s->target_residency > data->predicted_us || s->exit_latency > (unsigned int)latency_req ||
		    (u64)s->exit_latency * (unsigned int)multiplier > data->predicted_us)
			break;
		data->last_state_idx = i;
		data->exit_us = s->exit_latency;
	}
	return data->last_state_idx;
}

void menu_reflect(cpuidle_device *) { __get_cpu_var(menu_devices).needs_update = 1; }

int menu_enable_device(cpuidle_device *dev)
{
	memset(&per_cpu(menu_devices, dev->cpu), 0, sizeof(menu_device));
	return 0;
}

}  // namespace

cpuidle_governor menu_governor = {
	.name = "menu",
	.governor_list = {},
	.rating = 20,
	.enable = menu_enable_device,
	.disable = nullptr,
	.select = menu_select,
	.reflect = menu_reflect,
	.owner = nullptr,
};

namespace {
int __init init_menu(void) { return cpuidle_register_governor(&menu_governor); }
device_initcall(init_menu);
}  // namespace
