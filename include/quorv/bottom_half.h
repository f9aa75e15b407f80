// Switching softirq processing (bottom halves) off and on for the current CPU: the softirq
// depth of the preemption count.
#pragma once

extern "C" {
void local_bh_disable(void);
// Runs the softirqs that became pending meanwhile once the depth returns to zero.
void local_bh_enable(void);
void local_bh_enable_ip(unsigned long ip);
// Lowers the depth without running pending softirqs.
void _local_bh_enable(void);
}

#if defined(QUORV_IMAGE) && !defined(MODULE)
#include <quorv/hardirq.h>
// The image raises the depth inline: locks and the network paths take it many times a packet.
// Modules and the host build call the function.
inline void this_cpu_bh_disable(void)
{
	current_thread_info()->preempt_count += SOFTIRQ_OFFSET;
	__asm__ __volatile__("" ::: "memory");
}
#define local_bh_disable() this_cpu_bh_disable()
#endif
