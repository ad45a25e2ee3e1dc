/*
 * Lists INDI servers and lets the user add or remove one, acting as the INDIServersView of a
 * shared INDIController. The controller drives the panel: through View it reads the fields and the
 * selection, and it calls reloadData. reloadData refills the model from serverRows and keeps the
 * selected server selected by its key. The buttons and selection changes call back into the
 * controller through a weak pointer, so the panel never keeps it alive. Optional buttons start
 * companion programs found on PATH.
 */
#include "app/VPINDIServersPanel.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>
#include <array>

#include "support/Log.h"
#include "ui/PXElidedLabel.h"
#include "ui/PXStatusImage.h"

namespace {

// ColumnCount comes last, so it always equals the number of columns before it.
enum Column { HostColumn, PortColumn, ColumnCount };

// Found maps to no light, and so does any value outside the three cases, through the return after
// the switch.
PXStatusLight lightOf(INDIServerState state) {
    switch (state) {
        case INDIServerState::Connected:
            return PXStatusLight::Available;
        case INDIServerState::Resolved:
            return PXStatusLight::PartiallyAvailable;
        case INDIServerState::Found:
            break;
    }
    return PXStatusLight::None;
}

// The program of a companion application: its name, or the name in lower
// case, found on PATH; empty when neither is there.
QString companionProgram(const QString& name) {
    // findExecutable searches PATH; the lower-case retry finds a program installed under a
    // lower-case name.
    QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        program = QStandardPaths::findExecutable(name.toLower());
    }
    return program;
}

}  // namespace

// The rows as the controller listed them at the last reload.
class VPINDIServersModel final : public QAbstractTableModel {
  public:
    explicit VPINDIServersModel(QObject* parent) : QAbstractTableModel(parent) {
        // The pixmaps are made once, indexed by each state's numeric value, rather than at every
        // paint.
        for (auto state :
             {INDIServerState::Found, INDIServerState::Resolved, INDIServerState::Connected}) {
            lights_[static_cast<size_t>(state)] = statusLightPixmap(lightOf(state));
        }
    }

    // A full reset makes the view drop its selection, which is why reloadData saves the selection
    // first and restores it after.
    void setRows(std::vector<INDIServerRow> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<INDIServerRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent) const override {
        // The table is flat: a valid parent, which would be a child level, has no rows.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
            return {};
        }
        const INDIServerRow& row = rows_[static_cast<size_t>(index.row())];
        if (role == Qt::DisplayRole) {
            // Both columns show text exactly as the controller gives it; the port is text, not a
            // number.
            return QString::fromStdString(index.column() == HostColumn ? row.host : row.port);
        }
        if (role == Qt::DecorationRole && index.column() == HostColumn) {
            return lights_[static_cast<size_t>(row.state)];
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Only horizontal headers have text; the vertical header is hidden.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return {};
        }
        return section == HostColumn ? QStringLiteral("Host") : QStringLiteral("Port");
    }

  private:
    std::vector<INDIServerRow> rows_;
    std::array<QPixmap, 3> lights_;
};

// Adapts the panel to the controller's view interface. It refers to the panel, so the destructor
// takes it back from the controller.
class VPINDIServersPanel::View final : public INDIServersView {
  public:
    explicit View(VPINDIServersPanel& panel) : panel_(panel) {}

    void reloadData() override { panel_.reloadData(); }
    std::string hostText() const override { return panel_.hostText_->text().toStdString(); }
    void setHostText(const std::string& text) override {
        panel_.hostText_->setText(QString::fromStdString(text));
    }
    std::string portText() const override { return panel_.portText_->text().toStdString(); }
    void setPortText(const std::string& text) override {
        panel_.portText_->setText(QString::fromStdString(text));
    }
    std::optional<INDIServerRow> selectedRow() const override { return panel_.selectedRow(); }
    void setRemoveEnabled(bool enabled) override { panel_.removeButton_->setEnabled(enabled); }
    void showMessage(const std::string& text) override {
        // The message goes into the tooltip too, so elided text can still be read in full.
        setTextAndToolTip(*panel_.messageText_, QString::fromStdString(text));
    }

  private:
    VPINDIServersPanel& panel_;
};

VPINDIServersPanel::VPINDIServersPanel(std::shared_ptr<INDIController> controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      model_(new VPINDIServersModel(this)),
      serversView_(new QTableView(this)),
      hostText_(new QLineEdit(this)),
      portText_(new QLineEdit(this)),
      addButton_(new QPushButton(QStringLiteral("Add"), this)),
      removeButton_(new QPushButton(QStringLiteral("Remove"), this)),
      // One line, elided: it may repeat what was typed in the fields.
      messageText_(new PXElidedLabel(this)),
      view_(std::make_shared<View>(*this)) {
    serversView_->setObjectName(QStringLiteral("serversView"));
    hostText_->setObjectName(QStringLiteral("hostText"));
    portText_->setObjectName(QStringLiteral("portText"));
    addButton_->setObjectName(QStringLiteral("addButton"));
    removeButton_->setObjectName(QStringLiteral("removeButton"));
    messageText_->setObjectName(QStringLiteral("messageText"));

    // The model must be set before selectionModel() is connected below, because setModel replaces
    // the selection model.
    serversView_->setModel(model_);
    serversView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    serversView_->setSelectionMode(QAbstractItemView::SingleSelection);
    serversView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    serversView_->verticalHeader()->hide();
    serversView_->horizontalHeader()->setSectionResizeMode(HostColumn, QHeaderView::Stretch);
    serversView_->horizontalHeader()->setSectionResizeMode(PortColumn,
                                                           QHeaderView::ResizeToContents);
    hostText_->setPlaceholderText(QStringLiteral("Host"));
    portText_->setPlaceholderText(QStringLiteral("Port"));
    portText_->setMaximumWidth(80);
    // Remove starts disabled; the controller enables it through setRemoveEnabled.
    removeButton_->setEnabled(false);

    auto* fields = new QHBoxLayout;
    fields->addWidget(hostText_, 1);
    fields->addWidget(portText_);
    fields->addWidget(addButton_);
    fields->addWidget(removeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(serversView_, 1);
    layout->addLayout(fields);
    layout->addWidget(messageText_);
    auto* companions = new QWidget(this);
    addCompanionButtons(companions);
    layout->addWidget(companions);
    // The row is hidden when neither companion program was found.
    companions->setVisible(!companionButtons_.empty());

    const std::weak_ptr<INDIController> weak = controller_;
    // Wraps a controller member function in a slot that does nothing once the controller is gone.
    const auto action = [weak](void (INDIController::*method)()) {
        return [weak, method] {
            if (const auto controller = weak.lock()) {
                ((*controller).*method)();
            }
        };
    };
    // With this panel as context, the connections end when the panel is destroyed.
    connect(addButton_, &QPushButton::clicked, this, action(&INDIController::addServerAction));
    connect(removeButton_, &QPushButton::clicked, this,
            action(&INDIController::removeServerAction));
    connect(serversView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            action(&INDIController::selectionChanged));

    // With no controller, the panel shows an empty table and its buttons do nothing.
    if (controller) {
        controller->setServersView(view_);
    }
    reloadData();
}

VPINDIServersPanel::~VPINDIServersPanel() {
    // Clearing the view stops the controller from calling View, which refers to this panel, after
    // the panel is gone.
    if (const auto controller = controller_.lock()) {
        controller->setServersView({});
    }
}

void VPINDIServersPanel::addCompanionButtons(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::pair<QString, void (VPINDIServersPanel::*)()> companions[] = {
        {QStringLiteral("Morvaquent"), &VPINDIServersPanel::startMorvaquentApp},
        {QStringLiteral("Sallowdene"), &VPINDIServersPanel::startSallowdeneApp}};
    for (const auto& [name, start] : companions) {
        // Programs are looked up once, here; one installed later gets no button until the panel is
        // built again.
        if (companionProgram(name).isEmpty()) {
            continue;
        }
        auto* button = new QPushButton(QStringLiteral("Start %1").arg(name), row);
        button->setObjectName(QStringLiteral("start%1Button").arg(name));
        // start is copied by an init-capture because a structured binding cannot be captured
        // directly in C++17.
        connect(button, &QPushButton::clicked, this, [this, start = start] { (this->*start)(); });
        layout->addWidget(button);
        companionButtons_.push_back(button);
    }
    layout->addStretch(1);
}

void VPINDIServersPanel::startMorvaquentApp() {
    startCompanion(QStringLiteral("Morvaquent"));
}

void VPINDIServersPanel::startSallowdeneApp() {
    startCompanion(QStringLiteral("Sallowdene"));
}

void VPINDIServersPanel::startCompanion(const QString& name) {
    const QString program = companionProgram(name);
    // The program is looked up again at click time. If it is gone or will not start, the failure
    // is both logged and shown.
    if (program.isEmpty() || !QProcess::startDetached(program, {})) {
        const QString message = QStringLiteral("%1 could not be started").arg(name);
        logMessage(message.toStdString());
        setTextAndToolTip(*messageText_, message);
    }
}

void VPINDIServersPanel::reloadData() {
    // The selection is read before setRows, because the model reset clears it.
    const std::optional<INDIServerRow> selected = selectedRow();
    const auto controller = controller_.lock();
    model_->setRows(controller ? controller->serverRows() : std::vector<INDIServerRow>{});
    if (!selected) {
        return;
    }
    const auto& rows = model_->rows();
    for (size_t row = 0; row < rows.size(); ++row) {
        // Rows are matched by key, not by position: if the selected server was row 2 and a server
        // ahead of it is removed, row 1 is selected.
        if (rows[row].key == selected->key) {
            // The same server stays selected, wherever its row went.
            const QSignalBlocker quiet(serversView_->selectionModel());
            // Signals are blocked so restoring the selection does not reach the controller as a
            // new choice. With them blocked, the viewport is repainted by hand.
            restoreSelection(static_cast<int>(row));
            serversView_->viewport()->update();
            return;
        }
    }
    // The selected server has gone: the selection is empty now.
    if (controller) {
        // The controller is told here because the reset clears the selection without emitting
        // selectionChanged.
        controller->selectionChanged();
    }
}

void VPINDIServersPanel::restoreSelection(int row) {
    // ClearAndSelect with Rows selects the whole row, the same way a click does in SelectRows
    // mode.
    serversView_->selectionModel()->select(
        model_->index(row, HostColumn),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

std::optional<INDIServerRow> VPINDIServersPanel::selectedRow() const {
    const QModelIndexList rows = serversView_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    const int row = rows.front().row();
    // A selected row the model no longer has gives nothing rather than an out-of-range read.
    if (row < 0 || row >= static_cast<int>(model_->rows().size())) {
        return std::nullopt;
    }
    // The row is returned by value, so the caller's copy stays valid across a later setRows.
    return model_->rows()[static_cast<size_t>(row)];
}
