// A scheduler's world on the host: a queue with the named scheduler over a disk whose driver
// takes requests up to a depth (ending them at once, or keeping them for the test to end),
// and processes, each an I/O context the test submits through.
#pragma once

#include "../../../block/cfq.h"
#include "block_host.h"

#include <quorv/interrupt.h>
#include <quorv/ioprio.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>

#include <vector>

// The process that sent rq: its I/O context, as the scheduler recorded it (the fair-queueing
// scheduler keeps its link to the context, the others the context).
inline io_context *submitter(request *rq)
{
	if (!strcmp(rq->q->elevator->elevator_type->elevator_name, "cfq"))
		return ((cfq_io_context *)rq->elevator_private)->ioc;
	return (io_context *)rq->elevator_private;
}

// The driver: takes requests up to depth at a time; ends them at once when instant is set
// (a disk whose every request takes tick jiffies), else keeps them for the test to end.
struct Driver {
	unsigned int depth = ~0u;
	bool instant = false;
	unsigned long tick = 0;
	std::vector<request *> in_flight;
	std::vector<sector_t> fetched;  // start sectors, in the order the driver took them
	std::vector<io_context *> fetched_by;
};
inline Driver *drv;

inline void advance(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	raise_softirq(TIMER_SOFTIRQ);
	do_softirq();
}

inline void driver_fn(request_queue *q)
{
	while (drv->in_flight.size() < drv->depth) {
		request *rq = blk_fetch_request(q);
		if (!rq)
			break;
		drv->fetched.push_back(blk_rq_pos(rq));
		drv->fetched_by.push_back(submitter(rq));
		if (drv->instant) {
			jiffies_64 = jiffies_64 + drv->tick;
			__blk_end_request_all(rq, 0);
		} else {
			drv->in_flight.push_back(rq);
		}
	}
}

inline void put_bio(bio *b, int) { bio_put(b); }

// Processes: their I/O contexts, put after the queue is gone (its links go with the queue).
struct Processes {
	~Processes()
	{
		current->io_context = saved;
		current->cgroups = saved_cgroups;
		for (io_context *ioc : iocs)
			put_io_context(ioc);
	}
	io_context *make(int cls, int level)
	{
		io_context *ioc = alloc_io_context(GFP_KERNEL, -1);
		ioc->ioprio = (unsigned short)IOPRIO_PRIO_VALUE(cls, level);
		iocs.push_back(ioc);
		return ioc;
	}
	std::vector<io_context *> iocs;
	io_context *saved = current->io_context;
	css_set *saved_cgroups = current->cgroups;
};

struct SchedWorld {
	explicit SchedWorld(const char *sched) : w(driver_fn, sched), d(w.q)
	{
		drv = &driver;
		q = w.q;
		data = q->elevator->elevator_data;
	}
	~SchedWorld()
	{
		driver.depth = ~0u;
		while (!driver.in_flight.empty())
			end_first();
		flush_workqueue(kblockd_workqueue);
	}
	// One process's bio, as the process sends it; the queue stays plugged unless told.
	void submit(io_context *ioc, int rw, sector_t sector, unsigned int bytes = 4096, bool unplug = true)
	{
		current->io_context = ioc;
		generic_make_request(bare_bio(&d.bdev, rw, sector, bytes, put_bio));
		if (unplug)
			generic_unplug_device(q);
	}
	// The disk ends its oldest request and asks for more, as its interrupt would.
	void end_first()
	{
		spin_lock_irq(q->queue_lock);
		request *rq = driver.in_flight.front();
		driver.in_flight.erase(driver.in_flight.begin());
		__blk_end_request_all(rq, 0);
		__blk_run_queue(q);
		spin_unlock_irq(q->queue_lock);
		flush_workqueue(kblockd_workqueue);
	}
	void stop()
	{
		spin_lock_irq(q->queue_lock);
		blk_stop_queue(q);
		spin_unlock_irq(q->queue_lock);
	}
	void start()
	{
		spin_lock_irq(q->queue_lock);
		blk_start_queue(q);
		spin_unlock_irq(q->queue_lock);
		flush_workqueue(kblockd_workqueue);
	}
	Processes procs;  // outlives the queue
	Driver driver;
	Queue w;
	Disk d;
	request_queue *q;
	void *data;  // the scheduler's
};

