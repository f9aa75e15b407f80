// The device model.
#pragma once

extern "C" {
// Sets the device model's core up: buses, classes, the system devices.
void driver_init(void);
}
