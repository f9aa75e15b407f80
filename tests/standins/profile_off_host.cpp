// Host stand-in of the kernel profiler: profiling is never on, so ticks and scheduler calls
// count nothing, no tool hears of exits or unmappings, and every task is freed by its owner.
#include <quorv/profile.h>

extern "C" {
int prof_on;
int prof_shift;
int profile_setup(char *) { return 1; }
int profile_init(void) { return 0; }
int create_proc_profile(void) { return 0; }
void create_prof_cpu_mask(proc_dir_entry *) {}
void profile_hits(int, void *, unsigned int) {}
void profile_tick(int) {}
void profile_task_exit(task_struct *) {}
void profile_munmap(unsigned long) {}
int profile_handoff_task(task_struct *) { return 0; }
}
