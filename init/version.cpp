// The version banner start_kernel prints first, and the release strings the register dumps
// name.
#include <quorv/init.h>
#include <quorv/vermagic.h>

#define QUORV_BUILD "#1 SMP"
// The container edition's own release name.
#ifndef QUORV_VE_RELEASE
#define QUORV_VE_RELEASE "ve1"
#endif

extern "C" {
const char quorv_banner[] = "Quorv version " QUORV_VERSION " (corekern) " QUORV_BUILD "\n";
const char quorv_release[] = QUORV_VERSION;
const char quorv_version[] = QUORV_BUILD;
const char quorv_ve_release[] = QUORV_VE_RELEASE;
}
