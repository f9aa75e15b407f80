// Generic rate limit: at most `burst` events per `interval` jiffies.
#pragma once

extern "C" {
struct ratelimit_state {
	int interval;         // window length in jiffies; 0 never limits
	int burst;            // events allowed per window
	int printed;          // allowed in the current window
	int missed;           // suppressed in the current window
	unsigned long begin;  // start of the window in jiffies; 0 until the first event
};

// 1 to allow the event, 0 to suppress it.
int __ratelimit(ratelimit_state *rs);
}

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	ratelimit_state name = {(interval_init), (burst_init), 0, 0, 0}
