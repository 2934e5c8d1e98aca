// Fuzz target of the configuration import: the bytes describe source items (item names, slot
// GUIDs, bus links and provided buses, positions, texts, identity attributes, exclusion flags
// and changed settings), the caller's options (any source or destination, any mode, null
// pointers, other letter case) and the system mode, imported with validate-only or applied
// into a fixed destination system of racks and modules (fuzz/ImportFuzzSystem.h), handed over
// as the destination or found by a search. The system's two experts are loaded from a module
// of their own (fuzz/experts/ImportFuzzExpert.cpp) through the plug-in file of the run's
// controller root; they offer the import's interfaces and answer by a fixed script, so that
// matching, creating, persisting and renaming are all reached, with their failures.
// - Nothing may crash or leak.
// - A call that succeeds or fails in a step hands out exactly one result per distinct source
//   item and per option naming none, sorted by source item URI ignoring case; a refused call
//   (two options or two source bags of one item, a bad system mode) hands out none.
// - An item left with a result that is not a failure and imported into an existing item
//   names its destination, and that destination is a destination item.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ImportFuzzSystem.h"
#include "com/CzrBStr.h"
#include "property/CvqDynamicPropertyBag.h"
#include "vqSysAttributeTags.h"
#include "vqSysFramework.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

std::string g_root;

void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

IvqSysFramework* g_framework = nullptr;

// Given back at exit, before the leak check: its experts are finalised and released.
void ReleaseFramework() {
    if (g_framework != nullptr) g_framework->Release();
    g_framework = nullptr;
}

// A controller root for the whole run whose plug-in file declares the system's two experts,
// from a copy of their module.
IvqSysFramework9* Framework() {
    static IvqSysFramework9* framework = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zrostra-importfuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        g_root = pattern;
        ::setenv("ZR_CONTROLLER_ROOT", g_root.c_str(), 1);
        std::atexit(RemoveRoot);
        std::filesystem::create_directories(g_root + "/c/zr-rt/system");
        std::filesystem::create_directories(g_root + "/c/zr-rt/experts");
        std::error_code ec;
        std::filesystem::copy_file(ZR_IMPORT_FUZZ_EXPERT, g_root + "/c/zr-rt/experts/importfuzzexpert.out",
                                   ec);
        Check(!ec);
        std::ofstream(g_root + "/c/zr-rt/system/zrostra.ini")
            << "[fuzzrack]\nPath = /c/zr-rt/experts/importfuzzexpert.out\nExpertFactory = "
               "createFuzzRackExpert\n"
            << "[fuzzmod]\nPath = /c/zr-rt/experts/importfuzzexpert.out\nExpertFactory = "
               "createFuzzModuleExpert\n";
        Check(zrsysInstantiateFramework(&g_framework) == S_OK);
        std::atexit(ReleaseFramework);
        return static_cast<IvqSysFramework9*>(g_framework);
    }();
    return framework;
}

using zr::fuzz::Name;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    bool Done() const { return p_ >= end_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

std::u16string UriOf(const std::u16string& item) {
    return u"//localhost/" + std::u16string(zr::fuzz::ExpertOf(item)) + u"/" + item;
}

// The same URI in capitals.
std::u16string UpperUriOf(const std::u16string& item) {
    std::u16string uri = UriOf(item);
    for (char16_t& c : uri) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return uri;
}

IvqSysPropertyBag4* NewBag(const std::u16string& item, unsigned guid) {
    CZRComObject<CvqDynamicPropertyBag>* bag = CvqDynamicPropertyBag::Create();
    zr::fuzz::FillSlot(bag, zr::fuzz::ExpertOf(item), item, guid);
    bag->SetStringProperty(vqSysAttrTag_ItemURI, UriOf(item).c_str());
    return bag;
}

IvqSysEnumPropertyBag* Enumerate(const std::vector<IvqSysPropertyBag4*>& bags, bool* refused) {
    IvqSysPropertyBagCollection* c = nullptr;
    Check(zrsysCreatePropertyBagCollection(&c) == S_OK);
    for (IvqSysPropertyBag4* b : bags) {
        // Two bags the collection takes for one item are not both handed over.
        if (FAILED(c->AddPropertyBag(b)) && refused != nullptr) *refused = true;
    }
    IvqSysEnumPropertyBag* e = nullptr;
    Check(c->QueryInterface(IID_IvqSysEnumPropertyBag, reinterpret_cast<void**>(&e)) == S_OK);
    c->Release();
    return e;
}

// The destination system as its experts report it.
std::vector<IvqSysPropertyBag4*> Destination() {
    std::vector<IvqSysPropertyBag4*> bags;
    for (const zr::fuzz::SystemItem& item : zr::fuzz::SystemItems()) {
        IvqSysPropertyBag4* bag = NewBag(item.name, item.guid);
        zr::fuzz::FillItem(bag, item);
        bag->ClearChangedTags();
        bags.push_back(bag);
    }
    return bags;
}

// The names a source item may have: the destination's own, or others.
std::u16string SourceName(uint8_t b) {
    switch (b % 12) {
        case 0:
        case 1:
            return Name("rack", b % 2);
        case 2:
        case 3:
        case 4:
            return Name("mod", (b % 2) * 10 + 1 + (b / 12) % 3);
        case 5:
            return Name("MOD", (b / 12) % 20);  // other letter case
        default:
            return Name("new", b % 16);
    }
}

constexpr vqSysAttributeTagID k_Settings[] = {vqSysAttrTag_String02D, vqSysAttrTag_DriverUserAlias0,
                                              vqSysAttrTag_VendorName, vqSysAttrTag_Int00B};

IvqSysPropertyBag4* SourceBag(Reader& in) {
    const std::u16string name = SourceName(in.Byte());
    const uint8_t guid = in.Byte();
    IvqSysPropertyBag4* bag = NewBag(name, guid % 3 == 0   ? 0
                                           : guid % 9 == 1 ? 100 + guid % 2
                                                           : 200 + guid % 5);
    if (guid & 0x80) bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, SourceName(guid >> 1).c_str());
    const uint8_t shape = in.Byte();
    if (shape & 1)
        bag->SetStringProperty(vqSysAttrTag_ConnectsToBusName, Name("bus", (shape >> 1) % 3).c_str());
    if (shape & 8)
        bag->SetStringProperty(vqSysAttrTag_ProvidesBusName, Name("bus", (shape >> 4) % 3).c_str());
    if (shape & 64) bag->SetUnsignedIntegerProperty(vqSysAttrTag_BusKind, (shape >> 7) & 1);
    const uint8_t attrs = in.Byte();
    if (attrs & 1) bag->SetIntegerProperty(vqSysAttrTag_Int00B, static_cast<LONG>((attrs >> 1) % 5) - 1);
    if (attrs & 8) bag->SetStringProperty(vqSysAttrTag_String007, Name("slot", (attrs >> 4) % 3).c_str());
    if (attrs & 64) bag->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, 50 + in.Byte() % 25);
    if (attrs & 128) bag->SetStringProperty(vqSysAttrTag_VendorName, u"Vendor");
    const uint8_t flags = in.Byte();
    // Most exported bags carry the exclusion flag; some do not.
    if ((flags & 3) != 0) bag->SetBooleanProperty(vqSysAttrTag_ExcludeFromMatching, (flags & 3) == 2);
    if (flags & 4) {
        bag->SetUnsignedIntegerProperty(vqSysAttrTag_NumberOfServices, 1);
        bag->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0, 4 + ((flags >> 3) & 1));
    }
    bag->ClearChangedTags();
    const uint8_t changes = in.Byte();
    for (unsigned i = 0; i < 4; ++i) {
        if ((changes & (1u << i)) == 0) continue;
        if (k_Settings[i] == vqSysAttrTag_Int00B) {
            bag->SetIntegerProperty(k_Settings[i], (changes >> 4) % 4);
        } else {
            bag->SetStringProperty(k_Settings[i], Name("v", changes >> 4).c_str());
        }
    }
    return bag;
}

struct Result {
    std::u16string source;
    std::u16string destination;
    vqSysImportItemMode mode;
    HRESULT result;
};

int32_t CompareNoCase(const std::u16string& a, const std::u16string& b) {
    return zr::kel::WideString(a.c_str()).compareNoCase(zr::kel::WideString(b.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IvqSysFramework9* framework = Framework();
    Reader in(data, size);
    const uint8_t head = in.Byte();
    const int32_t systemMode = static_cast<int32_t>(head % 5) - (head & 0x80 ? 1 : 0);
    const BOOL validateOnly = (head & 0x40) != 0;
    const bool searched = (head & 0x20) != 0;  // no destination handed over: the experts' search

    // Source items, then options.
    const unsigned items = in.Byte() % 12;
    std::vector<IvqSysPropertyBag4*> sources;
    for (unsigned i = 0; i < items && !in.Done(); ++i) sources.push_back(SourceBag(in));
    std::vector<std::u16string> texts;
    texts.reserve(64);
    struct Option {
        int source;       // index into texts, -1 for null
        int destination;  // index into texts, -1 for null
        int32_t mode;
    };
    std::vector<Option> options;
    const unsigned count = in.Byte() % 6;
    for (unsigned i = 0; i < count && !in.Done(); ++i) {
        const uint8_t s = in.Byte();
        const uint8_t d = in.Byte();
        Option o{-1, -1, static_cast<int32_t>(in.Byte() % 8)};
        if (s != 0xFF) {
            texts.push_back(UriOf(SourceName(s)));
            if (s & 0x80) texts.back() = UpperUriOf(SourceName(s));
            o.source = static_cast<int>(texts.size()) - 1;
        }
        if (d != 0xFF && (d & 1) == 0) {
            texts.push_back(d & 2 ? u"" : UriOf(SourceName(d >> 2)));
            o.destination = static_cast<int>(texts.size()) - 1;
        }
        options.push_back(o);
    }
    std::vector<vqSysItemImportOption> records;
    for (const Option& o : options) {
        records.push_back(vqSysItemImportOption{o.source < 0 ? nullptr : texts[o.source].c_str(),
                                                o.destination < 0 ? nullptr : texts[o.destination].c_str(),
                                                static_cast<vqSysImportItemMode>(o.mode)});
    }

    std::vector<IvqSysPropertyBag4*> system = Destination();
    IvqSysEnumPropertyBag* destination = searched ? nullptr : Enumerate(system, nullptr);
    bool collapsed = false;
    IvqSysEnumPropertyBag* source = Enumerate(sources, &collapsed);

    // What was handed over: the distinct source URIs, and the options' own.
    std::set<zr::kel::WideString> expected;
    size_t handedOver = 0;
    source->Reset();
    for (;;) {
        IvqSysPropertyBag* bag = nullptr;
        if (source->Next(1, &bag, nullptr) != S_OK) break;
        CzrBStr uri;
        Check(bag->GetStringProperty(vqSysAttrTag_ItemURI, &uri) == S_OK);
        expected.insert(zr::kel::WideString(uri.get()));
        ++handedOver;
        bag->Release();
    }
    const bool duplicateSources = expected.size() != handedOver;
    std::set<zr::kel::WideString> optionSources;
    bool duplicateOptions = false;
    bool nullSource = false;
    for (const vqSysItemImportOption& r : records) {
        if (r.sourceItemURI == nullptr) {
            nullSource = true;
            continue;
        }
        if (!optionSources.insert(zr::kel::WideString(r.sourceItemURI)).second) duplicateOptions = true;
    }
    for (const zr::kel::WideString& s : optionSources) expected.insert(s);

    IvqSysEnumImportResult* results = nullptr;
    BOOL restart = 0;
    const HRESULT hr = framework->ImportConfiguration(
        u"//localhost", source, destination, static_cast<vqSysImportSystemMode>(systemMode),
        static_cast<ULONG>(records.size()), records.empty() ? nullptr : records.data(), validateOnly,
        &restart, &results);
    std::vector<Result> rows;
    if (results != nullptr) {
        for (;;) {
            IvqSysImportResult* r = nullptr;
            if (results->Next(1, &r, nullptr) != S_OK) break;
            Result row{};
            OLECHAR* text = nullptr;
            Check(r->GetSourceItemURI(&text) == S_OK);
            row.source = text;
            ZRSysFreeString(text);
            Check(r->GetDestinationItemURI(&text) == S_OK);
            row.destination = text;
            ZRSysFreeString(text);
            LONG code = 0;
            Check(r->GetResult(&row.mode, &code) == S_OK);
            row.result = code;
            r->Release();
            rows.push_back(row);
        }
        results->Release();
    }

    const bool refused =
        systemMode < 0 || systemMode > 3 || duplicateOptions || nullSource || duplicateSources;
    if (refused) {
        Check(FAILED(hr));
        Check(rows.empty());
    } else {
        Check(rows.size() == expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            Check(expected.count(zr::kel::WideString(rows[i].source.c_str())) == 1);
            if (i > 0) Check(CompareNoCase(rows[i - 1].source, rows[i].source) < 0);
            const Result& r = rows[i];
            if (r.result >= 0 && r.mode == vqSysImportItemMode_Existing) {
                Check(!r.destination.empty());
                bool known = false;
                for (IvqSysPropertyBag4* b : system) {
                    CzrBStr uri;
                    b->GetStringProperty(vqSysAttrTag_ItemURI, &uri);
                    if (zr::kel::WideString(uri.get()) == zr::kel::WideString(r.destination.c_str()))
                        known = true;
                }
                Check(known);
            }
            Check(r.mode >= vqSysImportItemMode_Existing && r.mode <= vqSysImportItemMode_DoNotImport);
        }
    }
    (void)collapsed;

    source->Release();
    if (destination != nullptr) destination->Release();
    for (IvqSysPropertyBag4* b : sources) b->Release();
    for (IvqSysPropertyBag4* b : system) b->Release();
    return 0;
}
