// Host module requests: remember the name and let a test's stand-in loader act on it.
#include <stdarg.h>

#include "kmod_host.h"

#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/sprintf.h>

int (*host_module_loader)(const char *name);

namespace {
char last_request[64];
}

const char *host_last_module_request(void) { return last_request; }

extern "C" int __request_module(bool, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(last_request, sizeof(last_request), fmt, args);
	va_end(args);
	return host_module_loader ? host_module_loader(last_request) : -ENOSYS;
}
