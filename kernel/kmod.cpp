// Module requests (placeholder: user-mode helpers cannot run yet, so no module is loaded).
#include <quorv/errno.h>
#include <quorv/kmod.h>

extern "C" int __request_module(bool, const char *, ...) { return -ENOSYS; }
