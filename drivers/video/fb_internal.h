// What the framebuffer core's files share: the class its devices are made in.
#pragma once

#include <quorv/fb.h>

struct class_;

extern "C" {
extern class_ *fb_class;
int fbmem_init(void);
}
