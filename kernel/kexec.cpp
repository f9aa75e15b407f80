// kexec (placeholder until crash kernels can be loaded: none ever is).
#include <quorv/kexec.h>

extern "C" void crash_kexec(pt_regs *) {}
extern "C" void vmcoreinfo_append_str(const char *, ...) {}
