// The hand-over of a paravirtualised start of day to the ordinary start-up.
#pragma once

// Runs start; true when it reached i386_start_kernel (which then returns here), false when
// start returned by itself.
bool host_start_of_day(void (*start)(void));
