// The device core's names for messages, until the device core is built.
#include <quorv/device.h>

extern "C" const char *dev_driver_string(const device *) { return ""; }
