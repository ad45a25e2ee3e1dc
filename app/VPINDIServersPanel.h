#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "indi/client/INDIController.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class VPINDIServersModel;

// The INDI servers part of the Preferences sheet: the table of servers with a
// status light each (green connected, yellow known but not connected, grey
// found but not yet resolved), the host and port fields, Add and Remove, a note
// line, and a button for each companion INDI application that is installed
// (an executable of its name on PATH; none is offered otherwise).
//
// The panel is the controller's servers view for as long as it lives; its
// buttons and selection call the controller's actions. Main thread only.
class VPINDIServersPanel : public QWidget {
  public:
    explicit VPINDIServersPanel(std::shared_ptr<INDIController> controller,
                                QWidget* parent = nullptr);
    ~VPINDIServersPanel() override;

    QTableView* serversView() const { return serversView_; }
    QLineEdit* hostText() const { return hostText_; }
    QLineEdit* portText() const { return portText_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QLabel* messageText() const { return messageText_; }
    // The buttons of the companion applications found, in order.
    const std::vector<QPushButton*>& companionButtons() const { return companionButtons_; }

    // Starts the companion application of that name, when it was found.
    void startMorvaquentApp();
    void startSallowdeneApp();

    // The servers view the controller talks to.
    class View;

  private:
    void addCompanionButtons(QWidget* row);
    void startCompanion(const QString& name);
    void reloadData();
    void restoreSelection(int row);
    std::optional<INDIServerRow> selectedRow() const;

    const std::weak_ptr<INDIController> controller_;
    VPINDIServersModel* model_;
    QTableView* serversView_;
    QLineEdit* hostText_;
    QLineEdit* portText_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QLabel* messageText_;
    std::vector<QPushButton*> companionButtons_;
    std::shared_ptr<View> view_;
};
