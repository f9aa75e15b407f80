// Host twin of the OOM killer: how often the allocator asked it to kill.
#pragma once

int host_oom_calls();
