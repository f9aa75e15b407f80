// The device model's start-up (placeholder until the device model exists).
#include <quorv/device.h>

extern "C" void driver_init(void) {}
