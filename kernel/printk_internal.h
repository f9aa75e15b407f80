// What the two halves of the kernel log (the ring and its resizing at boot) share.
#pragma once

// Points the host container's log at the host ring (its current buffer and positions).
void ve0_log_setup();
