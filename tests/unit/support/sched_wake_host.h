// Host stand-ins of the scheduler services the locks and wait queues use.
#pragma once

// Sets the calling thread's need-reschedule flag.
void host_set_need_resched(bool on);
