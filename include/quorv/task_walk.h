// The tasks a priority call names by process group or by user, thread by thread, for the nice
// and I/O priority calls. The caller holds the task-list read lock.
#pragma once

#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

// Every thread of the process p leads; all of them belong to its container.
template <typename Fn>
void each_thread_of(task_struct *p, Fn fn)
{
	task_struct *t = p;
	do {
		BUG_ON(t->ve_task_info.owner_env != p->ve_task_info.owner_env);
		fn(t);
		t = next_thread(t);
	} while (t != p);
}

template <typename Fn>
void each_task_in_group(struct pid *pgrp, Fn fn)
{
	if (!pgrp)
		return;
	hlist_node *next;
	for (hlist_node *n = pgrp->tasks[PIDTYPE_PGID].first; n; n = next) {
		next = n->next;
		each_thread_of(container_of(n, task_struct, pids[PIDTYPE_PGID].node), fn);
	}
}

// The threads whose real user is uid: in the caller's container, or in the whole system when
// whole is set or the caller is the host.
template <typename Fn>
void each_task_of_user(uid_t uid, bool whole, Fn fn)
{
	auto one = [uid, &fn](task_struct *t) {
		if (t->real_cred && t->real_cred->uid == uid)
			fn(t);
	};
	ve_struct *ve = get_exec_env();
	task_struct *p;
	if (whole || !ve || ve_is_super(ve)) {
		list_for_each_entry(p, &init_task.tasks, tasks)
			each_thread_of(p, one);
		return;
	}
	list_for_each_entry(p, &ve->vetask_lh, ve_task_info.vetask_list) {
		BUG_ON(p->ve_task_info.owner_env != ve);
		each_thread_of(p, one);
	}
}
