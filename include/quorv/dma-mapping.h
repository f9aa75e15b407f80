// Which bus addresses a device can reach: the masks drivers set and the platform's answer.
#pragma once

#include <quorv/types.h>

struct device;

extern "C" {
// >0: no mask above 32 bits (dual-address cycles off); -1: explicitly allowed.
extern int forbid_dac;
// Refuse masks of 40 bits or more, so devices keep to single-address cycles.
extern int iommu_sac_force;

// 1 when dev can use mask, else 0.
int dma_supported(device *dev, u64 mask);
// Stores mask into the device's mask: -EIO without a mask pointer or for a mask it cannot use.
int dma_set_mask(device *dev, u64 mask);
}
