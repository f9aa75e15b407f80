// Host twin of the system work queue for tests that look at the state between queueing and
// running: items given to schedule_work wait until the test calls flush_scheduled_work.
#pragma once

// Items queued and not yet run.
int host_scheduled_work_pending();
