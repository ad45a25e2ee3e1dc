#include "ui/PXFloatingPanel.h"

#include <QGuiApplication>

PXFloatingPanel::PXFloatingPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &PXFloatingPanel::applicationStateChanged);
}

void PXFloatingPanel::setHidesOnDeactivate(bool hides) {
    hidesOnDeactivate_ = hides;
    if (!hides && hiddenByDeactivation_) {
        hiddenByDeactivation_ = false;
        show();
    }
}

void PXFloatingPanel::makeKeyAndOrderFront() {
    hiddenByDeactivation_ = false;
    show();
    raise();
    activateWindow();
}

void PXFloatingPanel::applicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
        if (hiddenByDeactivation_) {
            hiddenByDeactivation_ = false;
            show();
        }
    } else if (hidesOnDeactivate_ && isVisible()) {
        hiddenByDeactivation_ = true;
        hide();
    }
}
