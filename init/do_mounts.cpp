// Mounting the root file system (placeholder until file systems can be mounted).
#include <quorv/init.h>

extern "C" void prepare_namespace(void) {}
