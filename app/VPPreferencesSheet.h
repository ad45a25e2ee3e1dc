#pragma once

#include <QDialog>
#include <memory>

class INDIController;
class VPINDIServersPanel;

// The Preferences sheet of the main window: for now the INDI servers panel,
// with OK and Cancel. It is made once, hidden, with the window; the
// application delegate fills it when it opens and stores it when it is
// confirmed (accepted()).
class VPPreferencesSheet : public QDialog {
  public:
    VPPreferencesSheet(std::shared_ptr<INDIController> indiController, QWidget* parent);

    VPINDIServersPanel* indiServersPanel() const { return indiServersPanel_; }

  private:
    VPINDIServersPanel* indiServersPanel_;
};
