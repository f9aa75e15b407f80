// What both key suites need once per program: /proc numbering, user records, timers,
// credentials and the key core with its /proc files.
#pragma once

#include <quorv/cred.h>
#include <quorv/idr.h>
#include <quorv/key.h>
#include <quorv/timer.h>

#include "../../../security/keys/internal.h"

inline void keys_host_init()
{
	static bool done;
	if (done)
		return;
	done = true;
	idr_init_cache();
	uid_cache_init();
	init_timers();  // negation and revocation arm the collection timer
	cred_init();
	key_init();
	key_proc_init();
}
