// The helper's processes on the host: no program is run. Each request the "khelper" queue
// starts is recorded and answered with host_helper_status, or held until released.
#pragma once

#include <string>
#include <vector>

struct host_helper_start {
	std::string path;
	std::vector<std::string> argv, envp;
	int wait;
};
// The requests started so far, in order.
std::vector<host_helper_start> host_helpers_started(void);
// When set, stands in for the program: run as the helper's own credentials (its session
// keyring included) when the helper ends; its result becomes the wait status.
extern int (*host_helper_program)(const host_helper_start &s);
// What a finished helper gives its waiter (an exec error or a wait status).
extern int host_helper_status;
// While set, started helpers keep running until host_release_helpers.
void host_hold_helpers(bool hold);
void host_release_helpers(void);
// Blocks until n helpers have been started.
void host_wait_helpers_started(unsigned n);
