// I/O priority values: a class in the top three bits of sixteen, a level below it.
#pragma once

#define IOPRIO_BITS 16
#define IOPRIO_CLASS_SHIFT 13
#define IOPRIO_PRIO_MASK ((1UL << IOPRIO_CLASS_SHIFT) - 1)
#define IOPRIO_PRIO_CLASS(mask) ((mask) >> IOPRIO_CLASS_SHIFT)
#define IOPRIO_PRIO_DATA(mask) ((mask) & IOPRIO_PRIO_MASK)
#define IOPRIO_PRIO_VALUE(cls, data) (((cls) << IOPRIO_CLASS_SHIFT) | (data))

enum {
	IOPRIO_CLASS_NONE,
	IOPRIO_CLASS_RT,
	IOPRIO_CLASS_BE,
	IOPRIO_CLASS_IDLE,
};

// Levels of the real-time and best-effort classes: 0 is the highest.
#define IOPRIO_BE_NR 8
#define IOPRIO_NORM 4

enum {
	IOPRIO_WHO_PROCESS = 1,
	IOPRIO_WHO_PGRP,
	IOPRIO_WHO_USER,
	IOPRIO_WHO_UBC = 1000,  // a container, by its id
};

struct task_struct;

extern "C" {
int set_task_ioprio(struct task_struct *task, int ioprio);
}
