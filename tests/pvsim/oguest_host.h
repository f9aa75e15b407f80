// A simulated oguest host, written from the guest interface alone: it records every
// hypercall, runs the data page's ring of deferred calls when asked to flush it, and writes
// the page's host fields (pending interrupts, time, fault address, TSC rate).
#pragma once

#include <vector>

#include <asm/oguest.h>

class oguest_sim_host {
public:
	struct call {
		unsigned long nr, a1, a2, a3, a4;
		bool queued;  // run from the ring rather than issued directly
		bool operator==(const call &o) const
		{
			return nr == o.nr && a1 == o.a1 && a2 == o.a2 && a3 == o.a3 && a4 == o.a4 && queued == o.queued;
		}
	};

	// Takes over the hypercall instruction; every ring slot free.
	oguest_sim_host();
	~oguest_sim_host();

	std::vector<call> calls;
	// Whether a flush of the ring runs it (a host that falls behind leaves it full).
	bool runs_ring = true;

	struct oguest_data &page() { return oguest_data; }
	// Slots the guest has filled and the host has not run.
	unsigned queued() const;

private:
	unsigned long hypercall(unsigned long nr, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4);
	void run_ring();
};
