#include "property/ItemUriAccess.h"

#include "property/CvqUriManager.h"

namespace zr {
namespace property {

HRESULT SplitItemUri(const OLECHAR* text, ItemUriParts* parts, bool wantItemNames) {
    return CvqUriManager::ParseUri(zr::kel::WideString(text), parts->system, parts->experts,
                                   wantItemNames ? &parts->items : nullptr, !wantItemNames);
}

HRESULT ItemUriSystem(const OLECHAR* text, Halden::CzrSystemUrl* system) {
    // The text is read from a string each thread keeps, whose block serves the next text of
    // about the same length; a block beyond k_KeptUriUnits is given back after the read.
    static thread_local zr::kel::WideString t_text;
    t_text.assign(text, zr::kel::detail::TextLength(text));
    const HRESULT hr = CvqUriManager::CheckUri(t_text, *system);
    if (t_text.capacity() > CvqUriManager::k_KeptUriUnits) zr::kel::WideString().swap(t_text);
    return hr;
}

bool SameSystem(const ItemUriParts& a, const ItemUriParts& b) {
    return !(a.system != b.system);
}

HRESULT RestampItemUri(const ItemUriParts& parts, IvqSysPropertyBag* bag) {
    return CvqUriManager::UpdateItemUri(parts.system, bag);
}

HRESULT RestampItemUri(const Halden::CzrSystemUrl& system, IvqSysPropertyBag* bag) {
    return CvqUriManager::UpdateItemUri(system, bag);
}

}  // namespace property
}  // namespace zr
