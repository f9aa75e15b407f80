// Containers: the container record as far as the built subsystems use it, and the host
// container ve0. A task runs as the host while its execution container is ve0.
#pragma once

#include <quorv/list.h>
#include <quorv/sched.h>
#include <quorv/types.h>

typedef u32 envid_t;

extern "C" {
struct __wait_queue_head;

struct ve_struct {
	list_head ve_list;  // link in ve_list_head
	envid_t veid;  // 0 for the host
	list_head vetask_lh;  // the tasks the container owns
	atomic_t pcounter;  // live tasks owned
	atomic_t counter;  // references to the record
	int is_running;

	// The container's log ring; for ve0 these point at the host ring's globals.
	__wait_queue_head *_log_wait;
	unsigned *_log_start;
	unsigned *_log_end;
	unsigned *_logged_chars;
	char *log_buf;
};

extern ve_struct ve0;
// Every container, ve0 first.
extern list_head ve_list_head;

// Binds a boot task to the host as owner and execution container.
void prepare_ve0_process(task_struct *tsk);
// Puts ve0 on the container list.
void init_ve0(void);
// The container system's set-up once every CPU is up.
int init_ve_system(void);
}

inline ve_struct *get_exec_env(void) { return current->ve_task_exec; }
// Makes ve the caller's execution container; returns the previous one.
inline ve_struct *set_exec_env(ve_struct *ve)
{
	ve_struct *old = current->ve_task_exec;
	current->ve_task_exec = ve;
	return old;
}
inline bool ve_is_super(const ve_struct *ve) { return ve == &ve0; }
