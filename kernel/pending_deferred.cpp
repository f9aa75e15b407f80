// Naming a task, until program execution exists (it renames tasks too): kernel threads take
// the name they are created with.
#include <quorv/sched.h>
#include <quorv/string.h>

extern "C" void set_task_comm(task_struct *tsk, const char *buf) { strlcpy(tsk->comm, buf, sizeof(tsk->comm)); }
