/*
 * Builds a dialog holding a PDF view that shows every page fitted to its width. Each show()
 * reloads the What's New document into that view and runs the dialog modally until the user closes
 * it. The view and the document are children of the dialog, so deleting the dialog frees them too.
 */
#include "app/PXWhatsNew.h"

#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QVBoxLayout>

#include "app/VPDocuments.h"
#include "support/Log.h"

PXWhatsNew::PXWhatsNew(std::filesystem::path documents, QWidget* parent)
    : documents_(std::move(documents)), panel_(new QDialog(parent)) {
    panel_->setObjectName(QStringLiteral("whatsNewPanel"));
    panel_->setWindowTitle(QStringLiteral("What's New"));
    panel_->setWindowModality(Qt::ApplicationModal);
    view_ = new QPdfView(panel_);
    view_->setObjectName(QStringLiteral("whatsNewView"));
    view_->setPageMode(QPdfView::PageMode::MultiPage);
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // A short document renders quickly on the GUI thread; the view's own render
    // thread would outlive the view.
    if (auto* renderer = view_->findChild<QPdfPageRenderer*>()) {
        renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
    }
    document_ = new QPdfDocument(panel_);
    view_->setDocument(document_);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    panel_->resize(640, 720);
}

PXWhatsNew::~PXWhatsNew() {
    // panel_ is a QPointer. If the parent window has already deleted the dialog, data() is null
    // and this delete does nothing.
    delete panel_.data();
}

bool PXWhatsNew::show() {
    const std::filesystem::path file = documentFile(documents_, kWhatsNewDocument);
    if (document_->load(QString::fromStdString(file.string())) != QPdfDocument::Error::None) {
        logMessage("What's New document not readable: " + file.string());
        return false;
    }
    panel_->exec();
    return true;
}
