// Host wait_task_inactive with a test-settable answer.
#include <functional>
#include <utility>

#include "sched_wait_host.h"

namespace {
std::function<unsigned long(task_struct *, long)> answer;
}

// The answer outlives a test, as host_reset leaves it alone; an empty function brings back the
// default.
void host_set_wait_task_inactive(std::function<unsigned long(task_struct *, long)> fn) { answer = std::move(fn); }

extern "C" unsigned long wait_task_inactive(task_struct *p, long match_state)
{
	if (answer)
		return answer(p, match_state);
	// A match_state of 0 accepts any state.
	if (match_state && p->state != match_state)
		return 0;
	return 1;
}
