// Host twin of the temporary system work queue: items given to schedule_work
// wait until the test runs them with flush_scheduled_work (or host_run_scheduled_work), so a
// test can look at the state in between.
#pragma once

// Items queued and not yet run.
int host_scheduled_work_pending();
