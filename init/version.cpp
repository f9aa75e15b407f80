// The version banner start_kernel prints first.
#include <quorv/init.h>

#ifndef QUORV_VERSION
#define QUORV_VERSION "0.1"
#endif

extern "C" {
const char quorv_banner[] = "Quorv version " QUORV_VERSION " (corekern) #1 SMP\n";
}
