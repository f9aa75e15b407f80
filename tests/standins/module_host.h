// Modules on the host: the last requested name, an optional stand-in loader, and the count
// of references taken. Reset before every test.
#pragma once

// References taken by try_module_get and not yet dropped.
extern "C" int host_module_refs;
// Called with the requested name; its result is the request's. Null: -ENOSYS.
extern int (*host_module_loader)(const char *name);
const char *host_last_module_request(void);

struct module;
// try_module_get fails for mod (as for a module being unloaded) until called with null.
void host_module_set_going(module *mod);

#include <string>
#include <vector>

// Modules as the loader would list them, in list order (tests keep their records in address
// order): the module tracepoint walks go through them. The loader's notifier chain is
// module_notify_list; tests call it with MODULE_STATE_COMING or MODULE_STATE_GOING.
extern std::vector<module *> host_modules;
struct blocking_notifier_head;
extern "C" blocking_notifier_head module_notify_list;

// User-mode helpers on the host: each call is recorded (path, then argv, then envp, in order)
// and gives host_umh_result.
struct host_umh_call {
	std::string path;
	std::vector<std::string> argv, envp;
	int wait;
};
extern std::vector<host_umh_call> host_umh_calls;
extern int host_umh_result;
