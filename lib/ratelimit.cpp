// The generic rate limit. All records share one lock: the critical section is a few
// comparisons, and callers are rarely hot.
#include <quorv/jiffies.h>
#include <quorv/printk.h>
#include <quorv/ratelimit.h>
#include <quorv/spinlock.h>

namespace {
DEFINE_SPINLOCK(ratelimit_lock);
}

extern "C" int __ratelimit(ratelimit_state *rs)
{
	if (!rs->interval)
		return 1;

	spin_irqsave_guard guard(&ratelimit_lock);
	if (!rs->begin)
		rs->begin = jiffies;
	if (time_before(rs->begin + rs->interval, jiffies)) {
		if (rs->missed)
			printk(KERN_WARNING "%s: %d callbacks suppressed\n", "__ratelimit", rs->missed);
		// The next window starts at the next call.
		rs->begin = 0;
		rs->printed = 0;
		rs->missed = 0;
	}
	if (rs->burst && rs->burst > rs->printed) {
		rs->printed++;
		return 1;
	}
	rs->missed++;
	return 0;
}
