// Fair-scheduler nodes of the containers.
#pragma once

extern "C" {
// The late set-up of the root node, once every CPU is up.
void fairsched_init_late(void);
}
