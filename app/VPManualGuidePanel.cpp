/*
 * Builds a floating panel with four direction buttons set in a cross on a grid and a pulse-length
 * slider below them. The buttons start disabled and do not act as default buttons, so something
 * else must enable them. Object names let other code find each widget by name.
 */
#include "app/VPManualGuidePanel.h"

#include <QGridLayout>
#include <QLabel>

VPManualGuidePanel::VPManualGuidePanel(QWidget* parent)
    : PXFloatingPanel(parent),
      upButton(new QPushButton(tr("North"), this)),
      downButton(new QPushButton(tr("South"), this)),
      leftButton(new QPushButton(tr("West"), this)),
      rightButton(new QPushButton(tr("East"), this)),
      pulse(new PXSlider(this)) {
    setWindowTitle(tr("Manual Guide Control"));
    setObjectName("manualControlPanel");
    upButton->setObjectName("upButton");
    downButton->setObjectName("downButton");
    leftButton->setObjectName("leftButton");
    rightButton->setObjectName("rightButton");
    pulse->setObjectName("pulse");
    // Pulses of 0.1 to 5 seconds; 1 second at first.
    pulse->setMinValue(0.1);
    pulse->setMaxValue(5);
    pulse->setDoubleValue(1);
    // With autoDefault off, pressing Return inside the panel never triggers a slew button.
    for (QPushButton* button : {upButton, downButton, leftButton, rightButton}) {
        button->setEnabled(false);
        button->setAutoDefault(false);
    }

    // Rows 0 to 2 form a cross around an empty centre cell: North above, South below, West and
    // East at either side. The slider spans columns 1 and 2 of row 3, beside its label.
    auto* layout = new QGridLayout(this);
    layout->addWidget(upButton, 0, 1);
    layout->addWidget(leftButton, 1, 0);
    layout->addWidget(rightButton, 1, 2);
    layout->addWidget(downButton, 2, 1);
    layout->addWidget(new QLabel(tr("Pulse:"), this), 3, 0);
    layout->addWidget(pulse, 3, 1, 1, 2);
}
