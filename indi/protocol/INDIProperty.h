#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indi/protocol/INDIEnums.h"

class INDIDevice;
class INDIGroup;
class INDIItem;

// One INDI property (a vector) of a group, with its items in the order they
// were added. Held by its group (INDIDevice.h tells the ownership rules). The
// five kinds are the classes below; a plain INDIProperty has the type word
// "Undefined".
//
// The property writes itself as the def and set vectors a server sends, line by
// line with "\n" and no carriage return; names, labels and text values are
// escaped (INDIText.h), item values are their valueText:
//
//   <defSwitchVector device='D' name='DEBUG' group='G' state='Idle' perm='rw' rule='OneOfMany'>
//     <defSwitch name='ENABLE'>On</defSwitch>
//     <defSwitch name='DISABLE' label='Off'>Off</defSwitch>
//   </defSwitchVector>
//
// A set vector has the same attributes and "  <oneSwitch name='ENABLE'>On</oneSwitch>"
// lines, without item labels; a BLOB property's one elements are empty.
class INDIProperty : public std::enable_shared_from_this<INDIProperty> {
  public:
    // Made with std::make_shared; the creator appends it to the group's
    // properties. The label is nullopt when the definition had none.
    INDIProperty(const std::shared_ptr<INDIGroup>& group, std::string name,
                 INDIPermission permission, INDIState state, std::optional<std::string> label);
    virtual ~INDIProperty();
    INDIProperty(const INDIProperty&) = delete;
    INDIProperty& operator=(const INDIProperty&) = delete;

    // The group that holds the property, and that group's device; null once
    // they have gone.
    std::shared_ptr<INDIGroup> group() const { return group_.lock(); }
    std::shared_ptr<INDIDevice> device() const;

    const std::string& name() const { return name_; }
    INDIPermission permission() const { return permission_; }
    INDIState state() const { return state_; }
    void setState(INDIState state) { state_ = state; }
    const std::optional<std::string>& label() const { return label_; }

    std::vector<std::shared_ptr<INDIItem>>& items() { return items_; }
    const std::vector<std::shared_ptr<INDIItem>>& items() const { return items_; }
    // Guards items() where the tree is shared.
    std::recursive_mutex& itemsLock() const { return itemsLock_; }
    // Makes an item of this property (one of the INDIItem classes, given its
    // fields after the property) and appends it to items().
    template <class Item, class... Fields>
    std::shared_ptr<Item> addItem(Fields&&... fields) {
        auto item = std::make_shared<Item>(shared_from_this(), std::forward<Fields>(fields)...);
        items_.push_back(item);
        return item;
    }

    // "Text", "Switch", "Number", "Light" or "BLOB" by class; "Undefined" here.
    // The property's items use the same word.
    virtual std::string_view typeName() const;

    // The attributes of the property's vectors, from "device='" to the closing
    // apostrophe of perm (of rule for a switch property):
    // device='D' name='P' group='G' [label='L' ]state='Idle' perm='rw'[ rule='OneOfMany']
    std::string attributes() const;
    std::string defVector() const;
    std::string setVector() const;
    // The set vector with a message for the client, as the attribute
    // message='M' (escaped) after the others.
    std::string setVector(std::string_view message) const;

  protected:
    virtual void appendAttributes(std::string& out) const;

  private:
    // The def ("def", the items' def elements) or set ("set", one elements)
    // vector.
    std::string vectorText(std::string_view kind, bool definitions,
                           std::optional<std::string_view> message = std::nullopt) const;

    const std::weak_ptr<INDIGroup> group_;
    const std::string name_;
    const INDIPermission permission_;
    INDIState state_;
    const std::optional<std::string> label_;
    std::vector<std::shared_ptr<INDIItem>> items_;
    mutable std::recursive_mutex itemsLock_;
};

class INDITextProperty final : public INDIProperty {
  public:
    using INDIProperty::INDIProperty;
    std::string_view typeName() const override;
};

class INDISwitchProperty final : public INDIProperty {
  public:
    INDISwitchProperty(const std::shared_ptr<INDIGroup>& group, std::string name,
                       INDIPermission permission, INDIState state, std::optional<std::string> label,
                       INDIRule rule);
    std::string_view typeName() const override;
    INDIRule rule() const { return rule_; }

  protected:
    void appendAttributes(std::string& out) const override;

  private:
    const INDIRule rule_;
};

class INDINumberProperty final : public INDIProperty {
  public:
    using INDIProperty::INDIProperty;
    std::string_view typeName() const override;
};

class INDILightProperty final : public INDIProperty {
  public:
    using INDIProperty::INDIProperty;
    std::string_view typeName() const override;
};

class INDIBLOBProperty final : public INDIProperty {
  public:
    using INDIProperty::INDIProperty;
    std::string_view typeName() const override;
};
