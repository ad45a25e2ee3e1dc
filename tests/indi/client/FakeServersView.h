#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "indi/client/INDIController.h"
#include "indi/client/INDIServersView.h"

// The servers table without widgets: shows the controller's rows at each
// reload, holds the two fields' texts, the selection and Remove's state.
class FakeServersView final : public INDIServersView {
  public:
    explicit FakeServersView(std::weak_ptr<INDIController> controller)
        : controller_(std::move(controller)) {}

    void reloadData() override {
        if (const auto controller = controller_.lock()) {
            rows = controller->serverRows();
        }
        ++reloads;
    }
    std::string hostText() const override { return host; }
    void setHostText(const std::string& text) override { host = text; }
    std::string portText() const override { return port; }
    void setPortText(const std::string& text) override { port = text; }
    std::optional<INDIServerRow> selectedRow() const override {
        if (!selected || *selected >= rows.size()) {
            return std::nullopt;
        }
        return rows[*selected];
    }
    void setRemoveEnabled(bool enabled) override { removeEnabled = enabled; }
    void showMessage(const std::string& text) override { message = text; }

    // The user selects a row as shown (none for no selection).
    void select(std::optional<size_t> row) {
        selected = row;
        if (const auto controller = controller_.lock()) {
            controller->selectionChanged();
        }
    }
    // The row shown for the host, if any.
    std::optional<INDIServerRow> rowFor(const std::string& shownHost) const {
        for (const auto& row : rows) {
            if (row.host == shownHost) {
                return row;
            }
        }
        return std::nullopt;
    }

    std::vector<INDIServerRow> rows;
    std::string host;
    std::string port;
    std::optional<size_t> selected;
    bool removeEnabled = false;
    std::string message;
    int reloads = 0;

  private:
    std::weak_ptr<INDIController> controller_;
};
