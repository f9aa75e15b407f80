// What the mode database's files share: the general table, which only the database reads.
#pragma once

#include <quorv/fb.h>

#define MODEDB_SIZE 59

extern "C" {
extern const fb_videomode modedb[];
}
