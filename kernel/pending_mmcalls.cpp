// Registering tunables until the tunables tree exists: nothing is registered.
#include <quorv/sysctl.h>

extern "C" {
ctl_table_header *register_sysctl_paths(const ctl_path *, ctl_table *) { return nullptr; }
}
