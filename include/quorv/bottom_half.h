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
