// Whether the current task is the only user of its address space and thread group.
#pragma once

extern "C" bool current_is_single_threaded(void);
