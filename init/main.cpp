// Kernel start-up state shared by the subsystems.
#include <quorv/kernel.h>

extern "C" {
system_states system_state;  // SYSTEM_BOOTING until start-up is done
}
