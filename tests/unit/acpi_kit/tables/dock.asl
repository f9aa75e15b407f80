/* A docking station and an ATA bay for the dock tests, their methods writing a trace byte to
 * port 0x440: _DCK 0xD0 | Arg0, _LCK 0xC0 | Arg0, _EJ0 0xE0 (station) or 0xEB (bay). DEV0 names
 * the station in _EJD, its child DEV1 through it; DEV2 names the bay; DEV3 names nothing. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "DOCKS", 1)
{
    OperationRegion (\TRC0, SystemIO, 0x0440, 1)
    Field (\TRC0, ByteAcc, NoLock, Preserve) { TRCB, 8 }

    Scope (\_SB)
    {
        Name (DSTA, Zero)
        Name (BSTA, One)
        Device (DCK1)
        {
            Name (_HID, "QRV0D00")
            Method (_STA) { If (DSTA) { Return (0x0F) } Return (Zero) }
            Method (_DCK, 1) { DSTA = Arg0  TRCB = 0xD0 | Arg0  Return (One) }
            Method (_LCK, 1) { TRCB = 0xC0 | Arg0 }
            Method (_EJ0, 1) { DSTA = Zero  TRCB = 0xE0 }
        }
        Device (IDE0)
        {
            Name (_ADR, One)
            Device (BAY1)
            {
                Name (_ADR, Zero)
                Method (_GTF) { Return (Buffer (7) { }) }
                Method (_STA) { If (BSTA) { Return (0x0F) } Return (Zero) }
                Method (_EJ0, 1) { BSTA = Zero  TRCB = 0xEB }
            }
        }
        Device (DEV0)
        {
            Name (_HID, "QRV0D01")
            Name (_EJD, "\\_SB.DCK1")
            Device (DEV1) { Name (_ADR, Zero) }
        }
        Device (DEV2)
        {
            Name (_HID, "QRV0D02")
            Name (_EJD, "\\_SB.IDE0.BAY1")
        }
        Device (DEV3) { Name (_HID, "QRV0D03") }
    }
}
