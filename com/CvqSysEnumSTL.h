// The concrete enumerators: item names, interface pointers and attribute tags. Each owns its
// container (built by its creator and handed over) and clones into an independent copy.
#ifndef ZR_COM_CVQSYSENUMSTL_H
#define ZR_COM_CVQSYSENUMSTL_H

#include <list>
#include <vector>

#include "com/ZREnumOnSTL.h"
#include "kel/StringBase.h"
#include "vqSysEnumerators.h"
#include "vqSysPropertyBag.h"

namespace zr {
namespace com {

// Strings are handed out as new length-prefixed strings.
struct StringElementPolicy {
    using Container = std::list<zr::kel::WideString>;
    static HRESULT copy(OLECHAR** dest, const zr::kel::WideString* src) {
        *dest = ZRSysAllocString(src->c_str());
        return *dest != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static void destroy(OLECHAR** p) {
        ZRSysFreeString(*p);
        *p = nullptr;
    }
    static void duplicate(Container& to, const zr::kel::WideString& s) { to.push_back(s); }
    static void release(Container&) {}
};

// Interface pointers are held with one reference each and handed out with a new one.
template <class I>
struct InterfaceElementPolicy {
    using Container = std::list<I*>;
    static HRESULT copy(I** dest, I* const* src) {
        *dest = ComAddRef(*src);
        return S_OK;
    }
    static void destroy(I** p) {
        I* held = *p;
        *p = nullptr;
        if (held != nullptr) held->Release();
    }
    static void duplicate(Container& to, I* p) {
        to.push_back(p);
        ComAddRef(p);
    }
    static void release(Container& c) {
        for (I*& slot : c) destroy(&slot);
    }
};

// Tags are held ascending and once each.
struct TagElementPolicy {
    using Container = std::vector<vqSysAttributeTagID>;
    static HRESULT copy(vqSysAttributeTagID* dest, const vqSysAttributeTagID* src) {
        *dest = *src;
        return S_OK;
    }
    static void destroy(vqSysAttributeTagID*) {}
    static void duplicate(Container& to, vqSysAttributeTagID tag) { to.push_back(tag); }
    static void release(Container&) {}
};

}  // namespace com
}  // namespace zr

class CvqSysEnumItemNamesSTL
    : public CZRComEnumOwning<CvqSysEnumItemNamesSTL, IvqSysEnumStringList, &IID_IvqSysEnumStringList, OLECHAR*,
                              zr::com::StringElementPolicy, zr::com::StringElementPolicy::Container> {};

class CvqSysEnumPropertyTagsSTL
    : public CZRComEnumOwning<CvqSysEnumPropertyTagsSTL, IvqSysEnumPropertyTag, &IID_IvqSysEnumPropertyTag,
                              vqSysAttributeTagID, zr::com::TagElementPolicy,
                              zr::com::TagElementPolicy::Container> {};

// An enumerator of interface pointers of type I (expert information, import results, ...).
template <class EnumInterface, const IID* piid, class I>
class CvqSysEnumInterfacesSTL
    : public CZRComEnumOwning<CvqSysEnumInterfacesSTL<EnumInterface, piid, I>, EnumInterface, piid, I*,
                              zr::com::InterfaceElementPolicy<I>,
                              typename zr::com::InterfaceElementPolicy<I>::Container> {};

#endif  // ZR_COM_CVQSYSENUMSTL_H
