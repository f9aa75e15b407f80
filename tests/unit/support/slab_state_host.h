// Lets host tests choose whether the object allocator counts as up (it is by default).
#pragma once

void host_set_slab_available(bool up);
