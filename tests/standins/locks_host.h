// Host twin of the file locks: counts the lock removals of released files.
#pragma once

// locks_remove_flock calls since the test began.
int host_flock_removals();
