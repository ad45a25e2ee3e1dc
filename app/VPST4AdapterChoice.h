#pragma once

#include <QComboBox>
#include <vector>

#include "drivers/mounts/ST4AdapterPort.h"

class Settings;

// The Preferences' choice of the USB ST4 adapter, on the Mounts page: a pop-up whose
// first item lets the adapter be looked for among every USB modem that is not a
// mount's serial port, followed by the USB modems present, each with the USB ids
// of its device. Choosing a modem names the adapter by those ids (the setting
// "st4AdapterUSBIds"); the first item removes the setting. Ids stored that no
// modem present carries are listed and chosen, so that OK keeps them while the
// adapter is unplugged; so is a stored setting that is not a list of ids, with
// which no modem is tried, until the user chooses another item. Main thread only.
class VPST4AdapterChoice : public QComboBox {
  public:
    explicit VPST4AdapterChoice(QWidget* parent);

    // Lists the modems (those without USB ids cannot be named, and are left out)
    // and chooses the item of the stored ids.
    void load(const Settings& settings, const std::vector<USBModem>& modems);
    // Writes the chosen item's ids, or removes the setting for the first item.
    void store(Settings& settings) const;
};
