/* Configuration regions of functions on the root bus and behind a PCI-to-PCI bridge, for the
   OS services' derivation of a region's PCI function. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "PCIBRG", 1)
{
    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A03"))
            Name (_BBN, 0x00)
            Device (HB)
            {
                Name (_ADR, 0x00000000)
                OperationRegion (HCFG, PCI_Config, 0x00, 0x100)
                Field (HCFG, ByteAcc, NoLock, Preserve) { HVID, 16 }
                Method (RVID) { Return (HVID) }
            }
            Device (BR1)
            {
                Name (_ADR, 0x001E0000)
                Device (DEV)
                {
                    Name (_ADR, 0x00030001)
                    OperationRegion (DCFG, PCI_Config, 0x00, 0x100)
                    Field (DCFG, ByteAcc, NoLock, Preserve) { DVID, 16 }
                    Method (RVID) { Return (DVID) }
                }
            }
        }
    }
}
