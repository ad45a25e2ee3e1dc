#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "indi/protocol/INDIEnums.h"
#include "indi/protocol/INDIError.h"

class INDIProperty;

// One element of an INDI property. Held by its property (INDIDevice.h tells the
// ownership rules). The five kinds are the classes below; a plain INDIItem has
// the value text "Undefined". An item's elements use its property's type word.
class INDIItem {
  public:
    // Made with std::make_shared; the creator appends it to the property's
    // items (or keeps it aside). The label is nullopt when the definition had
    // none.
    INDIItem(const std::shared_ptr<INDIProperty>& property, std::string name,
             std::optional<std::string> label);
    virtual ~INDIItem();
    INDIItem(const INDIItem&) = delete;
    INDIItem& operator=(const INDIItem&) = delete;

    // The property that holds the item; null once it has gone.
    std::shared_ptr<INDIProperty> property() const { return property_.lock(); }
    const std::string& name() const { return name_; }
    const std::optional<std::string>& label() const { return label_; }
    // The property's name, a full stop and the item's name
    // ("CCD_FRAME.WIDTH"): the key by which device handlers know items.
    const std::string& fullName() const { return fullName_; }

    // The value as written in the property's vectors (unescaped).
    virtual std::string valueText() const;

    // The item's line of its property's def vector, "\n" included:
    //   <defSwitch name='DISABLE' label='Off'>Off</defSwitch>
    // The property's type word is "Undefined" once the property has gone.
    std::string defElement() const;
    // The same, appended, with the type word given by the property writing it.
    virtual void appendDefElement(std::string& out, std::string_view type) const;

  private:
    const std::weak_ptr<INDIProperty> property_;
    const std::string name_;
    const std::optional<std::string> label_;
    const std::string fullName_;
};

class INDITextItem final : public INDIItem {
  public:
    INDITextItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                 std::optional<std::string> label, std::string value);
    const std::string& value() const { return value_; }
    // Takes the text as it is: a long value that a short one replaces goes
    // with its room.
    void setValue(std::string value) { value_.swap(value); }
    std::string valueText() const override;

  private:
    std::string value_;
};

class INDISwitchItem final : public INDIItem {
  public:
    INDISwitchItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                   std::optional<std::string> label, bool value);
    // True is On.
    bool value() const { return value_; }
    void setValue(bool value) { value_ = value; }
    // "On" or "Off".
    std::string valueText() const override;

  private:
    bool value_;
};

class INDINumberItem final : public INDIItem {
  public:
    // The format is the printf-style format of the definition, kept as text.
    INDINumberItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                   std::optional<std::string> label, std::string format, double min, double max,
                   double step, double value);
    const std::string& format() const { return format_; }
    double min() const { return min_; }
    double max() const { return max_; }
    double step() const { return step_; }
    double value() const { return value_; }
    void setValue(double value) { value_ = value; }
    // The value in the short form (INDIText.h).
    std::string valueText() const override;
    // The format and the limits (long form) follow the name, the label follows
    // step, the value is in the short form; the element is always defNumber:
    //   <defNumber name='N' format='%6.2f' min='0.0' max='100.0' step='1.0'
    //   label='L'>2.5</defNumber>
    void appendDefElement(std::string& out, std::string_view type) const override;

  private:
    const std::string format_;
    const double min_;
    const double max_;
    const double step_;
    double value_;
};

class INDILightItem final : public INDIItem {
  public:
    INDILightItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                  std::optional<std::string> label, INDIState value);
    INDIState value() const { return value_; }
    void setValue(INDIState value) { value_ = value; }
    // The state's wire word.
    std::string valueText() const override;

  private:
    INDIState value_;
};

class INDIBLOBItem final : public INDIItem {
  public:
    // Not downloading and without a value at first.
    INDIBLOBItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                 std::optional<std::string> label, std::string format, int64_t size);
    // The BLOB's format (".fits"); one ending in ".z" marks zlib content.
    const std::string& format() const { return format_; }
    void setFormat(std::string format) { format_ = std::move(format); }
    // The declared size in bytes.
    int64_t size() const { return size_; }
    void setSize(int64_t size) { size_ = size; }
    // True while the content of a set vector's element is being received.
    bool downloading() const { return downloading_; }
    void setDownloading(bool downloading) { downloading_ = downloading; }
    // The path of the local file holding the received content.
    const std::optional<std::string>& value() const { return value_; }
    void setValue(std::optional<std::string> value) { value_ = std::move(value); }
    // Why the latest content gave no file, when it could not be received (it
    // was no base64, did not inflate, did not match its size, went beyond the
    // limit or could not be written); none after a content that gave one.
    const std::optional<INDIError>& failure() const { return failure_; }
    void setFailure(std::optional<INDIError> failure) { failure_ = std::move(failure); }
    // Empty: no BLOB content is ever written.
    std::string valueText() const override;

  private:
    std::string format_;
    int64_t size_;
    bool downloading_ = false;
    std::optional<std::string> value_;
    std::optional<INDIError> failure_;
};
