#pragma once

#include <QDialog>
#include <QPointer>
#include <filesystem>

class QPdfDocument;
class QPdfView;

// The What's New panel: the document WhatsNew.pdf of the documents folder in a
// PDF view, run as an application-modal panel of the main window; the panel
// goes with this object. Main thread only.
class PXWhatsNew {
  public:
    PXWhatsNew(std::filesystem::path documents, QWidget* parent);
    ~PXWhatsNew();
    PXWhatsNew(const PXWhatsNew&) = delete;
    PXWhatsNew& operator=(const PXWhatsNew&) = delete;

    // Shows the document and returns when the user has closed the panel. Without
    // a readable document it logs that and returns false at once.
    bool show();

    QDialog* panel() const { return panel_; }
    QPdfView* view() const { return view_; }

  private:
    const std::filesystem::path documents_;
    QPointer<QDialog> panel_;
    QPdfView* view_;
    QPdfDocument* document_;
};
