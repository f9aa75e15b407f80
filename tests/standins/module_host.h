// Modules on the host: the count of references taken and a module made to look unloading.
// Reset before every test.
#pragma once

// References taken by try_module_get and not yet dropped.
extern "C" int host_module_refs;

struct module;
// try_module_get fails for mod (as for a module being unloaded) until called with null.
void host_module_set_going(module *mod);

#include <vector>

// Modules as the loader would list them, in list order (tests keep their records in address
// order): the module tracepoint walks go through them. The loader's notifier chain is
// module_notify_list; tests call it with MODULE_STATE_COMING or MODULE_STATE_GOING.
extern std::vector<module *> host_modules;
struct blocking_notifier_head;
extern "C" blocking_notifier_head module_notify_list;

// Module requests and helper programs are the umh stand-in's.
#include "umh_host.h"
