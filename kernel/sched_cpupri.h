// The priority map of a root domain (the records are the scheduler's): for every level of
// work (idle, normal, each real-time priority) the CPUs running it.
#pragma once

#include "sched_internal.h"

#define CPUPRI_INVALID -1
#define CPUPRI_IDLE 0
#define CPUPRI_NORMAL 1
// Real-time levels 2..101: level = 101 - prio.

extern "C" {
// Map level of a task priority (0..140, or -1 for none).
int cpupri_convert_prio(int prio);
// 1 with lowest_mask = the allowed CPUs of the least important level below p's; else 0.
int cpupri_find(cpupri *cp, task_struct *p, cpumask *lowest_mask);
// Moves cpu to the level of task priority newpri (-1: out of the map).
void cpupri_set(cpupri *cp, int cpu, int newpri);
void cpupri_cleanup(cpupri *cp);
}
