/* A docking station for the dock boots: DCK0 starts docked; _DCK sets its state, _EJ0 leaves it
 * undocked. DEV0 names it in _EJD and its child DEV1 depends on it through DEV0. Two power
 * resources stand in for the dock's hardware signals: ejecting TRGD makes the firmware send a
 * bus check (dock), ejecting TRGE an eject request. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QDOCK", 1)
{
    Scope (\_SB)
    {
        Name (DSTA, One)
        Device (DCK0)
        {
            Name (_HID, "QRV0D00")
            Name (_UID, 0x2A)
            Method (_STA) { If (DSTA) { Return (0x0F) } Return (Zero) }
            Method (_DCK, 1) { DSTA = Arg0  Return (One) }
            Method (_LCK, 1) { }
            Method (_EJ0, 1) { DSTA = Zero }
        }
        Device (DEV0)
        {
            Name (_HID, "QRV0D01")
            Name (_EJD, "\\_SB.DCK0")
            Method (_STA) { If (DSTA) { Return (0x0F) } Return (Zero) }
            Device (DEV1)
            {
                Name (_HID, "QRV0D02")
                Method (_STA) { If (DSTA) { Return (0x0F) } Return (Zero) }
            }
        }
        PowerResource (TRGD, 0, 0)
        {
            Method (_STA) { Return (One) }
            Method (_ON) { }
            Method (_OFF) { }
            Method (_EJ0, 1) { Notify (\_SB.DCK0, 0x00) }
        }
        PowerResource (TRGE, 0, 0)
        {
            Method (_STA) { Return (One) }
            Method (_ON) { }
            Method (_OFF) { }
            Method (_EJ0, 1) { Notify (\_SB.DCK0, 0x03) }
        }
    }
}
