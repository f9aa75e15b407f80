// The all-or-nothing step of a semaphore operation group, on its own (and without the clock)
// so that it can be tried without the rest of the set's code.
#include <quorv/errno.h>
#include <quorv/ipc.h>
#include <quorv/sem.h>

extern "C" {

// All or nothing: 0 done, 1 would block, or a negative error; values are restored unless done.
int try_atomic_semop(sem_array *sma, sembuf *sops, int nsops, sem_undo *un, int pid)
{
	int result;
	sembuf *sop;
	for (sop = sops; sop < sops + nsops; sop++) {
		sem *curr = sma->sem_base + sop->sem_num;
		int sem_op = sop->sem_op;
		result = curr->semval;
		if (!sem_op && result)
			goto would_block;
		result += sem_op;
		if (result < 0)
			goto would_block;
		if (result > SEMVMX)
			goto out_of_range;
		if (sop->sem_flg & SEM_UNDO) {
			int undo = un->semadj[sop->sem_num] - sem_op;
			if (undo < -32768 || undo > 32767)
				goto out_of_range;
		}
		curr->semval = result;
	}
	sop--;
	while (sop >= sops) {
		sma->sem_base[sop->sem_num].sempid = pid;
		if (sop->sem_flg & SEM_UNDO)
			un->semadj[sop->sem_num] = (short)(un->semadj[sop->sem_num] - sop->sem_op);
		sop--;
	}
	return 0;  // the caller stamps sem_otime

out_of_range:
	result = -ERANGE;
	goto undo;
would_block:
	result = (sop->sem_flg & IPC_NOWAIT) ? -EAGAIN : 1;
undo:
	sop--;
	while (sop >= sops) {
		sma->sem_base[sop->sem_num].semval -= sop->sem_op;
		sop--;
	}
	return result;
}

}
