// The network programs' reader of /proc/net/snmp, where each group is a line of names followed
// by a line of values.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The value of counter name in the group ("Ip", "Udp", "Icmp") of /proc/net/snmp; -1 if absent.
static long snmp(const char *group, const char *name)
{
	FILE *f = fopen("/proc/net/snmp", "r");
	char names[4096], values[4096];
	long result = -1;
	if (!f)
		return -1;
	size_t glen = strlen(group);
	while (fgets(names, sizeof(names), f) && fgets(values, sizeof(values), f)) {
		if (strncmp(names, group, glen) || names[glen] != ':')
			continue;
		char *sn, *sv;
		char *n = strtok_r(names + glen + 1, " \n", &sn);
		char *v = strtok_r(values + glen + 1, " \n", &sv);
		for (; n && v; n = strtok_r(NULL, " \n", &sn), v = strtok_r(NULL, " \n", &sv))
			if (!strcmp(n, name)) {
				result = atol(v);
				break;
			}
		break;
	}
	fclose(f);
	return result;
}
