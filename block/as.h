// The anticipatory scheduler's per-process record, hung off an I/O context; the context calls
// its two hooks when its last task exits and when it is freed.
#pragma once

#include <quorv/bio.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

extern "C" {

enum as_io_states {
	AS_TASK_RUNNING = 0,  // the process has not exited
	AS_TASK_IOSTARTED,    // it has queued sync I/O
	AS_TASK_IORUNNING,    // some of its sync I/O completed
};

struct as_io_context {
	spinlock_t lock;
	void (*dtor)(as_io_context *aic);
	void (*exit)(as_io_context *aic);
	unsigned long state;
	int nr_queued;      // sync requests queued
	int nr_dispatched;  // atomic: sync requests in the driver
	unsigned long last_end_request;
	unsigned long ttime_total;
	unsigned long ttime_samples;
	unsigned long ttime_mean;
	unsigned int seek_samples;
	sector_t last_request_pos;
	u64 seek_total;
	sector_t seek_mean;
};
}
