// The device core's calls of services not built yet, counted so tests see them made.
#pragma once

struct device;

// Devices whose managed resources were released since the test began, in call order.
int host_devres_releases();
// The device of the last such call.
device *host_devres_last();
