// Capability checks (placeholder until credentials exist: the boot task may do anything).
#include <quorv/security.h>

extern "C" int cap_syslog(int) { return 0; }
