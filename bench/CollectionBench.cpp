// The answers of three experts that describe the same N items (every item reported by all
// three, recognised by its driver-slot GUID, merged), gathered as a search gathers them: each
// expert fills a collection of its own (policy 0), then each of its bags is looked for in the
// answer (policy 1) and merged into the bag found, or added and given its item URI. Time per
// item with the collection's index, and with the plain walk over every held bag.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "property/CvqDynamicPropertyBag.h"
#include "property/ItemUriAccess.h"
#include "property/PropertyBagCollection.h"
#include "vqSysAttributeTags.h"

namespace {

const char16_t* const kExperts[3] = {u"alpha", u"beta", u"gamma"};

IvqSysPropertyBag4* ItemBag(int expert, int item) {
    IvqSysPropertyBag4* bag = CvqDynamicPropertyBag::Create();
    std::u16string itemId = u"dev";
    for (char ch : std::to_string(item)) itemId += static_cast<char16_t>(ch);
    const GUID g = {static_cast<uint32_t>(item), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    bag->SetIntegerProperty(vqSysAttrTag_NumberOfDrivers, 1);
    bag->SetStringProperty(vqSysAttrTag_DriverExpertName0, kExperts[expert]);
    bag->SetStringProperty(vqSysAttrTag_DriverItemId0, itemId.c_str());
    bag->SetStringProperty(vqSysAttrTag_DriverUserAlias0, itemId.c_str());
    bag->SetGuidProperty(vqSysAttrTag_DriverItemGuid0, g);
    bag->SetIntegerProperty(vqSysAttrTag_DriverPrecedence0, expert);
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_DriverVersion0, 0x10000u);
    bag->SetBooleanProperty(vqSysAttrTag_DriverFlag0, FALSE);
    const std::u16string uri = std::u16string(u"//localhost/") + kExperts[expert] + u"/" + itemId;
    bag->SetStringProperty(vqSysAttrTag_ItemURI, uri.c_str());
    // What experts typically add: vendor and model, a few numbers, a service list.
    bag->SetStringProperty(vqSysAttrTag_VendorName, expert == 0 ? u"Unknown" : u"Vendor");
    bag->SetStringProperty(vqSysAttrTag_ModelName, u"Model 7");
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_VendorNumber, 42);
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_ModelNumber, static_cast<DWORD>(item));
    bag->SetIntegerProperty(vqSysAttrTag_Int030 + expert, item);
    bag->SetDoubleProperty(vqSysAttrTag_Double012, 1.5);
    bag->SetIntegerProperty(vqSysAttrTag_NumberOfServices, 1);
    // Types 1, 3 and 5: a service of type 4 would give the bag an identity template as well.
    bag->SetUnsignedIntegerProperty(vqSysAttrTag_ServiceType0, static_cast<DWORD>(1 + 2 * expert));
    bag->ClearChangedTags();
    return bag;
}

void Gather(IvqSysPropertyBagCollection4* results, const std::vector<IvqSysPropertyBag4*>& answer,
            bool indexed) {
    // The expert's own collection, filled by the expert.
    CZRComObject<PropertyBagCollection>* own = PropertyBagCollection::Create(nullptr, indexed);
    own->SetExpertMatchingPolicy(vqSysExpertMatching_AnySharedGuid);
    for (IvqSysPropertyBag4* bag : answer) own->AddPropertyBag(bag);
    // Then every bag it holds, in order, into the answer.
    const zr::property::ItemUriParts local;  // the local system
    IvqSysEnumPropertyBag* e = own;
    IvqSysPropertyBag* bag = nullptr;
    while (e->Next(1, &bag, nullptr) == S_OK) {
        IvqSysPropertyBag* found = nullptr;
        if (results->FindPropertyBag(bag, nullptr, &found) == S_OK) {
            if (FAILED(results->MergePropertyBags(bag, found, FALSE))) std::abort();
            found->Release();
        } else {
            if (FAILED(results->AddPropertyBag(bag))) std::abort();
            if (FAILED(zr::property::RestampItemUri(local, bag))) std::abort();
        }
        bag->Release();
    }
    own->Release();
}

void BM_ThreeExperts(benchmark::State& state, bool indexed) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<IvqSysPropertyBag4*> answers[3];
        for (int x = 0; x < 3; ++x) {
            for (int i = 0; i < n; ++i) answers[x].push_back(ItemBag(x, i));
        }
        state.ResumeTiming();

        CZRComObject<PropertyBagCollection>* results = PropertyBagCollection::Create(nullptr, indexed);
        for (int x = 0; x < 3; ++x) Gather(results, answers[x], indexed);

        state.PauseTiming();
        // Every item ends as one bag naming the three experts.
        IvqSysEnumPropertyBag* e = results;
        IvqSysPropertyBag* bag = nullptr;
        int count = 0;
        while (e->Next(1, &bag, nullptr) == S_OK) {
            LONG drivers = 0;
            bag->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &drivers);
            if (drivers != 3) std::abort();
            bag->Release();
            ++count;
        }
        if (count != n) std::abort();
        results->Release();
        for (auto& answer : answers) {
            for (IvqSysPropertyBag4* b : answer) b->Release();
        }
        state.ResumeTiming();
    }
    // Seconds per item; shown with an SI prefix (u: microseconds).
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ThreeExperts_Indexed(benchmark::State& state) {
    BM_ThreeExperts(state, true);
}
void BM_ThreeExperts_PlainWalk(benchmark::State& state) {
    BM_ThreeExperts(state, false);
}

BENCHMARK(BM_ThreeExperts_Indexed)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeExperts_PlainWalk)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
