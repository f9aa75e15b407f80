// What the collector shares with the device-event handler.
#pragma once

#include <quorv/dst.h>
#include <quorv/mutex.h>

// Serialises the collector and the device handler.
extern mutex dst_gc_mutex;
extern bool dst_gc_ready;
