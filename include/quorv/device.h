// The device model.
#pragma once

extern "C" {
// Sets the device model's core up: buses, classes, the system devices.
void driver_init(void);
// Waits until every known device has finished probing.
void wait_for_device_probe(void);
// 0 once no probe is running, else -EBUSY.
int driver_probe_done(void);
}
