#include "app/VPPreferencesSheet.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "app/VPINDIServersPanel.h"

VPPreferencesSheet::VPPreferencesSheet(std::shared_ptr<INDIController> indiController,
                                       QWidget* parent)
    : QDialog(parent), indiServersPanel_(new VPINDIServersPanel(std::move(indiController), this)) {
    setObjectName(QStringLiteral("preferencesSheet"));
    setWindowTitle(QStringLiteral("Preferences"));
    setWindowModality(Qt::WindowModal);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(indiServersPanel_, 1);
    layout->addWidget(buttons);
    resize(460, 360);
}
