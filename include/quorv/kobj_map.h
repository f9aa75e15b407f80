// Device-number maps: the object serving a number, narrowest registered range first.
#pragma once

#include <quorv/kdev_t.h>

extern "C" {
struct kobject;
struct module;
struct mutex;
struct kobj_map;

typedef kobject *kobj_probe_t(u32, int *, void *);

struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, mutex *lock);
int kobj_map(struct kobj_map *domain, u32 dev, unsigned long range, module *owner, kobj_probe_t *probe,
	     int (*lock)(u32, void *), void *data);
void kobj_unmap(struct kobj_map *domain, u32 dev, unsigned long range);
kobject *kobj_lookup(struct kobj_map *domain, u32 dev, int *index);
}
