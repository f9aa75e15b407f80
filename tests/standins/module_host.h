// Modules on the host: the count of references taken and a module made to look unloading.
// Reset before every test.
#pragma once

// References taken by try_module_get and not yet dropped.
extern "C" int host_module_refs;

struct module;
// try_module_get fails for mod (as for a module being unloaded) until called with null.
void host_module_set_going(module *mod);

// Module requests and helper programs are the umh stand-in's.
#include "umh_host.h"
