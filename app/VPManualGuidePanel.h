#pragma once

#include <QPushButton>

#include "ui/PXFloatingPanel.h"
#include "ui/PXSlider.h"

// The manual guide panel: four slew buttons around the pulse-length slider
// (seconds). Made hidden; the guider controller shows it.
class VPManualGuidePanel : public PXFloatingPanel {
    Q_OBJECT

  public:
    explicit VPManualGuidePanel(QWidget* parent = nullptr);

    QPushButton* upButton;
    QPushButton* downButton;
    QPushButton* leftButton;
    QPushButton* rightButton;
    PXSlider* pulse;
};
