#pragma once

#include <QWidget>

// A small tool window that floats above the application's windows. With
// hidesOnDeactivate set, it hides while another application is active and comes
// back when this one is active again, if it was showing when it hid.
class PXFloatingPanel : public QWidget {
    Q_OBJECT

  public:
    explicit PXFloatingPanel(QWidget* parent = nullptr);

    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    void setHidesOnDeactivate(bool hides);

    // Shows the panel in front and gives it the keyboard focus.
    void makeKeyAndOrderFront();

    // Follows the application's state; connected to the application at
    // construction.
    void applicationStateChanged(Qt::ApplicationState state);

  private:
    bool hidesOnDeactivate_ = true;
    bool hiddenByDeactivation_ = false;
};
