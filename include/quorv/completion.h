// Completions: a count of events not yet consumed, with a wait queue for those who wait for
// one. The queue's lock also guards the count.
#pragma once

#include <quorv/wait.h>

extern "C" {
struct completion {
	unsigned int done;
	wait_queue_head_t wait;
};

void complete(completion *x);
void complete_all(completion *x);
int completion_done(completion *x);
int try_wait_for_completion(completion *x);
void wait_for_completion(completion *x);
unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout);
int wait_for_completion_interruptible(completion *x);
long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout);
int wait_for_completion_killable(completion *x);
}

#define COMPLETION_INITIALIZER(work) { 0, __WAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) completion work = COMPLETION_INITIALIZER(work)

inline void init_completion(completion *x)
{
	x->done = 0;
	init_waitqueue_head(&x->wait);
}
