// The switch of the one-line reports of fatal user faults, read by the fault, trap and signal
// paths; apart from them so that reading it does not link the fault handler.
#include <asm/traps.h>

extern "C" {
// Whether fatal user faults are reported with a line each (the "exception-trace" sysctl).
int show_unhandled_signals;
}
