// The system's run state, read by code that behaves differently during start-up.
#include <quorv/kernel.h>

extern "C" {
system_states system_state;  // SYSTEM_BOOTING until start-up is done
}
