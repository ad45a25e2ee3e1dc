#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class INDIController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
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
//
// Each number field takes only what its setting takes (support/SettingLimits.h):
// a number, written with '.' or the locale's decimal separator, within the
// setting's limits, whole where it must be; the two ends of a slider range must
// leave values between them; the INDI port is a TCP port or empty. A field that
// holds anything else is refused while it is edited: it gets a red frame and a
// tool tip saying what it takes, the line above the buttons says the same for
// the first such field, and OK is disabled. OK pressed anyway (the Return key,
// a program) keeps the sheet open on that field and stores nothing.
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
    // and select the stored port, or nothing when it is not among them. A stored
    // number that its field would refuse shows the default, and so do both ends
    // of a stored range that holds no value.
    void load(const Settings& settings, const std::vector<std::string>& ports);
    // Writes every control to its key. A serial pop-up without a selection leaves
    // its key as it is; an empty device port, or one that is not plain ASCII,
    // removes "devicePort". A refused number field leaves its key as it is.
    void store(Settings& settings) const;

    // Closes the sheet as OK does, unless a field is refused (see above).
    void accept() override;
    QPushButton* okButton() const { return okButton_; }
    // The line that says why the first refused field is refused; empty when none is.
    QLabel* refusalText() const { return refusalText_; }

    QLineEdit* textField(const char* outlet) const;
    QCheckBox* checkBox(const char* outlet) const;
    QRadioButton* radioCell(const char* outlet) const;
    QComboBox* popup(const char* outlet) const;

  private:
    // A field that holds what its setting does not take, its page and why.
    struct Refusal {
        QLineEdit* field;
        int page;
        QString problem;
    };

    QWidget* page(int index);
    // The refused fields in the order of the sheet (a range after its ends).
    std::vector<Refusal> refusals() const;
    // Marks the refused fields, says why and enables OK only when none is.
    void checkFields();

    VPINDIServersPanel* indiServersPanel_;
    QTabWidget* tabs_ = nullptr;
    VPST4AdapterChoice* st4AdapterChoice_ = nullptr;
    QLabel* ownServerText_;
    QLabel* refusalText_ = nullptr;
    QPushButton* okButton_ = nullptr;
    std::vector<QWidget*> pages_;
};
