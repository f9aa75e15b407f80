// The staging area's start-up hook (no staging driver is built in).
#pragma once

extern "C" {
int staging_init(void);
void staging_exit(void);
}
