#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class INDIController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class Settings;
class VPINDIServersPanel;
class VPST4AdapterChoice;

// The Preferences sheet of the main window, a window-modal dialog with OK and
// Cancel: guiding limits, display, camera families, mounts and INDI (the INDI
// servers panel with the INDI mount's device port). It is made once, hidden,
// with the window. Every control is named (objectName) after its outlet; the
// settings keys, stored types and the values shown for absent keys are those of
// the table in VPPreferencesSheet.cpp.
//
// load() fills the controls from a settings store, store() writes them back;
// the application delegate runs both around the controllers' own preference
// steps. Cancel writes nothing. Main thread only.
class VPPreferencesSheet : public QDialog {
  public:
    VPPreferencesSheet(std::shared_ptr<INDIController> indiController, QWidget* parent);

    VPINDIServersPanel* indiServersPanel() const { return indiServersPanel_; }
    // The USB ST4 adapter's pop-up on the Mounts page, which load() and store()
    // leave alone: it is filled and stored with the USB modems present.
    VPST4AdapterChoice* st4AdapterChoice() const { return st4AdapterChoice_; }

    // Shows on the INDI page where other programs reach the application's own
    // INDI device: the port it listens on, or that it is not running (none).
    void showOwnServerPort(std::optional<int> port);
    QLabel* ownServerText() const { return ownServerText_; }

    // Fills every control from the settings; the two serial pop-ups list `ports`
    // and select the stored port, or nothing when it is not among them.
    void load(const Settings& settings, const std::vector<std::string>& ports);
    // Writes every control to its key. A serial pop-up without a selection leaves
    // its key as it is; an empty device port, or one that is not plain ASCII,
    // removes "devicePort". Numeric fields store their leading number (0 when
    // there is none); one that is not a finite number within range ("nan",
    // "inf", "1e400") is not stored, and the field shows the number it held
    // before again, as it does when the user leaves it.
    void store(Settings& settings) const;

    QLineEdit* textField(const char* outlet) const;
    QCheckBox* checkBox(const char* outlet) const;
    QRadioButton* radioCell(const char* outlet) const;
    QComboBox* popup(const char* outlet) const;

  private:
    QWidget* page(int index);

    VPINDIServersPanel* indiServersPanel_;
    VPST4AdapterChoice* st4AdapterChoice_ = nullptr;
    QLabel* ownServerText_;
    std::vector<QWidget*> pages_;
};
