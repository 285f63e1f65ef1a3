#pragma once

// Ports as a listing gives them, built by hand for the cases a test lays out.

#include "link/ports/portsource.h"

// A USB serial port with its vendor and product identifiers.
inline PortCandidate usbPort(const QString &name, quint16 vendor, quint16 product,
                             bool busy = false)
{
    PortCandidate port;
    port.portName = name;
    port.hasVendorIdentifier = port.hasProductIdentifier = true;
    port.vendorIdentifier = vendor;
    port.productIdentifier = product;
    port.busy = busy;
    return port;
}
