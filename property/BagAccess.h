// Reads and writes of one bag by a step that makes many of them: a bag of this module is
// locked (its batch lock) for the life of the access and read and written in place, without a
// lock or a copy per call; a bag of another implementation is reached through its interface,
// call by call, and not locked. Each call answers and acts as the interface method of its kind.
//
// The access takes that one bag's lock only: a step that reaches several bags this way holds
// one access at a time, or takes them in the order the system's two-bag steps take them.
#ifndef ZR_PROPERTY_BAGACCESS_H
#define ZR_PROPERTY_BAGACCESS_H

#include "com/CzrBStr.h"
#include "property/CvqDynamicPropertyBag.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace property {

class BagAccess {
public:
    explicit BagAccess(IvqSysPropertyBag* bag) : bag_(bag), own_(CvqDynamicPropertyBag::FromInterface(bag)) {
        if (own_ != nullptr) own_->HoldBatch();
    }
    ~BagAccess() {
        if (own_ != nullptr) own_->ReleaseHeldBatch();
    }
    BagAccess(const BagAccess&) = delete;
    BagAccess& operator=(const BagAccess&) = delete;

    IvqSysPropertyBag* Bag() const { return bag_; }
    // The bag as a bag of this module, locked; null for another implementation.
    CvqDynamicPropertyBag* Own() const { return own_; }

    HRESULT Type(vqSysAttributeTagID tag, vqSysAttributeType* type) const {
        return own_ != nullptr ? own_->HeldType(tag, type) : bag_->GetPropertyType(tag, type);
    }
    HRESULT GetBoolean(vqSysAttributeTagID tag, BOOL* value) const {
        return own_ != nullptr ? own_->HeldGetBoolean(tag, value) : bag_->GetBooleanProperty(tag, value);
    }
    HRESULT GetInteger(vqSysAttributeTagID tag, LONG* value) const {
        return own_ != nullptr ? own_->HeldGet(tag, value) : bag_->GetIntegerProperty(tag, value);
    }
    HRESULT GetUnsigned(vqSysAttributeTagID tag, DWORD* value) const {
        return own_ != nullptr ? own_->HeldGet(tag, value) : bag_->GetUnsignedIntegerProperty(tag, value);
    }
    HRESULT GetGuid(vqSysAttributeTagID tag, GUID* value) const {
        return own_ != nullptr ? own_->HeldGet(tag, value) : bag_->GetGuidProperty(tag, value);
    }
    // The string: in place for a bag of this module (valid while the access lives and the tag
    // is not written), else copied into `copy`; null for a null string.
    HRESULT GetText(vqSysAttributeTagID tag, CzrBStr* copy, const OLECHAR** text) const {
        *text = nullptr;
        if (own_ != nullptr) return own_->HeldGetText(tag, text);
        copy->Empty();
        const HRESULT hr = bag_->GetStringProperty(tag, &*copy);
        if (SUCCEEDED(hr)) *text = copy->get();
        return hr;
    }
    HRESULT SetBoolean(vqSysAttributeTagID tag, BOOL value) const {
        return own_ != nullptr ? own_->HeldSetBoolean(tag, value) : bag_->SetBooleanProperty(tag, value);
    }
    HRESULT SetInteger(vqSysAttributeTagID tag, LONG value) const {
        return own_ != nullptr ? own_->HeldSet(tag, value) : bag_->SetIntegerProperty(tag, value);
    }
    HRESULT SetUnsigned(vqSysAttributeTagID tag, DWORD value) const {
        return own_ != nullptr ? own_->HeldSet(tag, value) : bag_->SetUnsignedIntegerProperty(tag, value);
    }
    HRESULT SetGuid(vqSysAttributeTagID tag, GUID value) const {
        return own_ != nullptr ? own_->HeldSet(tag, value) : bag_->SetGuidProperty(tag, value);
    }
    HRESULT SetText(vqSysAttributeTagID tag, const OLECHAR* value) const {
        return own_ != nullptr ? own_->HeldSetText(tag, value) : bag_->SetStringProperty(tag, value);
    }

private:
    IvqSysPropertyBag* bag_;
    CvqDynamicPropertyBag* own_;
};

}  // namespace property
}  // namespace zr

#endif  // ZR_PROPERTY_BAGACCESS_H
