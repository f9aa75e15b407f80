// User-mode helpers on the host: no program can be started. Module requests remember the name
// and let a test's stand-in loader act on it; helper calls are recorded. Reset before every
// test.
#pragma once

#include <string>
#include <vector>

// Called with the requested name; its result is the request's. Null: -ENOSYS.
extern int (*host_module_loader)(const char *name);
const char *host_last_module_request(void);

// Each helper call is recorded (path, then argv, then envp, in order) and gives
// host_umh_result.
struct host_umh_call {
	std::string path;
	std::vector<std::string> argv, envp;
	int wait;
	// What frees the arguments once the helper is done.
	void (*cleanup)(char **argv, char **envp) = nullptr;
};
extern std::vector<host_umh_call> host_umh_calls;
extern int host_umh_result;
