// The built-in expert "zrsyscfg": always offered by the expert manager beside the plug-ins of
// the INI file. It follows the plug-in contract (factory, Initialize, product information,
// Finalize), so it is listed among the loaded experts, but it reports no items: every search
// answers nothing and every item request vqSysErr_ItemNotFound. It offers no interface beyond
// IvqSysExpert and IvqSysExpertInfo.
#ifndef ZR_EXPERTS_CVQSYSBUSEXPERT_H
#define ZR_EXPERTS_CVQSYSBUSEXPERT_H

#include "com/ZRComObject.h"
#include "vqSysExpert.h"

// The display name of the built-in expert: a build setting naming the product.
#ifndef ZR_BUS_EXPERT_DISPLAY_NAME
#define ZR_BUS_EXPERT_DISPLAY_NAME u"ZROSTRA_FRAMEWORK System Configuration"
#endif

class CvqSysBusExpert : public virtual CZRComObjectRoot, public IvqSysExpert {
public:
    static const GUID s_productID;  // {F537CD1A-104A-4CFE-B412-B545B53DACFB}
    static const char16_t k_ProgrammaticName[];
    static const char16_t k_DisplayName[];
    static const char k_Version[];  // narrow; widened through the locale when asked for

    ZR_BEGIN_COM_MAP(CvqSysBusExpert)
    ZR_COM_INTERFACE_ENTRY(IvqSysExpert)
    ZR_COM_INTERFACE_ENTRY_IID(IID_IvqSysExpertInfo, IvqSysExpert)
    ZR_END_COM_MAP()

    // IvqSysExpertInfo
    HRESULT GetProductID(GUID* id) override;
    HRESULT GetProductDisplayName(OLECHAR** name) override;
    HRESULT GetProductVersion(OLECHAR** version) override;
    HRESULT GetProgrammaticName(OLECHAR** name) override;
    // IvqSysExpert
    HRESULT Initialize() override;
    HRESULT Finalize() override;
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection* results) override;
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override;
    HRESULT GetPropertiesOfItem(const WCHAR* itemName, IvqSysPropertyBag** bag) override;
    HRESULT PopulateOrRefreshProperties(const WCHAR* itemName, DWORD numTags, const vqSysAttributeTagID* tags,
                                        BOOL allowAsyncNotification, IvqSysPropertyBag** bag) override;

    // After the interface's slots: the two destructors (and CZRComObject's RemoteNext).
    virtual ~CvqSysBusExpert() = default;
};

// The factory of the built-in expert, a function of the module (never looked up by name): a
// new expert with one reference; E_POINTER for a null output, E_OUTOFMEMORY when it cannot be
// created.
HRESULT createOstraBusExpert(IvqSysExpert** expert);

#endif  // ZR_EXPERTS_CVQSYSBUSEXPERT_H
