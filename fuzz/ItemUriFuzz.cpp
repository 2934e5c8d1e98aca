// Fuzz target of item URIs: the bytes, one unit each (Latin-1), as an item URI text.
// - A system URL written with ToString reads back as the same URL.
// - A URI that parses with its item names, and can be written, reads back into the same
//   parts (system URL, expert names, item names); read without item names it gives the same
//   system URL and experts.
// - A bag whose driver slots hold those names, in reverse precedence order, is stamped with
//   the same text.
// Nothing may crash, leak, or answer a code other than the URI's own failure. Host names are
// never resolved: the resolver stand-in finds none, so only this controller's own names and
// addresses are local.
#include <cstddef>
#include <cstdint>

#include "com/CzrBStr.h"
#include "platform/NetworkTesting.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqUriManager.h"
#include "vqSysAttributeTags.h"

using Halden::CzrSystemUrl;
using zr::kel::size_type;
using zr::kel::WideString;
using Names = CvqUriManager::StringVector;

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool SameUrl(const CzrSystemUrl& a, const CzrSystemUrl& b) {
    return a.GetKind() == b.GetKind() && a.GetHost().compare(b.GetHost()) == 0 &&
           a.GetProtocol() == b.GetProtocol() && a.GetPort() == b.GetPort();
}

bool SameNames(const Names& a, const Names& b) {
    if (a.size() != b.size()) return false;
    for (size_type i = 0; i < a.size(); ++i) {
        if (a[i].compare(b[i]) != 0) return false;
    }
    return true;
}

void CheckSystemUrl(const WideString& text) {
    const CzrSystemUrl url(text);
    Check(url.GetKind() <= CzrSystemUrl::k_KindInvalid && url.GetProtocol() <= CzrSystemUrl::k_ProtocolHttps);
    Check(!url.GetHost().empty());
    Check(SameUrl(CzrSystemUrl(url.ToString(url.GetProtocol(), url.GetPort())), url));
}

// The slots are written lowest precedence first, so stamping has to reverse them.
void CheckStamp(const CzrSystemUrl& url, const Names& experts, const Names& items,
                const WideString& expected) {
    CZRComObject<CvqDynamicPropertyBag>* bag = CvqDynamicPropertyBag::Create();
    const uint32_t n = experts.size();
    Check(bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, static_cast<LONG>(n)) == S_OK);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t slot = n - 1 - i;
        Check(bag->SetStringProperty(vqSysAttrTag_DriverExpertName0 + slot, experts[i].c_str()) == S_OK);
        Check(bag->SetStringProperty(vqSysAttrTag_DriverItemId0 + slot, items[i].c_str()) == S_OK);
        Check(bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0 + slot, u"") == S_OK);
        Check(bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + slot, -static_cast<LONG>(i)) == S_OK);
    }
    Check(CvqUriManager::UpdateItemUri(url, bag) == S_OK);
    CzrBStr stamped;
    Check(bag->GetStringProperty(vqSysAttrTag_ItemURI, &stamped) == S_OK);
    Check(WideString(stamped.get()).compare(expected) == 0);
    Check(bag->ReleaseBatchLock() == E_FAIL);  // no hold left behind
    bag->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool offline = [] {
        zr::platform::SetHostNameForTesting("fuzz-host");
        zr::platform::SetResolverForTesting([](const std::string&, const addrinfo&) {
            zr::platform::FakeResolverAnswer answer;
            answer.status = EAI_NONAME;
            return answer;
        });
        return true;
    }();
    Check(offline);
    if (size > 4096) return 0;
    WideString text;
    for (size_t i = 0; i < size; ++i) {
        const char16_t unit = data[i];
        text.append(&unit, 1);
    }

    CheckSystemUrl(text);

    // Checking the URI gives the result and system URL of a parse without item names.
    {
        CzrSystemUrl parsed;
        Names parsedExperts;
        const HRESULT expected = CvqUriManager::ParseUri(text, parsed, parsedExperts, nullptr, true);
        CzrSystemUrl checked;
        Check(CvqUriManager::CheckUri(text, checked) == expected && SameUrl(checked, parsed));
    }

    CzrSystemUrl url;
    Names experts;
    Names items;
    const HRESULT parsed = CvqUriManager::ParseUri(text, url, experts, &items, false);
    Check(parsed == S_OK || parsed == vqSysErr_InvalidItemUri);
    if (parsed != S_OK) return 0;
    Check(!experts.empty() && experts.size() == items.size());

    // Without item names, and the item names ignored: the same system URL and experts.
    CzrSystemUrl urlOnly;
    Names expertsOnly;
    Check(CvqUriManager::ParseUri(text, urlOnly, expertsOnly, nullptr, true) == S_OK);
    Check(SameUrl(urlOnly, url) && SameNames(expertsOnly, experts));

    WideString built;
    const HRESULT written = CvqUriManager::BuildUri(url, experts, items, built);
    Check(written == S_OK || written == vqSysErr_InvalidItemUri);
    if (written != S_OK) return 0;

    CzrSystemUrl url2;
    Names experts2;
    Names items2;
    Check(CvqUriManager::ParseUri(built, url2, experts2, &items2, false) == S_OK);
    Check(SameUrl(url2, url));
    Check(SameNames(experts2, experts));
    Check(SameNames(items2, items));

    // Bag strings end at their first NUL unit; keep the bag small enough to sort quickly.
    if (experts.size() <= 64 && built.find(u'\0') == WideString::npos) CheckStamp(url, experts, items, built);
    return 0;
}
