// Stand-ins for the beancounter charge calls until beancounters have limits: nothing is
// counted, so every charge of a sane amount succeeds and no other beancounter than ub0 exists.
#include <quorv/beancounter.h>
#include <quorv/errno.h>

extern "C" {
int charge_beancounter(user_beancounter *, int, unsigned long val, enum ub_severity)
{
	return (long)val < 0 ? -EINVAL : 0;
}

void uncharge_beancounter(user_beancounter *, int, unsigned long) {}

user_beancounter *get_beancounter_byuid(uid_t, int) { return nullptr; }

user_beancounter *get_subbeancounter_byid(user_beancounter *, int, int) { return nullptr; }

void __put_beancounter(user_beancounter *) {}
}
