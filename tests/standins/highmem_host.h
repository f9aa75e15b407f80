// Host atomic mappings: how many are currently held.
#pragma once

int host_kmaps_held(void);
