// Run-time power management for the edu test driver, through a child device on a bus of its own.
#pragma once

struct device;
struct pci_dev;

int edu_runtime_bus_register(void);
void edu_runtime_bus_unregister(void);
// The child device of the function whose registers are mapped at regs, active and left to go
// idle; null on failure.
device *edu_runtime_add(pci_dev *pdev, void *regs);
void edu_runtime_remove(device *dev);
