// The checking and completing of every property bag an expert hands to the framework, against
// the schema of framework/AttributeTagTable.h, and the copyable-tag test of the import.
//
// A tag counts as present when the bag's GetPropertyType answers S_OK. Testing a tag gives
// vqSysErr_PropertyTypeMismatch when it holds another type than its row's, vqSysErr_PropertyNotFound
// when it is absent and required, and otherwise writes its default (when it is absent and the
// default's condition holds) with the setter of its type. The first failure ends the validation;
// the defaults written before it stay in the bag.
//
// A bag of this module is locked for the whole validation and read and written in place
// (property/BagAccess.h); any other bag is called through its interface, each call locking that
// bag for the call only. Under a bag's lock only the expert records lock is taken (for the
// expert-name default).
//
// Each thread keeps, for up to 16 of the validation's row lists, the rows that the last bag's
// conditions made worth testing: a fixed room of plain values, no heap.
#ifndef ZR_FRAMEWORK_EXPERTBAGVALIDATION_H
#define ZR_FRAMEWORK_EXPERTBAGVALIDATION_H

#include "experts/ExpertManager.h"
#include "framework/AttributeTagTable.h"
#include "vqSysPropertyBag.h"

class ExpertBagValidation {
public:
    // Runs the six stages on a bag `expert` returned: S_OK when it passed them all, else the
    // first failure (vqSysErr_PropertyTypeMismatch, vqSysErr_PropertyNotFound, E_FAIL, or a
    // failure code of one of the bag's own methods; E_POINTER for a null bag). A thrown long
    // becomes the result; any other exception (out of memory) passes through.
    static HRESULT ValidateExpertBag(PluginData* expert, IvqSysPropertyBag* bag);

    // Stage 2: the tags whose requirement depends on the bus address flag, the bus kind and the
    // data version, with the kind-specific defaults. Throws the first failure as a long.
    static void ValidateWellKnownTags1(IvqSysPropertyBag* bag, BOOL hasBusAddress, DWORD busKind,
                                       DWORD version);

    // Stage 3: every tag with a non-zero array index, of any group, needs an element 0 of its
    // own type. S_OK or vqSysErr_PropertyTypeMismatch; failures of the bag's methods are thrown.
    static HRESULT ValidateIndexedTagTypes(IvqSysPropertyBag* bag);

    // Stage 5: the optional tags, and the defaults of the matching and merge bookkeeping.
    // Throws the first failure as a long.
    static void ValidateWellKnownTags2(IvqSysPropertyBag* bag);

    // Stage 6: tests every driver slot the bag declares and completes it with the per-slot
    // defaults (the expert name defaults to `expert`'s programmatic name). A count that cannot
    // be read as an Integer, or a negative one, declares no slot; slot indexes stop at the last
    // element of the slot arrays. True when the bag declares at least one slot. Throws the
    // first failure as a long (E_POINTER for a null bag, or for a null expert whose name is
    // needed).
    static bool FillDriverDefaults(PluginData* expert, IvqSysPropertyBag* bag);

    // Whether an import may copy `tag` into `bag`: false when the bag holds it already or when
    // its group is one the framework maintains itself (the item URI, the driver slots, the
    // services), true otherwise.
    static bool IsCopyableTag(IvqSysPropertyBag* bag, vqSysAttributeTagID tag);
};

#endif  // ZR_FRAMEWORK_EXPERTBAGVALIDATION_H
